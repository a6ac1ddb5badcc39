#!/usr/bin/env bash
# Long fuzzing run: every named target (default: all) at once, each for the
# given number of seconds (default 3600) or 10 million executions, at the
# lowest priority. Work corpora are kept in build-fuzz/fuzz-long/<target>/
# (and survive the smoke run, which starts afresh); each run resumes from the
# last one. Logs with libFuzzer's final statistics and the CPU time each
# target used go to build-fuzz/fuzz-long/<target>.log.
# Usage: scripts/fuzz-long.sh [seconds] [target...]
# FUZZ_TIMEOUT (default 180) is the per-unit time-out in seconds; raise it when
# the runs may be paused.
# Build first with scripts/fuzz-smoke.sh (it also writes the large seeds).
set -uo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-3600}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(image state savestate movie settings irlink tcp_address machine)
BUILD=build-fuzz
OUT=$BUILD/fuzz-long
mkdir -p "$OUT" "$BUILD/fuzz-artifacts"

max_len() {
  case $1 in
    image) echo 140000 ;;
    machine) echo 147461 ;;
    state) echo 230000 ;;
    *) echo 65536 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/$t"
  dirs=("$OUT/$t" "tests/fuzz/corpus/$t")
  [ -d "$BUILD/fuzz-seeds/$t" ] && dirs+=("$BUILD/fuzz-seeds/$t")
  (
    echo "start $(date -u +%FT%TZ) commit $(git rev-parse --short HEAD)"
    /usr/bin/time -f "cpu: user %U s, sys %S s, wall %e s, max rss %M KB" \
      nice -n 19 "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECS" -runs=10000000 \
      -timeout=${FUZZ_TIMEOUT:-180} -rss_limit_mb=2560 -max_len="$(max_len "$t")" -print_final_stats=1 \
      -artifact_prefix="$BUILD/fuzz-artifacts/long-$t-" "${dirs[@]}"
    echo "exit $? end $(date -u +%FT%TZ)"
  ) >"$OUT/$t.log" 2>&1 &
  pids+=($!)
done
wait "${pids[@]}"
for t in "${TARGETS[@]}"; do
  echo "== $t"; grep -E '^(stat::|cpu:|exit|start)|ERROR|SUMMARY' "$OUT/$t.log" | head -20
done
