#!/usr/bin/env bash
# Installs the Debian packages the build, the host and the tests need, but only
# those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libmicrohttpd-dev
  nlohmann-json3-dev libgcrypt20-dev libssl-dev libsodium-dev libbrotli-dev libspdlog-dev
  libgtest-dev libgmock-dev googletest
  clang-14 libclang-rt-14-dev
  xvfb xauth openbox trayer xdotool wmctrl x11-utils dbus-daemon python3-gi gir1.2-glib-2.0
  openssl minisign osslsigncode libengine-pkcs11-openssl p7zip-full chromium nginx-light wrk
  dpkg-dev imagemagick-6.q16 lintian appstream desktop-file-utils gnupg gpgv iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere than Debian's packages (with its own npm);
# only a machine without it gets Debian's.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
