#!/usr/bin/env bash
# End-to-end check of the real SDL program under a private Xvfb server:
#   1. the window shows the firmware's picture below the menu bar, pixel for
#      pixel the same static rows as brevel-headless draws, in the default
#      colours (screen BCC7B9, pixels 111A15, 8x8 window pixels per LCD pixel);
#   2. a bound key (Z = Fire/Action) reaches the machine: the demo fills its
#      Fire box while the key is held and empties it after release;
#   3. the quick-save key (F5) writes the quick slot file into the user's
#      states folder (a private HOME): card.bin-<hash of its path>.sav;
#   4. a menu command chosen with the mouse (Device > Pause) takes effect:
#      the title gains " - Paused";
#   5. ending the program runs the hold-save pass ("hold-save: " on stderr),
#      writes the card back (card.bin.bak appears, card.bin changed) and
#      exits with code 0.
# Without a window manager nothing delivers WM_DELETE_WINDOW (xdotool's
# windowclose destroys the window instead of asking it to close), so the
# program is ended with SIGTERM, which SDL turns into the same SDL_QUIT
# event the close button gives.
#
# usage: e2e_window.sh <brevel> <brevel-headless> <firmware dir>
set -u

[ $# -eq 3 ] || { echo "usage: $0 <brevel> <brevel-headless> <firmware dir>" >&2; exit 2; }
# Absolute paths: the program runs in its own temporary folder.
BREVEL=$(realpath "$1")
HEADLESS=$(realpath "$2")
FIRMWARE=$(realpath "$3")
BIOS=$FIRMWARE/demo.bin
APP=$FIRMWARE/app_counter.bin

. "$(dirname "$0")/lib.sh"

e2e_require_files "$BREVEL" "$HEADLESS" "$BIOS" "$APP"
e2e_work_dir e2e_window

# ------------------------------------------------------------ X server
e2e_start_xvfb

# ------------------------------------------------------------ expected LCD
# The demo's title and bar (rows 0-11) never change; the ball moves below
# them. Rows 20-25 hold the button boxes, which change only with input.
headless_rows() {  # <first row> <last row> [input script]
  local extra=()
  [ -n "${3:-}" ] && extra=(--input "$3")
  "$HEADLESS" --lcd-text --frames 64 "${extra[@]}" "$BIOS" "$APP" | sed -n "$(($1 + 1)),$(($2 + 1))p"
}
EXPECT_TOP=$(headless_rows 0 11) || fail "brevel-headless failed"
EXPECT_BOX=$(headless_rows 20 25)
EXPECT_BOX_FIRE=$(headless_rows 20 25 "0-:fire")
[ "$EXPECT_BOX" != "$EXPECT_BOX_FIRE" ] || fail "the demo shows no difference for Fire in brevel-headless"

# ------------------------------------------------------------ start
# A private copy of the program under a fresh HOME: settings and slots go
# to the XDG folders there.
cp "$BREVEL" "$WORK/brevel" || fail "copy brevel"
export HOME=$WORK/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"
STATES=$HOME/.local/share/brevel/states
cp "$APP" "$WORK/card.bin" || fail "copy card"
cp "$APP" "$WORK/card.orig"
e2e_launch ./brevel "$BIOS" card.bin

# ------------------------------------------------------------ screenshots
# Reads the LCD from an xwd dump of the window: the 256x256 picture sits
# below the menu bar (window height - 256 pixels). Each LCD pixel is tested at
# two points of its 8x8 block; prints 32 lines of '#'/'.', and '?' for a
# colour that is neither of the two.
lcd_from_window() {
  local f=$WORK/shot.xwd
  xwd -silent -id "$WIN" -out "$f" 2>/dev/null || return 1
  local u32
  u32() { od -An -tu4 --endian=big -j "$1" -N4 "$f" | tr -d ' '; }
  local hs order bpp bpl width height ncolors
  hs=$(u32 0); order=$(u32 28); bpp=$(u32 44); bpl=$(u32 48)
  width=$(u32 16); height=$(u32 20); ncolors=$(u32 76)
  [ "$bpp" = 32 ] || { echo "xwd: $bpp bits per pixel" >&2; return 1; }
  [ "$width" -ge 256 ] && [ "$height" -gt 256 ] || return 1
  local top=$((height - 256))
  local off=$((hs + ncolors * 12 + top * bpl))
  od -An -v -tx1 -w4 -j "$off" -N $((256 * bpl)) "$f" |
    awk -v per=$((bpl / 4)) -v order="$order" '
      { i = NR - 1; x = i % per; y = int(i / per)
        if (x >= 256) next
        if (!((x % 8 == 2 && y % 8 == 2) || (x % 8 == 5 && y % 8 == 5))) next
        rgb = order == 0 ? toupper($3 $2 $1) : toupper($2 $3 $4)
        c = rgb == "BCC7B9" ? "." : (rgb == "111A15" ? "#" : "?")
        k = int(y / 8) * 32 + int(x / 8)
        if (k in px && px[k] != c) c = "?"
        px[k] = c }
      END { for (r = 0; r < 32; r++) { s = ""; for (c = 0; c < 32; c++) s = s px[r * 32 + c]; print s } }'
}

# Polls the window until rows <first>-<last> equal the expected text.
LAST_LCD=""
wait_for_rows() {  # <first> <last> <expected> <what>
  for _ in $(seq 50); do
    LAST_LCD=$(lcd_from_window)
    [ "$(echo "$LAST_LCD" | sed -n "$(($1 + 1)),$(($2 + 1))p")" = "$3" ] && return 0
    sleep 0.2
  done
  echo "window LCD:" >&2; echo "$LAST_LCD" >&2
  echo "expected rows $1-$2:" >&2; echo "$3" >&2
  fail "$4"
}

# 1. The picture.
wait_for_rows 0 11 "$EXPECT_TOP" "the window does not show the demo's title in the default colours"
echo "$LAST_LCD" | grep -q '?' && { echo "$LAST_LCD" >&2; fail "the LCD area has colours other than BCC7B9/111A15"; }
wait_for_rows 20 25 "$EXPECT_BOX" "the button boxes are not empty without input"
echo "ok: picture below the menu bar matches brevel-headless"

# 2. Z held = Fire.
xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
xdotool mousemove --window "$WIN" 128 150
xdotool keydown z
wait_for_rows 20 25 "$EXPECT_BOX_FIRE" "holding Z does not fill the Fire box"
xdotool keyup z
wait_for_rows 20 25 "$EXPECT_BOX" "the Fire box stays filled after Z is released"
echo "ok: Z reaches the machine as Fire"

# 3. F5 writes the quick slot "<card name>-<hash>.sav" into the states folder.
xdotool key F5
SLOT=""
for _ in $(seq 50); do
  SLOT=$(ls "$STATES"/card.bin-????????.sav 2>/dev/null | head -n1)
  [ -n "$SLOT" ] && [ -s "$SLOT" ] && break
  sleep 0.1
done
[ -n "$SLOT" ] && [ -s "$SLOT" ] || { ls -lR "$HOME" >&2; cat "$WORK/stderr.txt" >&2; fail "F5 wrote no card.bin-<hash>.sav in $STATES within 5 s"; }
[ -e "$WORK/card.bin.sav" ] && fail "F5 also wrote card.bin.sav beside the program"
echo "ok: F5 wrote $(basename "$SLOT")"

# 4. Device > Pause with the mouse. The menu bar reads File, Device,
# Options, Help from the left; Pause is the first item of Device.
TITLE=""
for attempt in $(seq 5); do
  xdotool mousemove --window "$WIN" 75 9; sleep 0.2
  xdotool click 1; sleep 0.4
  xdotool mousemove --window "$WIN" 90 30; sleep 0.3
  xdotool click 1
  for _ in $(seq 20); do
    TITLE=$(xdotool getwindowname "$WIN")
    case "$TITLE" in *" - Paused") break 2 ;; esac
    sleep 0.1
  done
  xdotool key Escape
