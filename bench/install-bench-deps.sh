#!/usr/bin/env bash
# Installs what the benchmarks need when they run, beyond what Quorbel needs to build and test:
# xdotool (pointer and keys sent through the X server, as a user's) and the gphoto2 command-line
# tool (the comparison of gphoto_capture.sh). Safe to run again.
set -euo pipefail
bash "$(cd "$(dirname "$0")/.." && pwd)/scripts/install-deps.sh" xdotool gphoto2 >&2
