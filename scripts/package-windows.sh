#!/usr/bin/env bash
# Builds Velkor's setup program for Windows: the shipping Windows build (preset windows-dist)
# with the release settings, then NSIS around velkor.exe and the DLLs it loads. Writes
# build/windows-dist/Velkor-Setup-<version>.exe and its SHA-256 beside it.
# Usage: scripts/package-windows.sh [--settings FILE] [--set KEY=VALUE ...] [--dev | --check]
#          [--sign CERT KEY [--sign-pass FILE] [--timestamp URL]]
#          [--version X.Y.Z] [--from BUILD_DIR] [--out DIR] [-D NAME=VALUE ...]
#   --settings  release settings, one KEY=VALUE a line (# starts a comment); --set overrides
#               one. Keys: api_base, update_endpoint, update_pubkey, engine_url, engine_sha256
#               (docs/WINDOWS.md, "Release settings").
#   --check     only checks the settings given as release settings, and builds nothing
#   --dev       a development package: settings may be empty (the build's defaults) or
#               loopback addresses, and it need not be signed
#   --sign      Authenticode-signs velkor.exe, the uninstaller and the setup program with the
#               maker's certificate (PEM or DER) and private key; --sign-pass names a file
#               holding the key's password, --timestamp a time-stamp server
#   --version   build as this version instead of the project's (the tests' next release)
#   --from      package an existing Windows build instead; its settings are checked, not set
#   --out       where the setup program goes (default: the build folder)
#   -D          passed to makensis (the tests shorten QUIT_WAIT_MS)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '5,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 64
}

from="" out="" version_arg="" dev=0 check_only=0 defines=() sign_cert="" sign_key="" sign_pass="" timestamp=""

# Signs one Windows program in place (Authenticode, SHA-256).
sign_file() {
  local file=$1 args=(sign -h sha256 -n "Velkor" -certs "$sign_cert" -key "$sign_key")
  [ -n "$sign_pass" ] && args+=(-readpass "$sign_pass")
  [ -n "$timestamp" ] && args+=(-ts "$timestamp")
  osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >/dev/null
  mv -f "$file.signed" "$file"
}

# makensis's hook for the uninstaller: one file, with the certificate of the run that
# started makensis.
if [ "${1:-}" = "--sign-one" ]; then
  sign_cert=$VELKOR_SIGN_CERT sign_key=$VELKOR_SIGN_KEY sign_pass=${VELKOR_SIGN_PASS:-}
  timestamp=${VELKOR_SIGN_TIMESTAMP:-}
  sign_file "$2"
  exit 0
fi

declare -A settings=()
keys=(api_base update_endpoint update_pubkey engine_url engine_sha256 support_address)
# The CMake cache variable of each setting.
declare -A cache_var=([api_base]=VELKOR_API_BASE [update_endpoint]=VELKOR_UPDATE_ENDPOINT
  [update_pubkey]=VELKOR_UPDATE_PUBKEY [engine_url]=VELKOR_ENGINE_URL [engine_sha256]=VELKOR_ENGINE_SHA256
  [support_address]=VELKOR_SUPPORT_ADDRESS)

set_setting() {  # KEY=VALUE, from where (for the message)
  local key=${1%%=*} value=${1#*=}
  if [ "$key" = "$1" ] || [ -z "${cache_var[$key]+x}" ]; then
    echo "error: $2: unknown setting \"$key\" (known: ${keys[*]})" >&2
    exit 64
  fi
  settings[$key]=$value
}

read_settings() {
  local file=$1 line n=0
  [ -f "$file" ] || { echo "error: no settings file $file" >&2; exit 64; }
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    line=${line%$'\r'}
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    set_setting "$line" "$file:$n"
  done <"$file"
}

while [ $# -gt 0 ]; do
  case "$1" in
    --settings) [ $# -ge 2 ] || usage; read_settings "$2"; shift 2 ;;
    --set) [ $# -ge 2 ] || usage; set_setting "$2" "--set"; shift 2 ;;
    --dev) dev=1; shift ;;
    --check) check_only=1; shift ;;
    --sign) [ $# -ge 3 ] || usage; sign_cert=$2; sign_key=$3; shift 3 ;;
    --sign-pass) [ $# -ge 2 ] || usage; sign_pass=$2; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift 2 ;;
    --version) [ $# -ge 2 ] || usage; version_arg=$2; shift 2 ;;
    --from) [ $# -ge 2 ] || usage; from=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    -D) [ $# -ge 2 ] || usage; defines+=("-D$2"); shift 2 ;;
    *) usage ;;
  esac
