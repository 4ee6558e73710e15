#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-translations-l10n libtorrent-rasterbar-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libssl-dev openssl
  fonts-wqy-microhei fonts-symbola xvfb xauth
  xdg-utils  # xdg-open: how the program opens a folder or a file on this platform
  g++-mingw-w64-x86-64
  wine64 googletest locales
  aria2  # another BitTorrent implementation: a peer of the BitTorrent engine's tests
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
