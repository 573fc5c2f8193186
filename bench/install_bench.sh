#!/usr/bin/env bash
# Times the launcher's install pipeline against curl + unzip on the same local HTTPS server, in
# alternating runs, and prints for two archive sizes the time of one install (min / median / max),
# the time ratio (ours / theirs, of the totals), the peak resident memory (min / median / max), and the worst delay of the main window's event loop during a full-speed
# download. Prints figures only; it checks nothing.
#   SIZES="256 512" RUNS=3 BUILD_DIR=build-bench bash bench/install_bench.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
# Sizes of the files in MiB; the archives come to about 3/4 of that.
sizes=(${SIZES:-384 768})
runs=${RUNS:-3}

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

{
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=ON &&
        cmake --build "$build" --parallel "$(nproc)" --target quillmere-install-bench quillmere-event-loop-bench
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
helper=$build/bench/quillmere-install-bench
loop_helper=$build/bench/quillmere-event-loop-bench

releases=()
for size in "${sizes[@]}"; do
    printf 'archive of %s MiB of files: ' "$size"
    "$helper" make-archive "$work/release-$size.zip" "$size" "bench$size"
    releases+=("bench$size=$work/release-$size.zip")
done

mkfifo "$work/server-input"
"$helper" serve "$work" "${releases[@]}" <"$work/server-input" >"$work/server-output" &
server_pid=$!
exec 3>"$work/server-input"
for _ in $(seq 100); do
    [ -s "$work/server-output" ] && break
    sleep 0.1
done
base=$(head -n1 "$work/server-output")
[ -n "$base" ] || { echo "the release server did not start" >&2; exit 1; }
ca=$work/ca.pem

fresh_launcher() {
    rm -rf "$work/launcher"
    mkdir -p "$work/launcher/versions" "$work/launcher/saves"
}

# Prints "seconds peak_kib" of one command run under GNU time.
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        cat "$work/stderr" >&2
        exit 1
    }
    cat "$work/time"
}

# "min / median / max" of the numbers given, with `scale` dividing each and `format` printing it.
spread() {
    local format=$1 scale=$2; shift 2
    printf '%s\n' "$@" | sort -g | awk -v format="$format" -v scale="$scale" '
        { value[NR] = $1 / scale }
        END {
            median = NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2
            printf format " / " format " / " format, value[1], median, value[NR]
        }'
}

for size in "${sizes[@]}"; do
    tag=bench$size
    ours_times=() theirs_times=() ours_peaks=() theirs_peaks=()
    for run in $(seq "$runs"); do
        fresh_launcher
        read -r ours_seconds kib < <(measure "$helper" install "$base" "$ca" "$work/launcher" "$tag" installed)
        [ -f "$work/launcher/versions/installed/QUILLMERE.exe" ] || { echo "our install left no version" >&2; exit 1; }
        ours_times+=("$ours_seconds") ours_peaks+=("$kib")

        fresh_launcher
        read -r theirs_seconds kib < <(cd "$work/launcher" && measure bash -c \
            "curl -sS --fail --cacert '$ca' -L -o temp.zip '$base/releases/download/$tag/file.zip' && unzip -oq temp.zip -d versions")
        [ -f "$work/launcher/versions/$tag/QUILLMERE.exe" ] || { echo "curl + unzip left no version" >&2; exit 1; }
        theirs_times+=("$theirs_seconds") theirs_peaks+=("$kib")
        echo "  $size MiB run $run: ours $ours_seconds s, curl+unzip $theirs_seconds s"
    done
    ours_total=$(printf '%s\n' "${ours_times[@]}" | awk '{ t += $1 } END { print t }')
    theirs_total=$(printf '%s\n' "${theirs_times[@]}" | awk '{ t += $1 } END { print t }')
    echo "$size MiB, one install, min / median / max of $runs runs:" \
        "ours $(spread %.2f 1 "${ours_times[@]}") s, curl+unzip $(spread %.2f 1 "${theirs_times[@]}") s"
    awk -v size="$size" -v ours="$ours_total" -v theirs="$theirs_total" -v runs="$runs" 'BEGIN {
        printf "%s MiB: ratio ours/theirs %.3f (total %.2f s / %.2f s over %d runs each)\n", size, ours / theirs,
            ours, theirs, runs
    }'
    echo "$size MiB: peak resident memory, min / median / max: ours $(spread %.1f 1024 "${ours_peaks[@]}") MiB" \
        "(curl+unzip, largest process: $(spread %.1f 1024 "${theirs_peaks[@]}") MiB)"
done

fresh_launcher
platform=offscreen
runner=()
if command -v xvfb-run >/dev/null; then
    platform=xcb
    runner=(xvfb-run -a)
fi
printf 'event loop (%s, %s MiB archive): ' "$platform" "${sizes[0]}"
QT_QPA_PLATFORM=$platform XDG_RUNTIME_DIR=$work "${runner[@]}" "$loop_helper" "$base" "$ca" "$work/launcher" \
    "bench${sizes[0]}" 2>/dev/null | grep 'worst event-loop delay'
