#!/usr/bin/env bash
# Sets everything up and runs Brevel. Arguments go to the program
# (for example: scripts/run.sh bios.bin memcard.mcd). Without arguments it runs
# our own demo firmware with the small test app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  mkdir -p build/demo
  cp -n build/firmware/app_counter.bin build/demo/app.pss 2>/dev/null || true
  args=(build/firmware/demo.bin build/demo/app.pss)
  echo "run: no files given - running the demo firmware (give <bios.bin> <app or card> to run your own)" >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display to open a window on - running the headless runner for 64 frames instead" >&2
  exec build/brevel-headless --frames 64 --lcd-text --digest "${args[@]}"
fi
exec build/brevel "${args[@]}"
