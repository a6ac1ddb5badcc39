#!/usr/bin/env bash
# Installs a build into a staging directory and checks what lands there: the
# programs run, the desktop entry and the AppStream metainfo validate, both
# manual pages render without warnings, the icons are PNG files of their
# sizes.
# Usage: check_install.sh <build-dir> <stage-dir> <app-id>
# Exits 77 (skipped) when a checking tool is missing.
set -euo pipefail
build=$1 stage=$2 app_id=$3

missing=()
for tool in desktop-file-validate appstreamcli man python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "packaging test skipped: needs ${missing[*]} (scripts/setup.sh installs them)"
  exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$stage"
prefix=$stage/usr
cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 || { cat "$stage.log" >&2; fail "cmake --install"; }
echo "installed into $prefix"

for f in bin/brevel bin/brevel-headless \
         share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
         share/man/man6/brevel.6 share/man/man6/brevel-headless.6 \
         share/doc/brevel/README.md share/doc/brevel/LICENSE; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/brevel" ] && [ -x "$prefix/bin/brevel-headless" ] || fail "programs not executable"

# The installed programs are the ones just built and start from their new place.
version=$("$prefix/bin/brevel" --version)
[ "$version" = "Brevel 1.24" ] || fail "brevel --version said '$version'"
usage=$("$prefix/bin/brevel-headless" --help) || fail "brevel-headless --help"
grep -q -- '--frames' <<<"$usage" || fail "brevel-headless --help lacks its options"

desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop-file-validate"
grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop" || fail "desktop entry names another icon"
appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

for page in brevel brevel-headless; do
  file=$prefix/share/man/man6/$page.6
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $page.6"
  [ -z "$warnings" ] || fail "man -l $page.6 warns: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null)
  grep -q "^NAME" <<<"$text" && grep -q "EXIT STATUS" <<<"$text" || fail "$page.6 lacks its sections"
done

# Each icon a PNG of its size with an alpha channel (colour type 6).
python3 - "$prefix/share/icons/hicolor" "$app_id" <<'PY'
import struct, sys, zlib
root, app_id = sys.argv[1], sys.argv[2]
for size in (48, 128, 256):
    path = '%s/%dx%d/apps/%s.png' % (root, size, size, app_id)
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path + ': not a PNG'
    w, h, depth, ctype = struct.unpack('>IIBB', data[16:26])
    assert (w, h, depth, ctype) == (size, size, 8, 6), '%s: %dx%d depth %d type %d' % (path, w, h, depth, ctype)
    # Decode it: the corners are transparent, the middle (the handheld) opaque.
    pos, idat = 8, b''
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if kind == b'IDAT':
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = 1 + 4 * size
    assert len(raw) == stride * size, path + ': wrong amount of pixel data'
    rows, prev = [], bytearray(4 * size)
    for y in range(size):
        f, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        for i in range(len(line)):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    alpha = lambda x, y: rows[y][4 * x + 3]
    assert alpha(0, 0) == 0 and alpha(size - 1, size - 1) == 0, path + ': corners not transparent'
    assert alpha(size // 2, size // 2) == 255, path + ': middle not opaque'
    print('%s: %dx%d RGBA' % (path, w, h))
PY

echo "packaging install OK"
