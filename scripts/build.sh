#!/usr/bin/env bash
# Builds the page (when present) and the native programs with the given preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
if [ -f ui/package.json ]; then
  npm --prefix ui run build
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
