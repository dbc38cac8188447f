#!/usr/bin/env bash
# Fails when a Windows program or DLL imports a DLL that is neither part of Windows nor one
# of the files given: a DLL Wine supplies (the Visual C++ runtime, MinGW's runtime) would be
# missing on a plain Windows, and the program or the call that needs it would fail there.
# Usage: scripts/check-imports.sh FILE...   (the files shipped together)
set -euo pipefail

# Windows' own, on every Windows 10: the system DLLs the programs may use, and the Universal
# C runtime's API sets (part of Windows 10, unlike the Visual C++ runtime beside them).
system_dlls=" advapi32 bcrypt comctl32 comdlg32 crypt32 dnsapi dwmapi gdi32 gdiplus imm32
  iphlpapi kernel32 mpr msvcrt ncrypt netapi32 ntdll ole32 oleaut32 powrprof psapi rpcrt4
  secur32 setupapi shcore shell32 shlwapi ucrtbase user32 userenv uxtheme version winhttp
  wininet winmm wintrust ws2_32 wsock32 mswsock wtsapi32 fwpuclnt "
# One blank between names, the line breaks above among them, so each name matches whole.
system_dlls=" $(echo $system_dlls) "
shipped=" "
for f in "$@"; do
  name=$(basename "$f")
  shipped+="${name,,} "
done

status=0
for f in "$@"; do
  case "${f,,}" in *.exe | *.dll) ;; *) continue ;; esac
  imports=$(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
  for dll in $imports; do
    lower=${dll,,}
    base=${lower%.dll}
    [[ $system_dlls == *" $base "* ]] && continue
    [[ $lower == api-ms-win-crt-* || $lower == api-ms-win-core-* ]] && continue
    [[ $shipped == *" $lower "* ]] && continue
    echo "error: $(basename "$f") needs $dll, which is neither part of Windows nor shipped" >&2
    status=1
  done
done
exit $status
