#!/bin/sh
# CPU use of the preview while nothing changes. Each program runs under xvfb-run; after it has
# had SETTLE_SECONDS (3) to start, its CPU time (user + system, all threads, from
# /proc/<pid>/stat) is read over IDLE_SECONDS (20) and shown as a share of one core.
#
#   bench/preview_idle.sh [build dir]        (default: build)
#
# Measured: the preview in the stand-in panel (bench/preview_bench idle), drawing on change and
# on a fixed 1 ms redraw timer, and the program itself (app/quorbel --simulate) the same two ways.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target preview_bench quorbel
settle=${SETTLE_SECONDS:-3}
idle=${IDLE_SECONDS:-20}

measure() {
    label=$1
    shift
    xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
        settle=$1 idle=$2
        shift 2
        "$@" >/dev/null 2>&1 &
        pid=$!
        ticks() { sed "s/.*) //" "/proc/$pid/stat" | awk "{ print \$12 + \$13 }"; }
        sleep "$settle"
        before=$(ticks) || { printf "exited before the measurement"; exit 0; }
        sleep "$idle"
        after=$(ticks) || { printf "exited during the measurement"; exit 0; }
        kill "$pid"
        wait "$pid" 2>/dev/null || true
        awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$idle" \
            "BEGIN { printf \"%.2f%% of one core (%.2f s CPU in %d s)\", 100 * t / hz / s, t / hz, s }"
    ' measure "$settle" "$idle" "$@"
    echo "  $label"
}

measure "preview, drawing on change" "$build/bench/preview_bench" idle
QUORBEL_PREVIEW_REDRAW_MS=1 measure "preview, redrawing every 1 ms" "$build/bench/preview_bench" idle
if [ -x "$build/app/quorbel" ]; then
    measure "quorbel --simulate, drawing on change" "$build/app/quorbel" --simulate
    QUORBEL_PREVIEW_REDRAW_MS=1 measure "quorbel --simulate, redrawing every 1 ms" "$build/app/quorbel" --simulate
fi
