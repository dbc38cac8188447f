#!/usr/bin/env bash
# Start-up, memory and command round trip of the real velkor window against a minimal
# WebKitGTK program of our own, measured side by side under a virtual display.
# Build it optimised first: cmake --preset release && cmake --build --preset release
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELKOR_BUILD_DIR:-build/release}"
cmake --build "$build" --target velkor velkor-headless
baseline="$build/bench/window_baseline"
mkdir -p "$(dirname "$baseline")"
cc -O2 -o "$baseline" bench/window_baseline.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
export VELKOR_BIN="$PWD/$build/src/shell/velkor"
# A session bus, as on a desktop: without one GTK, the tray and WebKit each try to
# start one (dbus-launch) and pay for it at every start.
session=()
if command -v dbus-run-session >/dev/null; then session=(dbus-run-session --); fi
# The page peer shows the page the program embeds (ui/dist) through the program's own bridge
# script, with answers recorded from velkor-headless.
exec "${session[@]}" xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/window_bench.py "$PWD/$baseline" \
  "$PWD/$build/src/velkor-headless" "$PWD/ui/dist" "$PWD/src/shell/bridge.js"
