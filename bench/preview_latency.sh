#!/bin/sh
# Time from a keystroke in the lens field to the first frame shown after it (the preview's
# frameSwapped), in the stand-in panel under xvfb-run. Keystrokes alternate "18" and "1", so each
# changes the ring, GAP_MS (60) apart.
#
#   bench/preview_latency.sh [build dir] [samples]     (default: build-preview 200)
set -eu
build=${1:-build-preview}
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
