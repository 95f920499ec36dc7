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
    local launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" -DQUORBEL_SANITIZE="$kind" >/dev/null
    cmake --build "$folder" -j"$jobs"
}
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$top/scripts/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
sanitized address
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs")

# The tests whose code runs on threads of its own: the session and its shoot record, the capture
# run, the panorama's steps, the panel and the window around it, the simulated camera's workers and
# the libgphoto2 back-end. The panorama's truth test is left out: it runs for minutes even in the
# ordinary build and starts no thread the stitch test does not.
# Qt, glibc, libgphoto2 and OpenEXR are not built for ThreadSanitizer: their locks are invisible to
# it, so what their own code touches is not judged (ignore_noninstrumented_modules), or their every
# hand-over would be reported. Quorbel's own code is judged; anything left inside those libraries
# goes in tsan.supp with its reason. The panorama's tools are started from a thread
# (die_after_fork=0), and checked code runs several times slower, so a test function gets 20
# minutes (the hostile shoot record of 100,000 sets takes more than the usual 5).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0"
TSAN_OPTIONS+=":suppressions=$top/scripts/tsan.supp"
sanitized thread
threaded='tst_session|tst_capture|tst_shootpanorama|tst_shoot|tst_stitch|tst_quorbeldlg|tst_dialogbuilder'
threaded+='|tst_headpanel|tst_startup|tst_gphoto|tst_simulatedcamera|tst_accesslayer|tst_tracing|tst_world'
(cd "$top/build-tsan" && QTEST_FUNCTION_TIMEOUT=1200000 ctest --output-on-failure --timeout 3600 -j"$jobs" -R "^($threaded)\$")
