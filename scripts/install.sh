#!/usr/bin/env bash
# Installs everything the project needs on Debian 12; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libssl-dev libsodium-dev libdbus-1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  webkit2gtk-driver xvfb xauth x11-utils xdotool dbus-daemon libglib2.0-bin chromium
  python3 curl iproute2 iputils-ping procps imagemagick
  g++-mingw-w64-x86-64-posix wine64 wine nsis
  clang-19 lld-19 clang-tidy-19 libclang-rt-19-dev
)

# libsodium for Windows from Debian's source (below); Authenticode signing of the setup.
PACKAGES+=(dpkg-dev autoconf automake libtool osslsigncode)
# The setup test's update service: its https certificates and minisign key.
PACKAGES+=(python3-cryptography)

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

# A Debian source package for the Windows build, pinned in cmake/<name>.txt ("package=",
# "version=", "upstream="): apt-get source with a sources list of its own (the machine's
# apt sources stay binary only), so apt checks every file against the archive's signed
# index. Unpacked, with Debian's patches, and its configure script made, under
# build/debian-src/<package>-<upstream>.
debian_source() {
  local pin=$1 package version upstream root dir
  package=$(sed -n 's/^package=//p' "$pin")
  version=$(sed -n 's/^version=//p' "$pin")
  upstream=$(sed -n 's/^upstream=//p' "$pin")
  root=$PWD/build/debian-src
  dir=$root/$package-$upstream
  [ -f "$dir/.velkor-ready" ] && [ "$(cat "$dir/.velkor-ready")" = "$version" ] && return 0
  rm -rf "$dir" "$root/apt"
  mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial"
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  cat > "$root/apt/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian-security $codename-security main
SOURCES
  local apt_opts=(-o "Dir::Etc::SourceList=$root/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$root/apt/lists" -o "Dir::Cache=$root/apt/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" -qq update
  (cd "$root" && apt-get "${apt_opts[@]}" -qq source "$package=$version")
  (cd "$dir" && autoreconf -fi >/dev/null 2>&1)
  rm -rf "$root/apt"
  echo "$version" >"$dir/.velkor-ready"
}
# libsodium for the Windows build: its signature check of updates (docs/WINDOWS.md).
debian_source cmake/libsodium.txt
