#!/usr/bin/env bash
# End-to-end test of the menus worked from the keyboard, and of the dialogs
# they open, on the real brevel program under Xvfb driven by xdotool:
#   - Alt+F drops File down and does not reach F (frame advance): the title
#     never says "Paused"; Esc closes it; F10 drops the bar's first menu and
#     the arrows and Enter choose Device > Pause; Alt with a hotkey is no hotkey.
#   - At 1x a submenu (Device > IR Link) opens beside or below its menu,
#     never on top of it.
#   - The colour chooser, and the Remap Controls capture with the main window
#     drawn behind the key-capture box.
#   - After several dialogs have been used, Host Over Network... and Connect
#     Over Network... stay open until answered; an empty address brings up
#     "Enter an address." once, and a Return typed to the dialog while the box
#     was up does not bring it up again.
#
#   e2e_menus.sh <brevel executable> <firmware dir> [output dir]
#
# Runs under a private Xvfb. Screenshots (PNG) go to the output folder
# (default: a new temporary folder). No window manager: the keyboard goes
# where xdotool puts the focus.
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
    [ -n "${WORK:-}" ] && xwd -silent -root > "$OUT/screen_at_failure.xwd" 2>/dev/null && png "$OUT/screen_at_failure.xwd"
}

e2e_require_tools Xvfb xdotool xwd xwininfo python3
e2e_out_dir e2e_menus
rm -f "$OUT"/*.png "$OUT"/*.xwd
e2e_require_files "$BREVEL" "$BIOS" "$FIRMWARE/app_counter.bin"
e2e_work_dir e2e_menus
# Portable: settings.cfg is kept beside this private copy, fresh for every run.
e2e_portable_copy "$FIRMWARE/app_counter.bin"
e2e_start_xvfb

# ------------------------------------------------------------ helpers

# An xwd dump as a PNG beside it (the dump is removed).
png() {
    python3 "$E2E_DIR/xwd2png.py" "$1" "${1%.xwd}.png" && rm -f "$1"
}

# The pixel at (x, y) of a PNG written by png() as "RRGGBB".
pixel() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
w, h = struct.unpack('>II', d[16:24])
x, y = int(sys.argv[2]), int(sys.argv[3])
data, p = b'', 8
while p < len(d):
    n, kind = struct.unpack('>I4s', d[p:p + 8])
    if kind == b'IDAT':
        data += d[p + 8:p + 8 + n]
    p += 12 + n
raw = zlib.decompress(data)
o = y * (w * 3 + 1) + 1 + x * 3
print('%02X%02X%02X' % tuple(raw[o:o + 3]))
EOF
}

shot() {  # window id (or "root"), name: writes <name>.png
    if [ "$1" = root ]; then
        xwd -silent -root > "$OUT/$2.xwd" || fail "xwd of the screen failed"
    else
        xwd -silent -id "$1" > "$OUT/$2.xwd" || fail "xwd of window $1 failed"
    fi
    png "$OUT/$2.xwd"
}

# The windows called "Brevel" other than the main window: message boxes
# carry the program's name too. SDL's own X11 box (drawn where the X server
# has the core fonts it needs) is not found by xdotool's search.
boxes() {
    local id
    xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Brevel".*/\1/p' |
        while read -r id; do
            [ "$(printf '%d' "$id")" = "$MAIN" ] || echo "$id"
        done
}

wait_box() {
    local id
    for _ in $(seq 1 100); do
        id=$(boxes | head -n 1)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    return 1
}

title() { xdotool getwindowname "$MAIN"; }

keys() {  # keys typed to the main window
    xdotool windowfocus --sync "$MAIN" 2>/dev/null
    xdotool key --delay 60 "$@"
    sleep 0.4
}

start_brevel() {
    e2e_launch ./brevel "$BIOS" card.bin
    MAIN=$WIN
    # The pointer rests away from the window: only the keyboard works the menus.
    xdotool mousemove 5 5
    sleep 0.5
}

# A point inside the File and Device menus once dropped down, and the screen
# colour there while they are closed (the demo's empty LCD at that place).
MENU_X=60
MENU_Y=95
is_screen() { [ "$(pixel "$OUT/$1.png" $MENU_X $MENU_Y)" = "$SCREEN" ]; }

