#!/usr/bin/env bash
# Times one installation by the launcher's install pipeline against two peers on the same local
# HTTPS server, for a few release shapes: `curl -o temp.zip` followed by `bsdtar -xf temp.zip`,
# and followed by Info-ZIP's `unzip -oq temp.zip`. The contenders take turns in each run, each
# run starting with the next one, so that none always follows another. For each shape it prints
# one install's time (min / median / max of the runs), each run's ratio ours / peer (min / median
# / max; the median is the figure judged), and the peak resident memory of one install: of the
# headless pipeline (the bench program), and of the real launcher driven through its windows
# (bench/launcher_install.py) with its idle memory beside it.
#
# It also takes our installation apart, timing our download alone and our unpacking alone (of the
# same temp.zip), and `curl | tee temp.zip | bsdtar -xf -`, which unpacks while it downloads: what
# overlapping the two could give. Last, the worst delays of the main window's event loop during an
# installation, beside the same timer with nothing running. The machine's load (1-minute average)
# is printed per run. Prints figures only; it checks nothing.
#
#   SHAPES="mixed:384 small:30000 mixed:768" RUNS=7 BUILD_DIR=build-bench bash bench/install_bench.sh
#
# Shapes: mixed:<MiB> is a quarter in 16 KiB files and four large packs (384 MiB of files are
# 6,149 members, a 310 MiB archive; 768 MiB are 12,293 members), small:<count> is that many files
# of 1 to 8 KiB, a hundred to a folder, stored:<MiB> is mixed without compression. The real
# launcher is built with the server's address as its release base and started in a mount
# namespace of its own, where the system's certificate bundle also holds the test CA; that needs
# root, unshare, xvfb-run and xdotool, and is skipped (saying why) without them. Data goes under
# ${TMPDIR:-/tmp}: about twice the largest archive's files, plus the archives. RESULTS=FILE appends
# the raw figures of the installs to FILE, one line per command: shape, contender, seconds, peak
# KiB, 1-minute load, and for the real launcher its idle KiB before the install.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
shapes=(${SHAPES:-mixed:384 small:30000 mixed:768})
runs=${RUNS:-7}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-install-bench.XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$repo/bench/build_targets.sh"
build_targets quillmere-install-bench quillmere-event-loop-bench
helper=$build/bench/quillmere-install-bench
loop_helper=$build/bench/quillmere-event-loop-bench

tag_of() { echo "${1/:/}"; }  # mixed:384 -> mixed384

releases=()
for shape in "${shapes[@]}"; do
    tag=$(tag_of "$shape")
    printf '%s: ' "$shape"
    "$helper" make-archive "$work/$tag.zip" "${shape%%:*}" "${shape#*:}" "$tag"
    releases+=("$tag=$work/$tag.zip")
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

# The real launcher, built as a release but with this server as its release base.
real_launcher=
why_no_real_launcher=
if [ "$(id -u)" != 0 ]; then
    why_no_real_launcher="not root (a mount namespace gives it the test CA)"
elif ! command -v unshare >/dev/null || ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    why_no_real_launcher="needs unshare, xvfb-run and xdotool"
elif ! unshare --mount --propagation private true 2>/dev/null; then
    why_no_real_launcher="no mount namespace here"
else
    {
        cmake -S "$repo" -B "$build-launcher" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=OFF \
            -DQUILLMERE_RELEASE_BASE="$base" &&
            cmake --build "$build-launcher" --parallel "${JOBS:-$(nproc)}" --target quillmere-launcher quillmere-assets
    } >"$work/launcher-build.log" 2>&1 || { cat "$work/launcher-build.log" >&2; exit 1; }
    real_launcher=$build-launcher/src/quillmere-launcher
    system_bundle=$(curl-config --ca 2>/dev/null || echo /etc/ssl/certs/ca-certificates.crt)
    cat "$system_bundle" "$ca" >"$work/bundle.pem"
    mkdir -p "$work/runtime" && chmod 0700 "$work/runtime"
fi

fresh_launcher() {
    rm -rf "$work/launcher"
    mkdir -p "$work/launcher/versions" "$work/launcher/saves"
}

