#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test headless (offscreen Qt or
# Xvfb, no sound device needed): the source checks (layer order of the includes, clang-format),
# the plain build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded suites under ThreadSanitizer, a bounded run of every fuzz target, the Debian package
# installed and started, and the Windows code paths cross-compiled with mingw-w64 and tested under
# wine. Every build treats a compiler warning as an error. Exits non-zero on any failure.
#   run-tests.sh          everything, as CI runs it
#   run-tests.sh --quick  the plain build and its suite only, for the edit-compile-test loop
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$repo}
jobs=$(nproc)
quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: run-tests.sh [--quick]" >&2; exit 2 ;;
esac

bash "$repo/scripts/install-packages.sh"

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
  echo "==== $name"
  cmake -S "$repo" -B "$out/build-$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WARNINGS_AS_ERRORS=ON \
    "${cmake_args[@]}"
  cmake --build "$out/build-$name" --parallel "$jobs"
  ctest --test-dir "$out/build-$name" --output-on-failure --parallel "$jobs" --timeout 900 "${ctest_args[@]}"
}

if ((quick)); then
  suite tests
  exit 0
fi

echo "==== checks"
python3 "$repo/scripts/check-layers.py" "$repo/src"
(cd "$repo" && git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)
echo "clang-format: every source file is formatted"

suite tests
# The fault suite's summary: which fault was set up, what was expected, what was seen.
sed -n '/^| Kind/,$p' "$out/build-tests/tests/faults/fault-table.md"
suite asan -DQUILLMERE_SANITIZE=address,undefined
suite tsan -DQUILLMERE_SANITIZE=thread -- -L tsan

echo "==== fuzz"
FUZZ_BUILD_DIR="$out/build-fuzz" bash "$repo/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"

echo "==== deb"
DEB_BUILD_DIR="$out/build-deb" bash "$repo/scripts/check-deb.sh"

echo "==== windows"
WINDOWS_BUILD_DIR="$out/build-windows" bash "$repo/scripts/check-windows.sh"
