#!/usr/bin/env bash
# Times the launch file work (the game is not started) and Save against `cp -a` and `rsync -a` of
# the same trees, alternating in one run, on two shapes of save: "large", 2,000 files of 512 MiB
# in all, and "small", 50,000 files of 1 to 8 KiB. Rows, each against the peer that does the same
# job:
#   first Save: into a slot that does not exist yet, against `cp -a game_data slot` (at most 1.05);
#   first Run: into a game data folder that does not exist yet, against `cp -a slot game_data`
#     (at most 1.05);
#   Run, every file differs: onto a game data folder where every file differs from the slot's in
#     its last byte and its time (the safety copy keeps them all), against `cp -a slot/. game_data/`
#     (at most 1.3);
#   re-Save, one file changed: the game data folder holds the slot's files, one of them rewritten
#     since, against `rsync -a game_data/ slot/` (at most 2);
#   Run, nothing differs: the game data folder holds the slot's files, as Save left them, against
#     `rsync -a slot/ game_data/` (at most 2).
# With BASELINE_REF=<commit>, Save is also timed against the Save of that commit's build, on three
# jobs (at most 1.10 each, the cost of keeping what Save replaces):
#   re-Save, nothing changed: the game data folder holds the slot's files (nothing to keep);
#   re-Save, one file changed: as above (that file is kept);
#   Save, every file differs: the slot as it was made, the game data folder every file differing in
#     its last byte (every file is kept).
# The pinned part (SECTIONS=pinned, not among the default ones): the cost per file against
# `rsync -a`, both sides held to few cores by taskset, and (with BASELINE_REF) that build's too:
#   Run, nothing differs, and Run, one file changed (the game data folder's copy of one file
#     rewritten since), on "small" under `taskset -c 0` (PINNED_RUN_CORES);
#   Save, nothing changed, and Save, one file changed, on "many" (200,000 files of 1 to 8 KiB in
#     1,000 folders) under `taskset -c 0,1` (PINNED_SAVE_CORES).
# Each at most 1.0. It takes about 2.5 GiB more under $TMPDIR. RESULTS=FILE appends the pinned
# part's raw figures to FILE, one tab-separated line per timing: row, shape, cores, contender, round, the
# timing as "seconds,seconds until on disk,peak KiB,processor seconds", 1-minute load.
# SMALL_FILES and MANY_FILES give "small" and "many" fewer files (50,000 and 200,000 by default),
# for a quick look that the script works.
# The durable part (SECTIONS: peers, baseline, durable; all by default): Save, every file differs,
# against `rsync -a --fsync` (at most 0.5; it flushes each file in turn) and, with BASELINE_REF, the
# Save of that build; then the flushes of one Save with one file changed, and of the Save after it
# with nothing changed since, counted with strace.
# Prints each round, then per row the min/median/max of each side's times, of the rounds' ratios
# and of each side's peak memory, for the command alone and until its writes are on disk, and the
# machine's load over the run. The figure judged is the median of the rounds' ratios.
#
#   ROUNDS=9 SHAPES="large small" BUILD_DIR=build-bench BASELINE_REF=main bash bench/slots_bench.sh
# The data goes to a temp folder under ${TMPDIR:-/tmp} (about 2 GiB for large, 1.3 GiB for small),
# removed at the end.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
rounds=${ROUNDS:-9}
shapes=${SHAPES:-large small}
# Which parts run: the rows against the peers, against the baseline (with BASELINE_REF), and Save
# with its flushes (durable).
sections=" ${SECTIONS:-peers baseline durable} "
# The shapes serve the other parts; the pinned part makes its own trees.
[[ $sections == " pinned " ]] && shapes=
wants() { [[ $sections == *" $1 "* ]]; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$repo/bench/build_targets.sh"
build_targets quillmere-slots-bench
program=$build/bench/quillmere-slots-bench
baseline=
if [[ -n ${BASELINE_REF:-} ]]; then
    build_baseline "$BASELINE_REF" quillmere-slots-bench
    echo "baseline: the Save of $BASELINE_REF ($(git -C "$repo" rev-parse --short "$BASELINE_REF"))"
fi
echo "cp: $(cp --version | head -1); rsync: $(rsync --version | head -1)"

# "OP,DURABLE,PEAK,CPU": the seconds one command takes, until its writes are on disk (its own run
# followed by sync), its peak memory in KiB and the processor time it used (user and system). The
# writes of the command before are on disk before either clock starts.
seconds() {
    sync
    local start=$EPOCHREALTIME
    /usr/bin/time -f "%M %U %S" -o "$work/peak" "$@" >/dev/null
    local done=$EPOCHREALTIME
    sync
    local end=$EPOCHREALTIME
    local peak user system
    read -r peak user system < <(tail -1 "$work/peak")
    python3 -c "print(f'{$done - $start:.3f},{$end - $start:.3f},$peak,{$user + $system:.2f}')"
}

# Writes a slot of SHAPE into FOLDER: the save files, the marker and the rest in folders.
make_slot() {
    python3 - "$1" "$2" <<'PY'
import os, random, sys
shape, slot = sys.argv[1], sys.argv[2]
random.seed(4)
marker = b"[Info]\nname = B\n\n"
if shape == "large":
    # 1,999 files in 20 folders (about 4 KiB to 520 KiB) and the marker: 2,000 files, 512 MiB.
    count, total = 1999, 512 * 1024 * 1024 - len(marker)
    weights = [random.uniform(0.015, 1.985) for _ in range(count)]
    sizes = [int(total * w / sum(weights)) for w in weights]
    sizes[-1] += total - sum(sizes)
    names = [f"data{i // 100:02d}/part{i:04d}.bin" for i in range(2, count)]
elif shape == "many":
    # 199,999 files of 1 to 8 KiB in 1,000 folders and the marker: 200,000 files.
    count = int(os.environ.get("MANY_FILES", 200000)) - 1
    sizes = [random.randint(1024, 8192) for _ in range(count)]
    names = [f"d{i // 200:04d}/f{i:06d}.bin" for i in range(2, count)]
else:
    # 49,999 files of 1 to 8 KiB in 250 folders and the marker: 50,000 files.
    count = int(os.environ.get("SMALL_FILES", 50000)) - 1
    sizes = [random.randint(1024, 8192) for _ in range(count)]
    names = [f"d{i // 200:03d}/f{i:05d}.bin" for i in range(2, count)]
names = ["file0", "quillmere.ini"] + names
block = os.urandom(1 << 20)
for name, size in zip(names, sizes):
    path = os.path.join(slot, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        offset = random.randrange(len(block))
        left = size
        while left:
            piece = block[offset:offset + left]
            out.write(piece)
            left -= len(piece)
            offset = 0
with open(os.path.join(slot, "Quillmere_Launcher.ini"), "wb") as out:
    out.write(marker)
PY
}

# The game data folder after play that was not saved: every file of the slot with its last byte
# changed (same size, so only reading to the end tells them apart) and a time of its own; the
# marker stays as it was.
make_differing() {
    cp -a "$1/." "$2/"
    python3 - "$2" <<'PY'
import os, sys
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        if name == "Quillmere_Launcher.ini":
            continue
        with open(os.path.join(folder, name), "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 0xFF]))
PY
}

# Play since the last Save: FILE gets new bytes (same size) and a time of its own, in the past as
# for a game that saved before the player pressed Save. Each call's time is two seconds after the
# one before: rsync compares times in whole seconds, and would take a file rewritten within the
# same second for unchanged.
played_time=$(($(date +%s) - 86400))
play_one_file() {
    played_time=$((played_time + 2))
    python3 - "$1" "$played_time" <<'PY'
import os, sys
path, then = sys.argv[1], int(sys.argv[2]) * 1_000_000_000 + 123_456_789
size = os.path.getsize(path)
with open(path, "r+b") as f:
    f.write(os.urandom(size))
os.utime(path, ns=(then, then))
PY
}

load() { cut -d' ' -f1 /proc/loadavg; }

summary_args=() baseline_args=() durable_args=()
for shape in $shapes; do
    launcher=$work/$shape/launcher
    game_data=$work/$shape/prefix/QUILLMERE
    slot=$launcher/saves/B
    differ=$work/$shape/differ
    mkdir -p "$launcher/versions/V" "$launcher/saves" "$game_data"
    # A launch plans how the game will start before it touches anything: the game must be one that could.
    printf '#!/bin/sh\n' >"$launcher/versions/V/QUILLMERE.exe" && chmod +x "$launcher/versions/V/QUILLMERE.exe"
    make_slot "$shape" "$slot"
    pristine=$work/$shape/pristine
    cp -a "$slot" "$pristine"
    cp -a "$slot/." "$game_data/"
    make_differing "$slot" "$differ"
    played=$game_data/$(cd "$game_data" && find . -name '*.bin' | sort | sed -n 1000p)
    echo "$shape: slot $(find "$slot" -type f | wc -l) files, $(du -sb "$slot" | cut -f1) bytes;" \
        "game data the same; the file played between Saves: ${played#"$game_data/"}"

    # Puts the unsaved play back into the game data folder (not timed) and drops the safety copies
    # earlier launches made, so each timing starts from the same trees.
    unsaved_play() {
        rm -rf "$game_data" "$launcher/backups"
        cp -a "$differ" "$game_data"
    }

    # Starts from the slot as it was made and the unsaved play in the game data folder.
    every_file_differs() {
        rm -rf "$slot" "$game_data" "$launcher/backups"
        cp -a "$pristine" "$slot"
        cp -a "$differ" "$game_data"
    }

    peer_rounds=$rounds
    wants peers || peer_rounds=0
    first_save_ours=() first_save_cp=() first_run_ours=() first_run_cp=() differ_ours=() differ_cp=() prune=()
    resave_ours=() resave_rsync=() same_ours=() same_rsync=() loads=()
    for ((round = 1; round <= peer_rounds; round++)); do
        loads+=("$(load)")
        # Odd rounds time ours first, even rounds the peer first, so neither always follows the other.
        for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
            rm -rf "$slot"
            if [[ $side == ours ]]; then
                first_save_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
            else
                first_save_cp+=("$(seconds cp -a "$game_data" "$slot")")
            fi
        done
        for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
            rm -rf "$game_data"
            if [[ $side == ours ]]; then
                first_run_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
            else
                first_run_cp+=("$(seconds cp -a "$slot" "$game_data")")
            fi
        done
        for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
            unsaved_play
            if [[ $side == ours ]]; then
                differ_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
                prune+=("$(seconds rm -rf "$launcher/backups")")
            else
                differ_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
            fi
        done
        for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
            play_one_file "$played"
            if [[ $side == ours ]]; then
                resave_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
                # The copy of the slot's file that Save replaced; the next row must start without any.
                rm -rf "$launcher/backups"
            else
                resave_rsync+=("$(seconds rsync -a "$game_data/" "$slot/")")
            fi
        done
        for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
            if [[ $side == ours ]]; then
                same_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
            else
                same_rsync+=("$(seconds rsync -a "$slot/" "$game_data/")")
            fi
        done
        if [[ -e $launcher/backups ]]; then
            echo "$shape, round $round: a launch with nothing differing made a safety copy of:" >&2
            (cd "$launcher/backups" && find . -type f | head) >&2
            exit 1
        fi
        if ! diff -r "$slot" "$game_data" >/dev/null; then
            echo "$shape, round $round: the slot and the game data folder differ after the round" >&2
            exit 1
        fi
        i=$((round - 1))
        echo "$shape, round $round, load ${loads[i]} (s, s until on disk, KiB peak):" \
            "first Save ${first_save_ours[i]} (cp -a ${first_save_cp[i]}), first Run ${first_run_ours[i]}" \
            "(cp -a ${first_run_cp[i]}), Run every file differs ${differ_ours[i]} (cp -a ${differ_cp[i]})," \
            "re-Save one changed ${resave_ours[i]} (rsync -a ${resave_rsync[i]}), Run nothing differs" \
            "${same_ours[i]} (rsync -a ${same_rsync[i]})"
    done
    ((peer_rounds)) && summary_args+=("$shape" "${loads[*]}" "${prune[*]}" "${first_save_ours[*]}" "${first_save_cp[*]}"
        "${first_run_ours[*]}" "${first_run_cp[*]}" "${differ_ours[*]}" "${differ_cp[*]}" "${resave_ours[*]}"
        "${resave_rsync[*]}" "${same_ours[*]}" "${same_rsync[*]}")

    if [[ -n $baseline ]] && wants baseline; then
        unchanged_ours=() unchanged_base=() one_ours=() one_base=() all_ours=() all_base=() base_loads=()
        for ((round = 1; round <= rounds; round++)); do
            base_loads+=("$(load)")
            for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
                if [[ $side == ours ]]; then
                    unchanged_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
                else
                    unchanged_base+=("$(seconds "$baseline" save "$launcher" "$game_data")")
                fi
            done
            if [[ -e $launcher/backups ]]; then
                echo "$shape, round $round: a Save with nothing changed made a safety copy" >&2
                exit 1
            fi
            for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
                play_one_file "$played"
                if [[ $side == ours ]]; then
                    one_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
                else
                    one_base+=("$(seconds "$baseline" save "$launcher" "$game_data")")
                fi
                rm -rf "$launcher/backups"
            done
            for side in $( ((round % 2)) && echo "ours peer" || echo "peer ours"); do
                every_file_differs
                if [[ $side == ours ]]; then
                    all_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
                    kept=$(find "$launcher/backups" -type f ! -name copies.txt | wc -l)
                    if [[ $kept != "$(find "$slot" -type f | wc -l)" ]]; then
                        echo "$shape, round $round: the Save over every file kept $kept files" >&2
                        exit 1
                    fi
                else
                    all_base+=("$(seconds "$baseline" save "$launcher" "$game_data")")
                fi
            done
            rm -rf "$launcher/backups"
            i=$((round - 1))
            echo "$shape, round $round against the baseline, load ${base_loads[i]}: re-Save nothing changed" \
                "${unchanged_ours[i]} (baseline ${unchanged_base[i]}), re-Save one changed ${one_ours[i]}" \
                "(baseline ${one_base[i]}), Save every file differs ${all_ours[i]} (baseline ${all_base[i]})"
        done
        baseline_args+=("$shape" "${base_loads[*]}" "${unchanged_ours[*]}" "${unchanged_base[*]}" "${one_ours[*]}"
            "${one_base[*]}" "${all_ours[*]}" "${all_base[*]}")
    fi
    if wants durable; then
        # Save over every file, each flushed before it is renamed, against the peer that flushes one
        # file after another, and (with BASELINE_REF) against that build's Save, which flushed nothing.
        contenders=(ours rsync)
        [[ -n $baseline ]] && contenders+=(baseline)
        durable_ours=() durable_rsync=() durable_base=() durable_loads=()
        for ((round = 1; round <= rounds; round++)); do
            durable_loads+=("$(load)")
            for ((i = 0; i < ${#contenders[@]}; i++)); do
                every_file_differs
                case ${contenders[(round + i) % ${#contenders[@]}]} in
                ours) durable_ours+=("$(seconds "$program" save "$launcher" "$game_data")") ;;
                rsync) durable_rsync+=("$(seconds rsync -a --fsync "$game_data/" "$slot/")") ;;
                baseline) durable_base+=("$(seconds "$baseline" save "$launcher" "$game_data")") ;;
                esac
                if ! diff -r "$game_data" "$slot" >/dev/null; then
                    echo "$shape, round $round: ${contenders[(round + i) % ${#contenders[@]}]} left the slot unlike the game data" >&2
                    exit 1
                fi
            done
            i=$((round - 1))
            echo "$shape, round $round, Save every file differs, load ${durable_loads[i]}: ours ${durable_ours[i]}" \
                "(rsync -a --fsync ${durable_rsync[i]}${baseline:+, baseline ${durable_base[i]:-}})"
        done
        durable_args+=("$shape" "${durable_loads[*]}" "${durable_ours[*]}" "${durable_rsync[*]}" "${durable_base[*]}")

        # The flushes of a Save with one file changed, and of rsync -a --fsync doing the same, counted
        # from strace (-y names the file or folder of each descriptor).
        every_file_differs
        "$program" save "$launcher" "$game_data" >/dev/null
        rm -rf "$launcher/backups"
        play_one_file "$played"
        cp -a "$game_data" "$work/$shape/played-once"
        strace -f -qq -y -o "$work/$shape/trace-ours" -e trace=fdatasync,fsync,syncfs \
            "$program" save "$launcher" "$game_data" >/dev/null
        rm -rf "$game_data" && mv "$work/$shape/played-once" "$game_data"
        kept_files=$(find "$launcher/backups" -type f ! -name copies.txt | wc -l)
        # Once more with nothing changed since: nothing to write, and so nothing to flush.
        strace -f -qq -y -o "$work/$shape/trace-unchanged" -e trace=fdatasync,fsync,syncfs \
            "$program" save "$launcher" "$game_data" >/dev/null
        rm -rf "$slot" && cp -a "$pristine" "$slot" && rsync -a "$game_data/" "$slot/"
        play_one_file "$played"
        strace -f -qq -y -o "$work/$shape/trace-rsync" -e trace=fdatasync,fsync,syncfs \
            rsync -a --fsync "$game_data/" "$slot/"
        echo "$shape, Save with one file changed (${played#"$game_data/"}; the safety copy kept" \
            "$kept_files files):"
        python3 - "$work/$shape/trace-ours" "$work/$shape/trace-rsync" "$slot" "$launcher/backups" \
            "$work/$shape/trace-unchanged" <<'PY'
import collections, os, re, sys
ours, peer, slot, backups, unchanged = sys.argv[1:]
CALL = re.compile(r"(fdatasync|fsync|syncfs)\(\d+<([^>]*)>")
PARTIAL = re.compile(r"\.\d+\.quillmere-\w+$")
def flushes(trace):
    for line in open(trace):
        # A call split by another thread's is counted once, from its first half.
        if "resumed>" in line:
            continue
        if found := CALL.search(line):
            yield found.group(1), found.group(2)
def where(path):
    name = PARTIAL.sub("", path)
    for root, label in ((slot, "slot"), (backups, "backups")):
        if name == root or name.startswith(root + os.sep):
            return label, os.path.relpath(name, root)
    return "elsewhere", name
groups = collections.OrderedDict()
for call, path in flushes(ours):
    label, name = where(path)
    if label == "slot":
        kind = "slot folder" if os.path.isdir(PARTIAL.sub("", path)) else "slot file"
    elif label == "backups" and name == "copies.txt":
        kind = "copies.txt"
    elif label == "backups" and name == ".":
        kind = "backups/ folder"
    elif label == "backups":
        kind = "safety copy"
    else:
        kind = "elsewhere"
    groups.setdefault((kind, call), []).append(name)
total = sum(len(names) for names in groups.values())
print(f"  ours: {total} flushes")
for (kind, call), names in groups.items():
    shown = ", ".join(names[:6]) + (f", ... ({len(names) - 6} more)" if len(names) > 6 else "")
    print(f"    {kind}: {len(names)} {call} ({shown})")
print(f"  rsync -a --fsync: {sum(1 for _ in flushes(peer))} flushes")
print(f"  ours, Save again with nothing changed since: {sum(1 for _ in flushes(unchanged))} flushes")
PY
        rm -rf "$launcher/backups"
    fi
    rm -rf "${work:?}/$shape"
done

# "--" parts the rows against the peers from those against the baseline (none without one), and
# those from the durable Save's.
python3 - "${summary_args[@]}" -- "${baseline_args[@]}" -- "${durable_args[@]}" <<'PY'
import statistics, sys
peer_rows = (("first Save", "cp -a", 1.05), ("first Run", "cp -a", 1.05), ("Run, every file differs", "cp -a", 1.3),
             ("re-Save, one file changed", "rsync -a", 2.0), ("Run, nothing differs", "rsync -a", 2.0))
baseline_rows = (("re-Save, nothing changed", "baseline", 1.10), ("re-Save, one file changed", "baseline", 1.10),
                 ("Save, every file differs", "baseline", 1.10))
parted = sys.argv[1:].index("--")
second = sys.argv[parted + 2:].index("--") + parted + 1
def spread(values, digits):
    return "/".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))
def timings(arg):
    return [tuple(map(float, x.split(","))) for x in arg.split()]
def report(shape, rows, runs):
    for (name, peer, target), ours, theirs in zip(rows, runs[0::2], runs[1::2]):
        for kind, k in (("time", 0), ("time until on disk", 1)):
            a = [t[k] for t in ours]
            b = [t[k] for t in theirs]
            # Each round's two timings ran back to back, so their ratio is the least disturbed by the
            # machine's other work; the median of those is the figure judged against the target.
            ratios = [x / y for x, y in zip(a, b)]
            ratio = statistics.median(ratios)
            verdict = f" ({'within' if ratio <= target else 'above'} {target})" if k == 0 and target else ""
            print(f"{shape}, {name}, {kind}: ours min/median/max {spread(a, 3)} s, {peer} {spread(b, 3)} s; "
                  f"ratio to {peer} min/median/max {spread(ratios, 2)}{verdict}")
        print(f"{shape}, {name}, peak memory: ours min/median/max {spread([t[2] / 1024 for t in ours], 1)} MiB, "
              f"{peer} {spread([t[2] / 1024 for t in theirs], 1)} MiB")
args = sys.argv[1:parted + 1]
while args:
    shape, loads, prune, args = args[0], list(map(float, args[1].split())), timings(args[2]), args[3:]
    runs = [timings(arg) for arg in args[:2 * len(peer_rows)]]
    args = args[2 * len(peer_rows):]
    print(f"== {shape}: {len(runs[0])} rounds, load (1 min) min/median/max {spread(loads, 1)}")
    # The launch keeps the old files as links; the room they take is given back only when the copy is
    # pruned, 20 launches on. That removal is not in the launch's time, so it is shown on its own.
    print(f"removing the safety copy of every file differing later (rm -rf, until on disk): "
          f"min/median/max {spread([t[1] for t in prune], 3)} s")
    report(shape, peer_rows, runs)
args = sys.argv[parted + 2:second + 1]
while args:
    shape, loads, args = args[0], list(map(float, args[1].split())), args[2:]
    runs = [timings(arg) for arg in args[:2 * len(baseline_rows)]]
    args = args[2 * len(baseline_rows):]
    print(f"== {shape} against the baseline: {len(runs[0])} rounds, load (1 min) min/median/max {spread(loads, 1)}")
    report(shape, baseline_rows, runs)
args = sys.argv[second + 2:]
while args:
    shape, loads, ours, rsync, base, args = args[0], args[1], args[2], args[3], args[4], args[5:]
    if not loads:
        continue
    loads = list(map(float, loads.split()))
    print(f"== {shape}, Save every file differs, flushed: {len(loads)} rounds, load (1 min) min/median/max "
          f"{spread(loads, 1)}")
    report(shape, (("Save, every file differs", "rsync -a --fsync", 0.5),), [timings(ours), timings(rsync)])
    if base:
        # The baseline flushed nothing: its time until on disk is the one to set ours against.
        report(shape, (("Save, every file differs", "the unflushed baseline", None),), [timings(ours), timings(base)])
PY

# The pinned part: each row's contenders take turns, starting one later each round, with the
# untimed preparation of the row before each.
if wants pinned; then
    run_cores=${PINNED_RUN_CORES:-0}
    save_cores=${PINNED_SAVE_CORES:-0,1}
    pinned_args=()
    for shape in small many; do
        launcher=$work/$shape/launcher
        game_data=$work/$shape/prefix/QUILLMERE
        slot=$launcher/saves/B
        mkdir -p "$launcher/versions/V" "$launcher/saves" "$game_data"
        printf '#!/bin/sh\n' >"$launcher/versions/V/QUILLMERE.exe" && chmod +x "$launcher/versions/V/QUILLMERE.exe"
        make_slot "$shape" "$slot"
        cp -a "$slot/." "$game_data/"
        played=$(cd "$game_data" && find . -name '*.bin' | sort | sed -n 1000p)
        played=${played#./}
        echo "pinned, $shape: slot $(find "$slot" -type f | wc -l) files, $(du -sb "$slot" | cut -f1) bytes;" \
            "the file played: $played"
        if [[ $shape == small ]]; then
            cores=$run_cores
            rows=("Run, nothing differs" "Run, one file changed")
        else
            cores=$save_cores
            rows=("Save, nothing changed" "Save, one file changed")
        fi
        contenders=(ours rsync)
        [[ -n $baseline ]] && contenders+=(baseline)
        for row in "${rows[@]}"; do
            declare -A times=([ours]= [rsync]= [baseline]=)
            row_loads=()
            for ((round = 1; round <= rounds; round++)); do
                row_loads+=("$(load)")
                line="pinned, $shape, $row, round $round, load ${row_loads[round - 1]}:"
                for ((i = 0; i < ${#contenders[@]}; i++)); do
                    who=${contenders[(round + i) % ${#contenders[@]}]}
                    # What the row changes, between the slot and the game data folder alike before it.
                    [[ $row == *"one file changed" ]] && play_one_file "$game_data/$played"
                    case $who in
                    ours) program_of=$program ;;
                    baseline) program_of=$baseline ;;
                    esac
                    if [[ $shape == small && $who == rsync ]]; then
                        took=$(seconds taskset -c "$cores" rsync -a "$slot/" "$game_data/")
                    elif [[ $who == rsync ]]; then
                        took=$(seconds taskset -c "$cores" rsync -a "$game_data/" "$slot/")
                    elif [[ $shape == small ]]; then
                        took=$(seconds taskset -c "$cores" "$program_of" launch "$launcher" "$game_data" B)
                    else
                        took=$(seconds taskset -c "$cores" "$program_of" save "$launcher" "$game_data")
                    fi
                    if [[ $row == *nothing* && -e $launcher/backups ]]; then
                        echo "pinned, $shape, $row: $who made a safety copy with nothing to keep" >&2
                        exit 1
                    fi
                    rm -rf "$launcher/backups"
                    # Run writes the launcher's own lines into the game data folder's marker.
                    if ! diff -r -x Quillmere_Launcher.ini "$slot" "$game_data" >/dev/null; then
                        echo "pinned, $shape, $row: $who left the slot and the game data folder unlike" >&2
                        exit 1
                    fi
                    times[$who]+=" $took"
                    [[ -z ${RESULTS:-} ]] || printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$row" "$shape" "$cores" "$who" \
                        "$round" "$took" "${row_loads[round - 1]}" >>"$RESULTS"
                    line+=" $who $took"
                done
                echo "$line"
            done
            pinned_args+=("$shape" "$row" "$cores" "${row_loads[*]}" "${times[ours]}" "${times[rsync]}"
                "${times[baseline]}")
        done
        rm -rf "${work:?}/$shape"
    done
    python3 - "${BASELINE_REF:-}" "${pinned_args[@]}" <<'PY'
import statistics, sys
ref, args = sys.argv[1], sys.argv[2:]
def spread(values, digits):
    return "/".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))
def timings(arg, k):
    return [float(x.split(",")[k]) for x in arg.split()]
while args:
    shape, row, cores, loads, ours_arg, rsync_arg, base_arg, args = *args[:7], args[7:]
    print(f"== pinned, {row} ({shape}, taskset -c {cores}, {len(ours_arg.split())} rounds, load min/median/max "
          f"{spread(list(map(float, loads.split())), 1)}):")
    # The time alone is judged; until on disk, rsync's writes are flushed by the sync after it, as
    # ours are before it ends; the processor time is the cost per file without the waits.
    for kind, k, digits in (("time", 0, 3), ("time until on disk", 1, 3), ("processor time", 3, 2)):
        ours, rsync = timings(ours_arg, k), timings(rsync_arg, k)
        ratios = [x / max(y, 0.01) for x, y in zip(ours, rsync)]
        verdict = f" ({'within' if statistics.median(ratios) <= 1.0 else 'above'} 1.0)" if k == 0 else ""
        print(f"   {kind}: ours min/median/max {spread(ours, digits)} s, rsync -a {spread(rsync, digits)} s; "
              f"ratio to rsync min/median/max {spread(ratios, 2)}{verdict}")
        if base_arg:
            base = timings(base_arg, k)
            print(f"   {kind} before ({ref}): min/median/max {spread(base, digits)} s; ratio to rsync "
                  f"min/median/max {spread([x / max(y, 0.01) for x, y in zip(base, rsync)], 2)}")
PY
fi
