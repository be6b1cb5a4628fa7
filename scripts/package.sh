#!/usr/bin/env bash
# Builds the Debian binary package of the tool from build/ (or $VELKARO_BUILD_DIR) and
# prints its path: the install of the packaged programs and their files under /usr,
# stripped, with the dependencies dpkg-shlibdeps finds in the binaries plus the ODBC
# driver, unixODBC and what is loaded at run time. The stand-in and the benchmarks
# install nothing, so they are not in it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKARO_BUILD_DIR:-$here/build}
out=${1:-$build}

bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" --target velkaro_packaged

umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/DEBIAN"
chmod 755 "$root"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null

generated=$build/packaging/debian
doc=$root/usr/share/doc/velkaro
mkdir -p "$doc"
install -m 644 "$here/packaging/debian/copyright" "$doc/copyright"
gzip -9n -c "$generated/changelog" >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"
install -m 755 "$here/packaging/debian/postinst" "$here/packaging/debian/postrm" "$root/DEBIAN/"

# dpkg-shlibdeps reads the source package's name from debian/control.
mkdir -p "$work/debian"
printf 'Source: velkaro\n\nPackage: velkaro\nArchitecture: any\n' >"$work/debian/control"
mapfile -t binaries < <(find "$root/usr/bin" -type f)
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${binaries[@]/#/-e}" | sed -n 's/^shlibs:Depends=//p')
# Loaded at run time, so invisible to dpkg-shlibdeps: Qt's own Chinese texts, a font with
# the Chinese glyphs, the driver, and odbcinst (the postinst registers the driver with it).
# Qt's X11 platform plugin comes with libqt6gui6.
depends="$shlibs, qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk, tdsodbc, unixodbc, odbcinst"

arch=$(dpkg --print-architecture)
version=$(sed -n 's/^Version: //p' "$generated/control")
{
    grep -v '^Description:\|^ ' "$generated/control"
    echo "Architecture: $arch"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
    echo "Depends: $depends"
    echo "Suggests: krb5-user"
    sed -n '/^Description:/,$p' "$generated/control"
} >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$out/velkaro_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
