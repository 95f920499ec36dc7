#!/usr/bin/env bash
# Installs what Quorbel needs to build, run and test on Debian 12, and any packages named as
# arguments (the benchmarks name the tools they run). Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-serialport-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri
    libexiv2-dev libgphoto2-dev libopenexr-dev libopencv-photo-dev
    hugin-tools enblend enfuse
    xvfb xauth
    desktop-file-utils appstream dpkg-dev
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "quorbel: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi

echo "quorbel: installing ${missing[*]}"
if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q \
    || ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "quorbel: could not install ${missing[*]}: check the package sources and the network, then run again" >&2
    exit 1
fi
