#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test headless (offscreen Qt or
# Xvfb, no sound device needed): the source checks (layer order of the includes, clang-format),
# the plain build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded suites under ThreadSanitizer, a bounded run of every fuzz target, the Debian package
# installed and started, and the Windows code paths cross-compiled with mingw-w64 and tested under
# wine. Every build treats a compiler warning as an error and compiles through ccache when it is
# installed (scripts/build-env.sh). Each lane prints its wall time as it ends, and the last line
# gives them all. Exits non-zero on any failure.
#   run-tests.sh          everything, as CI runs it
#   run-tests.sh --quick  the plain build and its suite only, for the edit-compile-test loop
#   run-tests.sh --stress [ROUNDS]
#                         the plain suite under load: built in two trees and run in both side by
#                         side, every test up to twice in a row (ctest --repeat until-fail:2), for
#                         ROUNDS rounds (3 unless given); prints each failing test with its output.
#                         Run it before landing a change to a test or to anything timed.
# QUILLMERE_JOBS=N runs N jobs at a time instead of one per core; BUILD_ROOT=DIR puts the build
# trees there instead of in the clone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$repo}
quick=0
stress_rounds=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  --stress)
    stress_rounds=${2:-3}
    [[ $stress_rounds =~ ^[1-9][0-9]*$ ]] || { echo "run-tests.sh: --stress takes a number of rounds" >&2; exit 2; }
    ;;
  *) echo "usage: run-tests.sh [--quick | --stress [ROUNDS]]" >&2; exit 2 ;;
esac

# The wall time of each lane: printed as it ends with how many of its compiles ccache had, and all
# of them on the last line, however the run ends.
lane_times=()
lane_name=""
lane_detail=""
lane_began=$SECONDS
run_began=$SECONDS
compile_logs=$(mktemp -d)
duration() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
cache_hits() {  # "ccache had 120 of 130 compiles", or nothing when the lane compiled nothing through it
  [[ -s $CCACHE_STATSLOG ]] || return 0
  ccache --show-log-stats | awk '$1 == "Hits:" { print "ccache had " $2 " of " $4 " compiles" }'
}
end_lane() {  # end_lane [failed]
  [[ -n $lane_name ]] || return 0
  local took=$((SECONDS - lane_began)) detail=${1:-$lane_detail} hits
  hits=$(cache_hits)
  [[ -n $hits ]] && detail+="${detail:+; }$hits"
  echo "==== $lane_name took $(duration "$took")${detail:+ ($detail)}"
  lane_times+=("$lane_name $(duration "$took")${1:+ ($1)}")
  lane_name=""
  lane_detail=""
}
lane() {
  end_lane
  lane_name=$1
  lane_began=$SECONDS
  export CCACHE_STATSLOG=$compile_logs/$1.log
  echo "==== $1"
}
print_lane_times() {
  local status=$?
  ((status == 0)) || end_lane failed
  rm -rf "$compile_logs"
  local joined
  joined=$(printf '%s, ' "${lane_times[@]}")
  echo "lane times: ${joined%, }; in all $(duration $((SECONDS - run_began)))$( ((status == 0)) || echo ", failed")"
}
trap print_lane_times EXIT

lane packages
bash "$repo/scripts/install-packages.sh"
source "$repo/scripts/build-env.sh" "$repo"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 0700 "$XDG_RUNTIME_DIR"
# Any sanitizer report fails its test.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo/tests/tsan.supp"

build_tree() {  # build_tree DIR CMAKE_ARGS...
  local tree=$1; shift
  cmake -S "$repo" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WARNINGS_AS_ERRORS=ON \
    "${compiler_launcher[@]}" "$@"
  cmake --build "$tree" --parallel "$jobs"
}
run_suite() {  # run_suite DIR CTEST_ARGS...
  local tree=$1; shift
  ctest --test-dir "$tree" --output-on-failure --parallel "$jobs" --timeout 900 "$@"
}

suite() {  # suite NAME CMAKE_ARGS... -- CTEST_ARGS...
  local name=$1; shift
  local cmake_args=() ctest_args=()
  while (($#)) && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  lane "$name"
  build_tree "$out/build-$name" "${cmake_args[@]}"
  local built=$SECONDS
  run_suite "$out/build-$name" "${ctest_args[@]}"
  lane_detail="build $(duration $((built - lane_began))), suite $(duration $((SECONDS - built)))"
}

# What ctest kept of each failed run of a tree: the test's name, command and whole output.
print_failures() {  # print_failures DIR
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { block = ""; passed = 0 }
    { block = block $0 "\n" }
    /^Test Passed\.$/ { passed = 1 }
    / end time: / { if (!passed) printf "%s", block; block = "" }
  ' "$1/Testing/Temporary/LastTest.log"
}

# Two trees of the plain build, so the two suites share no build files (the fault table's rows
# live in the tree); both suites at once load every core twice over.
stress() {
  local trees=("$out/build-stress-a" "$out/build-stress-b") logs round tree status failed=0
  lane stress-build
  for tree in "${trees[@]}"; do build_tree "$tree"; done
  logs=$(mktemp -d)
  for ((round = 1; round <= stress_rounds; round++)); do
    lane "stress-round-$round"
    local pids=()
    for tree in "${trees[@]}"; do
      run_suite "$tree" --repeat until-fail:2 >"$logs/$(basename "$tree").log" 2>&1 &
      pids+=($!)
    done
    local results=""
    for i in "${!trees[@]}"; do
      status=0
      wait "${pids[$i]}" || status=$?
      tree=${trees[$i]}
      if ((status == 0)); then
        results+="${results:+, }$(basename "$tree") passed"
      else
        failed=1
        results+="${results:+, }$(basename "$tree") FAILED"
        echo "---- $(basename "$tree"), round $round: $(grep -m1 'tests passed' "$logs/$(basename "$tree").log")"
        sed -n '/The following tests FAILED:/,$p' "$logs/$(basename "$tree").log"
        print_failures "$tree"
      fi
    done
    lane_detail=$results
    ((failed == 0)) || break
  done
  end_lane
  rm -rf "$logs"
  ((failed == 0)) && echo "stress: $stress_rounds rounds of two suites side by side passed, every test twice in each"
  return $failed
}

if ((quick)); then
  suite tests
  end_lane
  exit 0
fi
if ((stress_rounds)); then
  stress
  exit $?
fi

lane checks
python3 "$repo/scripts/check-layers.py" "$repo/src"
python3 "$repo/scripts/check-thread-locals.py" "$repo/src" "$repo/tests" "$repo/bench" "$repo/fuzz"
(cd "$repo" && git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)
echo "clang-format: every source file is formatted"

suite tests
# The fault suite's summary: which fault was set up, what was expected, what was seen.
sed -n '/^| Kind/,$p' "$out/build-tests/tests/faults/fault-table.md"
suite asan -DQUILLMERE_SANITIZE=address,undefined
suite tsan -DQUILLMERE_SANITIZE=thread -- -L tsan

lane fuzz
FUZZ_BUILD_DIR="$out/build-fuzz" bash "$repo/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"

lane deb
DEB_BUILD_DIR="$out/build-deb" bash "$repo/scripts/check-deb.sh"

lane windows
WINDOWS_BUILD_DIR="$out/build-windows" bash "$repo/scripts/check-windows.sh"
end_lane