# ------------------------------------------------------------ Alt+F, Esc, F10

start_brevel
# Native size, whatever size the window opened at: Options > Window Size >
# Native Size (1x) by access keys.
keys alt+o w n
sleep 0.5
[ "$(xdotool getwindowgeometry --shell "$MAIN" | sed -n 's/^WIDTH=//p')" = 256 ] ||
    fail "Options > Window Size > Native Size (1x) from the keyboard did not make the window 256 wide"
shot "$MAIN" main_closed
SCREEN=$(pixel "$OUT/main_closed.png" $MENU_X $MENU_Y)
[ "$(title)" = "Brevel" ] || fail "the title is '$(title)' at the start"

keys alt+f
shot "$MAIN" menus_alt_f
is_screen menus_alt_f && fail "Alt+F did not drop the File menu down (menus_alt_f.png)"
sleep 1
[ "$(title)" = "Brevel" ] || fail "Alt+F reached the emulation: the title is '$(title)'"
pass "Alt+F opens File and the emulation does not pause"

keys Escape
shot "$MAIN" menus_esc
is_screen menus_esc || fail "Esc did not close the File menu (menus_esc.png)"
pass "Esc closes the menu"

keys F10
shot "$MAIN" menus_f10
is_screen menus_f10 && fail "F10 did not drop the first menu down (menus_f10.png)"
pass "F10 opens the menu bar"

# Right to Device (Pause is highlighted first), Enter chooses it.
keys Right Return
sleep 0.5
[ "$(title)" = "Brevel - Paused" ] || fail "Device > Pause from the keyboard: the title is '$(title)'"
shot "$MAIN" menus_after_pause
is_screen menus_after_pause || fail "the menu stayed open after Enter chose Pause"
# P, the pause key, is a hotkey again once the menu is closed ...
keys p
sleep 0.5
[ "$(title)" = "Brevel" ] || fail "P did not resume after the menu closed: the title is '$(title)'"
# ... but not with Alt held (no menu has the access key P).
keys alt+p
sleep 0.5
[ "$(title)" = "Brevel" ] || fail "Alt+P reached the pause key: the title is '$(title)'"
pass "arrows and Enter choose Device > Pause; P resumes, Alt+P does nothing"

# ------------------------------------------------------------ submenu at 1x

keys alt+d i
shot "$MAIN" submenu_1x
# The IR Link row of the Device menu keeps its highlight: the submenu beside
# or below it leaves it in view (menu rows of 17 pixels below the 19-pixel bar).
IR_ROW=$(pixel "$OUT/submenu_1x.png" 60 112)
python3 -c "import sys; c=int(sys.argv[1],16); r,b=c>>16,c&255; sys.exit(0 if b>r+40 else 1)" "$IR_ROW" ||
    fail "the IR Link item is covered at 1x (pixel $IR_ROW, submenu_1x.png)"
keys Escape Escape
pass "at 1x the IR Link submenu leaves its menu in view"

# ------------------------------------------------------------ colour chooser

keys alt+o c a
DLG=$(e2e_find_window "Advanced Colors") || fail "Options > Colors > Advanced Colors... opened no dialog"
sleep 0.3
e2e_click_at "$DLG" 143 70   # Choose Screen Color...
CHOOSER=$(e2e_find_window "Color") || fail "Choose Screen Color... opened no colour chooser"
sleep 0.5
shot "$CHOOSER" color_chooser
xdotool windowfocus --sync "$CHOOSER"
xdotool key Escape
e2e_wait_gone "Color" || fail "Esc did not close the colour chooser"
xdotool windowfocus --sync "$DLG"
xdotool key Escape
e2e_wait_gone "Advanced Colors" || fail "Esc did not close Advanced Colors"
pass "the colour chooser opens and closes"

# ------------------------------------------------------------ Remap Controls

