#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a bounded time on a copy of its seed corpus. Usage: fuzz.sh [SECONDS_PER_TARGET]
# (default 60). Exits non-zero when a target finds a crash, a leak, a sanitizer report or a hang.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_WITH_UI=OFF -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_SANITIZE=address,undefined \
  -DQUILLMERE_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --parallel "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name" "$work/$name-artifacts"
  echo "== fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name-artifacts/" "$work/$name" "$repo/fuzz/corpus/$name" > "$work/$name.log" 2>&1; then
    echo "!! $name failed:"; tail -n 60 "$work/$name.log"
    for artifact in "$work/$name-artifacts"/*; do
      [ -e "$artifact" ] && { echo "input ($artifact):"; od -c "$artifact" | head -n 20; }
    done
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/$name.log" || true
  fi
done
exit $status
