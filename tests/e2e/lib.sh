# Shared by the window end-to-end tests (sourced): a private X server, the
# program and its windows, screenshots, and fail() and pass() for the
# verdicts. e2e_work_dir makes WORK, the temporary folder the program runs
# in, and the clean-up that ends what was started.

# Ends the test as failed: the reason, then what is worth keeping in OUT
# (e2e_keep_logs) and whatever the script adds in e2e_on_failure (a
# screenshot, say).
fail() {
  echo "FAIL: $*" >&2
  if [ -z "${E2E_FAILING:-}" ]; then
    E2E_FAILING=1
    e2e_keep_logs
    if declare -F e2e_on_failure >/dev/null; then e2e_on_failure; fi
  fi
  exit 1
}
pass() { echo "ok: $*"; }

# Starts Xvfb on a display number it picks itself (-displayfd), so tests
# never collide on one; sets XVFB_PID and DISPLAY and the SDL drivers for a
# real window with silent sound. E2E_SCREEN sets another screen size
# (default 1024x768x24).
# -noreset: an X server resets when its last client leaves, as when a test
# ends the program to start it again; on a loaded machine a program that
# connected just then was sometimes turned away, and found no display.
e2e_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1024x768x24}" -nolisten tcp -noreset 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; fail "Xvfb did not report a display within 10 s"; }
  export DISPLAY=":$(head -n1 "$WORK/display" | tr -d '[:space:]')"
  export SDL_AUDIODRIVER=dummy
  unset SDL_VIDEODRIVER
}

# True while <pid> runs. A child that has ended stays a zombie until it is
# waited for, and kill -0 still finds a zombie.
e2e_running() {  # <pid>
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  case $state in Z*) return 1 ;; esac
  return 0
}

# Waits up to 30 s for the visible window of BREVEL_PID (its standard error
# in $WORK/stderr.txt) and sets WIN. SDL may replace the first window when
# the renderer comes: the window that is still there a moment later counts.
e2e_wait_window() {
  WIN=""
  for _ in $(seq 300); do
    WIN=$(xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | tail -n1)
    [ -n "$WIN" ] && break
    e2e_running "$BREVEL_PID" || break
    sleep 0.1
  done
  if [ -z "$WIN" ]; then
    cat "$WORK/stderr.txt" >&2
    if ! e2e_running "$BREVEL_PID"; then
      local rc
      wait "$BREVEL_PID"; rc=$?
      BREVEL_PID=""
      fail "brevel ended with status $rc before its window appeared"
    fi
    fail "no brevel window within 30 s"
  fi
  local again
  for _ in $(seq 20); do
    sleep 0.5
    again=$(xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | tail -n1)
    [ -z "$again" ] || [ "$again" = "$WIN" ] && break
    WIN=$again
  done
}

# ------------------------------------------------------------ set-up

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

e2e_require_tools() {  # <program>...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
}

e2e_require_files() {  # <file>...
  local f
  for f in "$@"; do
    [ -f "$f" ] || fail "missing $f (build brevel, brevel-headless and brevel_firmware first)"
  done
}

# Makes OUT, the folder for screenshots and logs, absolute: the one given,
# or a fresh temporary folder brevel_<name>.XXXXXX when OUT is empty.
e2e_out_dir() {  # <name>
  [ -n "${OUT:-}" ] || OUT=$(mktemp -d "${TMPDIR:-/tmp}/brevel_$1.XXXXXX") || fail "mktemp"
  mkdir -p "$OUT" && OUT=$(realpath "$OUT") || fail "cannot make $OUT"
}

# Makes WORK, the test's private temporary folder, and removes it at exit
# after ending the program (BREVEL_PID) and the X server (XVFB_PID). A script
# with more to undo first defines e2e_before_cleanup.
e2e_work_dir() {  # <name>
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/brevel_$1.XXXXXX") || fail "mktemp"
  XVFB_PID=""
  BREVEL_PID=""
  trap e2e_cleanup EXIT
}

# Ends process $1 with signal $2 (default KILL) if it still runs, and reaps it.
e2e_kill() {  # <pid> [signal]
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "-${2:-KILL}" "$1" 2>/dev/null; wait "$1" 2>/dev/null
  fi
  return 0
}

e2e_cleanup() {
  if declare -F e2e_before_cleanup >/dev/null; then e2e_before_cleanup; fi
  e2e_kill "$BREVEL_PID"
  e2e_kill "$XVFB_PID" TERM
  rm -rf "$WORK"
}