done

if [ -n "$version_arg" ] && ! [[ $version_arg =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "error: --version takes x.y.z, not \"$version_arg\"" >&2
  exit 64
fi

# A shipping package talks to the real services: every address https and not this machine,
# the update key a minisign public key, the engine digest a SHA-256.
release_problems() {  # KEY VALUE; prints what is wrong with it, nothing when it may ship
  local key=$1 value=$2 host
  if [ -z "$value" ]; then
    echo "$key is empty"
    return
  fi
  # A support mail address: one address, a dotted domain that is not this machine, no
  # query (the program adds the report as the mail's body).
  if [ "$key" = support_address ] && [[ ${value,,} == mailto:* ]]; then
    if ! [[ $value =~ ^[mM][aA][iI][lL][tT][oO]:[A-Za-z0-9._%+-]+@([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)$ ]]; then
      echo "support_address is not one mail address (mailto:name@example.com): $value"
    elif [[ ${BASH_REMATCH[1],,} == localhost || ${BASH_REMATCH[1],,} == *.localhost ]]; then
      echo "support_address points at this machine: $value"
    fi
    return
  fi
  case "$key" in
    api_base | update_endpoint | engine_url | support_address)
      if ! [[ ${value,,} =~ ^https://([^/?#]+) ]]; then
        echo "$key is not an https address: $value"
        return
      fi
      host=${BASH_REMATCH[1]##*@}
      if [[ $host == \[* ]]; then host=${host%%]*}]; else host=${host%%:*}; fi
      case "$host" in
        localhost | *.localhost | 127.* | 0.0.0.0 | '[::1]' | '[::]' | '[0:0:0:0:0:0:0:1]' | '[::ffff:127.'*)
          echo "$key points at this machine: $value" ;;
      esac
      ;;
    update_pubkey)
      # Base64 of the whole minisign .pub file, whose key line is "Ed", an 8-byte key id
      # and the 32-byte key, in base64 (as the program reads it).
      python3 - "$value" <<'CHECK' || echo "update_pubkey is not base64 of a minisign public key file (.pub)"
import base64, binascii, sys
try:
    text = base64.b64decode(sys.argv[1].strip(), validate=True).decode("ascii")
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if lines and lines[0].startswith("untrusted comment:"):
        lines.pop(0)
    key = base64.b64decode(lines[0], validate=True) if len(lines) == 1 else b""
except (binascii.Error, UnicodeDecodeError):
    key = b""
sys.exit(0 if len(key) == 42 and key.startswith(b"Ed") else 1)
CHECK
      ;;
    engine_sha256)
      [[ $value =~ ^[0-9a-fA-F]{64}$ ]] || echo "engine_sha256 is not a SHA-256 in hex: $value" ;;
  esac
}

check_release_settings() {  # the settings as the build will have them, in $effective
  local problems=() key p
  for key in "${keys[@]}"; do
    p=$(release_problems "$key" "${effective[$key]}")
    [ -n "$p" ] && problems+=("$p")
  done
  if [ ${#problems[@]} -gt 0 ]; then
    echo "error: not release settings (give them with --settings FILE or --set KEY=VALUE," \
      "or --dev for a development package):" >&2
    printf '  %s\n' "${problems[@]}" >&2
    exit 1
  fi
}

declare -A effective=()
if [ $check_only -eq 1 ]; then
  for key in "${keys[@]}"; do effective[$key]=${settings[$key]-}; done
  check_release_settings
  echo "release settings: fit to ship"
  exit 0
fi

if [ -n "$sign_cert" ]; then
  for f in "$sign_cert" "$sign_key" ${sign_pass:+"$sign_pass"}; do
    [ -f "$f" ] || { echo "error: no file $f for signing" >&2; exit 64; }
  done
  command -v osslsigncode >/dev/null || { echo "error: signing needs osslsigncode (scripts/install.sh)" >&2; exit 1; }
elif [ $dev -eq 0 ]; then
  echo "error: a shipping package is signed (--sign CERT KEY); --dev makes an unsigned one" >&2
  exit 1
fi

if [ -z "$from" ]; then
  if [ ! -d src/shell/win ]; then
    echo "error: this tree has no Windows window program (src/shell/win): nothing to package" >&2
    exit 1
  fi
  # The build gets exactly the settings given: one left out returns to CMake's default,
  # never to a value cached by an earlier package.
  cmake_args=()
  for key in "${keys[@]}"; do
    if [ -n "${settings[$key]+x}" ]; then
      cmake_args+=("-D${cache_var[$key]}=${settings[$key]}")
    else
      cmake_args+=("-U${cache_var[$key]}")
    fi
  done
  # The version likewise: one given once does not stick to the next package.
  if [ -n "$version_arg" ]; then cmake_args+=("-DVELKOR_VERSION=$version_arg"); else cmake_args+=(-UVELKOR_VERSION); fi
  # Checked before the build, which takes minutes: the defaults are development values.
  if [ $dev -eq 0 ]; then
    for key in "${keys[@]}"; do effective[$key]=${settings[$key]-}; done
    check_release_settings
  fi
  bash scripts/install.sh
  # The page is compiled into the program.
  npm --prefix ui run build
  cmake --preset windows-dist "${cmake_args[@]}" >/dev/null
  cmake --build --preset windows-dist -j2 --target velkor
  from=build/windows-dist
elif [ ${#settings[@]} -gt 0 ] || [ -n "$version_arg" ]; then
  echo "error: --from packages a build as it is; give its settings and version when building it" >&2
  exit 64
fi
out=$(realpath -m "${out:-$from}")

# What the build was made with, as the program will use it.
for key in "${keys[@]}"; do
  effective[$key]=$(sed -n "s/^${cache_var[$key]}:[A-Z]*=//p" "$from/CMakeCache.txt")
done
[ $dev -eq 1 ] || check_release_settings

# Where the Windows build puts the window program, the DLLs it loads and their licences.
program_dir=$from/src/shell
[ -f "$program_dir/velkor.exe" ] || program_dir=$from/src/shell/win
for f in velkor.exe uninstall.exe WebView2Loader.dll WebView2Loader.LICENSE.txt libsodium.dll libsodium.LICENSE.txt; do
  if [ ! -f "$program_dir/$f" ]; then
    echo "error: no $f in $from/src/shell: the Windows window program was not built" \
      "(it needs the WebView2 SDK and libsodium's source that scripts/install.sh fetches)" >&2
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
# uninstall.exe, which waits for the uninstaller proper that the setup program writes.
x86_64-w64-mingw32-strip -o "$stage/uninstall.exe" "$program_dir/uninstall.exe"
# Every DLL a shipped file loads must be Windows' own or shipped beside it.
bash scripts/check-imports.sh "$stage"/*.exe "$stage"/*.dll
[ -z "$sign_cert" ] || { sign_file "$stage/velkor.exe"; sign_file "$stage/uninstall.exe"; }
# The setup program's icon: the program's own, else made from its picture.
if [ -f icons/velkor.ico ]; then
  cp icons/velkor.ico "$stage/velkor.ico"
else
  convert icons/128x128@2x.png -define icon:auto-resize=256,64,48,32,16 "$stage/velkor.ico"
fi

setup=$out/Velkor-Setup-$version.exe
rm -f "$setup" "$setup.sha256"
if [ -n "$sign_cert" ]; then
  # makensis signs the uninstaller as it writes it into the setup program ("%1" is the file).
  signer=$(realpath "$0")
  defines+=("-DSIGN_UNINSTALLER=bash \"$signer\" --sign-one \"%1\"")
  export VELKOR_SIGN_CERT=$sign_cert VELKOR_SIGN_KEY=$sign_key VELKOR_SIGN_PASS=$sign_pass \
    VELKOR_SIGN_TIMESTAMP=$timestamp
fi
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM_DIR="$stage" \
  -DICON="$stage/velkor.ico" -DOUTFILE="$setup" -DLAUNCHER="$stage/uninstall.exe" "${defines[@]}" packaging/windows/velkor.nsi
[ -z "$sign_cert" ] || sign_file "$setup"
(cd "$out" && sha256sum "$(basename "$setup")" >"$(basename "$setup").sha256")
echo "$setup ($(stat -c %s "$setup") bytes)"