done
case "$TITLE" in *" - Paused") ;; *) fail "Device > Pause: the title is \"$TITLE\"" ;; esac
echo "ok: Device > Pause from the menu (title \"$TITLE\", attempt $attempt)"

# 5. End the program and wait for the hold-save pass and the write-back.
e2e_stop_brevel 30
grep -q '^hold-save: ' "$WORK/stderr.txt" || { cat "$WORK/stderr.txt" >&2; fail "no hold-save: lines on stderr"; }
[ -f "$WORK/card.bin.bak" ] || fail "no card.bin.bak after exit"
cmp -s "$WORK/card.bin.bak" "$WORK/card.orig" || fail "card.bin.bak is not the original card"
cmp -s "$WORK/card.bin" "$WORK/card.orig" && fail "card.bin was not written back (unchanged)"
echo "ok: exit code 0, hold-save ran, card written back with card.bin.bak"

# 6. With no display to reach, the program says so and ends at once instead
# of running on with a window nobody can see, and the card stays as it was.
cp "$WORK/card.bin" "$WORK/card.before"
NO_DISPLAY=":$(( $(echo "${DISPLAY#:}" | cut -d. -f1) + 500 ))"
(cd "$WORK" && DISPLAY=$NO_DISPLAY timeout 20 ./brevel "$BIOS" card.bin) >"$WORK/nodisplay.txt" 2>&1
rc=$?
[ "$rc" -eq 1 ] || { cat "$WORK/nodisplay.txt" >&2; fail "with DISPLAY=$NO_DISPLAY brevel exited with $rc, expected 1"; }
grep -q "^SDL_Init failed: couldn't open the display $NO_DISPLAY\$" "$WORK/nodisplay.txt" ||
  { cat "$WORK/nodisplay.txt" >&2; fail "no \"couldn't open the display\" message"; }
cmp -s "$WORK/card.bin" "$WORK/card.before" || fail "the card changed although no window opened"
echo "ok: with no display it exits with 1: $(grep "^SDL_Init" "$WORK/nodisplay.txt")"
echo "PASS"