# Appends "shape contender seconds peak_kib load" of one command run under GNU time.
measure() {
    local shape=$1 contender=$2
    shift 2
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        cat "$work/stderr" >&2
        exit 1
    }
    echo "$shape $contender $(cat "$work/time") $(cut -d' ' -f1 /proc/loadavg)" >>"$work/results"
}

require() { [ -e "$1" ] || { echo "$2 left no $1" >&2; exit 1; }; }

run_contender() {
    local shape=$1 contender=$2 tag address
    tag=$(tag_of "$shape")
    address=$base/releases/download/$tag/file.zip
    fresh_launcher
    cd "$work/launcher"
    case $contender in
    ours)
        measure "$shape" ours "$helper" install "$base" "$ca" "$work/launcher" "$tag" installed
        require versions/installed/QUILLMERE.exe "our install"
        ;;
    bsdtar)
        measure "$shape" bsdtar bash -c "curl -sS --fail --cacert '$ca' -L -o temp.zip '$address' && bsdtar -xf temp.zip -C versions"
        require "versions/$tag/QUILLMERE.exe" "curl + bsdtar"
        ;;
    unzip)
        measure "$shape" unzip bash -c "curl -sS --fail --cacert '$ca' -L -o temp.zip '$address' && unzip -oq temp.zip -d versions"
        require "versions/$tag/QUILLMERE.exe" "curl + unzip"
        ;;
    streamed)
        measure "$shape" streamed bash -c \
            "set -o pipefail; curl -sS --fail --cacert '$ca' -L '$address' | tee temp.zip | bsdtar -xf - -C versions"
        require "versions/$tag/QUILLMERE.exe" "curl | tee | bsdtar"
        ;;
    parts)
        measure "$shape" download "$helper" download "$base" "$ca" temp.zip "$tag"
        measure "$shape" unpack "$helper" unpack temp.zip temp.unpack
        require "temp.unpack/$tag/QUILLMERE.exe" "our unpacking"
        ;;
    real)
        [ -n "$real_launcher" ] || return 0
        cp "$build-launcher/assets/"{loading.png,new.wav,start.wav} .
        unshare --mount --propagation private bash -c \
            'mount --bind "$0" "$1" && exec xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$2" "$3" "$4" "$5"' \
            "$work/bundle.pem" "$system_bundle" "$repo/bench/launcher_install.py" "$real_launcher" \
            "$work/launcher" "$tag" >"$work/real" 2>"$work/stderr" </dev/null || {
            cat "$work/stderr" >&2
            exit 1
        }
        read -r idle peak seconds <"$work/real"
        echo "$shape real $seconds $peak $(cut -d' ' -f1 /proc/loadavg) $idle" >>"$work/results"
        ;;
    esac
    cd "$work"
}

