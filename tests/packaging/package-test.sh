#!/usr/bin/env bash
# scripts/package.sh builds a .deb that holds the installation plus its Debian documents
# and maintainer scripts, depends on what the binary links, the ODBC driver and unixODBC,
# and passes lintian without errors. Installed with dpkg into a throwaway copy of this
# system (an overlay over / in a private mount namespace, so the real system is never
# touched), it registers the FreeTDS driver when none is registered, once, takes the
# registration away on purge only when it added it, and the installed program prints its
# version with no display.
set -euo pipefail
source_dir=$1
build=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ "${4:-}" != --inside ] && { [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; }; then
    echo "SKIP: installing into a throwaway root needs root and unshare" >&2
    exit 77
fi

inside() {
    local tree=$1 deb=$2
    mount -t tmpfs tmpfs "$tree"
    mkdir "$tree/upper" "$tree/work" "$tree/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$tree/upper,workdir=$tree/work" "$tree/root"
    local root=$tree/root
    for d in proc sys dev; do
        mount --rbind "/$d" "$root/$d"
    done
    mount -t tmpfs tmpfs "$root/tmp"
    cp "$deb" "$root/tmp/velkaro.deb"
    in_root() { chroot "$root" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
    registered() { in_root odbcinst -q -d -n FreeTDS >/dev/null 2>&1; }
    usage_count() { in_root odbcinst -q -d -n FreeTDS | sed -n 's/^UsageCount=//p'; }
    marker=/var/lib/velkaro/registered-freetds-driver
    # man-db's index rebuild on every dpkg run takes minutes and proves nothing here.
    rm -f "$root/var/lib/man-db/auto-update"

    # No driver registered: the package registers it, once, however often it is configured.
    : >"$root/etc/odbcinst.ini"
    ! registered || fail "the driver is still registered in the throwaway root"
    in_root dpkg -i /tmp/velkaro.deb >/dev/null || fail "dpkg -i"
    registered || fail "installing did not register the FreeTDS driver"
    [ -e "$root$marker" ] || fail "the postinst did not note that it registered the driver"
    in_root dpkg -i /tmp/velkaro.deb >/dev/null || fail "dpkg -i a second time"
    [ "$(usage_count)" = 1 ] || fail "configured twice, the driver's usage count is $(usage_count)"

    # The nightly check's units are where systemd looks, and it accepts them as installed.
    for unit in 'velkaro-check@.service' 'velkaro-check@.timer'; do
        [ -f "$root/usr/lib/systemd/system/$unit" ] || fail "the package does not install $unit"
    done
    if in_root sh -c 'command -v systemd-analyze' >/dev/null; then
        in_root systemd-analyze verify --man=no /usr/lib/systemd/system/velkaro-check@nightly.service \
            /usr/lib/systemd/system/velkaro-check@nightly.timer || fail "systemd-analyze verify"
    fi

    out=$(in_root velkaro --version) || fail "the installed velkaro --version exited $?"
    [ "$out" = "velkaro $version" ] || fail "the installed velkaro --version printed '$out'"

    in_root dpkg --remove velkaro >/dev/null || fail "dpkg --remove"
    registered || fail "removing (not purging) took the driver's registration away"
    in_root dpkg --purge velkaro >/dev/null || fail "dpkg --purge"
    ! registered || fail "purging left the registration it added"
    [ ! -e "$root$marker" ] && [ ! -e "$root/usr/bin/velkaro" ] || fail "purging left files"

    # A driver registered before: the package leaves it alone, on install and on purge.
    in_root odbcinst -i -d -f /usr/share/tdsodbc/odbcinst.ini >/dev/null
    in_root dpkg -i /tmp/velkaro.deb >/dev/null || fail "dpkg -i over a registered driver"
    [ "$(usage_count)" = 1 ] && [ ! -e "$root$marker" ] || fail "it registered the driver again"
    in_root dpkg --purge velkaro >/dev/null || fail "dpkg --purge over a registered driver"
    registered || fail "purging took away a registration it had not added"
    echo "package_deb: installed, registered, printed its version, purged"
}

if [ "${4:-}" = --inside ]; then
    inside "$5" "$6"
    exit 0
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
deb=$(VELKARO_BUILD_DIR=$build bash "$source_dir/scripts/package.sh" "$out" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package.sh made no package"
[ "$(basename "$deb")" = "velkaro_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package name $(basename "$deb")"

# Contents: the installation under /usr plus the Debian documents, nothing else (no
# stand-in, no benchmark); root-owned, with the right modes.
. "$here/installed-files.sh"
expected=$( (installed_files | sed 's|^|usr/|'
    echo usr/share/doc/velkaro/copyright
    echo usr/share/doc/velkaro/changelog.gz) | sort)
listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | sort)
diff -u <(echo "$expected") <(echo "$listed") || fail "package contents (- expected, + packaged)"
# Whole listings in variables: grep -q stopping a pipe early would fail it under pipefail.
long_listing=$(dpkg-deb -c "$deb")
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' <<<"$long_listing" ||
    fail "files not owned by root"
grep -q '^-rwxr-xr-x .* \./usr/bin/velkaro$' <<<"$long_listing" || fail "velkaro is not 0755"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6network6 libodbc2 libgssapi-krb5-2 tdsodbc unixodbc odbcinst \
    qt6-translations-l10n; do
    grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
for script in postinst postrm; do
    grep -qx "./$script" <<<"$control_files" || fail "no $script"
done

lintian --fail-on error "$deb" ||
    fail "lintian reports errors"

tree=$(mktemp -d)
trap 'rm -rf "$out"; rmdir "$tree" 2>/dev/null || true' EXIT
unshare --mount --propagation private bash "$0" "$source_dir" "$build" "$version" --inside "$tree" "$deb"
