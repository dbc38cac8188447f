#!/usr/bin/env bash
# Cross-builds the core for Windows with MinGW-w64 and runs its C++ suites under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh

build=build/windows
cmake --preset windows >/dev/null
cmake --build --preset windows -j2

export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all
# Wine's own background programs outlive the tests: stop them however this ends.
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wine winecfg /v win10 >/dev/null 2>&1
fi
# One server for the whole run; one left over from an earlier run of this prefix goes first.
wineserver -k 2>/dev/null || true
wineserver -p
# A first program starts Wine's services with their output away from the pipe that
# test discovery reads; otherwise they hold it open and discovery times out.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

ctest --preset windows -j2
