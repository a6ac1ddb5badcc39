#!/usr/bin/env bash
# End-to-end check of how the picture fills the window, under a private Xvfb
# server with a small window manager (evilwm, which honours fullscreen):
#   1. a window resized to 700 × 400 shows the LCD as the largest square of
#      whole pixels per LCD pixel below the menu bar, centred, the rest in the
#      screen's colour; every pixel equals brevel-headless --png at that scale
#      of the same state (paused, saved with F5, loaded by the headless runner);
#   2. F11 makes the window fill the screen, with the same kind of picture;
#   3. F6 writes a screenshot into ~/Pictures/Brevel, named after the card and
#      the time, whose pixels equal brevel-headless --png at the window's scale;
#      a second F6 in the same second gets a name of its own;
#   4. F11 again gives the window back its size; Alt+Enter goes fullscreen too.
# Screenshots are kept in the output folder.
#
# usage: e2e_display.sh <brevel> <brevel-headless> <firmware dir> <output dir>
set -u

[ $# -eq 4 ] || { echo "usage: $0 <brevel> <brevel-headless> <firmware dir> <output dir>" >&2; exit 2; }
BREVEL=$(realpath "$1")
HEADLESS=$(realpath "$2")
FIRMWARE=$(realpath "$3")
OUT=$4
HERE=$(cd "$(dirname "$0")" && pwd)
BIOS=$FIRMWARE/demo.bin
APP=$FIRMWARE/app_counter.bin

. "$(dirname "$0")/lib.sh"
e2e_out_dir e2e_display
e2e_require_files "$BREVEL" "$HEADLESS" "$BIOS" "$APP"
e2e_work_dir e2e_display
WM_PID=""
e2e_before_cleanup() { e2e_kill "$BREVEL_PID"; e2e_kill "$WM_PID"; }

cp "$BREVEL" "$WORK/brevel" || fail "copy brevel"
cp "$APP" "$WORK/app_counter.bin" || fail "copy the app"
export HOME=$WORK/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME/Pictures"

# ------------------------------------------------------------ X server
e2e_start_xvfb
HAVE_WM=0
if command -v evilwm >/dev/null 2>&1; then
  # evilwm wants a core font for its (unused) window info; "cursor" is there
  # on every X server.
  evilwm -fn cursor >"$WORK/wm.log" 2>&1 &
  WM_PID=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { HAVE_WM=1; break; }
    sleep 0.1
  done
fi

e2e_launch ./brevel "$BIOS" "$WORK/app_counter.bin"
sleep 1
xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"

key() { xdotool windowfocus "$WIN" 2>/dev/null; xdotool key "$@"; }

# Pause, so the LCD stays as it is, and save that state for the headless runner.
key p
sleep 0.5
key F5
SLOT=""
for _ in $(seq 50); do
  SLOT=$(ls "$HOME"/.local/share/brevel/states/*.sav 2>/dev/null | head -n1)
  [ -n "$SLOT" ] && break
  sleep 0.1
done
[ -n "$SLOT" ] || { cat "$WORK/stderr.txt" >&2; fail "F5 saved no state"; }

# The headless picture of that state at a scale: rows of RRGGBB texts.
headless_png() {  # <scale> <file>
  "$HEADLESS" --bios "$BIOS" --card "$WORK/app_counter.bin" --load-state "$SLOT" --frames 0 \
    --scale "$1" --png "$2" >/dev/null 2>"$WORK/headless_err.txt" ||
    { cat "$WORK/headless_err.txt" >&2; fail "brevel-headless failed"; }
}

# Checks the window against the headless picture: the window's size, the
# picture square at the expected place and scale, every pixel of it equal to
# the headless PNG, everything else below the bar in the screen colour.
# Prints "<scale> <x> <y>" of the picture found.
check_window() {  # <name> <expected width> <expected height>
  local name=$1 want_w=$2 want_h=$3
  xwd -silent -id "$WIN" -out "$WORK/$name.xwd" 2>/dev/null || fail "xwd of the window failed"
  python3 - "$WORK/$name.xwd" "$OUT/$name.png" "$HERE" "$want_w" "$want_h" "$HEADLESS" "$BIOS" \
      "$WORK/app_counter.bin" "$SLOT" "$WORK" <<'PY'
import subprocess, sys
sys.path.insert(0, sys.argv[3])
import xwd2png
from pngread import read_png_rgb
xwd_path, png_out, _, want_w, want_h, headless, bios, card, slot, work = sys.argv[1:]
width, height, rows = xwd2png.read_xwd(open(xwd_path, "rb").read())
xwd2png.write_png(png_out, width, height, rows)
if (width, height) != (int(want_w), int(want_h)):
    sys.exit(f"window is {width}x{height}, not {want_w}x{want_h} (see {png_out})")
bg = bytes.fromhex("BCC7B9")
# The menu bar: the rows from the top that are not the screen colour at the
# left edge (the bar's own colour).
bar = 0
while bar < height and rows[bar][0:3] != bg:
    bar += 1
area_h = height - bar
scale = max(1, min(width, area_h) // 32)
size = 32 * scale
x0, y0 = (width - size) // 2, bar + (area_h - size) // 2
ref = f"{work}/ref_{scale}.png"
subprocess.run([headless, "--bios", bios, "--card", card, "--load-state", slot, "--frames", "0",
                "--scale", str(scale), "--png", ref], check=True, stdout=subprocess.DEVNULL)
rw, rh, ref_rows = read_png_rgb(open(ref, "rb").read())
assert (rw, rh) == (size, size), (rw, rh, size)
bad = 0
for y in range(bar, height):
    row = rows[y]
    for x in range(width):
        px = row[3 * x:3 * x + 3]
        if x0 <= x < x0 + size and y0 <= y < y0 + size:
            want = ref_rows[y - y0][3 * (x - x0):3 * (x - x0) + 3]
        else:
            want = bg
        if px != want:
            bad += 1
            if bad <= 5:
                print(f"pixel ({x},{y}) is {px.hex()}, want {want.hex()}", file=sys.stderr)
if bad:
    sys.exit(f"{bad} pixels differ from the expected picture at scale {scale} (see {png_out})")
print(scale, x0, y0)
PY
}

# The start-up notice and the one of F5 cover the picture for a few seconds.
sleep 6.5

# ------------------------------------------------------------ 1. resized window
# (to the top-left corner first: the window manager keeps windows on screen)
xdotool windowmove "$WIN" 0 0
sleep 0.3
xdotool windowsize --sync "$WIN" 700 400 2>/dev/null || xdotool windowsize "$WIN" 700 400
sleep 1
R=$(check_window resized 700 400) || fail "resized window"
set -- $R
[ "$1" -ge 2 ] || fail "the resized window shows scale $1"
echo "ok: a 700x400 window shows scale $1 at ($2,$3), square, centred, screen-coloured borders ($OUT/resized.png)"

if [ "$HAVE_WM" = 1 ]; then
  # ---------------------------------------------------------- 2. fullscreen
  key F11
  for _ in $(seq 30); do
    sleep 0.2
    G=$(xwininfo -id "$WIN" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$G" = "1024x768" ] && break
  done
  sleep 0.5
  F=$(check_window fullscreen 1024 768) || fail "fullscreen after F11"
  set -- $F
  FULL_SCALE=$1
  echo "ok: F11 fills the screen with scale $1 at ($2,$3) ($OUT/fullscreen.png)"
else
  echo "note: no evilwm - fullscreen is not checked (nothing here would honour it)"
  FULL_SCALE=$(check_window resized_again 700 400 | cut -d' ' -f1) || fail "window"
fi

# ------------------------------------------------------------ 3. screenshots
key F6
sleep 0.1
key F6
SHOTS=()
for _ in $(seq 50); do
  mapfile -t SHOTS < <(ls "$HOME/Pictures/Brevel/" 2>/dev/null)
  [ "${#SHOTS[@]}" -ge 2 ] && break
  sleep 0.1
done
[ "${#SHOTS[@]}" -ge 2 ] || { cat "$WORK/stderr.txt" >&2; fail "two F6 presses did not write two screenshots (${SHOTS[*]:-none})"; }
for s in "${SHOTS[@]}"; do
  [[ "$s" =~ ^app_counter_[0-9]{8}_[0-9]{6}(_[0-9]+)?\.png$ ]] || fail "screenshot name $s"
done
grep -q "^tolvik: saved a screenshot to $HOME/Pictures/Brevel/app_counter_" "$WORK/stderr.txt" ||
  fail "no 'saved a screenshot' message on stderr"
headless_png "$FULL_SCALE" "$WORK/ref_shot.png"
python3 - "$HERE" "$HOME/Pictures/Brevel/${SHOTS[0]}" "$WORK/ref_shot.png" <<'PY' || fail "screenshot pixels"
import sys
sys.path.insert(0, sys.argv[1])
from pngread import read_png_rgb
a = read_png_rgb(open(sys.argv[2], "rb").read())
b = read_png_rgb(open(sys.argv[3], "rb").read())
if a != b:
    sys.exit(f"the screenshot ({a[0]}x{a[1]}) differs from brevel-headless --png ({b[0]}x{b[1]})")
PY
cp "$HOME/Pictures/Brevel/${SHOTS[0]}" "$OUT/screenshot.png"
echo "ok: F6 wrote ${SHOTS[*]}, equal to brevel-headless --png --scale $FULL_SCALE ($OUT/screenshot.png)"

if [ "$HAVE_WM" = 1 ]; then
  # ---------------------------------------------------------- 4. back, Alt+Enter
  sleep 5  # the screenshot notices go away
  key F11
  for _ in $(seq 30); do
    sleep 0.2
    G=$(xwininfo -id "$WIN" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$G" = "700x400" ] && break
  done
  sleep 0.5
  check_window windowed_again 700 400 >/dev/null || fail "F11 did not give the window its size back"
  key alt+Return
  for _ in $(seq 30); do
    sleep 0.2
    G=$(xwininfo -id "$WIN" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$G" = "1024x768" ] && break
  done
  [ "$G" = "1024x768" ] || fail "Alt+Enter did not go fullscreen (window $G)"
  echo "ok: F11 gives the window back its 700x400, Alt+Enter goes fullscreen"
fi
echo "PASS"
