#!/usr/bin/env bash
# Installs at a home link's speed: nginx (Debian's package) serves the release archives over
# HTTPS, with Range and ETag as it does for any static file, and a proxy of the bench's own
# (cut_proxy.py) paces each answer at a steady rate from its first byte (nginx's limit_rate lets
# the first second through at full speed). Each row is SHAPE@RATE, RATE in MiB/s, 0 for the
# unpaced link straight to nginx. For each row every run times, in turns that start one later
# each run:
#
#   alone     curl -o /dev/null URL: the download alone, the physical limit at that rate;
#   ours      the launcher's install pipeline (download into temp.zip, unpacking, the move into
#             versions), headless (quillmere-install-bench install);
#   streamed  curl URL | bsdtar -xf -: the peer that unpacks as the bytes arrive;
#   unpack    (unpaced rows only) the launcher's unpacking of the archive already on disk, so that
#             ours can be weighed against max(download, unpack).
#
# With BASELINE_REF=<commit>, that build's install pipeline runs in the same turns (baseline), its
# ratio to ours printed per row: what a change since costs at the same link. CUT=1 adds the
# dropped connection: through the proxy at CUT_RATE, which resets the first connection at 90 % of
# the archive, the uncut download alone against ours (which tries again by itself) and
# `curl -o temp.zip` followed by `curl -C - -o temp.zip` and `bsdtar -xf temp.zip` (the player's
# second click).
#
# PACING=link paces the rows through rate_proxy.py instead, which holds the whole link to the rate,
# shared by every connection at once, so that no contender gets more than one download would by
# opening more than one (the dropped connection needs cut_proxy.py: CUT=1 goes with the default,
# PACING=answer).
#
# Every ratio is a contender's time over the download alone of the same run; the summary gives
# min / median / max of the runs. The 1-minute load is printed beside every figure: on a loaded
# machine the unpacking, not the link, may set the pace. Prints figures only; it checks nothing.
#
#   RUNS=5 ROWS="small:30302@25 small:30302@50 small:30302@95 mixed:384@0" BASELINE_REF=main \
#       BUILD_DIR=build-bench JOBS=8 bash bench/link_rate_bench.sh
#
# Needs root only to install nginx when it is missing (nginx-light, through
# scripts/install-missing.sh; the service it may start is stopped again, this script runs its own
# server on a free port). RESULTS=FILE appends the raw figures to FILE, one line per timing: row,
# contender, seconds, 1-minute load. Data goes under ${TMPDIR:-/tmp}: the archives, plus twice the
# largest one while a contender runs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
# The contenders run in a launcher folder of their own, so the build is named from the root.
mkdir -p "$build" && build=$(cd "$build" && pwd)
runs=${RUNS:-5}
rows=(${ROWS:-small:30302@25 small:30302@50 small:30302@95 mixed:384@0})
cut_shape=${CUT_SHAPE:-${rows[0]%@*}}
cut_rate=${CUT_RATE:-50}
cut=${CUT:-0}
pacing=${PACING:-answer}
case $pacing in
answer) ;;
link) ((cut)) && { echo "CUT=1 needs PACING=answer: only cut_proxy.py resets a connection" >&2; exit 1; } ;;
*) echo "PACING is answer or link, not $pacing" >&2; exit 1 ;;
esac
shapes=()
rates=()
for row in "${rows[@]}"; do
    shapes+=("${row%@*}")
    rates+=("${row#*@}")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-link-rate-bench.XXXXXX")
