#!/usr/bin/env bash
# Installs the Debian packages Brevel needs (only those missing) and builds it.
# Usage: scripts/setup.sh [--asan]   (builds build/ and, with --asan, build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libimgui-dev libstb-dev libgtk-3-dev binutils-arm-none-eabi
          libunicorn-dev xvfb xauth xdotool x11-apps x11-utils python3 clang libclang-rt-14-dev)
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
build() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$JOBS" -- --no-print-directory 2>&1 | grep -Ev '^\[ *[0-9]+%\]|^(Scanning|Consolidate)' || true
  # Fail loudly when the build failed (the filter above hides the status).
  cmake --build "$dir" -j"$JOBS" >/dev/null
}
build build
if [ "${1:-}" = "--asan" ]; then
  # -O1 with line tables (-g1): sanitizer reports keep their file:line and
  # the build is lighter than -O2 -g.
  build build-asan -DBREVEL_SANITIZE=ON -DBREVEL_FRONTEND=ON -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1"
fi
