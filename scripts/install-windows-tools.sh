#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-compile the Qt-free core for Windows and run its
# tests under wine. Run as root. wine itself comes as a Recommends of wine64, so recommends stay on.
set -euo pipefail

packages=(
  cmake
  g++-mingw-w64-x86-64
  wine64
  googletest
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
