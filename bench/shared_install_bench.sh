#!/usr/bin/env bash
# Installs that reuse the files of an installed version: nginx (Debian's package) serves the
# release archives over HTTPS, with Range and ETag as it does for any static file, through a proxy
# (rate_proxy.py) that holds the link to a steady 50 or 10 MiB/s, shared by every connection at
# once (nginx's own limit_rate is per request and lets the first second's bytes through at once). A launcher folder holds the version "base" (release "base", its record
# beside it). In turns that start one later each run, every run times:
#
#   alone    curl -o /dev/null of the new release: the whole download, the physical limit;
#   shared   our install of the new release, which changes SHARED_CHANGED % of base's bytes;
#   again    our install of release "base" once more, under a second name;
#   none     our install of a release that shares nothing with base;
#   today    the same install in a launcher folder without any record: the whole download.
#
# Each of our installs also counts the bytes nginx sent for it (its access log). The summary gives
# min / median / max of the runs for each time, each ratio of the same run and the bytes served as
# a share of the archive. Prints figures only; it checks nothing.
#
#   RUNS=5 RATES="50 10" MIB=128 SHARED_CHANGED=10 BUILD_DIR=build-bench JOBS=3 \
#       bash bench/shared_install_bench.sh
#
# Needs root to install nginx when it is missing (nginx-light). Data goes under ${TMPDIR:-/tmp}:
# four archives of MIB MiB and a few launcher folders. With DISK=xfs the launcher folders sit instead on an XFS
# file system with reflinks, made in an image file under the same folder and mounted through a
# loop device (needs root, and xfsprogs, installed when missing): there a reused file shares the
# installed one's blocks, where ext4 must write its bytes again.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
mkdir -p "$build" && build=$(cd "$build" && pwd)
runs=${RUNS:-5}
rates=(${RATES:-50 10})
mib=${MIB:-128}
changed=${SHARED_CHANGED:-10}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-shared-install-bench.XXXXXX")
nginx_pid=
proxy_pid=
disk=${DISK:-}
folders=$work
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    if [ "$folders" != "$work" ]; then
        umount "$folders" 2>/dev/null || true
        [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

case $disk in
'') ;;
xfs)
    bash "$repo/scripts/install-missing.sh" xfsprogs >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
    truncate -s "$((mib * 8 + 512))M" "$work/launchers.img"
    loop=$(losetup -f --show "$work/launchers.img")
    mkfs.xfs -q -m reflink=1 "$loop"
    mkdir "$work/launchers"
    mount "$loop" "$work/launchers"
    folders=$work/launchers
    ;;
*) echo "DISK is xfs or unset, not $disk" >&2; exit 1 ;;
esac

source "$repo/bench/build_targets.sh"
source "$repo/bench/test_ca.sh"
source "$repo/bench/release_nginx.sh"
find_nginx
build_targets quillmere-install-bench
helper=$build/bench/quillmere-install-bench

chmod 0755 "$work"
mkdir -p "$work/releases"
"$helper" make-shared "$work/releases/base.zip" "$work/releases/patched.zip" "$mib" base patched "$changed"
"$helper" make-shared "$work/releases/base-again.zip" "$work/releases/unrelated.zip" "$mib" base unrelated 100 \
    >/dev/null
rm "$work/releases/base-again.zip"
chmod -R a+rX "$work/releases"

make_test_ca shared-install-bench-ca

port=$(free_port)
start_release_nginx "$port" "log_format sent '\$body_bytes_sent'; access_log $work/access.log sent;"

# The launcher folder every install of ours starts from: "base" installed and recorded.
mkdir -p "$folders/template/versions" "$folders/template/saves"
"$helper" install "https://localhost:$port/quillmere/quillmere" "$ca" "$folders/template" base base >/dev/null
"$helper" record "$folders/template" base "$work/releases/base.zip"
rm -f "$folders/template/temp.zip"

served_so_far() { awk '{ sum += $1 } END { printf "%.0f\n", sum }' "$work/access.log"; }

# Appends "row contender seconds bytes-served load" for one command.
measure() {
    local row=$1 contender=$2 started ended before
    shift 2
    before=$(served_so_far)
    started=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    ended=$(date +%s.%N)
    # nginx writes its log line once the answer is sent, a moment after the client has it all.
    sleep 0.2
    echo "$row $contender $(awk "BEGIN { print $ended - $started }") $(($(served_so_far) - before))" \
        "$(cut -d' ' -f1 /proc/loadavg)" >>"$work/results"
}

