#!/bin/sh
# Make Panorama against Hugin's own route for the same ring (pto_gen --linkstacks, hugin_executor --assistant,
# hugin_executor --stitching), alternating, median of the runs; then both HDR images against the
# world the ring was shot from: alignment at 4096 x 2048, radiance error after one scale, the median error
# per decile of the truth's brightness and the sun's energy over its disc against the truth's.
#
#   bench/stitch.sh [build dir] [--scale S] [--runs N] [--positions N] [--focal MM] [--tone srgb|filmic]
#                   [--spacing STOPS] [--keep] [--quorbel-only]
#
#   bench/stitch.sh [build dir] --sphere [--scale S] [--runs N] [--focal MM] [--fisheye MM]
#                   [--sun YAW,PITCH] [--shoots ring,sphere,fisheye] [--band DEGREES] [--keep] [--quorbel-only]
#   bench/stitch.sh [build dir] --sphere --measure EXR [--sun YAW,PITCH] [--band DEGREES]
#
# Defaults: 12 positions at 18 mm, all five slots 3 stops apart, the sRGB curve, pictures 0.3 of the
# Large size, three runs of each. The camera's response is kept in a folder of the run's own, so no
# run reuses another's curve (nor the user's).
#
# With --sphere: the level ring of the 18 mm rectilinear lens, its whole sphere and the whole sphere
# of an 8 mm fisheye, each planned as the program plans it and shot by the simulated camera with
# the sun at yaw 50, pitch 62; in each run Make Panorama makes all three (each measuring the
# camera's response afresh) and Hugin's route the fisheye sphere. Prints the time per picture of
# the sphere against the ring's (target at most 1.2), Quorbel against Hugin's route on the fisheye
# sphere (target at most 0.3), and per 30 degree band of pitch each sphere's tile shift (median and
# 95th percentile, in pixels at 4096 wide) and radiance error against the world.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
case "${1:-}" in
    ""|--*) ;;
    *) build=$1; shift ;;
esac
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target stitch_bench
cd "$build/bench"
responses=$(mktemp -d)
trap 'rm -rf "$responses"' EXIT
QUORBEL_RESPONSE_DIR=$responses ./stitch_bench "$@"
