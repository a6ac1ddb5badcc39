#!/bin/bash
# Brevel's speed against the anchors in bench/anchors, as ratios taken in one
# run on one machine: the anchors and brevel_speed_run take turns, round after
# round, each ratio is formed within a round, and the median ratio over the
# rounds (with its lowest and highest) is compared with its target.
#
#   bench/measure_anchors.sh [BUILD_DIR] [ROUNDS] [SECONDS]
#
# BUILD_DIR (default build) is a configured release build; the script builds
# its target brevel_anchors there. ROUNDS defaults to 5, SECONDS (the length
# of each CPU run) to 2. With CALLGRIND=1 it also counts host instructions per
# emulated instruction of the busy loops under valgrind's callgrind, for Brevel
# and the interpreter anchor: a ratio the machine's load does not change.
# DEMO=path runs the state, rewind and demo-frame figures on another BIOS than
# the build's firmware/demo.bin (to compare two trees on the same program).
# Every timed program runs on one processor, PIN_CPU (default 0; none lets
# them move): on the shared 2-core VM an anchor and Brevel that ran on
# different processors, or moved mid-run, gave ratios that swung by half.
# Prints one line per target: figure, anchor, ratio (median, lowest-highest),
# target, pass or fail. Exit status 0 whatever the verdicts; 1 when a program
# could not be built or run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
secs=${3:-2}
anchors=$build/anchors
busy=$here/anchors/busy.bin
run=$build/brevel_speed_run
demo=${DEMO:-$build/firmware/demo.bin}

if [[ ${NO_BUILD:-0} != 1 ]]; then
  nice cmake --build "$build" -j2 --target brevel_anchors >"$build/anchors-build.log" 2>&1 ||
    { echo "tolvik: building brevel_anchors failed, see $build/anchors-build.log" >&2; exit 1; }
fi
for f in "$anchors/anchor_interp_bench" "$anchors/anchor_mem_bench" "$run" "$demo" \
         "$anchors/busy_arm_bios.bin" "$anchors/busy_thumb_bios.bin" "$anchors/busy_sleep_bios.bin"; do
  [[ -e $f ]] || { echo "tolvik: $f is missing (build the target brevel_anchors)" >&2; exit 1; }
done
have_uc=0
[[ -x $anchors/anchor_uc_bench ]] && have_uc=1

on=()
if [[ ${PIN_CPU:-0} != none ]] && command -v taskset >/dev/null; then on=(taskset -c "${PIN_CPU:-0}"); fi

log=$(mktemp)
trap 'rm -f "$log" "$log".*' EXIT

# One figure per call: the number in field $2 of the line that matches $1.
field() { awk -v pat="$1" -v f="$2" '$0 ~ pat { print $f; exit }'; }

