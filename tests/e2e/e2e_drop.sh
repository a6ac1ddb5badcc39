#!/usr/bin/env bash
# End-to-end check of files dropped on the window and of the recent-file
# menus, under a private Xvfb server, with real XDND drops from a small
# drag source (xdnd_drop), as a file manager makes them:
#   1. started without a BIOS or card, a drop of the demo BIOS and the
#      counter app together (from a folder with a blank, "=" and non-ASCII
#      in its name) loads both: the demo runs, and both files are in
#      settings.cfg's recent lists;
#   2. File > Open Recent from the keyboard (Alt+F, T) shows the app;
#   3. a state saved with F5 and dropped on the window is loaded;
#   4. a dropped junk file is refused with Open App/Card's error box;
#   5. after a restart, File > Open Recent > 1 of an app that was deleted
#      in between removes it with a notice, and settings.cfg forgets it.
# Screenshots are kept in the output folder.
#
# usage: e2e_drop.sh <brevel> <xdnd_drop> <firmware dir> <output dir>
set -u

[ $# -eq 4 ] || { echo "usage: $0 <brevel> <xdnd_drop> <firmware dir> <output dir>" >&2; exit 2; }
BREVEL=$(realpath "$1")
XDND=$(realpath "$2")
FIRMWARE=$(realpath "$3")
OUT=$4

. "$(dirname "$0")/lib.sh"
e2e_out_dir e2e_drop
e2e_require_files "$BREVEL" "$XDND" "$FIRMWARE/demo.bin" "$FIRMWARE/app_counter.bin"
e2e_work_dir e2e_drop
kill_brevel() { e2e_kill "$BREVEL_PID"; BREVEL_PID=""; }

export HOME=$WORK/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"
SETTINGS=$HOME/.config/brevel/settings.cfg
FILES="$WORK/my files/Spiele ü=1"
mkdir -p "$FILES"
BIOS="$FILES/demo.bin"
APP="$FILES/counter app.pss"
cp "$FIRMWARE/demo.bin" "$BIOS" && cp "$FIRMWARE/app_counter.bin" "$APP" || fail "copy the images"
head -c 300 /dev/urandom >"$FILES/junk.pss"

e2e_start_xvfb

# The window as a PNG in the output folder.
shot() {  # <name>
  e2e_png "$WIN" "$OUT/$1.png" || fail "screenshot $1"
}

# Waits up to 10 s for a line on the program's standard error.
wait_stderr() {  # <fixed text>
  for _ in $(seq 100); do
    grep -qF -- "$1" "$WORK/stderr.txt" && return 0
    sleep 0.1
  done
  return 1
}

# The windows called "Brevel" other than the main window: the message box
# (SDL's own X11 box is not found by xdotool's search).
message_box() {
  local id
  xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Brevel".*/\1/p' |
    while read -r id; do
      [ "$(printf '%d' "$id")" = "$WIN" ] || echo "$id"
    done | head -n 1
}

# ------------------------------------------------------------ 1. drop BIOS and app
e2e_launch "$BREVEL"
sleep 1
shot before_drop
"$XDND" "$WIN" "$APP" "$BIOS" || fail "the window did not take the drop (xdnd_drop exit $?)"
wait_stderr "loaded the BIOS dump demo.bin" || fail "the dropped BIOS was not loaded: $(cat "$WORK/stderr.txt")"
wait_stderr "opened counter app.pss" || fail "the dropped app was not opened: $(cat "$WORK/stderr.txt")"
sleep 1.5
shot after_drop
grep -qxF "recent_bios_1=$BIOS" "$SETTINGS" || fail "settings.cfg has no recent_bios_1=$BIOS: $(cat "$SETTINGS")"
grep -qxF "recent_card_1=$APP" "$SETTINGS" || fail "settings.cfg has no recent_card_1=$APP"
grep -qxF "bios=$BIOS" "$SETTINGS" || fail "the dropped BIOS is not the bios setting"
echo "ok: a drop of a BIOS and an app loads both ($OUT/after_drop.png)"

# ------------------------------------------------------------ 2. File > Open Recent
xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
xdotool key alt+f
sleep 0.3
xdotool key t
sleep 0.5
shot open_recent
xdotool key Escape Escape
echo "ok: File > Open Recent from the keyboard ($OUT/open_recent.png)"

# ------------------------------------------------------------ 3. drop a save state
xdotool key F5
wait_stderr "saved the state to the quick slot" || fail "F5 saved no state"
STATE=$(sed -n 's/^tolvik: saved the state to the quick slot (\(.*\))$/\1/p' "$WORK/stderr.txt" | tail -n1)
[ -f "$STATE" ] || fail "no state file at $STATE"
"$XDND" "$WIN" "$STATE" || fail "the window did not take the state file"
wait_stderr "loaded the state from $(basename "$STATE")" || fail "the dropped state was not loaded"
echo "ok: a dropped save-state file loads"

# ------------------------------------------------------------ 4. drop junk
"$XDND" "$WIN" "$FILES/junk.pss" || fail "the window did not take the junk file"
BOX=""
for _ in $(seq 50); do BOX=$(message_box); [ -n "$BOX" ] && break; sleep 0.1; done
[ -n "$BOX" ] || fail "no error box for a dropped junk file"
sleep 0.5
e2e_png root "$OUT/junk_error.png"
xdotool windowfocus --sync "$BOX" 2>/dev/null
xdotool key Return
for _ in $(seq 50); do [ -z "$(message_box)" ] && break; sleep 0.1; done
[ -z "$(message_box)" ] || fail "Enter did not close the error box"
grep -qF "junk.pss" "$SETTINGS" && fail "the refused junk file joined the recent list"
echo "ok: a dropped junk file is refused with an error box ($OUT/junk_error.png)"
kill_brevel

# ------------------------------------------------------------ 5. a recent file that is gone
rm -f "$APP"
e2e_launch "$BREVEL"
sleep 1
xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
xdotool key alt+f
sleep 0.3
xdotool key t
sleep 0.3
xdotool key 1
wait_stderr "$APP is no longer there - removed from File > Open Recent" ||
  fail "no notice for the recent app that is gone"
sleep 0.3
shot recent_gone
grep -qF "recent_card_1=$APP" "$SETTINGS" && fail "settings.cfg still lists the app that is gone"
grep -qxF "recent_bios_1=$BIOS" "$SETTINGS" || fail "the BIOS list lost its entry"
echo "ok: a recent file that is gone is removed with a notice ($OUT/recent_gone.png)"
kill_brevel
echo "PASS"
