#!/bin/bash
# Frames per second of the SDL program at unlimited speed against the
# headless runner on the same firmware.
#
#   bench/measure_frontend.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# The program runs under Xvfb from a temporary folder (settings.cfg lives
# beside the executable) with the fast-forward key (Tab) held, which runs the
# frame loop unthrottled. F12 writes a brevel_report_*.log whose header holds
# the loop's frame counter; two reports SECONDS apart give frames per second.
# It is measured twice: with rewind on (the default) and with it off.
# Each window run is compared three ways: with the headless runs right before
# and after it (wall and CPU time), and with a headless run of the same
# firmware on the other core during the same seconds.
# Needs xvfb-run and xdotool.
set -u
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
SECONDS_TO_RUN=${2:-10}
ROUNDS=${3:-1}
BIOS=$BUILD/firmware/demo.bin
for f in "$BUILD/brevel" "$BUILD/brevel-headless" "$BIOS"; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
done
command -v xvfb-run >/dev/null && command -v xdotool >/dev/null ||
    { echo "needs xvfb-run and xdotool" >&2; exit 1; }

WORK=$(mktemp -d /tmp/brevel_fe_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# ---- headless: about the same emulated work as the window run. The machine
# is shared and its load changes, so it runs right before each window run.
HEADLESS_FRAMES=$((SECONDS_TO_RUN * 3000))
run_headless() {
    local TIMEFORMAT='%U %S'
    { time "$BUILD/brevel-headless" --bios "$BIOS" --frames "$HEADLESS_FRAMES" --digest \
        >"$WORK/headless.txt" 2>/dev/null; } 2>"$WORK/headless_cpu.txt"
    H_CPU=$(awk '{printf "%.3f", $1 + $2}' "$WORK/headless_cpu.txt")
    H_CPU_FPS=$(awk -v f="$HEADLESS_FRAMES" -v c="$H_CPU" 'BEGIN {printf "%.0f", f / c}')
    H_WALL=$(awk -F': ' '/^wall seconds/ {print $2}' "$WORK/headless.txt")
    H_FPS=$(awk -v f="$HEADLESS_FRAMES" -v w="$H_WALL" 'BEGIN {printf "%.0f", f / w}')
    echo "headless: $HEADLESS_FRAMES frames in $H_WALL s = $H_FPS frames/s;" \
         "$H_CPU CPU s = $H_CPU_FPS frames per CPU second"
}

# ---- the window program; $1 = rewind setting
run_window() {
    local rewind=$1 dir=$WORK/fe_rewind$1
    rm -rf "$dir"; mkdir -p "$dir"
    cp "$BUILD/brevel" "$dir/"
    printf 'bios=%s\nrewind=%s\nmaster_volume=100\n' "$BIOS" "$rewind" >"$dir/settings.cfg"
    cat >"$dir/inner.sh" <<EOF
#!/bin/bash
cd "$dir"
export SDL_AUDIODRIVER=dummy
./brevel 2>brevel.err &
P=\$!
W=\$(timeout 10 xdotool search --sync --onlyvisible --pid \$P | head -1)
[ -n "\$W" ] || { kill \$P; echo "no window" >&2; exit 1; }
xdotool windowfocus --sync "\$W"
xdotool keydown Tab
sleep 2                       # settle at full speed
xdotool key F12               # report names have one-second resolution
t1=\$(date +%s.%N)
c1=\$(awk '{print \$14 + \$15}' /proc/\$P/stat)
# The same firmware headless on the other core over (most of) the same
# seconds: both see the same host speed, which drifts from run to run.
"$BUILD/brevel-headless" --bios "$BIOS" --frames $((SECONDS_TO_RUN * 9000)) --digest >concurrent.txt 2>/dev/null &
H=\$!
sleep $SECONDS_TO_RUN
xdotool key F12
t2=\$(date +%s.%N)
c2=\$(awk '{print \$14 + \$15}' /proc/\$P/stat)
wait \$H
sleep 0.5
xdotool keyup Tab
kill \$P; wait \$P 2>/dev/null
echo "\$t1 \$t2 \$c1 \$c2" >times.txt
EOF
    chmod +x "$dir/inner.sh"
    SDL_AUDIODRIVER=dummy xvfb-run -a "$dir/inner.sh" || return 1
    local frames wall
    frames=$(grep -h '^frame:' $(ls "$dir"/brevel_report_*.log | sort) | awk '{print $2}' | tr '\n' ' ')
    wall=$(awk '{printf "%.3f", $2 - $1}' "$dir/times.txt")
    read -r f1 f2 <<<"$frames"
    local fps
    fps=$(awk -v a="$f1" -v b="$f2" -v w="$wall" 'BEGIN {printf "%.0f", (b - a) / w}')
    local cpu cpu_fps
    cpu=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f", ($4 - $3) / hz}' "$dir/times.txt")
    cpu_fps=$(awk -v a="$f1" -v b="$f2" -v c="$cpu" 'BEGIN {printf "%.0f", (b - a) / c}')
    echo "window, rewind=$rewind: frames $f1 -> $f2 in $wall s = $fps frames/s;" \
         "$cpu CPU s = $cpu_fps frames per CPU second"
    local c_wall
    c_wall=$(awk -F': ' '/^wall seconds/ {print $2}' "$dir/concurrent.txt")
    C_FPS=$(awk -v f="$((SECONDS_TO_RUN * 9000))" -v w="$c_wall" 'BEGIN {printf "%.0f", f / w}')
    echo "  headless at the same time: $C_FPS frames/s"
    W_FPS=$fps W_CPU_FPS=$cpu_fps
}

# The host's speed drifts from one run to the next, so every window run is
# compared with the mean of the headless runs right before and right after it.
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
: >"$WORK/ratios.txt"
run_headless
for ((round = 1; round <= ROUNDS; round++)); do
    for rewind in 1 0; do
        before=$H_FPS before_cpu=$H_CPU_FPS
        run_window "$rewind" || exit 1
        run_headless
        echo "$rewind $(awk -v w="$W_FPS" -v a="$before" -v b="$H_FPS" 'BEGIN {printf "%.1f", 200 * w / (a + b)}')" \
             "$(awk -v w="$W_CPU_FPS" -v a="$before_cpu" -v b="$H_CPU_FPS" 'BEGIN {printf "%.1f", 200 * w / (a + b)}')" \
             "$(awk -v w="$W_FPS" -v c="$C_FPS" 'BEGIN {printf "%.1f", 100 * w / c}')" \
            | tee -a "$WORK/ratios.txt" | awk '{print "  round ratio (rewind=" $1 "): " $2 " % wall, " $3 " % per CPU second, " $4 " % of the headless run beside it"}'
    done
done
for rewind in 1 0; do
    echo "median of $ROUNDS round(s), rewind=$rewind:" \
        "$(awk -v r="$rewind" '$1 == r {print $2}' "$WORK/ratios.txt" | median) % of headless frames/s," \
        "$(awk -v r="$rewind" '$1 == r {print $3}' "$WORK/ratios.txt" | median) % per CPU second," \
        "$(awk -v r="$rewind" '$1 == r {print $4}' "$WORK/ratios.txt" | median) % of the headless run beside it"
done