# A private portable copy of the program in WORK, so that settings.cfg and
# the slots stay beside it, fresh for every run, with <card> as card.bin.
e2e_portable_copy() {  # <card>
  cp "$BREVEL" "$WORK/brevel" || fail "copy brevel"
  : >"$WORK/portable.txt"
  cp "$1" "$WORK/card.bin" || fail "copy the card"
}

# A line of the portable copy's settings.cfg: the value of <key>.
e2e_setting() {  # <key>
  sed -n "s/^$1=//p" "$WORK/settings.cfg" | tr -d '\r'
}

# What a failed test leaves in OUT beside its screenshots: the program's
# output (brevel.log), its settings.cfg and the tree of windows.
e2e_keep_logs() {
  [ -n "${WORK:-}" ] && [ -n "${OUT:-}" ] || return 0
  echo "  screenshots and logs: $OUT" >&2
  [ -f "$WORK/settings.cfg" ] && cp "$WORK/settings.cfg" "$OUT/settings.cfg.at_failure"
  [ -f "$WORK/stderr.txt" ] && cp "$WORK/stderr.txt" "$OUT/brevel.log"
  xwininfo -root -tree > "$OUT/windows_at_failure.txt" 2>/dev/null
  return 0
}

# ------------------------------------------------------------ the program

# Starts <command...> in WORK with both its outputs in $WORK/stderr.txt,
# sets BREVEL_PID and waits for its window (WIN).
e2e_launch() {  # <command...>
  (cd "$WORK" && exec "$@") >"$WORK/stderr.txt" 2>&1 &
  BREVEL_PID=$!
  e2e_wait_window
}

# Ends the program as the window's close button would (SIGTERM becomes
# SDL_QUIT) and fails unless it exits with status 0 within <seconds>.
e2e_stop_brevel() {  # [seconds, default 10]
  local rc
  kill -TERM "$BREVEL_PID" 2>/dev/null
  for _ in $(seq $((${1:-10} * 10))); do
    kill -0 "$BREVEL_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$BREVEL_PID" 2>/dev/null; then
    cat "$WORK/stderr.txt" >&2
    fail "brevel did not quit within ${1:-10} s of SIGTERM"
  fi
  wait "$BREVEL_PID"; rc=$?
  BREVEL_PID=""
  [ "$rc" -eq 0 ] || { cat "$WORK/stderr.txt" >&2; fail "brevel exited with status $rc"; }
}

# ------------------------------------------------------------ windows

# The id of the visible top-level window called exactly <name>, waiting up
# to <tenths> tenths of a second (default 30 s: a sanitizer build on a busy
# machine starts slowly).
e2e_find_window() {  # <name> [tenths]
  local id
  for _ in $(seq 1 "${2:-300}"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits up to 10 s for the window called <name> to go away.
e2e_wait_gone() {  # <name>
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Sets WX WY, the top left of window <id>.
e2e_window_pos() {  # <id>
  eval "$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(X\|Y\)=/W&/p')"
}

# Clicks at (<x>,<y>) inside window <id>.
e2e_click_at() {  # <id> <x> <y>
  e2e_window_pos "$1"
  xdotool mousemove $((WX + $2)) $((WY + $3))
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

# The key-capture box of Remap Controls, an unnamed override-redirect
# window, waiting up to 10 s.
e2e_capture_box() {
  local id
  for _ in $(seq 1 100); do
    id=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) (has no name): ("brevel".*/\1/p' | head -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# ------------------------------------------------------------ screenshots

# Window <id> (or the whole screen for "root") as the PNG <file>.
e2e_png() {  # <id|root> <file>
  local what=(-id "$1")
  [ "$1" = root ] && what=(-root)
  xwd -silent "${what[@]}" | python3 "$E2E_DIR/xwd2png.py" - "$2"
}

# The pixel at (<x>,<y>) of an xwd dump as "RRGGBB".
e2e_xwd_pixel() {  # <file> <x> <y>
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
h = struct.unpack('>25I', d[:100])
size, byte_order, bpp, bpl = h[0], h[7], h[11], h[12]
masks, ncolors = h[14:17], h[19]
x, y = int(sys.argv[2]), int(sys.argv[3])
if x >= h[4] or y >= h[5]:
    sys.exit("pixel (%d,%d) outside the %dx%d dump" % (x, y, h[4], h[5]))
o = size + ncolors * 12 + y * bpl + x * (bpp // 8)
v = int.from_bytes(d[o:o + bpp // 8], 'little' if byte_order == 0 else 'big')
def chan(m):
    s = (m & -m).bit_length() - 1
    return (v & m) >> s
print('%02X%02X%02X' % tuple(chan(m) for m in masks))
PY
}
