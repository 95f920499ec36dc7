#!/bin/sh
# From a picture's download to its thumbnail in the ring: latency, the window thread's longest
# gap against an idle baseline, and the processor time of reading one picture; for the simulated
# camera's Large JPEG and for a detailed 18 MP one; then a whole set through the simulated camera
# with its log. Under xvfb-run so the preview draws as on a desktop.
#
#   bench/shoot.sh [build dir]     (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target shoot_bench
run() { xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/shoot_bench" "$@"; }
run 12
run 12 detailed
run set
