#!/usr/bin/env bash
# Installs the Debian 12 packages the launcher needs to build, run and test. Run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-multimedia-dev
  libcurl4-openssl-dev ca-certificates
  libzip-dev zipcmp zipmerge ziptool
  googletest libgtest-dev libgmock-dev
  libcpp-httplib-dev libssl-dev openssl
  fonts-dejavu-core
  xvfb xauth x11-apps x11-utils imagemagick xdotool python3
  clang libclang-rt-14-dev
  desktop-file-utils
  curl unzip time
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
