#!/usr/bin/env bash
# Installs the Debian packages Brevel needs (only those missing) and builds it.
# Usage: scripts/setup.sh [--program | --asan]
#   --program  builds only what running needs: the program, the headless runner
#              and our firmware (the run command's first window comes quickly)
#   --asan     builds everything in build/ and build-asan/ (the test command)
#   (none)     builds everything in build/
set -euo pipefail
cd "$(dirname "$0")/.."

# What building and running the program needs; the tests need the rest.
PACKAGES=(build-essential cmake pkg-config libgtest-dev libsdl2-dev libimgui-dev libstb-dev
          libgtk-3-dev binutils-arm-none-eabi)
if [ "${1:-}" != "--program" ]; then
  PACKAGES+=(libgmock-dev libbenchmark-dev libunicorn-dev xvfb xauth xdotool x11-apps x11-utils evilwm
             python3 clang libclang-rt-14-dev desktop-file-utils appstream man-db
             xfonts-base gdb-multiarch retroarch-dev)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

JOBS=$(nproc 2>/dev/null || echo 2)
TARGETS=()
if [ "${1:-}" = "--program" ]; then
  TARGETS=(--target brevel brevel-headless brevel_firmware)
fi
build() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$JOBS" "${TARGETS[@]}" -- --no-print-directory 2>&1 | grep -Ev '^\[ *[0-9]+%\]|^(Scanning|Consolidate)' || true
  # Fail loudly when the build failed (the filter above hides the status).
  cmake --build "$dir" -j"$JOBS" "${TARGETS[@]}" >/dev/null
}
build build
if [ "${1:-}" = "--asan" ]; then
  # -O1 with line tables (-g1): sanitizer reports keep their file:line and
  # the build is lighter than -O2 -g.
  build build-asan -DBREVEL_SANITIZE=ON -DBREVEL_FRONTEND=ON -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1"
fi
