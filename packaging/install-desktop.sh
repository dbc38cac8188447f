#!/usr/bin/env bash
# Installs the built program, its desktop entry and icons for the current user
# (or system-wide with PREFIX=/usr/local as root).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/release/src/shell/velkor}"
prefix="${PREFIX:-$HOME/.local}"
install -Dm755 "$bin" "$prefix/bin/velkor"
install -Dm644 packaging/velkor.desktop "$prefix/share/applications/velkor.desktop"
install -Dm644 icons/128x128.png "$prefix/share/icons/hicolor/128x128/apps/velkor.png"
install -Dm644 icons/128x128@2x.png "$prefix/share/icons/hicolor/256x256/apps/velkor.png"
echo "installed velkor under $prefix"
