#!/usr/bin/env bash
# Prints the fault table of a run of the fault suite: builds, runs `ctest -L faults` and prints the
# table that run wrote (also left in the build folder). Run as root on Linux; where mounting is not
# allowed the disk rows fall back to a file size limit and say so.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build-faults}

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 0700 "$XDG_RUNTIME_DIR"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" -L faults --output-on-failure
sed -n '/^| Kind/,$p' "$build/tests/faults/fault-table.md"
echo "the table of this run: $build/tests/faults/fault-table.md"
