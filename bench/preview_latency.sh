#!/bin/sh
# Lens keystroke to frame shown, and frame pacing and CPU per frame while dragging, against the
# dialog with one QOpenGLWidget of preview_compare.sh.
#
#   bench/preview_latency.sh [build dir]     (default: build)
ONLY=latency,drag exec sh "$(dirname "$0")/preview_compare.sh" "$@"
