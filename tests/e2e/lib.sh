# Shared by the window end-to-end tests (sourced): a private X server and
# the program's window. The sourcing script defines fail() and WORK (its
# temporary folder) and keeps the process ids for its own clean-up.

# Starts Xvfb on a display number it picks itself (-displayfd), so tests
# never collide on one; sets XVFB_PID and DISPLAY and the SDL drivers for a
# real window with silent sound. E2E_SCREEN sets another screen size
# (default 1024x768x24).
e2e_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1024x768x24}" -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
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

# Waits up to 30 s for the visible window of BREVEL_PID (its standard error
# in $WORK/stderr.txt) and sets WIN. SDL may replace the first window when
# the renderer comes: the window that is still there a moment later counts.
e2e_wait_window() {
  WIN=""
  for _ in $(seq 300); do
    WIN=$(xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | tail -n1)
    [ -n "$WIN" ] && break
    kill -0 "$BREVEL_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$WIN" ] || { cat "$WORK/stderr.txt" >&2; fail "no brevel window within 30 s"; }
  local again
  for _ in $(seq 20); do
    sleep 0.5
    again=$(xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | tail -n1)
    [ -z "$again" ] || [ "$again" = "$WIN" ] && break
    WIN=$again
  done
}
