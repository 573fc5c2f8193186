#!/usr/bin/env bash
# The Windows launcher, built and run here: the static libraries from Debian's sources
# (build-windows-deps.sh; built once, cached outside the clone), the whole project and its tests
# cross-compiled for 64-bit Windows with mingw-w64, every test run under wine (drive E: linked to
# a temp folder, the window tests on Qt's offscreen platform), then the Windows package
# (build-windows-package.sh), its installer and its zip, run under wine on Xvfb through their
# real windows (tests/wine/package_test.py: one new prefix and one X session for both). Exits
# non-zero on any failure. WINE_MAY_FAIL=1 keeps the cross-compile as a build check alone on a
# machine where wine cannot start (the script then says why and exits 0). Build trees:
# WINDOWS_BUILD_DIR (build-windows) and WINDOWS_PACKAGE_BUILD_DIR (build-windows-package beside it).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$repo/build-windows}
export WINDOWS_PACKAGE_BUILD_DIR=${WINDOWS_PACKAGE_BUILD_DIR:-$(dirname "$build")/build-windows-package}

bash "$repo/scripts/install-windows-tools.sh"
deps=$(bash "$repo/scripts/build-windows-deps.sh" | tail -n1)
source "$repo/scripts/build-env.sh" "$repo"

cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DQUILLMERE_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WARNINGS_AS_ERRORS=ON "${compiler_launcher[@]}"
cmake --build "$build" --parallel "$jobs"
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

# Wine hands a Windows program no QT_ variable of ours, but it does pass the prefix's own user
# environment. The offscreen platform finds fonts only in QT_QPA_FONTDIR (else every glyph is a
# box): a Latin and a CJK one. Qt's messages and QtTest's report go to the standard streams, as on
# Linux, instead of the debugger's channel that nobody reads here.
fonts=$build/fonts
mkdir -p "$fonts"
ln -sf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf \
  "$fonts/"
wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d "Z:${fonts//\//\\}" /f >/dev/null
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null

QUILLMERE_NEED_E_DRIVE=1 ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300
wineserver -k 2>/dev/null || true

echo "==== windows package"
built=$(bash "$repo/scripts/build-windows-package.sh" | tail -n2)
installer=$(head -n1 <<<"$built")
package=$(tail -n1 <<<"$built")
echo "check-windows: $installer"
echo "check-windows: $package"
xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$repo/tests/wine/package_test.py" "$installer" "$package" \
  "$build/tests/slots/quillmere_stand_in_game.exe"