nginx_pid=
proxy_pids=()
cleanup() {
    for pid in "${proxy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$repo/bench/build_targets.sh"
source "$repo/bench/test_ca.sh"
source "$repo/bench/release_nginx.sh"
find_nginx
build_targets quillmere-install-bench
helper=$build/bench/quillmere-install-bench
baseline=
if [[ -n ${BASELINE_REF:-} ]]; then
    build_baseline "$BASELINE_REF" quillmere-install-bench
    echo "baseline: the install of $BASELINE_REF ($(git -C "$repo" rev-parse --short "$BASELINE_REF"))"
fi

tag_of() { echo "${1/:/}"; }  # mixed:384 -> mixed384

# The nginx workers read the archives as www-data.
chmod 0755 "$work"
mkdir -p "$work/releases"
for shape in "${shapes[@]}" "$cut_shape"; do
    tag=$(tag_of "$shape")
    [ -e "$work/releases/$tag.zip" ] && continue
    printf '%s: ' "$shape"
    "$helper" make-archive "$work/releases/$tag.zip" "${shape%%:*}" "${shape#*:}" "$tag"
done
chmod -R a+rX "$work/releases"

make_test_ca link-rate-bench-ca

port=$(free_port)
start_release_nginx "$port"

# One paced proxy for each rate, its commands through a FIFO that stays open.
declare -A proxy_port
for rate in $(printf '%s\n' "${rates[@]}" "$cut_rate" | sort -un); do
    [ "$rate" = 0 ] && continue
    proxy_port[$rate]=$(free_port)
    if [ "$pacing" = link ]; then
        python3 "$repo/bench/rate_proxy.py" "${proxy_port[$rate]}" "$port" "$rate" >"$work/proxy-output-$rate" &
        proxy_pids+=($!)
        continue
    fi
    mkfifo "$work/proxy-input-$rate"
    cut_bytes=$(($(stat -c %s "$work/releases/$(tag_of "$cut_shape").zip") * 9 / 10))
    python3 "$repo/bench/cut_proxy.py" "${proxy_port[$rate]}" "$port" "$cut_bytes" "$rate" \
        <"$work/proxy-input-$rate" >"$work/proxy-output-$rate" &
    proxy_pids+=($!)
    exec {fd}>"$work/proxy-input-$rate"
    eval "proxy_fd_$rate=$fd"
done
base_of() {  # base_of RATE
    if [ "$1" = 0 ]; then echo "https://localhost:$port/quillmere/quillmere"; else
        echo "https://localhost:${proxy_port[$1]}/quillmere/quillmere"; fi
}
for rate in $(printf '%s\n' "${rates[@]}" "$cut_rate" | sort -un); do
    for _ in $(seq 100); do
        { [ "$rate" = 0 ] || grep -q ready "$work/proxy-output-$rate" 2>/dev/null; } &&
            curl -s -o /dev/null --cacert "$ca" "$(base_of "$rate")/releases/download/none/file.zip" && break
        sleep 0.1
    done
done

arm_cut() {
    local armed output=$work/proxy-output-$cut_rate fd_name=proxy_fd_$cut_rate
    armed=$(grep -c armed "$output" || true)
    echo cut >&"${!fd_name}"
    for _ in $(seq 100); do
        [ "$(grep -c armed "$output" || true)" -gt "$armed" ] && return 0
        sleep 0.02
    done
    echo "the proxy did not arm" >&2
    exit 1
}

# Appends "row contender seconds load" for one command.
measure() {
    local row=$1 contender=$2 started ended
    shift 2
    # What the contender before wrote, and the removal of its folder, go to the disk first: our
    # install flushes before its rename and would otherwise wait for them too.
    sync
    started=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    ended=$(date +%s.%N)
    echo "$row $contender $(awk "BEGIN { print $ended - $started }") $(cut -d' ' -f1 /proc/loadavg)" >>"$work/results"
}

fresh_launcher() {
    rm -rf "$work/launcher"
    mkdir -p "$work/launcher/versions" "$work/launcher/saves"
    cd "$work/launcher"
}

require() { [ -e "$1" ] || { echo "$2 left no $1" >&2; exit 1; }; }

# run_contender ROW BASE TAG CONTENDER
run_contender() {
    local row=$1 base=$2 tag=$3 contender=$4 address
    address=$base/releases/download/$tag/file.zip
    fresh_launcher
    case $contender in
    alone)
        measure "$row" alone curl -sS --fail --cacert "$ca" -o /dev/null "$address"
        ;;
    ours)
        measure "$row" ours "$helper" install "$base" "$ca" "$work/launcher" "$tag" installed
        require versions/installed/QUILLMERE.exe "our install"
        ;;
    baseline)
        measure "$row" baseline "$baseline" install "$base" "$ca" "$work/launcher" "$tag" installed
        require versions/installed/QUILLMERE.exe "the baseline's install"
        ;;
    unpack)
        mkdir -p unpacked
        measure "$row" unpack "$helper" unpack "$work/releases/$tag.zip" unpacked
        ;;
    streamed)
        measure "$row" streamed bash -c \
            "set -o pipefail; curl -sS --fail --cacert '$ca' '$address' | bsdtar -xf - -C versions"
        require "versions/$tag/QUILLMERE.exe" "curl | bsdtar"
        ;;
    cut-ours)
        arm_cut
        measure "$row" ours "$helper" install "$base" "$ca" "$work/launcher" "$tag" installed
        require versions/installed/QUILLMERE.exe "our install after the cut"
        ;;
    cut-resumed)
        arm_cut
        measure "$row" resumed bash -c "curl -sS --fail --cacert '$ca' -o temp.zip '$address' 2>/dev/null;
            curl -sS --fail --cacert '$ca' -C - -o temp.zip '$address' && bsdtar -xf temp.zip -C versions"
        require "versions/$tag/QUILLMERE.exe" "curl -C - then bsdtar"
        ;;
    esac
    cd "$work"
}

