#!/usr/bin/env bash
# Installs the Debian 12 packages that build the launcher for Windows and run it and its tests
# under wine. Run as root. The command `wine` is its own package, only a Recommends of wine64.
set -euo pipefail

packages=(
  cmake
  g++-mingw-w64-x86-64
  wine64 wine
  googletest
  # For build-windows-deps.sh: Debian's source packages, a fast build tool, the host's Qt tools
  # (moc, rcc, uic) for the cross-built Qt, zlib for the target, and what OpenSSL's own build
  # runs. The host's Qt also builds the asset tool a cross build runs.
  dpkg-dev ninja-build perl make
  # The compiler cache every build of ours goes through.
  ccache
  qt6-base-dev
  libz-mingw-w64-dev
  # The window tests on Qt's offscreen platform read their fonts from a folder: a Latin and a
  # CJK one.
  fonts-dejavu-core fonts-droid-fallback
  # The package under wine on Xvfb: the X tools that look at its windows and click them, and the
  # sound library wine plays through.
  xvfb xauth x11-apps x11-utils imagemagick xdotool python3 libasound2
  # The per-user installer of the Windows package (makensis).
  nsis
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
