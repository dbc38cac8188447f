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
