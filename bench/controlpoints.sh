#!/usr/bin/env bash
# Hugin's control-point finder on neighbouring pictures of the simulated camera's ring: for each
# lens (10, 18, 50, 200 mm by default) and several ring positions spread round the world, the
# pictures of positions k and k+1 (as the ring's lens maths spaces them, 10 % overlap) are shot
# at the camera's Large size, put in a project by pto_gen (which must read the right field of
# view from the Exif alone), and given to cpfind. Prints the field of view pto_gen read against
# 2 atan(11.1 / f), the control points found, and how many of them sit where the geometry of
# the two yaws puts them (within 3 pixels). Slow: a minute or more per lens.
#
#   bash bench/controlpoints.sh [LENSES] [POSITIONS_PER_LENS] [SCALE]
#   e.g. bash bench/controlpoints.sh "10 18 50 200" 4 1.0
#
# The build directory is build/ unless QUORBEL_BUILD_DIR names another.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORBEL_BUILD_DIR:-$top/build}"
lenses="${1:-10 18 50 200}"
positions="${2:-4}"
scale="${3:-1.0}"
for tool in pto_gen cpfind; do
    command -v "$tool" >/dev/null || { echo "controlpoints: $tool is missing (Debian package hugin-tools)" >&2; exit 1; }
done
bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target render_view
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

total=0
failed=0
for lens in $lenses; do
    # The ring's count for this lens, as the preview works it out: 360 / (atan(11.1 / f) * 0.9).
    count=$(awk -v f="$lens" 'BEGIN { d = atan2(11.1, f) * 57.20096606076014; printf "%d", 360 / (d - d * 0.1) }')
    step=$(awk -v n="$count" 'BEGIN { printf "%.6f", 360 / n }')
    for ((p = 0; p < positions; ++p)); do
        k=$(( p * count / positions ))
        yawA=$(awk -v k="$k" -v s="$step" 'BEGIN { y = k * s; if (y > 180) y -= 360; printf "%.6f", y }')
        yawB=$(awk -v k="$k" -v s="$step" 'BEGIN { y = (k + 1) * s; if (y > 180) y -= 360; printf "%.6f", y }')
        dir="$work/$lens-$k"
        mkdir -p "$dir"
        "$build/bench/render_view" "$yawA" 0 "$lens" "$dir/a.jpg" "$scale"
        "$build/bench/render_view" "$yawB" 0 "$lens" "$dir/b.jpg" "$scale"
        pto_gen -o "$dir/pair.pto" "$dir/a.jpg" "$dir/b.jpg" >/dev/null 2>&1
        hfov=$(awk '/^i / { for (i = 2; i <= NF; ++i) if ($i ~ /^v[0-9.]/) { print substr($i, 2); exit } }' "$dir/pair.pto")
        start=$(date +%s.%N)
        cpfind -o "$dir/found.pto" "$dir/pair.pto" >"$dir/cpfind.log" 2>&1 || true
        seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
        # Where a point of A at column x lands in B: yaw = yawA + atan((x - w/2) / f), then back.
        read -r found good < <(awk -v f="$lens" -v ya="$yawA" -v yb="$yawB" '
            /^i / { for (i = 2; i <= NF; ++i) if ($i ~ /^w[0-9]/) w = substr($i, 2) }
            /^c / {
                for (i = 2; i <= NF; ++i) {
                    if ($i ~ /^n/) n = substr($i, 2); if ($i ~ /^N/) N = substr($i, 2)
                    if ($i ~ /^x/) x = substr($i, 2); if ($i ~ /^X/) X = substr($i, 2)
                }
                if (n == 1) { t = x; x = X; X = t }
                fp = w * f / 22.2; d = ya - yb
                predicted = w / 2 + fp * sin(atan2(x - w / 2, fp) + d * 3.14159265358979 / 180) \
                            / cos(atan2(x - w / 2, fp) + d * 3.14159265358979 / 180)
                ++found; if ((X - predicted) ^ 2 < 9) ++good
            }
            END { printf "%d %d\n", found, good }' "$dir/found.pto")
        expected=$(awk -v f="$lens" 'BEGIN { printf "%.3f", 2 * atan2(11.1, f) * 180 / 3.14159265358979 }')
        printf '%4s mm  positions %3d,%3d of %3d (yaw %8.3f, %8.3f)  pto_gen hfov %s (2 atan(11.1/f) = %s)  control points %4d, %4d where the yaws put them  cpfind %ss\n' \
            "$lens" "$k" "$((k + 1))" "$count" "$yawA" "$yawB" "${hfov:-?}" "$expected" "$found" "$good" "$seconds"
        total=$((total + 1))
        [ "$good" -ge 3 ] || failed=$((failed + 1))
    done
done
echo "pairs: $total, pairs with fewer than 3 control points where the yaws put them: $failed"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
