#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh release
if [ -x build/release/src/shell/velkor ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found. Run it under a virtual display: xvfb-run -a bash scripts/start.sh" >&2
    exit 1
  fi
  exec build/release/src/shell/velkor
fi
echo "Starting velkor-headless (the core without a window): one JSON command per line on stdin," >&2
echo "for example {\"id\":1,\"cmd\":\"bootstrap\"}. End input with Ctrl-D." >&2
exec build/release/src/velkor-headless "$@"
