#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
#   scripts/test.sh              the ordinary build in build/, every test
#   scripts/test.sh --sanitize   also (not in the default run: it is slow) every test under
#                                AddressSanitizer with UndefinedBehaviorSanitizer in build-asan/, and
#                                the threaded tests under ThreadSanitizer in build-tsan/
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
    esac
done
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh"
# libgphoto2's virtual camera for the real-camera tests (built once, then cached). Where it cannot
# be built those tests report themselves skipped, with the reason.
if iolibs="$(bash "$top/scripts/build-vcamera.sh" | tail -n 1)" && [ -n "$iolibs" ]; then
    export QUORBEL_VCAMERA_IOLIBS="$iolibs"
else
    echo "quorbel: the virtual camera could not be built; the real-camera tests will be skipped" >&2
fi
cd "$top/build"
ctest --output-on-failure -j2
[ "$sanitize" -eq 1 ] || exit 0

# A finding fails its test; libraries outside Quorbel (Qt, Mesa, fontconfig) keep what they keep
# until exit, so leaks are not counted.
jobs="${QUORBEL_SANITIZE_JOBS:-2}"
sanitized() {
    local kind="$1" folder="$top/build-$1"
    cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORBEL_SANITIZE="$kind" >/dev/null
    cmake --build "$folder" -j"$jobs"
}
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$top/scripts/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
sanitized address
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs")

# The tests whose code runs on threads of its own: the session, the capture run, the panorama's
# steps, the panel, and the libgphoto2 back-end.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
sanitized thread
(cd "$top/build-tsan" && ctest --output-on-failure -j"$jobs" -R '^(tst_session|tst_capture|tst_stitch|tst_quorbeldlg|tst_dialogbuilder|tst_gphoto|tst_shoot)$')
