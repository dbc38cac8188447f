#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh debug

status=0
echo "== C++ tests"
ctest --preset debug -j2 || status=1

echo "== fuzz targets (20 s each)"
bash scripts/fuzz.sh 20 || status=1

if [ -f ui/package.json ]; then
  echo "== page unit tests"
  npm --prefix ui test || status=1
  echo "== page browser tests"
  npm --prefix ui run test:e2e || status=1
fi

echo "== Windows core under Wine"
bash scripts/test-windows.sh || status=1

if [ -x scripts/test-window.sh ]; then
  echo "== native window tests"
  bash scripts/test-window.sh || status=1
fi
exit $status
