#!/usr/bin/env bash
# Builds the launcher for 64-bit Windows with mingw-w64 against the static libraries of
# build-windows-deps.sh (built on the first run, reused after) and packs it two ways:
#   quillmere-launcher-<version>-windows-x64-setup.exe   the per-user installer (NSIS,
#     packaging/windows/installer.nsi): the program and its assets into
#     %LOCALAPPDATA%\Programs\Quillmere Launcher, a Start-menu entry that starts it with
#     --user-folder, an uninstaller
#   quillmere-launcher-<version>-windows-x64.zip         a ready launcher folder, the portable way:
#     quillmere-launcher.exe      statically linked: no DLL beside it
#     loading.png new.wav start.wav
#     versions/ saves/            empty
# Unzipped anywhere, a double click on the program starts it in that folder. QUILLMERE_RELEASE_BASE
# from the environment, when set, is the release base built in. The build tree is
# build-windows-package/ (WINDOWS_PACKAGE_BUILD_DIR=DIR elsewhere), both are written there.
# Run as root (the first run installs packages). Prints the installer's path, then the zip's as
# its last line.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_PACKAGE_BUILD_DIR:-$repo/build-windows-package}

deps=$(bash "$repo/scripts/build-windows-deps.sh" | tail -n1)
source "$repo/scripts/build-env.sh" "$repo"

# Unset, the project's default: not whatever an earlier run left in the build tree's cache.
options=(-UQUILLMERE_RELEASE_BASE)
if [[ -n ${QUILLMERE_RELEASE_BASE:-} ]]; then options=(-DQUILLMERE_RELEASE_BASE="$QUILLMERE_RELEASE_BASE"); fi
# Optimised as the tested builds are (-O2, as the Debian package); the symbols are stripped below.
# Standard output is kept for the zip's path.
{
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
    -DQUILLMERE_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_BUILD_TESTS=OFF \
    -DQUILLMERE_WARNINGS_AS_ERRORS=ON "${compiler_launcher[@]}" "${options[@]}"
  cmake --build "$build" --parallel "$jobs" --target quillmere-launcher quillmere-assets
} >&2

# The version CPack would name the package with: the project's own.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
if [[ -z $version ]]; then
  echo "build-windows-package: no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake" >&2
  exit 1
fi

folder=$build/package
zip=$build/quillmere-launcher-$version-windows-x64.zip
installer=$build/quillmere-launcher-$version-windows-x64-setup.exe
rm -rf "$folder" "$zip" "$installer"
mkdir -p "$folder"
x86_64-w64-mingw32-strip -o "$folder/quillmere-launcher.exe" "$build/src/quillmere-launcher.exe"
cp "$build/assets/loading.png" "$build/assets/new.wav" "$build/assets/start.wav" "$folder/"

# Entries of their own for the two empty folders, which a zip of files alone would not bring.
python3 - "$folder" "$zip" <<'EOF'
import os
import sys
import zipfile

folder, archive = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive + ".partial", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
    for name in ("quillmere-launcher.exe", "loading.png", "new.wav", "start.wav"):
        out.write(os.path.join(folder, name), name)
    for name in ("versions", "saves"):
        out.mkdir(name)
os.replace(archive + ".partial", archive)
EOF
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM="$folder/quillmere-launcher.exe" \
  -DASSETS="$folder" -DICON="$build/assets/quillmere-launcher.ico" -DOUTFILE="$installer.partial" \
  "$repo/packaging/windows/installer.nsi" >&2
mv "$installer.partial" "$installer"
echo "build-windows-package: $(du -h "$installer" | cut -f1) installer, $(du -h "$zip" | cut -f1) zip for" \
  "quillmere-launcher $version" >&2
echo "$installer"
echo "$zip"
