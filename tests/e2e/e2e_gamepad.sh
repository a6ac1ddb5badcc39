#!/usr/bin/env bash
# End-to-end test of gamepads in the real brevel program under Xvfb. SDL's
# virtual pads live inside the process that made them, so the program plugs
# them in and presses them through its test hook: with
# BREVEL_TEST_VIRTUAL_PAD=<file> it reads "attach 1", "press 1 a", ... lines
# appended to <file> and acknowledges each on standard error.
#
#   1. a pad plugged in while the program runs, A held: the demo fills its
#      Fire box; unplugging the pad with A still held empties it again and
#      changes nothing else (no pause, no other window, the picture keeps
#      moving, the program keeps running);
#   2. two pads at once: the left stick of one moves Right, Start on the other
#      pauses and resumes, the right shoulder fast-forwards while held;
#   3. Options > Remap Controls... shows the gamepad column; its Change...
#      for Fire/Action captures the X button (settings.cfg: pad_fire=x), after
#      which X is Fire and A is not; Esc in a capture changes nothing;
#   4. the program ends normally (exit status 0).
#
#   e2e_gamepad.sh <brevel executable> <firmware dir> [output dir]
#
# Runs under a private Xvfb. Screenshots (PNG) go to the output folder
# (default: a new temporary folder).
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 <brevel> <firmware dir> [output dir]" >&2
    exit 2
fi
BREVEL=$(readlink -f "$1")
FIRMWARE=$(readlink -f "$2")
OUT=${3:-}
BIOS="$FIRMWARE/demo.bin"

. "$(dirname "$0")/lib.sh"
e2e_on_failure() {
    [ -n "${MAIN:-}" ] && e2e_png "$MAIN" "$OUT/main_at_failure.png" 2>/dev/null
}

e2e_require_tools Xvfb xdotool xwd xwininfo python3
e2e_out_dir e2e_gamepad
e2e_require_files "$BREVEL" "$BIOS" "$FIRMWARE/app_counter.bin"
e2e_work_dir e2e_gamepad
# Portable: settings.cfg is kept beside this private copy, fresh for every run.
e2e_portable_copy "$FIRMWARE/app_counter.bin"
PADS="$WORK/pads.txt"
: >"$PADS"
export BREVEL_TEST_VIRTUAL_PAD="$PADS"
e2e_start_xvfb

# ------------------------------------------------------------ helpers

shot() {  # window id, file name (.xwd)
    xwd -silent -id "$1" > "$OUT/$2" || fail "xwd of window $1 failed"
}

png() {  # window id, file name (.png)
    e2e_png "$1" "$OUT/$2" || fail "screenshot $2 failed"
}

# The demo's button boxes (window pixels, below the menu bar): filled while
# the button is held, the screen's colour inside otherwise.
FIRE_X=231
RIGHT_X=183
BOX_Y=203
LIT=111A15
SCREEN=BCC7B9

box() {  # x: the colour inside a box now
    shot "$MAIN" box.xwd
    e2e_xwd_pixel "$OUT/box.xwd" "$1" $BOX_Y
}

# Polls until the box at x shows the colour (5 s at most).
wait_box() {  # x, colour, what
    local seen=""
    for _ in $(seq 1 25); do
        seen=$(box "$1")
        [ "$seen" = "$2" ] && return 0
        sleep 0.2
    done
    fail "$3 (box at x=$1 shows $seen)"
}

title() { xdotool getwindowname "$MAIN"; }

wait_title() {  # glob, what
    local t=""
    for _ in $(seq 1 50); do
        t=$(title)
        # shellcheck disable=SC2254
        case "$t" in $1) return 0 ;; esac
        sleep 0.1
    done
    fail "$2 (title \"$t\")"
}

# Appends a line for the test hook and waits for the program to have done it.
ACKS=0
pad() {
    echo "$*" >>"$PADS"
    ACKS=$((ACKS + 1))
    for _ in $(seq 1 100); do
        [ "$(grep -c '^tolvik: test pad: ' "$WORK/stderr.txt")" -ge "$ACKS" ] && break
        sleep 0.1
    done
    grep -q "^tolvik: test pad: $* (failed)" "$WORK/stderr.txt" && fail "the test hook could not do \"$*\""
    [ "$(grep -c '^tolvik: test pad: ' "$WORK/stderr.txt")" -ge "$ACKS" ] ||
        fail "the program did not take \"$*\" within 10 s"
    sleep 0.2
}

# SDL takes pad presses only while one of the program's windows has the
# keyboard focus, as a desktop program should.
focus_main() {
    xdotool windowfocus --sync "$MAIN" 2>/dev/null || xdotool windowfocus "$MAIN"
    sleep 0.2
}

# The program's visible windows, the main one included.
visible_windows() { xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | wc -l; }

# A hash of the picture below the menu bar.
picture_hash() {
    shot "$MAIN" picture.xwd
    python3 - "$OUT/picture.xwd" <<'EOF'
import hashlib, struct, sys
d = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', d[:100])
size, bpl, height, ncolors = h[0], h[12], h[5], h[19]
start = size + ncolors * 12 + (height - 256) * bpl
print(hashlib.sha1(d[start:start + 256 * bpl]).hexdigest())
EOF
}

# ------------------------------------------------------------ start

e2e_launch ./brevel "$BIOS" card.bin
MAIN=$WIN
sleep 0.5
focus_main
WINDOWS=$(visible_windows)

