#!/usr/bin/env bash
# End-to-end test of the dialogs of the real brevel program under Xvfb: each
# dialog is opened from the menu bar, worked with the keyboard and the mouse
# (xdotool) and its effect checked in settings.cfg, in the machine after a
# restart and in the window's pixels (xwd dumps parsed by python3).
#
#   e2e_dialogs.sh <brevel executable> <firmware dir> [output dir]
#
# Runs under a private Xvfb. Screenshots (xwd) of every dialog go to the
# output folder (default: a new temporary folder).
# No window manager: dialogs have no captions, and the positions below are
# those of the menu bar and the dialog templates in window pixels.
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
    [ -n "${MAIN:-}" ] && xwd -silent -id "$MAIN" > "$OUT/main_at_failure.xwd" 2>/dev/null
}

e2e_require_tools Xvfb xdotool xwd xwininfo python3
e2e_out_dir e2e_dialogs
e2e_require_files "$BREVEL" "$BIOS" "$FIRMWARE/app_counter.bin"
e2e_work_dir e2e_dialogs
# Portable: settings.cfg is kept beside this private copy, fresh for every run.
e2e_portable_copy "$FIRMWARE/app_counter.bin"
e2e_start_xvfb

# ------------------------------------------------------------ helpers

shot() {  # window id, file name
    xwd -silent -id "$1" > "$OUT/$2" || fail "xwd of window $1 failed"
}

# Polls a window's pixel until it shows the expected colour (5 s at most);
# prints the last colour seen. Slow builds (sanitizers) repaint later.
wait_pixel() {  # window id, file name, x, y, expected
    local seen="" i
    for i in $(seq 1 25); do
        shot "$1" "$2"
        seen=$(e2e_xwd_pixel "$OUT/$2" "$3" "$4")
        [ "$seen" = "$5" ] && break
        sleep 0.2
    done
    echo "$seen"
}

start_brevel() {
    e2e_launch ./brevel "$BIOS" card.bin
    MAIN=$WIN
    sleep 0.5  # the first frames
}

# Menu bar positions (window pixels): the titles, then the items of a menu,
# one line of 17 pixels each below the 19-pixel bar.
MENU_OPTIONS_X=138
MENU_HELP_X=192
MENU_BAR_Y=10
ITEM_1_Y=33   # Edit Hardware ID... / About Brevel...
ITEM_2_Y=50   # Remap Controls...
ITEM_COLORS_Y=89

menu_command() {  # title x, item y
    e2e_click_at "$MAIN" "$1" "$MENU_BAR_Y"
    e2e_click_at "$MAIN" $(( $1 + 10 )) "$2"
}

# Chooses a menu item and prints the id of the dialog called $3 it opens.
# On a loaded machine a click can land before the menu has been drawn, so a
# choice that opened nothing within 10 s is made again (three tries).
menu_dialog() {  # title x, item y, dialog title
    local id
    for _ in 1 2 3; do
        menu_command "$1" "$2"
        if id=$(e2e_find_window "$3" 100); then echo "$id"; return 0; fi
        xdotool key Escape
        sleep 0.5
    done
    return 1
}

# ------------------------------------------------------------ Edit Hardware ID

NEW_ID=1A2B3C4D
start_brevel
[ -f "$WORK/settings.cfg" ] || fail "no settings.cfg beside the executable after the start"
OLD_ID=$(e2e_setting hardware_id)
[ "$OLD_ID" != "$NEW_ID" ] || fail "the hardware ID is already $NEW_ID before the test"

DLG=$(menu_dialog $MENU_OPTIONS_X $ITEM_1_Y "Edit Hardware ID") || fail "Options > Edit Hardware ID... opened no dialog"
e2e_click_at "$DLG" 40 41            # the edit
# No window manager runs under Xvfb to give a clicked window the keyboard.
xdotool windowfocus --sync "$DLG"
xdotool key ctrl+a
xdotool type --delay 40 "1a2b3c4d"   # the edit upper-cases
sleep 0.4
shot "$DLG" hardware_id.xwd
xdotool key Return
e2e_wait_gone "Edit Hardware ID" || fail "Enter did not close Edit Hardware ID"
sleep 0.3
[ "$(e2e_setting hardware_id)" = "$NEW_ID" ] ||
    fail "settings.cfg holds hardware_id=$(e2e_setting hardware_id), expected $NEW_ID"
pass "Edit Hardware ID: OK stores hardware_id=$NEW_ID"

# A restart reads the ID into the machine; the dialog shows the machine's ID,
# and OK on it unchanged writes that back.
e2e_stop_brevel
start_brevel
DLG=$(menu_dialog $MENU_OPTIONS_X $ITEM_1_Y "Edit Hardware ID") || fail "Edit Hardware ID did not open after the restart"
sleep 0.3
shot "$DLG" hardware_id_after_restart.xwd
xdotool key Return
e2e_wait_gone "Edit Hardware ID" || fail "Enter did not close Edit Hardware ID after the restart"
sleep 0.3
[ "$(e2e_setting hardware_id)" = "$NEW_ID" ] ||
    fail "after a restart the machine's ID is $(e2e_setting hardware_id), expected $NEW_ID"
pass "Edit Hardware ID: the machine has $NEW_ID after a restart"

# ------------------------------------------------------------ Remap Controls

