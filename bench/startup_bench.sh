#!/usr/bin/env bash
# Start-up of the real launcher against a bare Qt Widgets window measured the same way
# (startup_probe.py under Xvfb): the time past the 5000 ms splash until the main window is mapped,
# the resident memory once it is idle, and the shared libraries mapped. Alternating runs; prints
# each run's figures with the 1-minute load, then min / median / max of each and of the per-run
# differences launcher - bare. Prints figures only; it checks nothing.
#
#   RUNS=11 BUILD_DIR=build-bench JOBS=8 bash bench/startup_bench.sh
#
# Needs xvfb-run, xwininfo (x11-utils); no sound device (with one, the launcher's start-up is the same).
# RESULTS=FILE appends the raw figures to FILE, startup_probe.py's lines.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, since the programs run in the launcher folder.
build=$(realpath -m "${BUILD_DIR:-$repo/build-bench}")
runs=${RUNS:-11}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$repo/bench/build_targets.sh"
build_targets quillmere-launcher quillmere-assets quillmere-bare-window

mkdir -p "$work/launcher/versions" "$work/launcher/saves" "$work/runtime"
chmod 0700 "$work/runtime"
cp "$build/assets/"{loading.png,new.wav,start.wav} "$work/launcher/"

XDG_RUNTIME_DIR=$work/runtime xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$repo/bench/startup_probe.py" \
    "$runs" "$build/src/quillmere-launcher" "$work/launcher" "$build/bench/quillmere-bare-window" |
    tee "$work/results"
[ -z "${RESULTS:-}" ] || cat "$work/results" >>"$RESULTS"

python3 - "$work/results" <<'PY'
import statistics
import sys

rows = [line.split() for line in open(sys.argv[1])]
by = {}
for run, name, ms, kib, libs, load in rows:
    by.setdefault(name, {})[int(run)] = (float(ms), int(kib) / 1024, int(libs), float(load))


def spread(values, unit, digits=0):
    return f"{statistics.median(values):.{digits}f} {unit} ({min(values):.{digits}f} - {max(values):.{digits}f})"


for name, figures in by.items():
    ms, mib, libs, _ = zip(*figures.values())
    print(f"{name}: start-up past the splash {spread(ms, 'ms')}, idle RSS {spread(mib, 'MiB', 1)}, "
          f"{spread(libs, 'libraries')}")
runs = sorted(set(by["launcher"]) & set(by["bare"]))
print("launcher - bare, per run: start-up " +
      spread([by["launcher"][r][0] - by["bare"][r][0] for r in runs], "ms") + ", idle RSS " +
      spread([by["launcher"][r][1] - by["bare"][r][1] for r in runs], "MiB", 1))
loads = [f[3] for figures in by.values() for f in figures.values()]
print(f"load (1-minute average) {min(loads):.1f} to {max(loads):.1f}")
PY
