#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run.
# Safe to run again; works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  unixodbc unixodbc-dev tdsodbc freetds-bin freetds-common
  nlohmann-json3-dev libssl-dev
  fonts-wqy-microhei
  xvfb xauth imagemagick xdotool openbox x11-utils
  hyperfine time iproute2
  libkrb5-dev krb5-user krb5-kdc krb5-admin-server
  clang-format git
  python3 python3-tds python3-openssl python3-cryptography
  librsvg2-bin desktop-file-utils appstream dpkg-dev lintian
  prometheus prometheus-node-exporter systemd
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  # Passed through env, since sudo drops the caller's environment: krb5-config would
  # otherwise ask for a default realm and its servers. Existing configuration files stay.
  apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends -o Dpkg::Options::=--force-confdef \
    -o Dpkg::Options::=--force-confold "${missing[@]}"
fi

# tdsodbc registers its driver only when odbcinst.ini lacks it; make sure it is there.
if ! odbcinst -q -d 2>/dev/null | grep -qi '^\[FreeTDS\]'; then
  lib=$(find /usr/lib -name libtdsodbc.so -print -quit)
  printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=%s\n' "$lib" > /tmp/freetds-odbcinst.ini
  "${sudo_cmd[@]}" odbcinst -i -d -f /tmp/freetds-odbcinst.ini
fi
