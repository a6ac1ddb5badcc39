#!/usr/bin/env bash
# End-to-end check of the GDB remote stub: Debian's gdb-multiarch in batch
# mode against brevel-headless --gdb running our demo firmware (with its ELF
# for the labels and source lines):
#   1. nothing listens beyond the loopback address;
#   2. a breakpoint at a label, continue: pc equals the label;
#   3. the registers and a RAM word read back (the tick counter is 1 at the
#      first frame drawn);
#   4. stepi in ARM code moves pc by 4 in ARM state, stepi in the Thumb
#      routine by 2 in Thumb state;
#   5. a register set at the Thumb routine's entry changes its result;
#   6. a watchpoint on a RAM word stops right after the store that changes it;
#   7. a second client is refused while the first is attached;
#   7b. a hardware breakpoint, and a read watchpoint that stops after the load;
#   8. after detach the machine runs on: the runner finishes its frames.
# gdb's transcript is kept in the output folder.
#
# usage: e2e_gdb.sh <brevel-headless> <firmware dir> <output dir>
set -u

[ $# -eq 3 ] || { echo "usage: $0 <brevel-headless> <firmware dir> <output dir>" >&2; exit 2; }
HEADLESS=$(realpath "$1")
FIRMWARE=$(realpath "$2")
OUT=$3
mkdir -p "$OUT" && OUT=$(realpath "$OUT")
BIOS=$FIRMWARE/demo.bin
ELF=$FIRMWARE/demo.elf

fail() { echo "FAIL: $*" >&2; exit 1; }
GDB=$(command -v gdb-multiarch || true)
if [ -z "$GDB" ]; then
  echo "SKIP: gdb-multiarch is not installed (scripts/setup.sh installs it)"
  exit 77
fi
for f in "$HEADLESS" "$BIOS" "$ELF"; do [ -f "$f" ] || fail "missing $f"; done

FRAMES=96
"$HEADLESS" --bios "$BIOS" --frames $FRAMES --gdb 0 --digest >"$OUT/headless.out" 2>"$OUT/headless.err" &
RUNNER=$!
cleanup() { kill "$RUNNER" 2>/dev/null; wait "$RUNNER" 2>/dev/null; }
trap cleanup EXIT

PORT=
for _ in $(seq 100); do
  PORT=$(sed -n 's/^tolvik: GDB server listening on 127\.0\.0\.1 port \([0-9]*\)$/\1/p' "$OUT/headless.err")
  [ -n "$PORT" ] && break
  kill -0 "$RUNNER" 2>/dev/null || break
  sleep 0.1
done
[ -n "$PORT" ] || fail "the runner did not say where it listens: $(cat "$OUT/headless.err")"

# 1. The listening socket is bound to 127.0.0.1 (0100007F in /proc) and to
# nothing else: no wildcard or other address in IPv4 or IPv6.
HEXPORT=$(printf '%04X' "$PORT")
LISTEN=$(awk -v p=":$HEXPORT" '$4 == "0A" && substr($2, length($2) - 4) == p { print $2 }' \
         /proc/net/tcp /proc/net/tcp6)
[ "$LISTEN" = "0100007F:$HEXPORT" ] || fail "port $PORT listens on: ${LISTEN:-nothing}"

cat >"$OUT/commands.gdb" <<EOF
set pagination off
set confirm off
set architecture armv4t
file $ELF
target remote 127.0.0.1:$PORT
break draw_frame
continue
printf "CHECK label pc=%x want=%x\n", \$pc, &draw_frame
info registers
printf "CHECK ticks %x\n", *(unsigned int *) 0x100
x/wx 0x100
stepi
printf "CHECK arm-step pc=%x want=%x thumb=%d\n", \$pc, (unsigned int) &draw_frame + 4, (\$cpsr >> 5) & 1
delete
break seconds_bar
continue
printf "CHECK thumb-entry pc=%x want=%x thumb=%d\n", \$pc, &seconds_bar, (\$cpsr >> 5) & 1
stepi
printf "CHECK thumb-step pc=%x want=%x thumb=%d\n", \$pc, (unsigned int) &seconds_bar + 2, (\$cpsr >> 5) & 1
set \$r1 = 7
stepi 4
printf "CHECK set-register r3=%x\n", \$r3
delete
watch *(unsigned int *) 0x100
continue
printf "CHECK watch value=%x\n", *(unsigned int *) 0x100
x/i \$pc - 4
shell bash -c 'exec 3<>/dev/tcp/127.0.0.1/$PORT && timeout 5 cat <&3 > "$OUT/second_client.txt"'; echo "CHECK second-client done"
delete
hbreak main_loop
continue
printf "CHECK hbreak pc=%x want=%x\n", \$pc, &main_loop
delete
rwatch *(unsigned int *) 0x100
continue
x/i \$pc - 4
printf "CHECK rwatch pc=%x want=%x\n", \$pc, &wait_tick
delete
detach
EOF
timeout 120 "$GDB" -nx -batch -x "$OUT/commands.gdb" >"$OUT/gdb.txt" 2>&1
GDB_STATUS=$?
T="$OUT/gdb.txt"
[ $GDB_STATUS -eq 0 ] || fail "gdb-multiarch exited with $GDB_STATUS: $(tail -5 "$T")"

check() {  # check NAME REGEX: the CHECK line NAME matches REGEX
  local line
  line=$(grep "^CHECK $1 " "$T" | head -1)
  [ -n "$line" ] || fail "no '$1' line in the transcript (see $T)"
  [[ "$line" =~ $2 ]] || fail "$1: $line"
  echo "ok: $line"
}
check label 'pc=([0-9a-f]+) want=\1$'
grep -Eq '^pc +0x40000f0 ' "$T" || grep -Eq '^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <draw_frame>' "$T" \
  || fail "info registers did not show pc at draw_frame"
grep -Eq '^cpsr +0x[0-9a-f]+' "$T" || fail "info registers did not show cpsr"
check ticks '^CHECK ticks 1$'
grep -q '^0x100:[[:space:]]0x00000001' "$T" || fail "x/wx 0x100 did not read 1"
check arm-step 'pc=([0-9a-f]+) want=\1 thumb=0$'
check thumb-entry 'pc=([0-9a-f]+) want=\1 thumb=1$'
check thumb-step 'pc=([0-9a-f]+) want=\1 thumb=1$'
check set-register 'r3=7f$'
grep -q 'Hardware watchpoint 3: \*(unsigned int \*) 0x100' "$T" || fail "the watchpoint was not set"
grep -q '^Old value = 1$' "$T" && grep -q '^New value = 2$' "$T" || fail "the watchpoint did not report 1 -> 2"
check watch 'value=2$'
# The instruction before the stop is the store that wrote the word.
grep -Eq '<irq_handler\+[0-9]+>:[[:space:]]+strne[[:space:]]+r2, \[r3\]' "$T" \
  || fail "the watchpoint did not stop after the store: $(grep -A1 'x/i' "$T"; grep '=>\|<irq' "$T")"
grep -q '^\$E10#a6$' "$OUT/second_client.txt" || fail "a second client was not refused: $(cat "$OUT/second_client.txt")"
check hbreak 'pc=([0-9a-f]+) want=\1$'
# A read watchpoint stops right after the main loop's first load of the counter.
grep -q 'Hardware read watchpoint 5: \*(unsigned int \*) 0x100' "$T" || fail "the read watchpoint did not stop"
check rwatch 'pc=([0-9a-f]+) want=\1$'
grep -Eq '<main_loop\+4>:[[:space:]]+ldr[[:space:]]+r5, \[r4\]' "$T" || fail "the read watchpoint did not stop after the load"
grep -q 'Inferior 1 (Remote target) detached' "$T" || fail "no detach"

# 8. The machine runs on: the runner finishes all its frames and exits.
for _ in $(seq 600); do kill -0 "$RUNNER" 2>/dev/null || break; sleep 0.1; done
wait "$RUNNER"
STATUS=$?
trap - EXIT
[ $STATUS -eq 0 ] || fail "brevel-headless exited with $STATUS: $(cat "$OUT/headless.err")"
grep -q "^frames: $FRAMES\$" "$OUT/headless.out" || fail "the runner did not run its $FRAMES frames"
grep -q "^ticks: $((FRAMES * 33000))\$" "$OUT/headless.out" || fail "the runner's time is not $FRAMES frames"
grep -q 'tolvik: refused a second GDB client' "$OUT/headless.err" || fail "no refusal message"
grep -q 'tolvik: GDB client detached' "$OUT/headless.err" || fail "no detach message"
echo "PASS: gdb-multiarch against brevel-headless --gdb (transcript in $T)"
