#!/usr/bin/env bash
# End-to-end check of what the program tells a user who has no terminal, and
# of its command line, under a private Xvfb server:
#   1. --help and --version print on standard output and exit 0, an unknown
#      option exits 2 with the usage; none of them creates settings.cfg;
#   2. started without a BIOS, the screen shows the hint (text in the pixel
#      colour over the empty screen) once the start-up notices are gone;
#   3. with the demo running, F5 puts a notice over the screen (its dark
#      panel appears in the picture) that goes away again after a few seconds.
# Screenshots are kept in the output folder.
#
# usage: e2e_notices.sh <brevel> <firmware dir> <output dir>
set -u

[ $# -eq 3 ] || { echo "usage: $0 <brevel> <firmware dir> <output dir>" >&2; exit 2; }
BREVEL=$(realpath "$1")
FIRMWARE=$(realpath "$2")
OUT=$3
HERE=$(cd "$(dirname "$0")" && pwd)
BIOS=$FIRMWARE/demo.bin
APP=$FIRMWARE/app_counter.bin

. "$(dirname "$0")/lib.sh"
e2e_out_dir e2e_notices
e2e_require_files "$BREVEL" "$BIOS" "$APP"
e2e_work_dir e2e_notices
kill_brevel() { e2e_kill "$BREVEL_PID"; BREVEL_PID=""; }

# A private copy of the program under a fresh HOME (settings go to its
# ~/.config/brevel).
cp "$BREVEL" "$WORK/brevel" || fail "copy brevel"
export HOME=$WORK/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"

# ------------------------------------------------------------ 1. command line
(cd "$WORK" && ./brevel --help >help.txt 2>help_err.txt); RC=$?
[ "$RC" = 0 ] || fail "--help exited with $RC"
grep -q '^usage: ' "$WORK/help.txt" || fail "--help printed no usage on standard output"
grep -q -- '--version' "$WORK/help.txt" || fail "--help does not list --version"
[ -s "$WORK/help_err.txt" ] && fail "--help wrote to standard error: $(cat "$WORK/help_err.txt")"
(cd "$WORK" && ./brevel -h >/dev/null 2>&1) || fail "-h did not exit 0"
VERSION=$(cd "$WORK" && ./brevel --version); RC=$?
[ "$RC" = 0 ] || fail "--version exited with $RC"
[ "$VERSION" = "Brevel 1.24" ] || fail "--version printed \"$VERSION\""
(cd "$WORK" && ./brevel --full-screen "$BIOS" "$APP" >out.txt 2>err.txt); RC=$?
[ "$RC" = 2 ] || fail "an unknown option exited with $RC, not 2"
grep -q '^tolvik: unknown option --full-screen$' "$WORK/err.txt" || fail "no message for the unknown option: $(cat "$WORK/err.txt")"
grep -q '^usage: ' "$WORK/err.txt" || fail "no usage after the unknown option"
[ -e "$WORK/settings.cfg" ] && fail "settings.cfg was created by --help, --version or a bad option"
[ -e "$HOME/.config" ] && fail "$HOME/.config was created by --help, --version or a bad option"
echo "ok: --help/--version exit 0, an unknown option exits 2, no settings.cfg"

# ------------------------------------------------------------ X server
e2e_start_xvfb

# Counts the pixels of one colour (RRGGBB) in the picture area (the bottom
# 256 rows of the window) and keeps the screenshot as <name>.png.
count_colour() {  # <RRGGBB> <name>
  xwd -silent -id "$WIN" -out "$WORK/shot.xwd" 2>/dev/null || { echo -1; return; }
  python3 - "$WORK/shot.xwd" "$1" "$OUT/$2.png" "$HERE" <<'PY'
import sys
sys.path.insert(0, sys.argv[4])
import xwd2png
width, height, rows = xwd2png.read_xwd(open(sys.argv[1], "rb").read())
xwd2png.write_png(sys.argv[3], width, height, rows)
want = bytes.fromhex(sys.argv[2])
count = 0
for row in rows[max(0, height - 256):]:
    for x in range(0, len(row), 3):
        if row[x:x + 3] == want:
            count += 1
print(count)
PY
}

# ------------------------------------------------------------ 2. no BIOS
# Default colours: screen BCC7B9, lit pixels 111A15; the hint is written in
# the pixel colour. The start-up notices cover it for their first seconds.
e2e_launch ./brevel
sleep 6.5
HINT=$(count_colour 111A15 no_bios)
[ "$HINT" -gt 100 ] || fail "no hint over the empty screen without a BIOS ($HINT text pixels; see $OUT/no_bios.png)"
grep -q "couldn't read a BIOS dump" "$WORK/stderr.txt" || fail "the no-BIOS message is missing on stderr"
kill_brevel
echo "ok: the no-BIOS hint is on the screen ($HINT text pixels, $OUT/no_bios.png)"

# ------------------------------------------------------------ 3. notice after F5
# A notice's panel is 202020; the demo's picture has only its two colours.
e2e_launch ./brevel "$BIOS" "$APP"
sleep 6.5
BEFORE=$(count_colour 202020 before_f5)
[ "$BEFORE" = 0 ] || fail "a notice is still shown 6 s after start ($BEFORE panel pixels)"
xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
xdotool key F5
PANEL=0
for _ in $(seq 20); do
  sleep 0.2
  PANEL=$(count_colour 202020 notice_f5)
  [ "$PANEL" -gt 1000 ] && break
done
[ "$PANEL" -gt 1000 ] || { cat "$WORK/stderr.txt" >&2; fail "F5 shows no notice over the screen ($PANEL panel pixels)"; }
grep -q '^tolvik: saved the state to the quick slot' "$WORK/stderr.txt" || fail "no 'saved the state' message on stderr"
sleep 6
AFTER=$(count_colour 202020 after_f5)
[ "$AFTER" = 0 ] || fail "the notice is still there 6 s later ($AFTER panel pixels)"
echo "ok: F5 shows a notice ($PANEL panel pixels, $OUT/notice_f5.png) that goes away"
echo "PASS"
