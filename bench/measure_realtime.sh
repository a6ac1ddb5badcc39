#!/bin/bash
# Real-time pacing of the SDL program: frames per second at a chosen speed
# and every gap in its sound.
#
#   bench/measure_realtime.sh [BUILD_DIR] [SECONDS] [SPEEDS]
#
# BUILD_DIR defaults to build, SECONDS to 60, SPEEDS to "100 50 200".
# For each speed the program runs under its own Xvfb server from a temporary
# folder (settings.cfg lives beside the executable) on the demo firmware,
# which plays a 440 Hz square wave without a pause, with SDL's disk audio
# driver: SDL_AUDIODRIVER=disk writes what the sound card would play to a
# raw file (signed 16-bit, mono, 8000 Hz), one device buffer of 512 samples
# every 64 ms (SDL_DISKAUDIODELAY unset), filling with silence whatever the
# queue lacks. Speeds other than 100 % are chosen with Device > Speed.
#
# Frames per second: F12 writes a brevel_report_*.log whose header holds the
# loop's frame counter; two reports SECONDS apart, over the time between the
# two files' modification times (after one report that is not counted).
# Silences: every run of 16 or more equal samples in the disk output from
# one second after the sound starts (the program's start-up, slow on a busy
# machine, is not pacing) up to the second report. The square wave (filtered by the
# speaker model) never holds a value that long, so each one is sound the
# queue did not have in time. Sound is played only at 100 % (by design), so
# at the other speeds the whole stream is silent and only the count is shown.
#
# At 100 % it also shows the resampling ratio the rate control settled on
# (the tone's edges per sample against brevel-headless's), which is the
# disk driver's pace against the frames' (its "card" is a sleep loop, a
# little slow), and the phase jumps of the tone: each one a block dropped
# because the queue passed its cap (a card more than 0.5 % slow) or silence
# put in.
#
# Prints the figures and "ok" or "MISS" against 32.0 +- 0.3 frames/s with no
# silence at 100 %, and within 1 % of 32 x speed / 100 elsewhere; exits 1 on
# a miss. KEEP_WORK=1 keeps the temporary folder (disk output, reports,
# stderr). Needs Xvfb, xdotool and python3.
set -u
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
SECONDS_TO_RUN=${2:-60}
SPEEDS=${3:-100 50 200}
BIOS=$BUILD/firmware/demo.bin
APP=$BUILD/firmware/app_counter.bin
for f in "$BUILD/brevel" "$BUILD/brevel-headless" "$BIOS" "$APP"; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
done
for t in Xvfb xdotool python3; do
    command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/brevel_realtime.XXXXXX)
XVFB_PID=""
BREVEL_PID=""
cleanup() {
    [ -n "$BREVEL_PID" ] && kill -KILL "$BREVEL_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

# -noreset: the server would reset as each speed's program leaves, and the
# next one, connecting just then, could be turned away.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display" | tr -d '[:space:]')"
unset SDL_VIDEODRIVER

# The tone's rising edges per sample as the machine makes it (the DAC's
# 8000 Hz stream, 20 emulated seconds): against the same count in the disk
# output it gives the resampling ratio the rate control settled on.
"$BUILD/brevel-headless" --frames 640 --wav "$WORK/headless.wav" "$BIOS" "$APP" >/dev/null 2>&1 ||
    { echo "brevel-headless failed" >&2; exit 1; }
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Device > Speed > item from the keyboard (Alt+D, S, then the arrows), until
# the title shows the speed. The submenu lists 25 %, 50 %, 100 %, 200 %,
# 400 %, Unlimited.
choose_speed() {  # <window> <speed>
    local win=$1 speed=$2 row title
    case "$speed" in
        25) row=0 ;; 50) row=1 ;; 100) return 0 ;; 200) row=3 ;; 400) row=4 ;;
        *) echo "speed $speed is not in the menu" >&2; return 1 ;;
    esac
    for _ in $(seq 5); do
        xdotool key alt+d; sleep 0.3
        xdotool key s; sleep 0.3
        xdotool key Home; sleep 0.1
        for ((k = 0; k < row; k++)); do xdotool key Down; sleep 0.1; done
        xdotool key Return
        for _ in $(seq 10); do
            title=$(xdotool getwindowname "$win")
            case "$title" in *" - $speed%") return 0 ;; esac
            sleep 0.1
        done
        xdotool key Escape Escape
    done
    echo "could not choose $speed % (title \"$title\")" >&2
    return 1
}

