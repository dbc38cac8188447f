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

# The WebView2 SDK for the Windows window (headers and the loader DLL), from NuGet through
# dotnet restore, pinned and checked against the digest committed in cmake/webview2-sdk.txt.
webview2_sdk() {
  local version sha512 dir pkg got
  version=$(sed -n 's/^version=//p' cmake/webview2-sdk.txt)
  sha512=$(sed -n 's/^sha512=//p' cmake/webview2-sdk.txt)
  dir=build/nuget/packages/microsoft.web.webview2/$version
  pkg=$dir/microsoft.web.webview2.$version.nupkg
  if [ ! -f "$dir/.velkor-checked" ]; then
    if ! command -v dotnet >/dev/null 2>&1; then
      echo "warning: dotnet is missing: the WebView2 SDK is not fetched and the Windows window (velkor.exe) is not built" >&2
      return 0
    fi
    mkdir -p build/nuget/fetch
    cat > build/nuget/fetch/fetch.proj <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net\$(BundledNETCoreAppTargetFrameworkVersion)</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
PROJ
    DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet restore build/nuget/fetch/fetch.proj \
      --packages "$PWD/build/nuget/packages" --verbosity quiet
    # Both the digest NuGet recorded and the package's own bytes must match the pinned one.
    got=$(python3 -c 'import base64,hashlib,sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1],"rb").read()).digest()).decode())' "$pkg")
    if [ "$got" != "$sha512" ] || [ "$(cat "$pkg.sha512")" != "$sha512" ]; then
      echo "error: Microsoft.Web.WebView2 $version does not match the pinned digest" >&2
      rm -rf "$dir"
      exit 1
    fi
    touch "$dir/.velkor-checked"
  fi
}
webview2_sdk
