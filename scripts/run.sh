#!/usr/bin/env bash
# Sets everything up and runs Brevel. Arguments go to the program
# (for example: scripts/run.sh bios.bin memcard.mcd). Without arguments it runs
# our own demo firmware with the small test app.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what running needs is built here; scripts/test.sh builds the rest.
bash scripts/setup.sh --program
args=("$@")
# A BIOS the program remembers (File > Load BIOS...) is used when no files
# are given. Its settings.cfg is beside it when the build folder is portable
# (settings.cfg or portable.txt there), else in the user's config folder.
settings_file=build/settings.cfg
if [ ! -f build/settings.cfg ] && [ ! -e build/portable.txt ]; then
  config_home=${XDG_CONFIG_HOME:-}
  case "$config_home" in /*) ;; *) config_home=${HOME:-}/.config ;; esac
  settings_file=$config_home/brevel/settings.cfg
fi
configured_bios=""
if [ -f "$settings_file" ]; then
  configured_bios=$(sed -n 's/^bios=//p' "$settings_file" | tail -n 1)
fi
case "$configured_bios" in *firmware/demo.bin) configured_bios="" ;; esac
if [ ${#args[@]} -eq 0 ] && { [ -z "$configured_bios" ] || [ ! -f "$configured_bios" ]; }; then
  mkdir -p build/demo
  cp -n build/firmware/app_counter.bin build/demo/app.pss 2>/dev/null || true
  args=(build/firmware/demo.bin build/demo/app.pss)
  echo "run: no BIOS given or configured - running our demo firmware (give <bios.bin> <app or card> to run your own)" >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display to open a window on - running the headless runner for 64 frames instead" >&2
  if [ ${#args[@]} -eq 0 ]; then args=("$configured_bios"); fi
  exec build/brevel-headless --frames 64 --lcd-text --digest "${args[@]}"
fi
exec build/brevel "${args[@]}"
