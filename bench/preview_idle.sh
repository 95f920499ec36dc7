#!/bin/sh
# The preview's CPU use while nothing changes, idle with the keyboard in the lens field and idle
# untouched, against the two floors of preview_compare.sh.
#
#   bench/preview_idle.sh [build dir]        (default: build)
ONLY=typing,untouched exec sh "$(dirname "$0")/preview_compare.sh" "$@"
