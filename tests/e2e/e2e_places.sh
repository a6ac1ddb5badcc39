#!/usr/bin/env bash
# End-to-end check of where the program keeps its files, under a private
# Xvfb server, with a private copy of the program and fresh HOME folders:
#   1. installed for a user (nothing beside the program): settings.cfg lands
#      in $HOME/.config/brevel, F5 writes the quick slot into
#      $HOME/.local/share/brevel/states as card.mcd-<FNV-1a of the card's
#      path>.sav, F12 writes the report into $HOME/.local/state/brevel, and
#      nothing is written beside the program;
#   2. a second card named card.mcd in another folder gets a quick slot of
#      its own, and F9 loads each card's own file;
#   3. portable (portable.txt beside the program): settings and the slot
#      stay beside the program as card.mcd.sav, and HOME stays empty;
#   4. a read-only ~/.config: the notice names $HOME/.config/brevel and the
#      reason (on stderr and over the screen: screenshot read_only.png), and
#      the program runs on. Root may write anywhere, so under root the
#      program runs as nobody for this step;
#   5. without HOME: the settings stay beside the program, and a notice says so.
#
# usage: e2e_places.sh <brevel> <firmware dir> <output dir>
set -u

[ $# -eq 3 ] || { echo "usage: $0 <brevel> <firmware dir> <output dir>" >&2; exit 2; }
BREVEL=$(realpath "$1")
FIRMWARE=$(realpath "$2")
OUT=$3
BIOS=$FIRMWARE/demo.bin
APP=$FIRMWARE/app_counter.bin

. "$(dirname "$0")/lib.sh"
e2e_out_dir e2e_places
rm -f "$OUT"/*.png
e2e_require_files "$BREVEL" "$BIOS" "$APP"
e2e_work_dir e2e_places
# Ends the program as a user would, so that it writes what it keeps at exit.
stop_brevel() {
  if [ -n "$BREVEL_PID" ] && kill -0 "$BREVEL_PID" 2>/dev/null; then
    kill -TERM "$BREVEL_PID" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$BREVEL_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  e2e_kill "$BREVEL_PID"
  BREVEL_PID=""
}
e2e_before_cleanup() {
  stop_brevel
  chmod -R u+rwx "$WORK" 2>/dev/null
}

# The program, the cards and the homes; readable by nobody for step 4.
chmod 755 "$WORK"
mkdir -p "$WORK/prog" "$WORK/a" "$WORK/b"
cp "$BREVEL" "$WORK/prog/brevel" || fail "copy brevel"
cp "$APP" "$WORK/a/card.mcd" && cp "$APP" "$WORK/b/card.mcd" || fail "copy cards"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME

# ------------------------------------------------------------ X server
e2e_start_xvfb

start_brevel() {  # <home, or - for none> [command prefix...] -- <args...>
  local home=(env HOME="$1"); shift
  [ "${home[1]}" = HOME=- ] && home=(env -u HOME)
  local prefix=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do prefix+=("$1"); shift; done
  shift
  e2e_launch "${home[@]}" "${prefix[@]}" "$WORK/prog/brevel" "$@"
  xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
}

# Waits until stderr has a line matching the pattern.
wait_for_message() {  # <grep pattern> <what>
  for _ in $(seq 50); do
    grep -q -- "$1" "$WORK/stderr.txt" && return 0
    sleep 0.1
  done
  cat "$WORK/stderr.txt" >&2
  fail "$2"
}

shot() {  # <name>: the window as <output>/<name>.png
  e2e_png "$WIN" "$OUT/$1.png"
}

# The quick slot's per-card name: FNV-1a (32 bits) of the card's path.
slot_name() {  # <card path>
  python3 -c '
import os, sys
h = 0x811C9DC5
for b in sys.argv[1].encode():
    h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
print("%s-%08x.sav" % (os.path.basename(sys.argv[1]), h))' "$1"
}

# ------------------------------------------------------------ 1. XDG folders
HOME1=$WORK/home1
mkdir -p "$HOME1"
STATES=$HOME1/.local/share/brevel/states
SLOT_A=$STATES/$(slot_name "$WORK/a/card.mcd")
SLOT_B=$STATES/$(slot_name "$WORK/b/card.mcd")
start_brevel "$HOME1" -- "$BIOS" a/card.mcd
[ -f "$HOME1/.config/brevel/settings.cfg" ] || { ls -laR "$HOME1" >&2; fail "no settings.cfg in $HOME1/.config/brevel"; }
grep -qx "bios=$BIOS" "$HOME1/.config/brevel/settings.cfg" || fail "the BIOS was not remembered in $HOME1/.config/brevel/settings.cfg"
[ "$(stat -c %a "$HOME1/.config/brevel")" = 700 ] || fail "$HOME1/.config/brevel is not private (mode $(stat -c %a "$HOME1/.config/brevel"))"
xdotool key F5
wait_for_message "^tolvik: saved the state to the quick slot ($SLOT_A)" "F5 did not save to $SLOT_A"
[ -s "$SLOT_A" ] || fail "no $SLOT_A"
xdotool key F12
wait_for_message "^tolvik: wrote diagnostic report to $HOME1/.local/state/brevel/brevel_report_" "F12 wrote no report into $HOME1/.local/state/brevel"
ls "$HOME1"/.local/state/brevel/brevel_report_*.log >/dev/null 2>&1 || fail "no report file in $HOME1/.local/state/brevel"
stop_brevel
[ -z "$(ls "$WORK/prog" | grep -vx brevel)" ] || fail "files beside the program: $(ls "$WORK/prog")"
ls "$WORK"/brevel_report_* >/dev/null 2>&1 && fail "a report in the working directory"
echo "ok: settings in ~/.config/brevel, quick slot $(basename "$SLOT_A"), report in ~/.local/state/brevel"

# ------------------------------------------------------------ 2. another card.mcd
start_brevel "$HOME1" -- "$BIOS" "$WORK/b/card.mcd"
xdotool key F5
wait_for_message "^tolvik: saved the state to the quick slot ($SLOT_B)" "F5 on the second card did not save to $SLOT_B"
xdotool key F9
wait_for_message "^tolvik: loaded the state from the quick slot ($SLOT_B)" "F9 on the second card did not load $SLOT_B"
stop_brevel
[ "$(ls "$STATES" | wc -l)" = 2 ] || fail "expected two slot files, found: $(ls "$STATES")"
start_brevel "$HOME1" -- "$BIOS" "$WORK/a/card.mcd"
xdotool key F9
wait_for_message "^tolvik: loaded the state from the quick slot ($SLOT_A)" "F9 on the first card did not load $SLOT_A"
stop_brevel
echo "ok: two cards named card.mcd keep $(basename "$SLOT_A") and $(basename "$SLOT_B")"

# ------------------------------------------------------------ 3. portable
HOME2=$WORK/home2
mkdir -p "$HOME2"
: >"$WORK/prog/portable.txt"
start_brevel "$HOME2" -- "$BIOS" a/card.mcd
[ -f "$WORK/prog/settings.cfg" ] || fail "portable: no settings.cfg beside the program"
xdotool key F5
wait_for_message "^tolvik: saved the state to the quick slot ($WORK/prog/card.mcd.sav)" "portable: F5 did not write card.mcd.sav beside the program"
stop_brevel
[ -z "$(ls -A "$HOME2")" ] || fail "portable: files in HOME: $(ls -A "$HOME2")"
rm -f "$WORK/prog/portable.txt" "$WORK/prog/settings.cfg" "$WORK/prog/card.mcd.sav"
echo "ok: portable keeps settings.cfg and card.mcd.sav beside the program"

# ------------------------------------------------------------ 4. read-only ~/.config
HOME3=$WORK/home3
mkdir -p "$HOME3/.config"
AS_USER=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody "$HOME3"
  AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
chmod 555 "$HOME3/.config"
start_brevel "$HOME3" "${AS_USER[@]}" -- "$BIOS" "$WORK/a/card.mcd"
wait_for_message "^tolvik: cannot create or write directory $HOME3/.config/brevel: Permission denied$" \
  "no notice for the read-only $HOME3/.config"
sleep 0.5
shot read_only
kill -0 "$BREVEL_PID" 2>/dev/null || fail "the program stopped after the notice"
stop_brevel
echo "ok: a read-only ~/.config gives the notice with its path and reason ($OUT/read_only.png)"

# ------------------------------------------------------------ 5. no HOME
start_brevel - -- "$BIOS" a/card.mcd
wait_for_message "^tolvik: HOME is not set to an absolute path - keeping settings and save states beside the program$" \
  "no notice without HOME"
[ -f "$WORK/prog/settings.cfg" ] || fail "without HOME: no settings.cfg beside the program"
stop_brevel
rm -f "$WORK/prog/settings.cfg"
echo "ok: without HOME the settings stay beside the program, with a notice"
echo "PASS"
