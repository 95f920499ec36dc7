#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorbel with the simulated camera.
# Pictures land in the current directory; extra arguments go to the program.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
exec "$top/build/app/quorbel" --simulate "$@"
