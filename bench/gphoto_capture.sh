#!/usr/bin/env bash
# Times the real-camera back-end against the gphoto2 command-line tool on libgphoto2's virtual
# camera: Capture to the file complete on disk, and the user-interface thread's longest stall
# during a capture. Builds the virtual camera (cached) and installs the gphoto2 tool for this
# comparison only. Arguments go to the program: [ROUNDS].
# The build directory is build/ unless QUORBEL_BUILD_DIR names another.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORBEL_BUILD_DIR:-$top/build}"
bash "$top/scripts/install-deps.sh"
iolibs="$(bash "$top/scripts/build-vcamera.sh" | tail -n 1)"
if ! command -v gphoto2 >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends gphoto2 >&2
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_gphoto
export IOLIBS="$iolibs"
export QUORBEL_VCAMERA_PICTURE="$iolibs/../images/DCIM/100TEST/IMG_0001.JPG"
exec "$build/bench/bench_gphoto" "$@" 2> >(grep -v '^001,001: No such file or directory$' >&2)
