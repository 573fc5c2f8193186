#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a bounded time on a copy of its seed corpus. Usage: fuzz.sh [SECONDS_PER_TARGET]
# (default 60). A target fuzzes on one core, so up to one target per core (QUILLMERE_JOBS) runs at
# a time, each for its whole time. Exits non-zero when a target finds a crash, a leak, a sanitizer
# report or a hang.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}
source "$repo/scripts/build-env.sh" "$repo"

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler_launcher[@]}" \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_WITH_UI=OFF -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_SANITIZE=address,undefined \
  -DQUILLMERE_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --parallel "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target; its exit status goes to a file, so that waiting for it never fails the script.
fuzz_target() {
  local target=$1 name
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name" "$work/$name-artifacts"
  local status=0
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$name-artifacts/" "$work/$name" "$repo/fuzz/corpus/$name" >"$work/$name.log" 2>&1 ||
    status=$?
  echo "$status" >"$work/$name.status"
}

targets=("$build"/fuzz/*_fuzz)
echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait

status=0
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  echo "== $name"
  if [[ $(<"$work/$name.status") != 0 ]]; then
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
