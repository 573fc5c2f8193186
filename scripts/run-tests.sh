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
# QUILLMERE_JOBS=N runs N jobs at a time instead of one per core; BUILD_ROOT=DIR puts the build
# trees there instead of in the clone.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$repo}
quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: run-tests.sh [--quick]" >&2; exit 2 ;;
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

suite() {  # suite NAME CMAKE_ARGS... -- CTEST_ARGS...
  local name=$1; shift
  local cmake_args=() ctest_args=()
  while (($#)) && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  lane "$name"
  cmake -S "$repo" -B "$out/build-$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WARNINGS_AS_ERRORS=ON \
    "${compiler_launcher[@]}" "${cmake_args[@]}"
  cmake --build "$out/build-$name" --parallel "$jobs"
  local built=$SECONDS
  ctest --test-dir "$out/build-$name" --output-on-failure --parallel "$jobs" --timeout 900 "${ctest_args[@]}"
  lane_detail="build $(duration $((built - lane_began))), suite $(duration $((SECONDS - built)))"
}

if ((quick)); then
  suite tests
  end_lane
  exit 0
fi

lane checks
python3 "$repo/scripts/check-layers.py" "$repo/src"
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
