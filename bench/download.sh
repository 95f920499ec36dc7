#!/usr/bin/env bash
# Builds and runs the download benchmark: a 25 MB picture from the simulated camera through the
# access layer against a copy of the same bytes on the same disk, both in-process and both
# flushed to disk. Arguments go to the program: [DIRECTORY] [ROUNDS].
# The build directory is build/ unless QUORBEL_BUILD_DIR names another.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORBEL_BUILD_DIR:-$top/build}"
bash "$top/bench/install-bench-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_download >&2
exec "$build/bench/bench_download" "$@"
