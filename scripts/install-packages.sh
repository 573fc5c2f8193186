#!/usr/bin/env bash
# Installs the Debian 12 packages the launcher needs to build, run and test. Run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache
  qt6-base-dev libpulse-dev
  libcurl4-openssl-dev ca-certificates
  libzip-dev zipcmp zipmerge ziptool
  googletest libgtest-dev libgmock-dev
  libcpp-httplib-dev libssl-dev openssl
  fonts-dejavu-core fonts-dejavu-extra
  xvfb xauth x11-apps x11-utils imagemagick xdotool python3
  rsync strace
  clang libclang-rt-14-dev clang-format
  desktop-file-utils appstream lintian
  curl unzip libarchive-tools time
  locales
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"

# A locale with a decimal comma, so the tests can show that no window text depends on it.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen > /dev/null
fi
