#!/usr/bin/env bash
# Builds and runs the render benchmark: one Large picture from the simulated camera's renderer
# against the renderer it had before, same run, alternating; median and range of each. The load
# average is printed at the start and the end: other work on the machine slows both sides.
# Arguments go to the program: [ROUNDS]. The build directory is build/ unless QUORBEL_BUILD_DIR
# names another.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORBEL_BUILD_DIR:-$top/build}"
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_render
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_render" "$@"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
