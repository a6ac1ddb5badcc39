#!/usr/bin/env bash
# End-to-end check of the debugger window on the real program under a
# private Xvfb, driven from the keyboard as a person would:
#   1. Device > Debugger... (Alt+D, D) opens "Brevel Debugger" beside the
#      main window, and the demo runs on: its picture keeps changing.
#   2. F6 stops the machine: both titles say so, and the picture stands still.
#   3. Ctrl+G <the demo's BL draw_frame> Return selects that line, F9 puts a
#      breakpoint there, F5 runs to it: "Stopped at <address> (breakpoint)".
#   4. F11 steps into draw_frame; F10 at the next BL steps over it; Ctrl+G
#      <main_loop> Return and Ctrl+F10 run to that line.
#   5. F9 on the breakpoint's line removes it and F5 lets the machine run.
#   6. Ctrl+W 100 Return watches writes to the tick counter in RAM: the
#      machine stops at the store.
# Screenshots of the whole screen (both windows) go to the output folder:
# debugger_running.png, debugger_breakpoint.png, debugger_stepped.png and
# debugger_memory.png (the memory tab, Ctrl+M), debugger_watchpoint.png.
#
# usage: e2e_debugger.sh <brevel> <firmware dir> <output dir>
set -u

[ $# -eq 3 ] || { echo "usage: $0 <brevel> <firmware dir> <output dir>" >&2; exit 2; }
BREVEL=$(realpath "$1")
FIRMWARE=$(realpath "$2")
OUT=$3
HERE=$(cd "$(dirname "$0")" && pwd)
BIOS=$FIRMWARE/demo.bin
ELF=$FIRMWARE/demo.elf

. "$HERE/lib.sh"
e2e_on_failure() { shot failure 2>/dev/null; }
e2e_out_dir e2e_debugger
rm -f "$OUT"/*.png
e2e_require_files "$BREVEL" "$BIOS" "$ELF" "$FIRMWARE/app_counter.bin"
e2e_require_tools xdotool xwd python3 arm-none-eabi-nm

# The demo's labels, from its ELF: the idle loop waits in wait_tick, then
# calls draw_frame with the BL after the loop's branch.
symbol() { arm-none-eabi-nm "$ELF" | awk -v name="$1" '$3 == name { print toupper($1) }'; }
MAIN_LOOP=$(symbol main_loop)
WAIT_TICK=$(symbol wait_tick)
DRAW_FRAME=$(symbol draw_frame)
[ -n "$MAIN_LOOP" ] && [ -n "$WAIT_TICK" ] && [ -n "$DRAW_FRAME" ] || fail "demo.elf lacks main_loop, wait_tick or draw_frame"
CALL=$(printf '%08X' $((0x$WAIT_TICK + 12)))        # bl draw_frame
AFTER_CALL=$(printf '%08X' $((0x$WAIT_TICK + 16)))  # b main_loop

e2e_work_dir e2e_debugger

shot() {  # name: the whole screen as <name>.png
  e2e_png root "$OUT/$1.png"
}
# A digest of the main window's picture, to tell a running demo from a stopped one.
picture() { xwd -silent -id "$WIN" | md5sum | cut -c1-32; }
# True when the picture changes within about 1.5 s. One pair of pictures is
# not enough: the ball bounces, and 0.7 s apart it can stand in the same
# column with nothing else changed.
picture_changes() {
  local first; first=$(picture)
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.15
    [ "$(picture)" != "$first" ] && return 0
  done
  return 1
}

# Waits up to 10 s for window $1's title to match the extended regex $2.
wait_title() {
  local t=""
  for _ in $(seq 100); do
    t=$(xdotool getwindowname "$1" 2>/dev/null)
    echo "$t" | grep -Eq "$2" && return 0
    sleep 0.1
  done
  fail "title of window $1 is \"$t\", not /$2/"
}

keys() {  # keys typed to the debugger window
  xdotool windowfocus --sync "$DBG" 2>/dev/null
  xdotool key --delay 80 "$@"
  sleep 0.3
}

goto_line() {  # selects the code line at hex address $1
  keys ctrl+g
  xdotool type --delay 40 "$1"
  keys Return
}

E2E_SCREEN=1600x1000x24 e2e_start_xvfb
e2e_portable_copy "$FIRMWARE/app_counter.bin"
e2e_launch ./brevel "$BIOS" card.bin
# The start-up notice fades out 5 s after it is first drawn: the picture
# digests below must see the LCD alone, not the notice going away.
sleep 5.8

# ------------------------------------------------------------ 1. open, runs on
# The main window to the left, as a person would put it, to leave room.
xdotool windowmove --sync "$WIN" 0 0 2>/dev/null
sleep 0.5
xdotool windowfocus --sync "$WIN" 2>/dev/null
xdotool key --delay 120 alt+d d
DBG=""
for _ in $(seq 100); do
  DBG=$(xdotool search --onlyvisible --name '^Brevel Debugger' 2>/dev/null | head -n1)
  [ -n "$DBG" ] && break
  sleep 0.1
done
[ -n "$DBG" ] || fail "Device > Debugger... opened no window"
wait_title "$DBG" '^Brevel Debugger$'
picture_changes || fail "the demo stood still with the debugger window merely open"
xdotool getwindowname "$WIN" | grep -q Stopped && fail "main title says Stopped while running"
shot debugger_running
pass "Device > Debugger... opens the window; the demo runs on"

# ------------------------------------------------------------ 2. pause
keys F6
wait_title "$DBG" 'Stopped at [0-9A-F]{8} \(pause\)$'
wait_title "$WIN" 'Stopped'
A=$(picture); sleep 0.7; B=$(picture)
[ "$A" = "$B" ] || fail "the picture changed while stopped"
pass "F6 stops the machine; the titles say so"

# ------------------------------------------------------------ 3. breakpoint
goto_line "$CALL"
keys F9
keys F5
wait_title "$DBG" "Stopped at $CALL \(breakpoint\)$"
shot debugger_breakpoint
pass "a breakpoint set with Ctrl+G and F9 stops at $CALL"

# ------------------------------------------------------------ 4. steps
keys F11
wait_title "$DBG" "Stopped at $DRAW_FRAME \(step\)$"
pass "F11 steps into draw_frame at $DRAW_FRAME"
keys F5
wait_title "$DBG" "Stopped at $CALL \(breakpoint\)$"
keys F10
wait_title "$DBG" "Stopped at $AFTER_CALL \((breakpoint|step)\)$"
pass "F10 steps over the call to $AFTER_CALL"
goto_line "$MAIN_LOOP"
keys ctrl+F10
wait_title "$DBG" "Stopped at $MAIN_LOOP \((breakpoint|step)\)$"
shot debugger_stepped
pass "Ctrl+F10 runs to the cursor at $MAIN_LOOP"
keys ctrl+m
sleep 0.3
shot debugger_memory
keys ctrl+b

# ------------------------------------------------------------ 5. run on
goto_line "$CALL"
keys F9
keys F5
wait_title "$DBG" '^Brevel Debugger$'
sleep 1
xdotool getwindowname "$DBG" | grep -q Stopped && fail "stopped again after the breakpoint was removed"
picture_changes || fail "the demo did not run on after F5"
kill -0 "$BREVEL_PID" 2>/dev/null || fail "brevel exited"
pass "F9 removes the breakpoint and F5 lets the demo run"

# ------------------------------------------------------------ 6. watchpoint
# The demo's interrupt handler counts ticks in the RAM word at 0x100.
keys ctrl+w
xdotool type --delay 40 100
keys Return
wait_title "$DBG" 'Stopped at [0-9A-F]{8} \(watchpoint\)$'
shot debugger_watchpoint
pass "Ctrl+W 100 Return stops at the store to the tick counter: $(xdotool getwindowname "$DBG")"
echo "all debugger window checks passed; screenshots in $OUT"
