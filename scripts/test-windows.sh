#!/usr/bin/env bash
# Cross-builds the core for Windows with MinGW-w64 and runs its C++ suites under Wine, then
# packages the shipping build and tries its setup program there.
# Usage: scripts/test-windows.sh [--setup-only | --filter PATTERN]
#   --setup-only: the setup program's part alone;
#   --filter PATTERN: only the window's suite, only the tests PATTERN names (GoogleTest's
#   syntax), for a quick turn on one change; only that suite is built and nothing else runs.
set -euo pipefail
cd "$(dirname "$0")/.."
setup_only=0
filter=""
case "${1:-}" in
  --setup-only) setup_only=1 ;;
  --filter) filter=${2:?--filter needs a pattern} ;;
  "") ;;
  *) echo "usage: $0 [--setup-only | --filter PATTERN]" >&2; exit 64 ;;
esac
# The window's suite opens windows, a tray icon and message boxes: the whole run goes on
# inside a virtual display of its own.
if [ -z "${VELKOR_WINDOWS_DISPLAY:-}" ]; then
  exec env VELKOR_WINDOWS_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
bash scripts/install.sh
# The parts' times go to the log, as in scripts/test.sh.
step() { echo "-- $1 (after $SECONDS s)"; }

build=build/windows
step "Windows debug build"
cmake --preset windows >/dev/null
if [ $setup_only -eq 1 ]; then
  # The setup part needs only the fake WebView2 loader from this build (it packages the
  # shipping build).
  cmake --build --preset windows -j2 --target velkor_fake_webview2_dll
elif [ -n "$filter" ]; then
  cmake --build --preset windows -j2 --target test_shell_win
else
  cmake --build --preset windows -j2
fi

export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all
# Wine's own background programs outlive the tests: stop them however this ends.
trap 'wineserver -k 2>/dev/null || true' EXIT
# A prefix whose first start was cut short lacks services (ICMP, links) the tests need:
# it counts as made only once that start has run to its end, and is made again otherwise.
if [ ! -f "$WINEPREFIX/velkor-prefix-ready" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine winecfg /v win10 >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/velkor-prefix-ready"
fi
# One server for the whole run; one left over from an earlier run of this prefix goes first.
wineserver -k 2>/dev/null || true
wineserver -p
# A first program starts Wine's services with their output away from the pipe that
# test discovery reads; otherwise they hold it open and discovery times out.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

if [ -n "$filter" ]; then
  timeout 300 wine "$build/tests/test_shell_win.exe" --gtest_filter="$filter"
  exit $?
fi

status=0
if [ $setup_only -eq 0 ]; then
# The window's own suite (label "desktop") runs after CTest, as one process (below).
# A test that fails is run once more before it counts: Wine's process and file timing on a
# loaded machine turns about one run in several red on some test that passes on Linux and on
# its second try. The first try's output stays in the log (docs/WINDOWS.md).
step "core suites under Wine"
ctest --preset windows -j2 -LE desktop --repeat until-pass:2 || status=1

# The window's suite as one process: under CTest (a process per test) Wine now and then keeps
# a finished windowed test's process alive until the time limit; run whole it ends.
shell_suite=$build/tests/test_shell_win.exe
if [ -f "$shell_suite" ]; then
  # The tray's tests run apart (below): inside Wine the menu's test, and since this round the
  # Explorer-restart test, fault with an unhandled page fault when other windowed tests ran
  # in the same process and Wine server before them; each passes with a server of its own.
  # Whether that is Wine's or ours is still open.
  step "window suite under Wine"
  timeout 300 wine "$shell_suite" --gtest_filter='-TrayTest.*' || status=1
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  timeout 180 wine "$shell_suite" --gtest_also_run_disabled_tests --gtest_filter='TrayTest.*' || status=1
fi

fi

# The setup program as it ships: the shipping build (preset windows-dist) with test settings
# (loopback addresses, so --dev; the update key one made here) and signed with a throw-away
# certificate made here; then installed, started, updated and removed in a Wine prefix of its
# own. A short quit wait and few tries for files in use keep its stuck-copy cases to seconds.
if [ -d src/shell/win ]; then
  step "shipping build and setup program"
  setup=$build/setup
  rm -rf "$setup"
  mkdir -p "$setup/signing"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velkor test signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$setup/signing/key.pem" -out "$setup/signing/cert.pem" 2>/dev/null
  # The update key the build trusts: the test signs the next version with its secret half.
  pubkey=$(python3 tests/installer/update_service.py keygen "$setup/signing")
  sed "s|^update_pubkey=.*|update_pubkey=$pubkey|" tests/installer/test-release.conf >"$setup/release.conf"
  package() {
    bash scripts/package-windows.sh --dev --settings "$setup/release.conf" \
      --sign "$setup/signing/cert.pem" "$setup/signing/key.pem" -D QUIT_WAIT_MS=3000 -D BUSY_TRIES=2 "$@"
  }
  # The update's next version: the same tree built as the following patch release (only the
  # version's object and the resources rebuild), packaged apart.
  version=$(sed -n 's/^set(VELKOR_VERSION "\([0-9.]*\)".*/\1/p' CMakeLists.txt)
  next=${version%.*}.$((${version##*.} + 1))
  if package --out "$setup" && { step "next version's setup program ($next)"; package --version "$next" --out "$setup/next"; }; then
    # Every shipped file's imports, the setup program's own among them: a DLL neither
    # Windows' own nor shipped is there under Wine and missing on a plain Windows.
    bash scripts/check-imports.sh "$setup"/Velkor-Setup-*.exe "$setup"/setup-files/* || status=1
    step "setup program under Wine"
    fake=$build/tests/fake-webview2/WebView2Loader.dll
    [ -f "$fake" ] || fake=""
    VELKOR_TEST_SIGNING_CA="$setup/signing/cert.pem" VELKOR_TEST_SETTINGS="$setup/release.conf" \
      VELKOR_TEST_NEXT_SETUP="$setup/next/Velkor-Setup-$next.exe" VELKOR_TEST_NEXT_FILES="$setup/next/setup-files" \
      VELKOR_TEST_UPDATE_KEY="$setup/signing/update.key" \
      xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/installer/test_setup.py \
      "$setup"/Velkor-Setup-"$version".exe "$setup/setup-files" "$setup" $fake || status=1
  else
    status=1
  fi
else
  echo "setup program tests SKIPPED: no Windows window program in this tree (src/shell/win)"
fi
step "end"
exit $status