require() { [ -e "$1" ] || { echo "$2 left no $1" >&2; exit 1; }; }

run_contender() {
    local row=$1 base=$2 contender=$3
    rm -rf "$folders/launcher"
    if [ "$contender" = today ]; then
        mkdir -p "$folders/launcher/versions" "$folders/launcher/saves"
    else
        cp -a "$folders/template" "$folders/launcher"
    fi
    # The copy's bytes reach the disk before the clock starts, not during the install, which
    # flushes what it wrote and would wait for them too.
    sync
    case $contender in
    alone) measure "$row" alone curl -sS --fail --cacert "$ca" -o /dev/null "$base/releases/download/patched/file.zip" ;;
    shared) measure "$row" shared "$helper" install "$base" "$ca" "$folders/launcher" patched new ;;
    again) measure "$row" again "$helper" install "$base" "$ca" "$folders/launcher" base again ;;
    none) measure "$row" none "$helper" install "$base" "$ca" "$folders/launcher" unrelated new ;;
    today) measure "$row" today "$helper" install "$base" "$ca" "$folders/launcher" unrelated new ;;
    esac
    [ "$contender" = alone ] || require "$folders/launcher/versions/$([ "$contender" = again ] && echo again || echo new)/QUILLMERE.exe" "$contender"
}

contenders=(alone shared again none today)
for rate in "${rates[@]}"; do
    proxy_port=$(free_port)
    python3 "$repo/bench/rate_proxy.py" "$proxy_port" "$port" "$rate" >"$work/proxy-output" &
    proxy_pid=$!
    for _ in $(seq 100); do grep -q ready "$work/proxy-output" 2>/dev/null && break; sleep 0.1; done
    for ((run = 0; run < runs; run++)); do
        for ((i = 0; i < ${#contenders[@]}; i++)); do
            run_contender "$rate" "https://localhost:$proxy_port/quillmere/quillmere" \
                "${contenders[(run + i) % ${#contenders[@]}]}"
        done
        echo "  ${rate} MiB/s run $((run + 1)) of $runs done, load $(cut -d' ' -f1 /proc/loadavg)"
    done
    kill "$proxy_pid"
    wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=
done

echo "launcher folders on $(stat -f -c %T "$folders")"
python3 - "$work/results" "$(stat -c %s "$work/releases/patched.zip")" "$(stat -c %s "$work/releases/base.zip")" <<'PY'
import collections
import statistics
import sys

patched_size, base_size = int(sys.argv[2]), int(sys.argv[3])
runs = collections.defaultdict(lambda: collections.defaultdict(list))
for line in open(sys.argv[1]):
    rate, contender, seconds, served, load = line.split()
    runs[rate][contender].append((float(seconds), int(served), float(load)))


def spread(values, digits=2):
    return f"{min(values):.{digits}f} / {statistics.median(values):.{digits}f} / {max(values):.{digits}f}"


for rate, by in runs.items():
    print(f"\n{rate} MiB/s, {len(by['alone'])} runs, min / median / max:")
    print("| Install | Time (s) | Ratio (same run) | Bytes served (share of the archive) |")
    print("|---|---|---|---|")
    alone = [r[0] for r in by["alone"]]
    alone_shares = [r[1] / patched_size * 100 for r in by["alone"]]
    print(f"| curl -o /dev/null (new release) | {spread(alone)} | | {spread(alone_shares, 1)} % |")
    for contender, against, size in (("shared", "alone", patched_size), ("again", "alone", base_size),
                                     ("none", "today", patched_size), ("today", "alone", patched_size)):
        times = [r[0] for r in by[contender]]
        ratios = [t / a[0] for t, a in zip(times, by[against])]
        shares = [r[1] / size * 100 for r in by[contender]]
        served = [r[1] for r in by[contender]]
        print(f"| {contender} | {spread(times)} | {spread(ratios, 3)} × {against} | "
              f"{spread(shares, 1)} % ({statistics.median(served)} bytes) |")
    loads = [r[2] for c in by.values() for r in c]
    print(f"1-minute load {min(loads):.1f} to {max(loads):.1f}")
PY
