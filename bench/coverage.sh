#!/bin/sh
# The coverage ring's cost, with the control panel as the program runs it under one xvfb-run:
# idle CPU with a 12-position ring fully shot, and CPU per frame while dragging a 360-position
# ring with 360 thumbnails against none, at the panel's own size and maximised. ROUNDS (5) runs
# each, alternating order; medians and [min - max].
#
#   bench/coverage.sh [build dir]        (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target coverage_bench
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/coverage_bench" "${ROUNDS:-5}" \
    --idle-seconds "${IDLE_SECONDS:-10}" --moves "${MOVES:-2000}" ${ONLY:+--only "$ONLY"} 2>&1 \
    | grep -v XDG_RUNTIME_DIR