# Waits for the n-th report file to appear and be complete; prints its name.
wait_report() {  # <dir> <n>
    for _ in $(seq 100); do
        local f
        f=$(ls "$1"/brevel_report_*.log 2>/dev/null | sort | sed -n "$2p")
        [ -n "$f" ] && grep -q '^frame:' "$f" && { echo "$f"; return 0; }
        sleep 0.05
    done
    return 1
}

MISSES=0
run_speed() {  # <speed>
    local speed=$1 dir=$WORK/speed$1
    mkdir -p "$dir"
    cp "$BUILD/brevel" "$dir/"
    # A copy of the app: the program writes flash changes back into it.
    cp "$APP" "$dir/app.bin"
    printf 'bios=%s\nmaster_volume=100\n' "$BIOS" >"$dir/settings.cfg"
    (cd "$dir" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/audio.raw" exec ./brevel "$BIOS" app.bin) \
        >"$dir/out.txt" 2>"$dir/err.txt" &
    BREVEL_PID=$!
    local win="" again
    for _ in $(seq 300); do
        win=$(xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | tail -n1)
        [ -n "$win" ] && break
        sleep 0.1
    done
    [ -n "$win" ] || { cat "$dir/err.txt" >&2; echo "no window" >&2; return 1; }
    # SDL may replace the first window: take the one that stays.
    for _ in $(seq 20); do
        sleep 0.5
        again=$(xdotool search --onlyvisible --pid "$BREVEL_PID" 2>/dev/null | tail -n1)
        [ -z "$again" ] || [ "$again" = "$win" ] && break
        win=$again
    done
    xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
    choose_speed "$win" "$speed" || return 1
    # A first report that is not counted: the first notice over the screen
    # ("wrote diagnostic report") costs the program one long frame, which
    # would start a new schedule inside the measured span.
    sleep 1
    xdotool key F12
    wait_report "$dir" 1 >/dev/null || { echo "no first report" >&2; return 1; }
    sleep 2

    xdotool key F12
    local r1 r2
    r1=$(wait_report "$dir" 2) || { echo "no second report" >&2; return 1; }
    # The disk file's size four times a second: its slope is the "card's"
    # pace (the writes come in 4 KB stdio blocks, which the fit averages out).
    ( end=$(($(date +%s) + SECONDS_TO_RUN))
      while [ "$(date +%s)" -lt "$end" ]; do
          echo "$(date +%s.%N) $(stat -c %s "$dir/audio.raw")"
          sleep 0.25
      done ) >"$dir/sizes.txt" &
    local sampler=$!
    sleep "$SECONDS_TO_RUN"
    wait "$sampler"
    # Report names have one-second resolution: at least a second apart.
    xdotool key F12
    r2=$(wait_report "$dir" 3) || { echo "no third report" >&2; return 1; }
    local bytes2
    bytes2=$(stat -c %s "$dir/audio.raw")
    kill -KILL "$BREVEL_PID"; wait "$BREVEL_PID" 2>/dev/null
    BREVEL_PID=""

    local f1 f2 t1 t2
    f1=$(awk '/^frame:/ {print $2; exit}' "$r1")
    f2=$(awk '/^frame:/ {print $2; exit}' "$r2")
    t1=$(stat -c %.9Y "$r1")
    t2=$(stat -c %.9Y "$r2")
    python3 - "$speed" "$f1" "$f2" "$t1" "$t2" "$bytes2" "$dir/audio.raw" "$WORK/headless.wav" "$dir/sizes.txt" \
        >"$dir/result.txt" <<'EOF'
import struct, sys

def rising_edges(s, threshold):
    # Positions, with hysteresis: the speaker model rings after each edge.
    edges, high = [], True
    for i, v in enumerate(s):
        if high and v < -threshold:
            high = False
        elif not high and v > threshold:
            high = True
            edges.append(i)
    return edges
speed = int(sys.argv[1]); f1, f2 = int(sys.argv[2]), int(sys.argv[3])
t1, t2 = float(sys.argv[4]), float(sys.argv[5])
b2 = int(sys.argv[6])
data = open(sys.argv[7], 'rb').read()[:b2 - b2 % 2]
s = struct.unpack('<%dh' % (len(data) // 2), data)
fps = (f2 - f1) / (t2 - t1)
want = 32.0 * speed / 100
tol = 0.3 if speed == 100 else want * 0.01
silences = []
first = 0
while first < len(s) and s[first] == 0:
    first += 1
i = first + 8000  # one second after the sound starts
while i < len(s):
    j = i
    v = s[i]
    while j < len(s) and s[j] == v:
        j += 1
    if j - i >= 16:
        silences.append((i, j - i, v))
    i = j
ok = abs(fps - want) <= tol and (speed != 100 or not silences)
pts = [tuple(map(float, line.split())) for line in open(sys.argv[9]) if len(line.split()) == 2]
card = ''
if len(pts) > 10:
    mt = sum(p[0] for p in pts) / len(pts)
    mb = sum(p[1] for p in pts) / len(pts)
    slope = sum((p[0] - mt) * (p[1] - mb) for p in pts) / sum((p[0] - mt) ** 2 for p in pts)
    card = 'disk "card" %.0f samples/s; ' % (slope / 2)
ratio = ''
if speed == 100:
    raw = open(sys.argv[8], 'rb').read()[44:]
    h = struct.unpack('<%dh' % (len(raw) // 2), raw)[8000:]
    played = s[first + 8000:]
    if played and h:
        he, pe = rising_edges(h, 4096), rising_edges(played, 4096)
        r = (len(he) / len(h)) / (len(pe) / len(played))
        # A block left out (the queue over its cap) or silence put in shifts
        # the tone's phase: an edge interval far from the period.
        iv = sorted(b - a for a, b in zip(pe, pe[1:]))
        period = iv[len(iv) // 2] if iv else 0
        jumps = sum(1 for a, b in zip(pe, pe[1:]) if abs(b - a - period) > 3)
        ratio = 'resampling ratio %.5f (%+.2f %%); %d phase jump(s) (a block dropped or silence put in); ' % (
            r, (r - 1) * 100, jumps)
print('speed %d %%: frames %d -> %d in %.3f s = %.3f frames/s (want %.1f +- %.2f); '
      '%s%s%d silence(s) of 16+ samples in %.1f s from 1 s after '
      'the sound started (at %.2f s): %s'
      % (speed, f1, f2, t2 - t1, fps, want, tol, card, ratio, len(silences),
         max(0, len(s) - first - 8000) / 8000.0, first / 8000.0, 'ok' if ok else 'MISS'))
if speed == 100 or len(silences) <= 3:
    for start, n, v in silences[:50]:
        print('  silence at %.3f s: %d samples (%.1f ms) of %d' % (start / 8000.0, n, n / 8.0, v))
    if len(silences) > 50:
        print('  ... and %d more' % (len(silences) - 50))
else:
    print('  (no sound at %d %%, by design)' % speed)
EOF
    cat "$dir/result.txt"
    grep -q ': ok$' "$dir/result.txt" || MISSES=$((MISSES + 1))
}

for speed in $SPEEDS; do
    run_speed "$speed" || { echo "speed $speed: run failed" >&2; MISSES=$((MISSES + 1)); }
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$MISSES" -eq 0 ]
