#!/usr/bin/env bash
# Sets everything up and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --asan
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
JOBS=$(nproc 2>/dev/null || echo 2)
echo "== tests (RelWithDebInfo)"
ctest --test-dir build -j"$JOBS" --output-on-failure --timeout 600
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 1200
if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke run"
  bash scripts/fuzz-smoke.sh
fi
echo "all tests passed"
