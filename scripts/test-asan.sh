#!/usr/bin/env bash
# The sanitizer pass: builds the asan preset (AddressSanitizer + UndefinedBehaviorSanitizer,
# build/asan) and runs the C++ suites and the native window tests on it. The programs the
# tests start end normally in this build, so LeakSanitizer checks every run; a report fails
# the test that started the program. Too long for every CI run (see docs/DEVELOPING.md).
#   usage: scripts/test-asan.sh [--no-window]
set -euo pipefail
cd "$(dirname "$0")/.."
window=1
case "${1:-}" in
  --no-window) window=0 ;;
  "") ;;
  *) echo "usage: scripts/test-asan.sh [--no-window]" >&2; exit 2 ;;
esac
bash scripts/install.sh
bash scripts/build.sh asan

status=0
echo "== C++ tests under the sanitizers"
ctest --preset asan -j2 || status=1
if [ "$window" = 1 ]; then
  echo "== native window tests under the sanitizers"
  bash scripts/test-window.sh asan || status=1
fi
exit $status
