#!/usr/bin/env bash
# Cross-compiles the Qt-free core and its tests for 64-bit Windows with mingw-w64, and runs the
# tests under wine: the Windows branches of the platform layer and the store, checked here.
# Exits non-zero on any failure. WINE_MAY_FAIL=1 keeps the cross-compile as a build check alone
# on a machine where wine cannot start (the script then says why and exits 0).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$repo/build-windows}

bash "$repo/scripts/install-windows-tools.sh"

cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DQUILLMERE_CORE_ONLY=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --parallel "$(nproc)"
echo "check-windows: cross-compile passed"

export WINEDEBUG=-all
export WINEPREFIX=$build/wineprefix
# No Mono or Gecko: the tests need neither, and a new prefix would otherwise try to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

drive_e=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$drive_e"
}
trap cleanup EXIT

if ! wine_start=$(wine cmd /c exit 2>&1); then
  echo "check-windows: wine cannot run here:" >&2
  echo "$wine_start" >&2
  if [[ ${WINE_MAY_FAIL:-0} == 1 ]]; then
    echo "check-windows: the cross-compile stands as a build check; the Windows tests did not run" >&2
    exit 0
  fi
  exit 1
fi

# A new prefix has only C: and Z:; the game data folder lives on E:.
ln -sfn "$drive_e" "$WINEPREFIX/dosdevices/e:"

QUILLMERE_NEED_E_DRIVE=1 ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