# ratio NAME VALUE: appends one round's ratio of a target.
ratio() { echo "$2" >>"$log.$1"; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.4f", a / b; else print "nan" }'; }
# Keeps one round's figure as well, for the absolute medians.
keep() { echo "$2" >>"$log.fig.$1"; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)${on[*]:+, timed on processor ${PIN_CPU:-0}}"
for ((r = 1; r <= rounds; r++)); do
  mem=$("${on[@]}" "$anchors/anchor_mem_bench")
  memcpy=$(field '^memcpy' 5 <<<"$mem")
  xor=$(field '^xor' 5 <<<"$mem")
  load=$("${on[@]}" "$run" state-load "$demo" | field 'state-load' 4)
  pop=$("${on[@]}" "$run" rewind-pop-load "$demo" | field 'rewind-pop-load' 4)
  push=$("${on[@]}" "$run" rewind-push-changed | field 'rewind-push-changed' 4)
  sleep_frame=$("${on[@]}" "$run" frame sleep "$anchors/busy_sleep_bios.bin" | field 'frame sleep' 5)
  idle_frame=$("${on[@]}" "$run" frame demo-idle "$demo" | field 'frame demo-idle' 5)
  keep memcpy "$memcpy"; keep xor "$xor"; keep load "$load"; keep pop "$pop"; keep push "$push"
  keep sleep "$sleep_frame"; keep idle "$idle_frame"
  ratio load "$(div "$load" "$memcpy")"
  ratio pop "$(div "$pop" "$memcpy")"
  ratio push "$(div "$push" "$xor")"
  ratio sleep "$(div "$sleep_frame" "$memcpy")"
  ratio idle "$(div "$idle_frame" "$memcpy")"
  for isa in arm thumb; do
    interp=$("${on[@]}" "$anchors/anchor_interp_bench" $isa "$secs" "$busy" | awk '{ print $NF }')
    brevel=$("${on[@]}" "$run" cpu $isa "$secs" "$anchors/busy_${isa}_bios.bin" | awk '{ print $NF }')
    keep "interp_$isa" "$interp"; keep "brevel_$isa" "$brevel"
    ratio "interp_$isa" "$(div "$brevel" "$interp")"
    if ((have_uc)); then
      hook=$("${on[@]}" "$anchors/anchor_uc_bench" $isa hook "$secs" "$busy" | awk '{ print $NF }')
      keep "uc_$isa" "$hook"
      ratio "uc_$isa" "$(div "$brevel" "$hook")"
    fi
  done
  echo "round $r of $rounds: memcpy $memcpy us, load $load us, pop+load $pop us, xor $xor us," \
       "push $push us, sleeping frame $sleep_frame us, demo frame $idle_frame us" >&2
done

# median, lowest and highest of a file of numbers
stats() { sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

# line NAME "figure" "anchor" KIND(max|min) TARGET
line() {
  local name=$1 figure=$2 anchor=$3 kind=$4 target=$5
  read -r med lo hi <<<"$(stats "$log.$name")"
  awk -v fig="$figure" -v anc="$anchor" -v med="$med" -v lo="$lo" -v hi="$hi" -v kind="$kind" -v t="$target" 'BEGIN {
    pass = (kind == "max") ? (med <= t) : (med >= t)
    printf "%-34s %-28s ratio %6.2fx (%.2f-%.2f)  target %s %sx  %s\n", fig, anc, med, lo, hi,
           kind == "max" ? "<=" : ">=", t, pass ? "pass" : "FAIL" }'
}
fig() { stats "$log.fig.$1" | cut -d' ' -f1; }

echo "medians of $rounds rounds:"
line load "state load $(fig load) us" "memcpy $(fig memcpy) us" max 2
line pop "rewind pop + load $(fig pop) us" "memcpy $(fig memcpy) us" max 3
line push "push, every byte changed $(fig push) us" "xor $(fig xor) us" max 6
for isa in arm thumb; do
  line "interp_$isa" "busy $isa $(fig "brevel_$isa") Minstr/s" "interpreter $(fig "interp_$isa") Minstr/s" min 1.0
  if ((have_uc)); then
    line "uc_$isa" "busy $isa $(fig "brevel_$isa") Minstr/s" "unicorn+hook $(fig "uc_$isa") Minstr/s" min 3
  fi
done
line sleep "sleeping frame $(fig sleep) us" "memcpy $(fig memcpy) us" max 3
line idle "demo idle frame $(fig idle) us" "memcpy $(fig memcpy) us" max 5

if [[ ${CALLGRIND:-0} == 1 ]]; then
  command -v valgrind >/dev/null || { echo "tolvik: valgrind is not installed" >&2; exit 1; }
  # Host instructions per emulated instruction: the whole process's count
  # over the instructions it emulated (start-up is well under 1 % of it).
  per_insn() {  # per_insn OUTFILE COMMAND...: prints host/emulated
    local out=$1; shift
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >"$out" 2>"$out.err"
    local total emulated
    total=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out.err")
    emulated=$(awk '{ print $4; exit }' "$out")
    div "$total" "$emulated"
  }
  for isa in arm thumb; do
    a=$(per_insn "$log.cg" "$anchors/anchor_interp_bench" $isa 0.5 "$busy")
    b=$(per_insn "$log.cg" "$run" cpu-frames $isa 200 "$anchors/busy_${isa}_bios.bin")
    awk -v isa="$isa" -v a="$a" -v b="$b" 'BEGIN {
      printf "%-34s %-28s ratio %6.2fx              target >= 1.0x  %s\n",
             sprintf("callgrind %s %.1f host/insn", isa, b), sprintf("interpreter %.1f host/insn", a),
             a / b, (a / b >= 1.0) ? "pass" : "FAIL" }'
  done
fi
