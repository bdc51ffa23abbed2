#!/usr/bin/env bash
# Installs what the Windows build needs: the mingw-w64 cross compilers (posix
# thread model), Wine, NSIS (the installer), ImageMagick and icoutils (the app
# icon at each size, and reading the built files' resources) from Debian, and
# SoftHSM2, OpenSC's pkcs11-tool and OpenSSL's PKCS#11 engine (the signing
# tests sign through a token made at test time, as a release signs with a key
# on hardware), and the Debian source packages of the libraries that Debian ships no Windows
# build of. The sources come through a private apt configuration under
# build/windows-deps/apt whose source list is the machine's own Debian list
# with source types enabled, so the machine's apt state is left as it is.
# What it fetches and builds is kept once per machine, outside the clone
# (NOMLARK_CACHE, by default ~/.cache/nomlark), and build/windows-deps links
# to it: a later clone finds it all there. One lock keeps two clones from
# filling it at once.
set -euo pipefail
cd "$(dirname "$0")/.."

cache="${NOMLARK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nomlark}"
deps="build/windows-deps"
mkdir -p "$cache/windows-deps" build
if [ ! -e "$deps" ]; then
  ln -s "$cache/windows-deps" "$deps"
fi
exec 9>"$cache/windows-deps.lock"
flock 9
# Each library is built from the source of the version that Linux builds
# against, named by the Linux development package.
linux_packages=(libbrotli-dev libsodium-dev libmicrohttpd-dev)
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 nsis icoutils imagemagick-6.q16
  softhsm2 opensc libengine-pkcs11-openssl)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update -qq && $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"; }
fi

# The WebView2 SDK (headers and loader), restored once at its pinned version by
# the machine's .NET client from its default NuGet source into
# build/windows-deps/webview2. The restore project only downloads the package:
# nothing of .NET is built.
webview2_version=1.0.4314.35
webview2="$deps/webview2"
if [ "$(cat "$webview2/.version" 2>/dev/null)" != "$webview2_version" ]; then
  command -v dotnet >/dev/null ||
    { echo "deps-windows: the .NET SDK (dotnet) is needed to restore the WebView2 SDK" >&2; exit 1; }
  restore="$PWD/$deps/webview2-restore"
  rm -rf "$restore" "$webview2"
  mkdir -p "$restore"
  cat >"$restore/restore.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$webview2_version]" />
  </ItemGroup>
</Project>
PROJECT
  echo "Restoring the WebView2 SDK $webview2_version"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$restore/restore.csproj" --packages "$restore/packages" --verbosity quiet
  mv "$restore/packages/microsoft.web.webview2/$webview2_version" "$webview2"
  rm -rf "$restore"
  echo "$webview2_version" >"$webview2/.version"
fi

# libmicrohttpd, built by its own configure script for mingw with only what
# the app server uses, once per source and compiler version; an empty
# PKG_CONFIG keeps the build machine's packages out of it. The Debian tree
# ships configure and the generated makefiles with equal times, so make never
# asks for autotools; the no-op commands keep it that way should a time stamp
# change.
build_microhttpd() {
  local src build compiler stamp
  src=$(compgen -G "$deps/src/libmicrohttpd-[0-9]*/" | head -1)
  src=${src%/}
  build="$deps/build/$(basename "$src")"
  compiler=x86_64-w64-mingw32-gcc-posix
  stamp="$($compiler --version | head -1)"
  [ "$(cat "$build/.built-with" 2>/dev/null)" = "$stamp" ] && return 0
  echo "Building $(basename "$src") for Windows"
  rm -rf "$build"
  mkdir -p "$build"
  src=$(cd "$src" && pwd)
  (cd "$build" && "$src/configure" --quiet --host=x86_64-w64-mingw32 \
      CC="$compiler" CFLAGS=-O2 PKG_CONFIG= \
      --enable-static --disable-shared --disable-https --disable-doc --disable-examples --disable-curl \
      --disable-nls --disable-bauth --disable-dauth --disable-postprocessor --disable-httpupgrade \
      --disable-messages >/dev/null &&
    MAKEFLAGS= make --no-print-directory -s -j"$(nproc)" -C src/microhttpd ACLOCAL=: AUTOMAKE=: AUTOCONF=: AUTOHEADER=: >/dev/null)
  echo "$stamp" >"$build/.built-with"
}

# A source package is fetched once; its unpacked folder is named after it.
need=()
for p in "${linux_packages[@]}"; do
  source=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$p")
  compgen -G "$deps/src/${source%%=*}-[0-9]*/" >/dev/null || need+=("$source")
done
if [ ${#need[@]} -eq 0 ]; then
  build_microhttpd
  exit 0
fi

# Keeps the stanzas (deb822) or lines (one-line format) signed by Debian's
# archive keyring or by the default keys, with the source type added.
debian_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v RS= -v ORS='\n\n' '
      !/Signed-By:/ || /Signed-By:[^\n]*debian-archive-keyring/ {
        sub(/Types:[^\n]*/, "Types: deb deb-src"); print
      }' "$f"
  done
}
debian_lines() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk '/^[ \t]*deb[ \t]/ && (!/signed-by=/ || /signed-by=[^] ]*debian-archive-keyring/) {
           print; sub(/deb/, "deb-src"); print }' "$f"
  done
}

apt_dir="$PWD/$deps/apt"
mkdir -p "$apt_dir"/{lists/partial,archives/partial,parts} "$deps/src"
debian_sources >"$apt_dir/parts/debian.sources"
debian_lines >"$apt_dir/sources.list"
if ! grep -q deb-src "$apt_dir/sources.list" "$apt_dir/parts/debian.sources"; then
  echo "deps-windows: no Debian entry found in the machine's apt source list" >&2
  exit 1
fi

apt_private=(
  -o Dir::State="$apt_dir"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::State::status=/var/lib/dpkg/status
  -o Dir::Cache="$apt_dir"
  -o Dir::Cache::Archives="$apt_dir/archives"
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o APT::Sandbox::User=root
)
echo "Fetching Debian sources: ${need[*]}"
apt-get "${apt_private[@]}" update -qq
(cd "$deps/src" && apt-get "${apt_private[@]}" source --only-source -qq "${need[@]}")
build_microhttpd
