#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test TavoCloud.
# With --fuzz it also installs what the fuzz targets need.
set -euo pipefail
packages=(
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
    libcrypto++-dev
    # TavoLocalCloud's HTTP server.
    libmicrohttpd-dev
    openssl sqlite3 curl xvfb xauth fonts-nanum
    # The sync folder tests swap XFS drives (mkfs.xfs on loop devices).
    xfsprogs
    # The toolkit's own dialogs (the folder picker) in Korean: qtbase_ko.
    qt6-translations-l10n
    # scripts/shoot-all.sh: a tray host, pointer clicks and a look at the pictures.
    trayer xdotool imagemagick
)
# The libFuzzer targets (-DTAVO_BUILD_FUZZ=ON) need clang and its runtime.
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
