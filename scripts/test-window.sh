#!/usr/bin/env bash
# Native window tests: drives the real velkor through WebKit's WebDriver under a
# virtual display. Screenshots of the main screens land in the build folder.
# Usage: scripts/test-window.sh [debug|release|asan] [window|update|connect|tray|busy|drag|page-keys|reconnect|pick|slow-stop ...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=debug
case "${1:-}" in
  debug | release | asan) preset=$1; shift ;;
esac
build="${VELKOR_BUILD_DIR:-build/$preset}"
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build "$build" --target velkor velkor_test_sign velkor_test_tray_host
export VELKOR_BIN="$PWD/$build/src/shell/velkor"
export VELKOR_TEST_SIGN="$PWD/$build/tests/velkor_test_sign"
export VELKOR_TEST_TRAY_HOST="$PWD/$build/tests/velkor_test_tray_host"
export VELKOR_SCREENSHOTS="${VELKOR_SCREENSHOTS:-$PWD/$build/window-screens}"
if [ "$preset" = asan ]; then
  # The program's sanitizer reports go to files the tests check after each scenario;
  # leaks are looked for at every normal end (the libraries' own in lsan.supp).
  export VELKOR_SANITIZER_LOGS="$PWD/$build/window-sanitizer"
  rm -rf "$VELKOR_SANITIZER_LOGS"
  mkdir -p "$VELKOR_SANITIZER_LOGS"
  export ASAN_OPTIONS="log_path=$VELKOR_SANITIZER_LOGS/report"
  export UBSAN_OPTIONS="log_path=$VELKOR_SANITIZER_LOGS/report:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/window/lsan.supp:print_suppressions=0"
fi
# A session bus of its own, as on a desktop: the tray menu is reached through it.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/window/e2e.py "$@"
