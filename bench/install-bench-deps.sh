#!/usr/bin/env bash
# Installs what the benchmarks need when they run, beyond what Quorbel needs to build and test:
# xdotool (pointer and keys sent through the X server, as a user's) and the gphoto2 command-line
# tool (the comparison of gphoto_capture.sh). Safe to run again.
set -euo pipefail
bash "$(cd "$(dirname "$0")/.." && pwd)/scripts/install-deps.sh"

packages=(xdotool gphoto2)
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
    echo "quorbel: the benchmarks need ${missing[*]}, and neither root nor sudo is available to install them" >&2
    exit 1
fi
echo "quorbel: installing ${missing[*]} for the benchmarks" >&2
if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 || true
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 \
        || { echo "quorbel: could not install ${missing[*]}: check the package sources and the network" >&2; exit 1; }
fi