contenders=(ours bsdtar unzip streamed parts real)
for shape in "${shapes[@]}"; do
    for ((run = 0; run < runs; run++)); do
        for ((i = 0; i < ${#contenders[@]}; i++)); do
            QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime \
                run_contender "$shape" "${contenders[(run + i) % ${#contenders[@]}]}"
        done
        echo "  $shape run $((run + 1)) of $runs done, load $(cut -d' ' -f1 /proc/loadavg)"
    done
done
[ -n "$real_launcher" ] || echo "real launcher not measured: $why_no_real_launcher"
[ -z "${RESULTS:-}" ] || cat "$work/results" >>"$RESULTS"

platform=offscreen
runner=()
if command -v xvfb-run >/dev/null; then
    platform=xcb
    runner=(xvfb-run -a)
fi
for ((run = 0; run < runs; run++)); do
    fresh_launcher
    mkdir -p "$work/runtime" && chmod 0700 "$work/runtime"
    QT_QPA_PLATFORM=$platform XDG_RUNTIME_DIR=$work/runtime "${runner[@]}" "$loop_helper" "$base" "$ca" \
        "$work/launcher" "$(tag_of "${shapes[0]}")" 2>/dev/null | sed "s/^/${shapes[0]} /" >>"$work/event-loop"
done

python3 - "$work/results" "$work/event-loop" "$platform" <<'PY'
import collections, re, statistics, sys

results, loop_file, platform = sys.argv[1:4]
rows = collections.defaultdict(lambda: collections.defaultdict(list))
order = []
for line in open(results):
    shape, contender, seconds, kib, load, *rest = line.split()
    if shape not in order:
        order.append(shape)
    rows[shape][contender].append((float(seconds), int(kib), float(load), int(rest[0]) if rest else None))

def spread(values, fmt="{:.2f}"):
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))

goals = {("mixed:384", "bsdtar"): 0.6, ("small:30000", "bsdtar"): 0.75}
names = {"ours": "ours", "bsdtar": "curl + bsdtar -xf", "unzip": "curl + unzip", "real": "the real launcher",
         "streamed": "curl | tee temp.zip | bsdtar -xf -", "download": "our download alone",
         "unpack": "our unpacking alone"}
print("\nOne install, seconds, min / median / max; ratio = ours / peer per run (min / median / max)")
for shape in order:
    r = rows[shape]
    loads = [x[2] for c in r.values() for x in c]
    print(f"{shape} ({len(r['ours'])} runs, load {min(loads):.1f} to {max(loads):.1f}):")
    for contender in ("ours", "bsdtar", "unzip", "real"):
        if r[contender]:
            print(f"  {names[contender]:<30} {spread([x[0] for x in r[contender]])} s")
    for peer in ("bsdtar", "unzip"):
        ratios = [o[0] / p[0] for o, p in zip(r["ours"], r[peer])]
        goal = goals.get((shape, peer), 0.45 if peer == "unzip" else None)
        verdict = f" (goal at most {goal}: {'met' if statistics.median(ratios) <= goal else 'not met'})" if goal else ""
        print(f"  {'ours / (' + names[peer] + ')':<30} {spread(ratios)}{verdict}")
    mib = lambda c: [x[1] / 1024 for x in r[c]]
    print(f"  peak memory, MiB: ours (headless bench program) {spread(mib('ours'), '{:.1f}')}, "
          f"curl + bsdtar {spread(mib('bsdtar'), '{:.1f}')}, curl + unzip {spread(mib('unzip'), '{:.1f}')}")
    if r["real"]:
        idle = [x[3] / 1024 for x in r["real"]]
        print(f"  the real launcher: peak {spread(mib('real'), '{:.1f}')} MiB during the install, "
              f"{spread(idle, '{:.1f}')} MiB idle before it")
    d, u, i = (statistics.median([x[0] for x in r[c]]) for c in ("download", "unpack", "ours"))
    s = statistics.median([x[0] for x in r["streamed"]])
    b = statistics.median([x[0] for x in r["bsdtar"]])
    print(f"  taken apart (medians): our download alone {d:.2f} s, our unpacking alone {u:.2f} s, our install {i:.2f} s;"
          f" unpacking while downloading could save at most {min(d, u):.2f} s ({min(d, u) / i:.0%} of the install);"
          f" curl | tee | bsdtar {s:.2f} s against curl + bsdtar {b:.2f} s ({1 - s / b:.0%} saved)")

pattern = re.compile(r"(\S+) (idle|installing): worst (\d+) ms, 99th percentile (\d+) ms, median (\d+) ms")
loop = collections.defaultdict(list)
for line in open(loop_file):
    m = pattern.match(line)
    if m:
        loop[m.group(2)].append((int(m.group(3)), int(m.group(4)), int(m.group(5))))
shape = order[0] if order else ""
print(f"\nEvent loop, a 5 ms timer in the main window's program ({platform}, {shape}, {len(loop['idle'])} runs), "
      "worst delay / 99th percentile in ms, min / median / max of the runs:")
for phase, label in (("idle", "nothing running"), ("installing", "during an install")):
    if loop[phase]:
        print(f"  {label:<17} worst {spread([x[0] for x in loop[phase]], '{:.0f}')}, "
              f"99th percentile {spread([x[1] for x in loop[phase]], '{:.0f}')}")
PY
