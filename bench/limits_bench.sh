#!/usr/bin/env bash
# The costs still left at the limit, every row in one run, each by the bench script that measures
# it, with its peer in the same turns:
#
#   small members at 25, 50 and 95 MiB/s (link_rate_bench.sh, small:30302: 30,303 members), paced
#     by rate_proxy.py, which holds the whole link to a steady rate from the first byte: ours over
#     the download alone (`curl -o /dev/null`), `curl | bsdtar -xf -` beside it; goal at most 1.03;
#   mixed:384 unpaced (link_rate_bench.sh, 6,149 members, straight from nginx): ours over
#     max(the download alone, our unpacking alone); goal at most 1.1;
#   Run with nothing differing (and with one file changed), 50,000 files on 1 core, and Save with
#     nothing and with one file changed, 200,000 files on 2 cores (slots_bench.sh's pinned part):
#     ours over `rsync -a`; goal at most 1.0;
#   idle memory after start-up (startup_bench.sh), the bare Qt Widgets window beside it; goal at
#     most 33 MiB;
#   peak memory of the real launcher installing 100,000 members through its windows
#     (install_bench.sh, small:100000), curl + bsdtar beside it; goal below 64 MiB.
#
# Each script prints its own figures as it goes; at the end one table gives for each row ours, the
# peer, the ratio as min / median / max of the runs, the goal and whether the median meets it, and
# the 1-minute load over the row. Prints figures only; it checks nothing.
#
#   RUNS=3 BUILD_DIR=build-bench JOBS=3 bash bench/limits_bench.sh
#   QUICK=1 JOBS=3 bash bench/limits_bench.sh    # every row on small inputs, one run: a few minutes
#
# Run it as root: the real launcher's memory is measured in a mount namespace of its own (without
# root that row says so), and nginx (nginx-light) is installed through scripts/install-missing.sh
# when it is missing. PINNED_RUN_CORES and PINNED_SAVE_CORES pick the cores of the pinned rows.
# Data goes under ${TMPDIR:-/tmp}: about 3 GiB at most at once.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
quick=${QUICK:-0}
if ((quick)); then
    runs=${RUNS:-1}
    small=small:3030 mixed=mixed:32 run_files=5000 save_files=20000 install_shape=small:10000
else
    runs=${RUNS:-5}
    small=small:30302 mixed=mixed:384 run_files=50000 save_files=200000 install_shape=small:100000
fi
export BUILD_DIR=${BUILD_DIR:-$repo/build-bench}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-limits-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1 /proc/loadavg; }
section() { echo && echo "== $1 (load $(load))"; }
started=$(date -u +%FT%TZ)
echo "limits bench, $( ((quick)) && echo quick, small inputs || echo full), $runs runs," \
    "$(git -C "$repo" rev-parse --short HEAD), $(nproc) cores, load $(load)"

# Every script runs only its rows, and appends its raw figures to a file of ours.
section "small members paced, mixed unpaced: link_rate_bench.sh"
RUNS=$runs ROWS="$small@25 $small@50 $small@95 $mixed@0" PACING=link CUT=0 BASELINE_REF='' \
    RESULTS=$work/link bash "$repo/bench/link_rate_bench.sh"

section "Run and Save on few cores: slots_bench.sh, pinned part"
ROUNDS=$runs SECTIONS=pinned SMALL_FILES=$run_files MANY_FILES=$save_files BASELINE_REF='' \
    RESULTS=$work/slots bash "$repo/bench/slots_bench.sh"

section "idle memory after start-up: startup_bench.sh"
RUNS=$runs RESULTS=$work/startup bash "$repo/bench/startup_bench.sh"

section "peak memory through the window: install_bench.sh"
RUNS=$runs SHAPES=$install_shape RESULTS=$work/install bash "$repo/bench/install_bench.sh"

section "every row, $runs runs, from $started to $(date -u +%FT%TZ)"
touch "$work/link" "$work/slots" "$work/startup" "$work/install"
python3 "$repo/bench/limits_table.py" "$work/link" "$work/slots" "$work/startup" "$work/install" \
    "$small" "$mixed" "$run_files" "$save_files" "$install_shape"
