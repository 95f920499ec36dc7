#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
# libgphoto2's virtual camera for the real-camera tests (built once, then cached). Where it cannot
# be built those tests report themselves skipped, with the reason.
if iolibs="$(bash "$top/scripts/build-vcamera.sh" | tail -n 1)" && [ -n "$iolibs" ]; then
    export QUORBEL_VCAMERA_IOLIBS="$iolibs"
else
    echo "quorbel: the virtual camera could not be built; the real-camera tests will be skipped" >&2
fi
cd "$top/build"
ctest --output-on-failure -j2