# run_row ROW BASE TAG CONTENDER...: the runs of one row, the contenders' order turning each run.
run_row() {
    local row=$1 base=$2 tag=$3
    shift 3
    local contenders=("$@")
    for ((run = 0; run < runs; run++)); do
        for ((i = 0; i < ${#contenders[@]}; i++)); do
            run_contender "$row" "$base" "$tag" "${contenders[(run + i) % ${#contenders[@]}]}"
        done
        echo "  $row run $((run + 1)) of $runs done, load $(cut -d' ' -f1 /proc/loadavg)"
    done
}

for row in "${rows[@]}"; do
    shape=${row%@*}
    rate=${row#*@}
    extra=()
    [ "$rate" = 0 ] && extra=(unpack)
    run_row "$row" "$(base_of "$rate")" "$(tag_of "$shape")" alone ours streamed "${extra[@]}" ${baseline:+baseline}
done
((cut)) && run_row "$cut_shape@$cut_rate,cut" "$(base_of "$cut_rate")" "$(tag_of "$cut_shape")" \
    alone cut-ours cut-resumed
[ -z "${RESULTS:-}" ] || cat "$work/results" >>"$RESULTS"

python3 - "$work/results" <<'PY'
import collections
import statistics
import sys

rows = collections.defaultdict(lambda: collections.defaultdict(list))
order = []
for line in open(sys.argv[1]):
    row, contender, seconds, load = line.split()
    if row not in order:
        order.append(row)
    rows[row][contender].append((float(seconds), float(load)))


def spread(values, digits=3):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


names = {"ours": "ours", "streamed": "curl | bsdtar -xf -", "resumed": "curl, curl -C -, bsdtar",
         "baseline": "the baseline", "unpack": "our unpacking alone"}
print("\nSeconds, and ratios to the download alone of the same run: min / median / max")
for row in order:
    r = rows[row]
    shape, rest = row.split("@")
    rate, _, cut = rest.partition(",")
    loads = [x[1] for c in r.values() for x in c]
    link = "unpaced" if rate == "0" else f"paced at {rate} MiB/s"
    title = f"{shape}, {link}" + (", first connection reset at 90 %" if cut else "")
    print(f"{title} ({len(r['alone'])} runs, load {min(loads):.1f} to {max(loads):.1f}):")
    alone = [x[0] for x in r["alone"]]
    print(f"  {'download alone (curl -o /dev/null)':<36} {spread(alone)} s")
    for contender in ("ours", "streamed", "resumed", "baseline", "unpack"):
        if not r[contender]:
            continue
        times = [x[0] for x in r[contender]]
        ratios = [t / a for t, a in zip(times, alone)]
        print(f"  {names[contender]:<36} {spread(times)} s, ratio {spread(ratios)}, "
              f"loads {' '.join(f'{x[1]:.1f}' for x in r[contender])}")
    # Each pair ran in the same run, so the machine's other work disturbs both alike.
    if r["streamed"]:
        ratios = [o[0] / b[0] for o, b in zip(r["ours"], r["streamed"])]
        print(f"  {'ours / curl | bsdtar':<36} ratio {spread(ratios)}")
    if r["baseline"]:
        ratios = [o[0] / b[0] for o, b in zip(r["ours"], r["baseline"])]
        print(f"  {'ours / the baseline':<36} ratio {spread(ratios)}")
    if r["unpack"]:
        ratios = [o[0] / max(a, u[0]) for o, a, u in zip(r["ours"], alone, r["unpack"])]
        print(f"  {'ours / max(download, unpack)':<36} ratio {spread(ratios)}")
PY