# ------------------------------------------------------------ 1. plug, press, unplug

wait_box $FIRE_X $SCREEN "the Fire box is not empty before any input"
pad attach 1
pad press 1 a
wait_box $FIRE_X $LIT "A on a pad plugged in while running does not fill the Fire box"
png "$MAIN" fire_from_pad.png
pass "A on the pad fills the Fire box (fire_from_pad.png)"

TITLE_BEFORE=$(title)
pad detach 1
wait_box $FIRE_X $SCREEN "the Fire box stays filled after the pad holding A was unplugged"
png "$MAIN" after_unplug.png
[ "$(title)" = "$TITLE_BEFORE" ] || fail "unplugging changed the title from \"$TITLE_BEFORE\" to \"$(title)\""
[ "$(visible_windows)" = "$WINDOWS" ] || fail "unplugging the pad opened a window"
# The bouncing ball can stand in one column at two moments: any change
# within about 1.5 s counts.
H1=$(picture_hash); MOVED=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  sleep 0.15
  [ "$(picture_hash)" != "$H1" ] && { MOVED=1; break; }
done
[ "$MOVED" = 1 ] || fail "the picture stands still after the unplug"
kill -0 "$BREVEL_PID" 2>/dev/null || fail "the program ended when the pad was unplugged"
pass "unplugged with A held: Fire released, title \"$(title)\", still running"

# ------------------------------------------------------------ 2. two pads

pad attach 1
pad attach 2
pad axis 1 leftx 32767
wait_box $RIGHT_X $LIT "the left stick pushed right does not fill the Right box"
pad axis 1 leftx 0
wait_box $RIGHT_X $SCREEN "the Right box stays filled after the stick came back"
pass "the left stick moves Right"

pad press 2 start
pad release 2 start
wait_title "* - Paused" "Start on the second pad does not pause"
pad press 2 start
pad release 2 start
wait_title "Brevel" "Start again does not resume"
pass "Start on the second pad pauses and resumes"

pad press 2 rightshoulder
wait_title "* - Fast Forward" "the right shoulder does not fast-forward"
pad release 2 rightshoulder
wait_title "Brevel" "fast forward goes on after the right shoulder was let go"
pass "the right shoulder fast-forwards while held"

# ------------------------------------------------------------ 3. Remap Controls

# Options > Remap Controls... from the keyboard (tried again on a busy machine).
open_remap() {
    local id
    for _ in 1 2 3; do
        focus_main
        xdotool key alt+o
        sleep 0.4
        xdotool key r
        if id=$(e2e_find_window "Remap Controls" 100); then echo "$id"; return 0; fi
        xdotool key Escape
        sleep 0.5
    done
    return 1
}
# Window pixels of the template's controls (dialog units x 1.5, y x 1.625).
FIRE_PAD_CHANGE_X=412
FIRE_PAD_CHANGE_Y=156
UP_PAD_CHANGE_Y=39
CLOSE_X=455
CLOSE_Y=310

DLG=$(open_remap) || fail "Options > Remap Controls... opened no dialog"
sleep 0.4
png "$DLG" remap_controls.png
e2e_click_at "$DLG" $FIRE_PAD_CHANGE_X $FIRE_PAD_CHANGE_Y
CAPTURE=$(e2e_capture_box) || fail "the gamepad Change... of Fire/Action showed no capture box"
sleep 0.4
e2e_png root "$OUT/pad_capture.png"
# The hook is read by the frame loop and the capture box, not by the dialog's
# own loop: X is let go once the dialog is closed.
pad press 1 x
DLG=$(e2e_find_window "Remap Controls") || fail "Remap Controls did not come back after the pad capture"
sleep 0.4
png "$DLG" remap_controls_after.png
[ "$(e2e_setting pad_fire)" = "x" ] || fail "settings.cfg holds pad_fire=$(e2e_setting pad_fire), expected x"
pass "Remap Controls: X captured for Fire/Action, pad_fire=x stored"

e2e_click_at "$DLG" $FIRE_PAD_CHANGE_X $UP_PAD_CHANGE_Y
e2e_capture_box >/dev/null || fail "the gamepad Change... of Up showed no capture box"
sleep 0.3
xdotool key Escape
DLG=$(e2e_find_window "Remap Controls") || fail "Remap Controls did not come back after Esc"
[ -z "$(e2e_setting pad_up)" ] || fail "Esc in the capture stored pad_up=$(e2e_setting pad_up)"
pass "Esc in the pad capture changes nothing"
sleep 0.3
e2e_click_at "$DLG" $CLOSE_X $CLOSE_Y
e2e_wait_gone "Remap Controls" || fail "Close did not close Remap Controls"

focus_main
wait_box $FIRE_X $LIT "X, still held since the capture, does not fill the Fire box"
png "$MAIN" fire_from_x.png
pad release 1 x
wait_box $FIRE_X $SCREEN "the Fire box stays filled after X was let go"
pad press 1 a
sleep 0.6
[ "$(box $FIRE_X)" = "$SCREEN" ] || fail "A still holds Fire after Fire was given X"
pad release 1 a
pad press 1 x
wait_box $FIRE_X $LIT "X does not fill the Fire box after the remap"
pad release 1 x
pass "after the remap X is Fire and A is not"

# ------------------------------------------------------------ 4. end

e2e_stop_brevel 30
cp "$WORK/stderr.txt" "$OUT/brevel.log"
pass "exit status 0"
echo "PASS (screenshots in $OUT)"
