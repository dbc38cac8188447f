#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each phase's time goes to the log: the whole run has to stay well inside CI's limit.
phase_start=$SECONDS
phase() {
  echo "== $1 (after $((SECONDS - phase_start)) s)"
}
bash scripts/install.sh
phase "build"
bash scripts/build.sh debug

status=0
phase "C++ tests"
ctest --preset debug -j2 || status=1

phase "fuzz targets (20 s each)"
bash scripts/fuzz.sh 20 || status=1

if [ -f ui/package.json ]; then
  phase "page unit tests"
  npm --prefix ui test || status=1
  phase "page browser tests"
  npm --prefix ui run test:e2e || status=1
fi

phase "Windows core under Wine"
bash scripts/test-windows.sh || status=1

if [ -x scripts/test-window.sh ]; then
  phase "native window tests"
  bash scripts/test-window.sh || status=1
fi
phase "end"
exit $status
