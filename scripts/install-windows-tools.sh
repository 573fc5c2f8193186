#!/usr/bin/env bash
# Installs the Debian 12 packages that cross-compile the Qt-free core for Windows and run its
# tests under wine. Run as root. The command `wine` is its own package, only a Recommends of wine64.
set -euo pipefail

packages=(
  cmake
  g++-mingw-w64-x86-64
  wine64 wine
  googletest
  # For build-windows-deps.sh: Debian's source packages, a fast build tool, the host's Qt tools
  # (moc, rcc, uic) for the cross-built Qt, and zlib for the target.
  dpkg-dev ninja-build
  qt6-base-dev
  libz-mingw-w64-dev
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
