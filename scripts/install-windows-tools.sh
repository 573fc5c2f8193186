#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-compile the Qt-free core for Windows and run its
# tests under wine. Run as root. The command `wine` is its own package, only a Recommends of wine64.
set -euo pipefail

packages=(
  cmake
  g++-mingw-w64-x86-64
  wine64 wine
  googletest
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
