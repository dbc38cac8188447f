#!/usr/bin/env bash
# Installs everything the project needs on Debian 12; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  webkit2gtk-driver xvfb xauth x11-utils xdotool dbus-daemon libglib2.0-bin chromium
  python3 curl iproute2 iputils-ping procps imagemagick
  g++-mingw-w64-x86-64-posix wine64 wine nsis
  clang libclang-rt-14-dev
  clang-19 lld-19 clang-tidy-19 libclang-rt-19-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm); take Debian's only when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  # Reinstall only when the lock file changed since the last install.
  stamp=ui/node_modules/.velkor-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    npm --prefix ui ci --no-audit --no-fund
    cp ui/package-lock.json "$stamp"
  fi
fi

# A package for the Windows build from NuGet, through dotnet restore, pinned and checked
# against the digest committed in cmake/<name>.txt ("id=", "version=", "sha512=": base64 of
# the .nupkg's SHA-512, as NuGet records it). Unpacked under build/nuget/packages.
nuget_package() {
  local pin=$1 id version sha512 lower dir pkg got
  id=$(sed -n 's/^id=//p' "$pin")
  version=$(sed -n 's/^version=//p' "$pin")
  sha512=$(sed -n 's/^sha512=//p' "$pin")
  lower=$(printf '%s' "$id" | tr '[:upper:]' '[:lower:]')
  dir=build/nuget/packages/$lower/$version
  pkg=$dir/$lower.$version.nupkg
  [ -f "$dir/.velkor-checked" ] && return 0
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "warning: dotnet is missing: $id is not fetched and the Windows build lacks it" >&2
    return 0
  fi
  local fetch=build/nuget/fetch-$lower
  mkdir -p "$fetch"
  cat > "$fetch/fetch.proj" <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net\$(BundledNETCoreAppTargetFrameworkVersion)</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="$id" Version="[$version]" /></ItemGroup>
</Project>
PROJ
  DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet restore "$fetch/fetch.proj" \
    --packages "$PWD/build/nuget/packages" --verbosity quiet
  # Both the digest NuGet recorded and the package's own bytes must match the pinned one.
  got=$(python3 -c 'import base64,hashlib,sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1],"rb").read()).digest()).decode())' "$pkg")
  if [ "$got" != "$sha512" ] || [ "$(cat "$pkg.sha512")" != "$sha512" ]; then
    echo "error: $id $version does not match the pinned digest" >&2
    rm -rf "$dir"
    exit 1
  fi
  touch "$dir/.velkor-checked"
}
# The WebView2 SDK for the Windows window (headers and the loader DLL).
nuget_package cmake/webview2-sdk.txt
# libsodium for the Windows build: its signature check of updates (docs/WINDOWS.md).
nuget_package cmake/libsodium.txt
