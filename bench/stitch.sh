#!/bin/sh
# Make Panorama against Hugin's own route for the same ring (pto_gen --linkstacks, hugin_executor --assistant,
# hugin_executor --stitching), alternating, median of the runs; then both HDR images against the
# world the ring was shot from: alignment at 4096 x 2048, radiance error after one scale, the median error
# per decile of the truth's brightness and the sun's energy over its disc against the truth's.
#
#   bench/stitch.sh [build dir] [--scale S] [--runs N] [--positions N] [--focal MM] [--tone srgb|filmic]
#                   [--spacing STOPS] [--keep] [--quorbel-only]
#
# Defaults: 12 positions at 18 mm, all five slots 3 stops apart, the sRGB curve, pictures 0.3 of the
# Large size, three runs of each. The camera's response is kept in a folder of the run's own, so no
# run reuses another's curve (nor the user's).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target stitch_bench
cd "$build/bench"
responses=$(mktemp -d)
trap 'rm -rf "$responses"' EXIT
QUORBEL_RESPONSE_DIR=$responses ./stitch_bench "$@"
