#!/usr/bin/env bash
# Installs Quorbel into a temporary prefix and checks what a desktop and a packager rely on.
# Usage: check_install.sh BUILD_DIR APP_ID
set -uo pipefail
build="$1"
id="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in desktop-file-validate appstreamcli gzip; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
if ! cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1; then
    cat "$prefix/install.log" >&2
    echo "FAIL: cmake --install did not complete" >&2
    exit 1
fi

# The width and height a PNG's header states.
png_size() { od -An -j16 -N8 -tu1 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

share="$prefix/share"
program="$prefix/bin/quorbel"
desktop="$share/applications/$id.desktop"
metainfo="$share/metainfo/$id.metainfo.xml"
manpage="$share/man/man1/quorbel.1.gz"

[ -x "$program" ] || fail "no program at bin/quorbel"
[ -f "$desktop" ] || fail "no desktop entry at share/applications/$id.desktop"
[ -f "$metainfo" ] || fail "no AppStream metainfo at share/metainfo/$id.metainfo.xml"
[ -f "$manpage" ] || fail "no manual page at share/man/man1/quorbel.1.gz"
for size in 48 128 256; do
    icon="$share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ ! -f "$icon" ]; then
        fail "no ${size}px icon at ${icon#"$prefix"/}"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        fail "the ${size}px icon is $(png_size "$icon")"
    fi
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$id.svg" 2>/dev/null || fail "no scalable icon"
grep -qx 'License: GPL-3.0-or-later' "$share/doc/quorbel/copyright" 2>/dev/null \
    || fail "no copyright file at share/doc/quorbel/copyright saying License: GPL-3.0-or-later"

# The desktop entry: valid, starts the installed program by name, shows the installed icon, in
# the photography menu.
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
    # A key of the main group, not of the actions' groups below it.
    key() { awk -v key="$1" '/^\[/ { main = ($0 == "[Desktop Entry]") } main && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$desktop"; }
    [ "$(key Exec | cut -d' ' -f1)" = quorbel ] || fail "the desktop entry starts \"$(key Exec)\", not quorbel"
    [ "$(key Icon)" = "$id" ] || fail "the desktop entry's icon is \"$(key Icon)\", not $id"
    for category in Graphics Photography; do
        key Categories | tr ';' '\n' | grep -qx "$category" || fail "the desktop entry is not in category $category"
    done
    [ -n "$(key Comment)" ] || fail "the desktop entry has no comment"
fi

# AppStream: the file alone, then the installed tree (desktop entry and icons it points to).
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects the metainfo"
    appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree rejects the installed tree"
    for element in id name summary description content_rating metadata_license project_license; do
        grep -q "<$element" "$metainfo" || fail "the metainfo has no <$element>"
    done
    grep -q "<project_license>GPL-3.0-or-later</project_license>" "$metainfo" \
        || fail "the metainfo's project licence is not GPL-3.0-or-later"
fi

# Every option --help prints has an entry of its own in the manual page's OPTIONS section.
if help="$("$program" --help 2>&1)"; then
    options="$(printf '%s\n' "$help" \
        | grep -oE '^ +-{1,2}[A-Za-z0-9][A-Za-z0-9-]*(, *-{1,2}[A-Za-z0-9][A-Za-z0-9-]*)*' \
        | tr ',' '\n' | tr -d ' ' | sort -u)"
    [ -n "$options" ] || fail "found no option in quorbel --help:"$'\n'"$help"
else
    fail "quorbel --help failed:"$'\n'"$help"
    options=""
fi
if [ -f "$manpage" ]; then
    # The tag line after each .TP in OPTIONS, with roff's font changes and escapes taken out.
    tags="$(gzip -dc "$manpage" \
        | awk '/^\.SH/ { in_options = ($2 == "OPTIONS") } in_options && tag { print; tag = 0 } in_options && /^\.TP/ { tag = 1 }' \
        | sed -E 's/\\f[BIRP]//g; s/\\-/-/g; s/\\&//g; s/^\.[A-Z]+ //; s/"//g')"
    for option in $options; do
        printf '%s\n' "$tags" | grep -qE -- "(^|[ ,])$option([ ,=]|\$)" \
            || fail "the manual page does not document $option, which --help prints"
    done
    for section in SYNOPSIS OPTIONS FILES "EXIT STATUS"; do
        gzip -dc "$manpage" | grep -qE "^\.SH \"?$section\"?\$" || fail "the manual page has no $section section"
    done
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "installed files, validators and the manual page: all good ($(echo $options | wc -w) options documented)"
