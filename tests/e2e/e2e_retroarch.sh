#!/usr/bin/env bash
# The libretro core in RetroArch itself, installed as the README says, on a
# private X server: the picture RetroArch shows after 200 frames must be the
# one brevel-headless draws after 200 frames (in the default colours, then in
# the Dark scheme with sprite shadows chosen in the core options file), the
# card's flash must come back as the .srm in the save directory, a .srm
# already there must be the card that runs, the content file must stay as it
# was, and a missing BIOS must refuse the start with the path in the log.
#
# RetroArch is large and optional: without it the test is skipped (exit 77).
#
# usage: e2e_retroarch.sh <brevel_libretro.so> <brevel_libretro.info> <brevel-headless> <firmware dir> <out dir>
set -euo pipefail
core=$1 info=$2 headless=$3 firmware=$4 out=$5

if ! command -v retroarch >/dev/null; then
  echo "e2e_retroarch: SKIPPED - retroarch is not installed (apt-get install retroarch)"
  exit 77
fi
for tool in xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "e2e_retroarch: SKIPPED - needs $tool"; exit 77; }
done

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/brevel_retroarch_XXXXXX")
trap 'rm -rf "$work"' EXIT
home=$work/home
ra=$home/.config/retroarch
mkdir -p "$ra/cores" "$ra/system" "$ra/saves" "$ra/states" "$work/content"

# The README's install steps.
cp "$core" "$info" "$ra/cores/"
cp "$firmware/demo.bin" "$ra/system/pocketstation.bin"
content=$work/content/app_counter.pss
cp "$firmware/app_counter.bin" "$content"
content_sum=$(sha256sum < "$content")

cat > "$work/test.cfg" <<EOF
libretro_directory = "$ra/cores"
libretro_info_path = "$ra/cores"
system_directory = "$ra/system"
savefile_directory = "$ra/saves"
savestate_directory = "$ra/states"
audio_driver = "null"
video_driver = "gl"
video_scale = "8.000000"
video_smooth = "false"
video_font_enable = "false"
config_save_on_exit = "false"
EOF

fail() { echo "e2e_retroarch: FAIL - $*"; exit 1; }

# RetroArch runs `frames` frames of the core, writes a screenshot and quits.
run_retroarch() {  # frames screenshot log
  HOME=$home timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' \
    retroarch --verbose --appendconfig="$work/test.cfg" -L "$ra/cores/brevel_libretro.so" \
    "$content" --max-frames="$1" --max-frames-ss --max-frames-ss-path="$2" > "$3" 2>&1
}

# Both pictures at LCD resolution (the centre of each of the 32 x 32 cells).
same_lcd() {  # a.png b.png
  python3 - "$1" "$2" "$here" <<'EOF'
import sys
sys.path.insert(0, sys.argv[3])
from pngread import read_png_rgb
def lcd(path):
    w, h, rows = read_png_rgb(open(path, "rb").read())
    sx, sy = w // 32, h // 32
    return [[bytes(rows[y * sy + sy // 2][3 * (x * sx + sx // 2):3 * (x * sx + sx // 2) + 3])
             for x in range(32)] for y in range(32)]
a, b = lcd(sys.argv[1]), lcd(sys.argv[2])
bad = sum(a[y][x] != b[y][x] for y in range(32) for x in range(32))
print("e2e_retroarch: %d of 1024 LCD pixels differ" % bad)
sys.exit(1 if bad else 0)
EOF
}

# 1. Default options: the Classic colours, no shadows.
run_retroarch 200 "$out/retroarch_classic.png" "$out/retroarch_classic.log" ||
  fail "RetroArch did not run the core (see $out/retroarch_classic.log)"
grep -q "tolvik: bare app: $content" "$out/retroarch_classic.log" || fail "the content was not loaded"
"$headless" --bios "$firmware/demo.bin" --card "$firmware/app_counter.bin" --frames 200 \
  --png "$out/headless_classic.png" 2>/dev/null
same_lcd "$out/retroarch_classic.png" "$out/headless_classic.png" ||
  fail "RetroArch's picture is not the machine's (Classic)"
srm=$ra/saves/app_counter.srm
[ "$(stat -c %s "$srm" 2>/dev/null)" = 131072 ] || fail "no 128 KB .srm in the save directory"
grep -q 'brevel_colors = "classic"' "$ra/config/Brevel/Brevel.opt" || fail "no core options file"

# 2. Dark colours with sprite shadows, and a .srm with a mark in the last
#    block, which nothing on this card uses: the mark must survive the run.
sed -i 's/brevel_colors = "classic"/brevel_colors = "dark"/;
        s/brevel_shadows = "disabled"/brevel_shadows = "enabled"/' "$ra/config/Brevel/Brevel.opt"
python3 - "$srm" <<'EOF'
import sys
path = sys.argv[1]
card = bytearray(open(path, "rb").read())
card[-16:] = b"brevel-srm-mark!"
open(path, "wb").write(card)
EOF
run_retroarch 200 "$out/retroarch_dark.png" "$out/retroarch_dark.log" ||
  fail "RetroArch did not run the core (see $out/retroarch_dark.log)"
"$headless" --bios "$firmware/demo.bin" --card "$firmware/app_counter.bin" --frames 200 \
  --pixel-color FFFFFF --bg-color 000000 --shadow-color 424242 --shadows \
  --png "$out/headless_dark.png" 2>/dev/null
same_lcd "$out/retroarch_dark.png" "$out/headless_dark.png" ||
  fail "RetroArch's picture is not the machine's (Dark, shadows)"
[ "$(tail -c 16 "$srm")" = "brevel-srm-mark!" ] || fail "the saved .srm was not the card that ran"
[ "$(sha256sum < "$content")" = "$content_sum" ] || fail "the content file was written"

# 3. No BIOS: the start is refused and the log says where the BIOS belongs.
rm "$ra/system/pocketstation.bin"
if run_retroarch 30 "$out/retroarch_nobios.png" "$out/retroarch_nobios.log"; then
  fail "RetroArch started without a BIOS"
fi
grep -q "tolvik: couldn't read a BIOS dump at $ra/system/pocketstation.bin" \
  "$out/retroarch_nobios.log" || fail "no message naming the missing BIOS"

echo "e2e_retroarch: ok (screenshots in $out)"
