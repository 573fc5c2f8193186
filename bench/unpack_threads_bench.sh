#!/usr/bin/env bash
# Times our unpacking alone of one release archive per shape on several thread counts, in turns
# that start one later each run, the archive in the page cache (as it is right after its
# download) and each run into an empty folder. Prints, per shape and thread count, one
# unpacking's time (min / median / max of the runs), each run's ratio to the first thread count
# of the same run, and the peak resident memory (GNU time's %M). Prints figures only; it checks
# nothing.
#
#   SHAPES="stored:1024 mixed:384 small:30000" THREADS="4 8" RUNS=7 BUILD_DIR=build-bench \
#       bash bench/unpack_threads_bench.sh
#
# Shapes as in install_bench.sh. Data goes under ${TMPDIR:-/tmp}: the archives and one unpacking.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
shapes=(${SHAPES:-stored:1024 mixed:384 small:30000})
threads=(${THREADS:-4 8})
runs=${RUNS:-7}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-unpack-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$repo/bench/build_targets.sh"
build_targets quillmere-install-bench
helper=$build/bench/quillmere-install-bench

for shape in "${shapes[@]}"; do
    tag=${shape/:/}
    printf '%s: ' "$shape"
    "$helper" make-archive "$work/$tag.zip" "${shape%%:*}" "${shape#*:}" "$tag"
done

: >"$work/results"
for run in $(seq "$runs"); do
    for shape in "${shapes[@]}"; do
        tag=${shape/:/}
        cat "$work/$tag.zip" >/dev/null  # in the page cache, as after the download
        count=${#threads[@]}
        for turn in $(seq 0 $((count - 1))); do
            n=${threads[$(((turn + run) % count))]}
            rm -rf "$work/out"
            /usr/bin/time -f '%e %M' -o "$work/time" "$helper" unpack "$work/$tag.zip" "$work/out" "$n"
            echo "$run $shape $n $(cat "$work/time")" >>"$work/results"
        done
        rm -rf "$work/out"
    done
done

python3 - "$work/results" "${threads[@]}" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
threads = sys.argv[2:]
def spread(values, form="{:.2f}"):
    return " / ".join(form.format(v) for v in (min(values), statistics.median(values), max(values)))
for shape in dict.fromkeys(r[1] for r in rows):
    times = {t: {r[0]: float(r[3]) for r in rows if r[1] == shape and r[2] == t} for t in threads}
    peaks = {t: [int(r[4]) / 1024 for r in rows if r[1] == shape and r[2] == t] for t in threads}
    print(f"{shape}:")
    for t in threads:
        ratios = [times[t][run] / times[threads[0]][run] for run in times[t]]
        print(f"  {t} threads: {spread(list(times[t].values()))} s, ratio to {threads[0]} threads "
              f"{spread(ratios)}, peak {spread(peaks[t], '{:.1f}')} MiB")
EOF
