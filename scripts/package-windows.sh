#!/usr/bin/env bash
# Builds Velkor's setup program for Windows: the shipping Windows build (preset windows-dist),
# then NSIS around velkor.exe and its WebView2 loader. Writes
# build/windows-dist/Velkor-Setup-<version>.exe and its SHA-256 beside it.
# Usage: scripts/package-windows.sh [--from BUILD_DIR] [--out DIR] [-D NAME=VALUE ...]
#   --from  package an existing Windows build instead (the tests take build/windows)
#   --out   where the setup program goes (default: the build folder)
#   -D      passed to makensis (the tests shorten QUIT_WAIT_MS)
set -euo pipefail
cd "$(dirname "$0")/.."

from="" out="" defines=()
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -D) defines+=("-D$2"); shift 2 ;;
    *) echo "usage: $0 [--from BUILD_DIR] [--out DIR] [-D NAME=VALUE ...]" >&2; exit 64 ;;
  esac
done

if [ -z "$from" ]; then
  if [ ! -d src/shell/win ]; then
    echo "error: this tree has no Windows window program (src/shell/win): nothing to package" >&2
    exit 1
  fi
  bash scripts/install.sh
  # The page is compiled into the program.
  npm --prefix ui run build
  cmake --preset windows-dist >/dev/null
  cmake --build --preset windows-dist -j2 --target velkor
  from=build/windows-dist
fi
out=$(realpath -m "${out:-$from}")

# Where the Windows build puts the window program, the DLLs it loads and their licences.
program_dir=$from/src/shell
[ -f "$program_dir/velkor.exe" ] || program_dir=$from/src/shell/win
for f in velkor.exe WebView2Loader.dll WebView2Loader.LICENSE.txt libsodium.dll libsodium.LICENSE.txt; do
  if [ ! -f "$program_dir/$f" ]; then
    echo "error: no $f in $from/src/shell: the Windows window program was not built" \
      "(it needs the WebView2 SDK and libsodium that scripts/install.sh fetches with dotnet)" >&2
    exit 1
  fi
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$from/CMakeCache.txt")
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "error: no x.y.z project version in $from/CMakeCache.txt" >&2
  exit 1
fi

# The files as shipped: the program without its symbols.
stage=$out/setup-files
rm -rf "$stage"
mkdir -p "$stage"
cp "$program_dir/WebView2Loader.dll" "$program_dir/WebView2Loader.LICENSE.txt" \
  "$program_dir/libsodium.dll" "$program_dir/libsodium.LICENSE.txt" "$stage/"
x86_64-w64-mingw32-strip -o "$stage/velkor.exe" "$program_dir/velkor.exe"
# The setup program's icon: the program's own, else made from its picture.
if [ -f icons/velkor.ico ]; then
  cp icons/velkor.ico "$stage/velkor.ico"
else
  convert icons/128x128@2x.png -define icon:auto-resize=256,64,48,32,16 "$stage/velkor.ico"
fi

setup=$out/Velkor-Setup-$version.exe
rm -f "$setup" "$setup.sha256"
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM_DIR="$stage" \
  -DICON="$stage/velkor.ico" -DOUTFILE="$setup" "${defines[@]}" packaging/windows/velkor.nsi
(cd "$out" && sha256sum "$(basename "$setup")" >"$(basename "$setup").sha256")
echo "$setup ($(stat -c %s "$setup") bytes)"
