#!/bin/sh
# The preview's cost side by side with two floors the benchmark builds itself: the panel's dialog,
# built from its template, with one QOpenGLWidget where the preview sits drawing the same ring,
# and the same dialog without it (the plain dialog). The panel runs as the program runs it (its
# start-up, centred, modal). Each subject runs in its own process under one xvfb-run, in
# alternating order, ROUNDS (5) times; the table gives medians and [min - max], the load average
# at the start and the end, and the difference or ratio each mode is about:
#   typing     idle with the keyboard in the lens field (caret blinking): CPU share of a core of
#              the program and of the X server over IDLE_SECONDS (20); the caret's floor is the
#              plain dialog
#   untouched  idle as the window opens: the same
#   drag       the pointer dragged with the left button held through the X server (xdotool, moves
#              about 1 ms apart): frames a second, CPU per frame of the program and the X server
#   latency    lens keystrokes (SAMPLES, 100 a run): time to the frame shown
# ONLY=typing,untouched (for instance) runs some of them.
#
#   bench/preview_compare.sh [build dir]        (default: build)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bash "$top/bench/install-bench-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target preview_bench >&2
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/preview_bench" "${ROUNDS:-5}" \
    --idle-seconds "${IDLE_SECONDS:-20}" --samples "${SAMPLES:-100}" ${ONLY:+--only "$ONLY"} 2>&1 \
    | grep -v XDG_RUNTIME_DIR
