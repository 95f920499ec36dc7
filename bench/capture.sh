#!/bin/sh
# What a capture costs the window and the processor, and how well a time lapse keeps its
# schedule: the control panel with the simulated camera as the program starts it, under
# xvfb-run so the preview draws as on a desktop.
#
#   bench/capture.sh [build dir] [mode ...]     (default: build; all modes)
#
# Modes (see bench/capture_bench.cpp): stall [latency ms], waits, timelapse [sets] [seconds].
# The whole run takes about two minutes.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target capture_bench
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/capture_bench" "$@"
