#!/bin/sh
# Shoot Panorama of a fisheye whole sphere through quorbel-headsim over a pseudo-terminal, with the
# simulated camera, through the shoot session the panel drives: the whole shoot's time against
# the sum of its parts (moves at the head's speed, settle delays, exposures, the camera's latency,
# the capture sequence's own waits, the downloads after the last shot), position by position, and
# whether a position's downloads overlap the next move.
#
#   bench/headshoot.sh [build dir] [--focal MM] [--scale S] [--speed DEG_PER_S] [--settle S]
#                      [--shot-delay N] [--latency MS] [--positions N] [--gcode] [--log]
#
# Defaults: the 8 mm fisheye's sphere, Large pictures, 30 deg/s, settle 0.5 s, Shot delay 1 s.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
case "${1:-}" in
    ""|--*) ;;
    *) build=$1; shift ;;
esac
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target headshoot_bench
"$build/bench/headshoot_bench" "$@"