keys alt+o r
DLG=$(e2e_find_window "Remap Controls") || fail "Options > Remap Controls... opened no dialog"
sleep 0.3
shot "$DLG" remap_controls
e2e_click_at "$DLG" 217 156  # Fire/Action's Change...
CAPTURE=$(e2e_capture_box) || fail "Change... of Fire/Action showed no key-capture box"
xdotool mousemove 5 5
sleep 0.8
shot root remap_waiting
shot "$MAIN" remap_waiting_main
# The main window is drawn again behind the box, not left with the picture
# of the dialog that covered it.
is_screen remap_waiting_main || fail "the main window is not repainted during the key capture (remap_waiting.png)"
keys Escape
DLG=$(e2e_find_window "Remap Controls") || fail "Remap Controls did not come back after Esc in the capture"
xdotool windowfocus --sync "$DLG"
xdotool key Escape
e2e_wait_gone "Remap Controls" || fail "Esc did not close Remap Controls"
pass "Remap Controls: the main window stays drawn while the capture waits"

# ------------------------------------------------------------ IR Link dialogs

# Several dialogs have been used by now. Host Over Network... must wait for
# an answer rather than start listening by itself.
keys alt+d i n
DLG=$(e2e_find_window "Host Over Network") || fail "Host Over Network... opened no dialog"
sleep 1.5
xdotool search --onlyvisible --name '^Host Over Network$' >/dev/null ||
    fail "Host Over Network ended by itself; the title is '$(title)'"
shot "$DLG" host_over_network
case "$(title)" in IR*) fail "the link started with the dialog still open: '$(title)'" ;; esac
xdotool windowfocus --sync "$DLG"
xdotool key Escape
e2e_wait_gone "Host Over Network" || fail "Esc did not close Host Over Network"
sleep 0.5
case "$(title)" in IR*) fail "Cancel started the link: '$(title)'" ;; esac
pass "Host Over Network waits for an answer; Cancel starts nothing"

keys alt+d i w
DLG=$(e2e_find_window "Connect Over Network") || fail "Connect Over Network... opened no dialog"
sleep 0.5
xdotool windowfocus --sync "$DLG"
xdotool key ctrl+a BackSpace
sleep 0.3
[ -z "$(boxes)" ] || fail "a box is up before OK was pressed"
# Each way of dismissing the box, with a Return typed to the dialog while
# the box is up: without a window manager SDL's own X11 box does not take the
# keyboard, so what the user types at it reaches the dialog underneath.
for how in Return Escape click; do
    xdotool windowfocus --sync "$DLG"
    xdotool key Return               # OK with no address
    BOX=$(wait_box) || fail "OK with an empty address showed no box"
    sleep 0.5
    [ "$how" = Return ] && shot root enter_an_address
    xdotool windowfocus --sync "$DLG"
    xdotool key Return               # reaches the dialog, not the box
    sleep 0.3
    case $how in
    click)
        e2e_window_pos "$BOX"
        eval "$(xdotool getwindowgeometry --shell "$BOX" | sed -n 's/^\(WIDTH\|HEIGHT\)=/B&/p')"
        xdotool windowfocus --sync "$BOX"
        # The box's only button sits in the middle of its bottom row.
        e2e_click_at "$BOX" $((BWIDTH / 2)) $((BHEIGHT - 28))
        ;;
    *)
        xdotool windowfocus --sync "$BOX"
        xdotool key "$how"
        ;;
    esac
    for _ in $(seq 1 50); do [ -z "$(boxes)" ] && break; sleep 0.1; done
    [ -z "$(boxes)" ] || fail "dismissing the box with $how left it up"
    sleep 1.5
    [ -z "$(boxes)" ] || { shot root box_again_$how; fail "after $how another 'Enter an address.' box came up"; }
    xdotool search --onlyvisible --name '^Connect Over Network$' >/dev/null ||
        fail "Connect Over Network closed by itself after the box (dismissed with $how)"
    pass "the box dismissed with $how does not come back"
done
case "$(title)" in IR*) fail "an empty address started the link: '$(title)'" ;; esac
xdotool windowfocus --sync "$DLG"
xdotool key Escape
e2e_wait_gone "Connect Over Network" || fail "Esc did not close Connect Over Network"

e2e_stop_brevel
echo "all menu checks passed; screenshots in $OUT"
