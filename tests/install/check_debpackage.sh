#!/usr/bin/env bash
# Builds the Debian package into a temporary folder and checks its control fields and contents.
# Usage: check_debpackage.sh BUILD_DIR APP_ID
set -uo pipefail
build="$1"
id="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    echo "FAIL: cpack -G DEB did not build a package" >&2
    exit 1
fi
debs=("$out"/quorbel_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no quorbel_*.deb in $(ls "$out")" >&2; exit 1; }
deb="${debs[0]}"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorbel ] || fail "the package is called \"$(field Package)\""
[ "$(field Section)" = graphics ] || fail "the package's section is \"$(field Section)\""
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "the maintainer \"$(field Maintainer)\" is not NAME <ADDRESS>"
description="$(field Description)"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] || fail "the description has no text below its summary line"

# Dependencies come from the libraries the program links, plus Qt's window-system plugins.
depends="$(field Depends)"
for package in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6opengl6 libqt6serialport6 libexiv2 libgphoto2 libopenexr qt6-qpa-plugins; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -qE "^ *$package[a-z0-9.+-]*( |\$)" \
        || fail "the package does not depend on $package: $depends"
done

contents="$(dpkg-deb -c "$deb" | awk '{ print $NF }')"
for path in ./usr/bin/quorbel ./usr/bin/quorbel-headsim ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
            ./usr/share/man/man1/quorbel.1.gz ./usr/share/icons/hicolor/48x48/apps/$id.png \
            ./usr/share/icons/hicolor/128x128/apps/$id.png ./usr/share/icons/hicolor/256x256/apps/$id.png \
            ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/doc/quorbel/copyright; do
    printf '%s\n' "$contents" | grep -qxF "$path" || fail "the package holds no $path"
done
# Nothing else: no test programs or benchmarks, nothing outside /usr.
extra="$(printf '%s\n' "$contents" | grep -v '/$' | grep -vE '^\./usr/(bin/quorbel|share/(applications|metainfo|man|icons)/|share/doc/quorbel/copyright$)')"
[ -z "$extra" ] || fail "the package holds files it should not: $extra"

# The licence of the package's files, in Debian's machine-readable form.
dpkg-deb -x "$deb" "$out/root"
copyright="$out/root/usr/share/doc/quorbel/copyright"
if [ -f "$copyright" ]; then
    grep -qx 'License: GPL-3.0-or-later' "$copyright" || fail "the copyright file does not say License: GPL-3.0-or-later"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" \
        || fail "the copyright file is not in Debian's machine-readable format"
fi

# The program finds its libraries where the system keeps them, not through a search path of its own.
if readelf -d "$out/root/usr/bin/quorbel" | grep -qE 'RPATH|RUNPATH'; then
    fail "the packaged program carries a library search path: $(readelf -d "$out/root/usr/bin/quorbel" | grep -E 'RPATH|RUNPATH')"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "$(basename "$deb"): fields, dependencies and contents all good"
