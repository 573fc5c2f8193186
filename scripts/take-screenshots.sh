#!/usr/bin/env bash
# Builds the launcher and captures screenshots of its windows under Xvfb into docs/screenshots.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/install-packages.sh"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$repo/build" --parallel "$(nproc)" --target quillmere-launcher quillmere-assets
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  python3 "$repo/scripts/screenshots.py" "$repo/build/src/quillmere-launcher" "$repo/build/assets" "$repo/docs/screenshots"