# The demo firmware fills the fifth button box while Fire is held.
FIRE_BOX_X=231
FIRE_BOX_Y=203
box_colour() {
    shot "$MAIN" main_fire.xwd
    e2e_xwd_pixel "$OUT/main_fire.xwd" $FIRE_BOX_X $FIRE_BOX_Y
}
fire_held_with() {  # key name; prints the box colour while held
    xdotool windowfocus "$MAIN" 2>/dev/null
    sleep 0.2
    xdotool keydown "$1"
    sleep 0.6
    box_colour
    xdotool keyup "$1"
    sleep 0.5
}

[ "$(e2e_setting key_fire)" = "Z" ] || fail "key_fire is $(e2e_setting key_fire) before the test, expected Z"
EMPTY_BOX=$(box_colour)
[ "$(fire_held_with z)" != "$EMPTY_BOX" ] || fail "Z (the default Fire key) does not fill the Fire box"

DLG=$(menu_dialog $MENU_OPTIONS_X $ITEM_2_Y "Remap Controls") || fail "Options > Remap Controls... opened no dialog"
sleep 0.3
shot "$DLG" remap_controls.xwd
e2e_click_at "$DLG" 217 156          # Fire/Action's Change...
# The key-capture box is an unnamed override-redirect window.
CAPTURE=$(e2e_capture_box) || fail "Change... of Fire/Action showed no key-capture box"
sleep 0.3
shot "$CAPTURE" key_capture.xwd
xdotool key x
DLG=$(e2e_find_window "Remap Controls") || fail "Remap Controls did not come back after the key capture"
sleep 0.4
shot "$DLG" remap_controls_after.xwd
e2e_click_at "$DLG" 455 310          # Close
e2e_wait_gone "Remap Controls" || fail "Close did not close Remap Controls"
sleep 0.3
[ "$(e2e_setting key_fire)" = "X" ] || fail "settings.cfg holds key_fire=$(e2e_setting key_fire), expected X"
pass "Remap Controls: key_fire=X stored"
[ "$(fire_held_with x)" != "$EMPTY_BOX" ] || fail "X does not fill the Fire box after the remap"
[ "$(fire_held_with z)" = "$EMPTY_BOX" ] || fail "Z still works as Fire after the remap to X"
pass "Remap Controls: X now holds Fire, Z no longer does"

# ------------------------------------------------------------ Advanced Colors

NEW_BG=3050A0
BG_X=31   # inside the first (empty) button box: the screen colour
BG_Y=203
shot "$MAIN" main_before_colors.xwd
OLD_PIXEL=$(e2e_xwd_pixel "$OUT/main_before_colors.xwd" $BG_X $BG_Y)
[ "$OLD_PIXEL" = "$(e2e_setting bg_color)" ] ||
    fail "the screen shows $OLD_PIXEL, the settings say bg_color=$(e2e_setting bg_color)"

e2e_click_at "$MAIN" $MENU_OPTIONS_X $MENU_BAR_Y
e2e_click_at "$MAIN" 131 $ITEM_COLORS_Y    # opens the Colors submenu
# Advanced Colors... by its access key: where the submenu opens depends on
# the window's size and the menu's length.
xdotool windowfocus --sync "$MAIN"
xdotool key a
DLG=$(e2e_find_window "Advanced Colors") || fail "Options > Colors > Advanced Colors... opened no dialog"
sleep 0.3
shot "$DLG" advanced_colors.xwd
window_height() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p'; }
SHORT_HEIGHT=$(window_height "$DLG")
e2e_click_at "$DLG" 68 209           # Custom Colors >>
# The dialog grows to show the custom colours; a slow build takes a while.
for _ in $(seq 1 100); do
    [ "$(window_height "$DLG")" != "$SHORT_HEIGHT" ] && break
    sleep 0.1
done
[ "$(window_height "$DLG")" != "$SHORT_HEIGHT" ] || fail "Custom Colors >> did not grow the dialog"
sleep 0.5
e2e_click_at "$DLG" 66 284           # the screen colour edit
xdotool windowfocus --sync "$DLG"
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 40 "3050a0"
PREVIEW=$(wait_pixel "$DLG" advanced_colors_custom.xwd 20 150 "$NEW_BG")
[ "$PREVIEW" = "$NEW_BG" ] || fail "the preview shows $PREVIEW after typing $NEW_BG"
e2e_click_at "$DLG" 165 209          # OK
e2e_wait_gone "Advanced Colors" || fail "OK did not close Advanced Colors"
sleep 0.5
[ "$(e2e_setting bg_color)" = "$NEW_BG" ] || fail "settings.cfg holds bg_color=$(e2e_setting bg_color), expected $NEW_BG"
NEW_PIXEL=$(wait_pixel "$MAIN" main_after_colors.xwd $BG_X $BG_Y "$NEW_BG")
[ "$NEW_PIXEL" = "$NEW_BG" ] || fail "the screen shows $NEW_PIXEL after Advanced Colors, expected $NEW_BG"
pass "Advanced Colors: bg_color=$NEW_BG stored and the screen turned $NEW_PIXEL (was $OLD_PIXEL)"

# ------------------------------------------------------------ About

DLG=$(menu_dialog $MENU_HELP_X $ITEM_1_Y "About Brevel") || fail "Help > About Brevel... opened no dialog"
sleep 0.3
shot "$DLG" about.xwd
e2e_click_at "$DLG" 150 135          # OK
e2e_wait_gone "About Brevel" || fail "OK did not close About Brevel"
pass "About: opens and closes"

e2e_stop_brevel
echo "all dialog checks passed; screenshots in $OUT"
