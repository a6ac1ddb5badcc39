#!/usr/bin/env bash
# Sets everything up and runs Brevel. Arguments go to the program
# (for example: scripts/run.sh bios.bin memcard.mcd).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x build/brevel ]; then
  exec build/brevel "$@"
fi
echo "run: the windowed program is not built yet; running the headless runner on the demo firmware instead" >&2
if [ -x build/brevel-headless ]; then
  exec build/brevel-headless --bios build/firmware/demo.bin --frames 64 --digest
fi
echo "run: nothing runnable is built yet: only the core library and its tests exist (scripts/test.sh runs them)" >&2
