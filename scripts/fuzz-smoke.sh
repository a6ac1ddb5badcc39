#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one briefly from its
# seed corpus. Any crash, sanitizer report, leak, time-out or broken invariant
# fails the run; the input that did it is kept in build-fuzz/fuzz-artifacts/.
# Usage: scripts/fuzz-smoke.sh [seconds per target, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-5}
BUILD=build-fuzz
TARGETS=(image state savestate movie settings irlink tcp_address machine gdb)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-smoke: clang++ is missing (scripts/setup.sh installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi
if [ ! -f "$BUILD/CMakeCache.txt" ] || ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBREVEL_FUZZ=ON -DBREVEL_FRONTEND=OFF >/dev/null
fi
JOBS=$(nproc 2>/dev/null || echo 2)
cmake --build "$BUILD" -j"$JOBS" --target brevel_fuzz >/dev/null

# The big seeds (a whole state blob, whole card images, the firmware as BIOS
# images) are made afresh rather than committed.
SEEDS=$BUILD/fuzz-seeds
rm -rf "$SEEDS" "$BUILD/fuzz-work"
mkdir -p "$SEEDS" "$BUILD/fuzz-artifacts"
"$BUILD/tests/fuzz/fuzz_make_seeds" "$SEEDS" --large "$BUILD/firmware"

max_len() {
  case $1 in
    image) echo 140000 ;;        # a .gme card is 134,976 bytes
    machine) echo 147461 ;;      # 5 + 16 KB BIOS + 128 KB flash
    state) echo 230000 ;;        # a whole raw blob
    *) echo 65536 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${TARGETS[@]}"; do
  work=$BUILD/fuzz-work/$t
  mkdir -p "$work"
  dirs=("$work" "tests/fuzz/corpus/$t")
  [ -d "$SEEDS/$t" ] && dirs+=("$SEEDS/$t")
  log=$BUILD/fuzz-work/$t.log
  if "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=25 \
       -rss_limit_mb=2560 -max_len="$(max_len "$t")" -print_final_stats=1 \
       -artifact_prefix="$BUILD/fuzz-artifacts/$t-" "${dirs[@]}" >"$log" 2>&1; then
    echo "fuzz $t: ok, $(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
  else
    echo "fuzz $t: FAILED (log: $log)" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 >&2 || true
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz smoke: failing targets: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz smoke: all ${#TARGETS[@]} targets ran clean"
