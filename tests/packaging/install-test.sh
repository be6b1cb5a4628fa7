#!/usr/bin/env bash
# cmake --install into a temporary prefix: every file is there and nothing else, each
# icon has its size, the desktop entry and the metainfo pass their validators and carry
# the project's version, the man page renders cleanly, and the installed program answers
# --version and --help without a display.
set -euo pipefail
source_dir=$1
build=$2
version=$3
. "$(dirname "$0")/installed-files.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

diff -u <(installed_files | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) ||
    fail "the installed files differ from the expected ones (- expected, + installed)"
for png in "$prefix"/share/icons/hicolor/*x*/apps/velkaro.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    [ "$(identify -format '%wx%h' "$png")" = "$size" ] || fail "$png is not $size"
done

desktop=$prefix/share/applications/example.velkaro.Velkaro.desktop
metainfo=$prefix/share/metainfo/example.velkaro.Velkaro.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx 'Exec=velkaro' "$desktop" || fail "the desktop entry does not start velkaro"
grep -qx 'Icon=velkaro' "$desktop" || fail "the desktop entry does not name the installed icon"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
shot=$(sed -n 's|.*<image>.*/\([^/<]*\)</image>.*|\1|p' "$metainfo")
[ -n "$shot" ] && [ -s "$source_dir/packaging/screenshots/$shot" ] ||
    fail "the metainfo's screenshot '$shot' is not in packaging/screenshots"

for page in velkaro velkaro-cli; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the man page of $page renders with warnings: $warnings"
    grep -q "velkaro $version" <<<"$(zcat "$prefix/share/man/man1/$page.1.gz")" ||
        fail "the man page of $page does not carry version $version"
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/velkaro-cli" --version) ||
    fail "velkaro-cli --version exited $?"
[ "$out" = "velkaro-cli $version" ] || fail "velkaro-cli --version said '$out'"
rc=0
"$prefix/bin/velkaro-cli" no-such-command 2>/dev/null || rc=$?
[ "$rc" = 64 ] || fail "velkaro-cli with an unknown command exited $rc, not 64"

# The nightly check's units as systemd reads them, an instance of the template included; the
# program they start is the one just installed.
if command -v systemd-analyze >/dev/null; then
    units=$(mktemp -d)
    trap 'rm -rf "$prefix" "$units"' EXIT
    sed "s|/usr/bin/velkaro-cli|$prefix/bin/velkaro-cli|" \
        "$prefix/lib/systemd/system/velkaro-check@.service" >"$units/velkaro-check@.service"
    cp "$prefix/lib/systemd/system/velkaro-check@.timer" "$units/"
    (cd "$units" && systemd-analyze verify --man=no ./velkaro-check@nightly.service \
        ./velkaro-check@nightly.timer) || fail "systemd-analyze verify refuses the units"
    grep -qx 'SuccessExitStatus=1 3' "$units/velkaro-check@.service" ||
        fail "a check that found damage would fail the unit"
else
    echo "install_files: systemd-analyze is not installed (Debian: systemd); units not verified" >&2
fi

# No display at all: the default platform and xcb would both abort when a GUI object were
# made before the options are answered.
for platform in "" xcb; do
    run=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    [ -z "$platform" ] || run+=("QT_QPA_PLATFORM=$platform")
    out=$("${run[@]}" "$prefix/bin/velkaro" --version) || fail "--version exited $? ($platform)"
    [ "$out" = "velkaro $version" ] || fail "--version printed '$out'"
    out=$("${run[@]}" "$prefix/bin/velkaro" -v) || fail "-v exited $?"
    [ "$out" = "velkaro $version" ] || fail "-v printed '$out'"
    out=$("${run[@]}" "$prefix/bin/velkaro" --help) || fail "--help exited $? ($platform)"
    grep -q -- '--version' <<<"$out" || fail "--help does not list --version: $out"
    rc=0
    "${run[@]}" "$prefix/bin/velkaro" --no-such-option 2>/dev/null || rc=$?
    [ "$rc" = 2 ] || fail "an unknown option exited $rc, not 2"
    rc=0
    "${run[@]}" "$prefix/bin/velkaro" stray-argument 2>/dev/null || rc=$?
    [ "$rc" = 2 ] || fail "a stray argument exited $rc, not 2"
done
echo "install_files: ok"
