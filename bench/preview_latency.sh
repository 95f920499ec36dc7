#!/bin/sh
# Time from a keystroke in the lens field to the first frame shown after it (the preview's
# frameSwapped), in the stand-in panel under xvfb-run. Keystrokes alternate "18" and "1", so each
# changes the ring, GAP_MS (60) apart. Then a drag of 2000 pointer moves 1 ms apart, to show that
# frames come no faster than the display refreshes.
#
#   bench/preview_latency.sh [build dir] [samples]     (default: build 200)
#
# The program itself logs each frame it shows with
#   QT_LOGGING_RULES=quorbel.preview.debug=true QT_MESSAGE_PATTERN='%{time process} %{message}'
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target preview_bench
samples=${2:-200}
gap=${GAP_MS:-60}
run() {
    label=$1
    shift
    printf '%s\n  ' "$label"
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/preview_bench" latency "$samples" "$gap" "$@"
}
run "drawing on change, the lens handler calling update()"
run "drawing on change, the preview noticing the write itself" --no-update
QUORBEL_PREVIEW_REDRAW_MS=1 run "redrawing every 1 ms" --no-update
run "the control panel, drawing on change" --panel
QUORBEL_PREVIEW_REDRAW_MS=1 run "the control panel, redrawing every 1 ms" --panel
printf 'dragging, drawing on change\n  '
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/preview_bench" drag 2000 1
