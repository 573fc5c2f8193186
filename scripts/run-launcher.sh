#!/usr/bin/env bash
# Installs what the launcher needs, builds it, prepares a ready launcher folder and starts the
# launcher from it. The folder is ./launcher beside the repository unless LAUNCHER_FOLDER says
# otherwise; nothing already in it is overwritten.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
folder=${LAUNCHER_FOLDER:-$repo/launcher}

bash "$repo/scripts/install-packages.sh"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_BUILD_TESTS=OFF
cmake --build "$repo/build" --parallel "$(nproc)"

mkdir -p "$folder"
for entry in versions saves; do
  [ -e "$folder/$entry" ] || mkdir "$folder/$entry"
done
for asset in loading.png new.wav start.wav; do
  [ -e "$folder/$asset" ] || cp "$repo/build/assets/$asset" "$folder/$asset"
done

cd "$folder"
exec "$repo/build/src/quillmere-launcher"
