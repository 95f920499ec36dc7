#!/bin/sh
# What a capture costs the window and the processor, and how well a time lapse keeps its
# schedule, with the simulated camera, under xvfb-run so the preview draws as on a desktop:
#   stall      the window's timer lateness during a five-box set against the same time idle,
#              alternating, in one process (longest and 99th percentile)
#   waits      the panel's CPU during a set's waits, read from outside its process, against idle
#   timelapse  the program itself with --trace, driven through the X server: each set's start
#              against its schedule
#
#   bench/capture.sh [build dir] [mode ...]     (default: build; all modes)
#
# Modes and their arguments: see bench/capture_bench.cpp. The whole run takes about five minutes.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift
bash "$top/bench/install-bench-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target capture_bench quorbel >&2
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/capture_bench" "$@" 2>&1 | grep -v XDG_RUNTIME_DIR
