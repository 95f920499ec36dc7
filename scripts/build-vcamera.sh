#!/usr/bin/env bash
# Builds libgphoto2's virtual USB camera (the vusb port driver with its PTP camera) from the
# system's own libgphoto2 source package, for the tests and benchmarks of the real-camera
# back-end. The result is cached: the directory that holds only vusb.so is printed on the last
# line of standard output, and later runs print it again at once. Point IOLIBS at it and the
# camera appears on usb:001,001.
# The virtual camera reads its pictures from a directory fixed when it is built: images/ beside
# iolibs/, which gets DCIM/100TEST/IMG_0001.JPG (the camera loops without a DCIM folder, and a
# capture copies the first JPEG it finds).
# Exits non-zero with the reason on standard error when it cannot be built.
set -euo pipefail

cache="${QUORBEL_VCAMERA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorbel/vcamera}"
version="$(pkg-config --modversion libgphoto2 2>/dev/null || true)"
if [ -z "$version" ]; then
    echo "quorbel: libgphoto2-dev is not installed" >&2
    exit 1
fi
iolibs="$cache/$version/iolibs"
images="$cache/$version/images"
if [ -f "$iolibs/vusb.so" ] && [ -f "$images/DCIM/100TEST/IMG_0001.JPG" ]; then
    echo "$iolibs"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo -n)
else
    echo "quorbel: building the virtual camera needs root or sudo to fetch libgphoto2's source" >&2
    exit 1
fi

say() { echo "quorbel: virtual camera: $*" >&2; }

# Source packages come from the same archives as the installed packages: a copy of the
# machine's own apt sources with the source type, removed again once the source is fetched.
srclist=/etc/apt/sources.list.d/quorbel-vcamera-src.sources
cleanup() { "${sudo[@]}" rm -f "$srclist" "${srclist%.sources}.list"; }
trap cleanup EXIT
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        | "${sudo[@]}" tee "$srclist" >/dev/null
elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed -e 's/^deb[[:space:]]/deb-src /' \
        | "${sudo[@]}" tee "${srclist%.sources}.list" >/dev/null
else
    echo "quorbel: no apt sources found to fetch libgphoto2's source from" >&2
    exit 1
fi

say "installing the build tools"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    dpkg-dev build-essential libltdl-dev pkg-config >&2

work="$cache/$version/work"
rm -rf "$work"
mkdir -p "$work"
say "fetching libgphoto2 $version's source"
(cd "$work" && apt-get source -q "libgphoto2=$version-*" >&2 2>&1 || apt-get source -q libgphoto2 >&2)
cleanup
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libgphoto2-*' | head -n 1)"
if [ -z "$src" ] || [ ! -d "$src/libgphoto2_port" ]; then
    echo "quorbel: libgphoto2's source could not be unpacked" >&2
    exit 1
fi

port="$src/libgphoto2_port"
# 2.5.30 ships the fuzzing switch undefined, which leaves the virtual camera unable to start.
sed -i 's/^#undef FUZZ_PTP/#define FUZZ_PTP/' "$port/vusb/vcamera.h"
grep -q '^#define FUZZ_PTP' "$port/vusb/vcamera.h" || { echo "quorbel: vcamera.h has no FUZZ_PTP switch" >&2; exit 1; }

say "configuring and building (a few minutes)"
(cd "$port" && ./configure --enable-vusb --disable-nls -q >&2 \
    && make -j2 vcameradir="$images" >&2 && make vusb.la vcameradir="$images" >&2)
built="$(find "$port" -name vusb.so -path '*/.libs/*' | head -n 1)"
if [ -z "$built" ]; then
    echo "quorbel: vusb.so was not built" >&2
    exit 1
fi
# A 6 MB picture: large enough that a transfer's time shows in the benchmark. The camera only
# copies its bytes, so a JPEG frame around random data serves.
mkdir -p "$images/DCIM/100TEST"
{ printf '\xff\xd8\xff\xe0'; head -c 6000000 /dev/urandom; printf '\xff\xd9'; } >"$images/DCIM/100TEST/IMG_0001.JPG"
mkdir -p "$iolibs"
cp "$built" "$iolibs/vusb.so"
rm -rf "$work"
say "built into $iolibs"
echo "$iolibs"
