#!/usr/bin/env bash
# Quorbel's capture path against the gphoto2 command-line tool on libgphoto2's virtual camera,
# in alternating order each round: a set's second shot from the release to its final name in the
# folder (Quorbel's flush of the picture inside its time, and printed beside it; the tool does not
# flush), against the tool's second shot in one run (-F 2 -I -1, woken by SIGUSR1), both folders
# on the same file system (TMPDIR, else /tmp), which is printed; and the
# user-interface thread's longest gap while the set runs on its own thread, against the same time
# idle. First shoots with the panel's defaults and prints what the log says. Builds the virtual
# camera (cached) and installs the gphoto2 tool. Arguments go to the program: [ROUNDS] (5).
# The build directory is build/ unless QUORBEL_BUILD_DIR names another.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORBEL_BUILD_DIR:-$top/build}"
bash "$top/bench/install-bench-deps.sh"
iolibs="$(bash "$top/scripts/build-vcamera.sh" | tail -n 1)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_gphoto >&2
export IOLIBS="$iolibs"
# The port library's complaint about a USB bus it cannot read says nothing about the bench.
exec "$build/bench/bench_gphoto" "$@" 2> >(grep -v '^001,001: No such file or directory$' >&2)
