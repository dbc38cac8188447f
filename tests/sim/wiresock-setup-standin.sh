#!/bin/sh
# Stand-in for the engine's installer (test fixture; a test serves it as the download).
# With "/quiet" "/norestart" it "installs" the engine: links the stand-in console client
# into the folder named in `install.dir` (a folder the test put on PATH) and writes
# `engine.version` and `service.state`. Knobs: `installer.code` (exit code; nothing is
# installed when it is not 0), `installer.version` (default 3.4.8.1), `installer.service`
# (default RUNNING; STOPPED plays an engine that never becomes ready), `installer.delay`.
. "$VELKOR_SIM_DIR/_simlib.sh"
sim_log installer "$@"
[ -f "$S/installer.delay" ] && sleep "$(cat "$S/installer.delay")"
[ "$#" -eq 2 ] && [ "$1" = /quiet ] && [ "$2" = /norestart ] || exit 2
code=$(sim_text installer.code 0)
[ "$code" = 0 ] || exit "$code"
target=$(sim_text install.dir "")
if [ -n "$target" ]; then
  mkdir -p "$target"
  [ -e "$target/wiresock-connect-cli.exe" ] ||
    ln -s "$VELKOR_SIM_DIR/wiresock-connect-cli.exe" "$target/wiresock-connect-cli.exe"
fi
sim_text installer.version 3.4.8.1 > "$S/engine.version"
sim_text installer.service RUNNING > "$S/service.state"
exit 0
