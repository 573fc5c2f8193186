#!/usr/bin/env bash
# Times the launch file work (the game is not started) and Save on a slot and a game data folder
# of 2,000 files and 512 MiB each, against `cp -a` of the same trees, alternating in one run.
# Launch is timed twice: onto a game data folder holding the slot's own files (nothing differs, so
# the safety copy keeps nothing) and onto one where every file differs from the slot's in its last
# byte (the safety copy keeps them all, and the comparison reads each file to its end).
# Prints each round, then per row the min/median/max times and ratios, for the command alone and
# until its writes are on disk. The figure judged is the median of the rounds' ratios; targets:
# launch with every file differing at most 1.3, launch with nothing differing at most 1.05, Save
# at most 1.2.
#
#   ROUNDS=9 BUILD_DIR=build-bench bash bench/slots_bench.sh
# The data goes to a temp folder under ${TMPDIR:-/tmp} (about 1 GiB), removed at the end.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
rounds=${ROUNDS:-9}

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
{
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=ON &&
        cmake --build "$build" --parallel "$(nproc)" --target quillmere-slots-bench
} >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
program=$build/bench/quillmere-slots-bench

launcher=$work/launcher
game_data=$work/prefix/QUILLMERE
slot=$launcher/saves/B
mkdir -p "$launcher/versions/V" "$launcher/saves" "$game_data"
# A launch plans how the game will start before it touches anything: the game must be one that could.
printf '#!/bin/sh\n' >"$launcher/versions/V/QUILLMERE.exe" && chmod +x "$launcher/versions/V/QUILLMERE.exe"

# 1,999 files in 20 folders (sizes from about 4 KiB to 520 KiB) and the marker: 2,000 files, 512 MiB.
python3 - "$slot" <<'PY'
import os, random, sys
slot = sys.argv[1]
random.seed(4)
marker = b"[Info]\nname = B\n\n"
count, total = 1999, 512 * 1024 * 1024 - len(marker)
weights = [random.uniform(0.015, 1.985) for _ in range(count)]
sizes = [int(total * w / sum(weights)) for w in weights]
sizes[-1] += total - sum(sizes)
names = ["file0", "quillmere.ini"] + [f"data{i // 100:02d}/part{i:04d}.bin" for i in range(2, count)]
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
cp -a "$slot/." "$game_data/"
echo "slot: $(find "$slot" -type f | wc -l) files, $(find "$slot" -type f -printf '%s\n' | awk '{n += $1} END {print n}') bytes; game data the same"

# The game data folder after play that was not saved: every file of the slot with its last byte
# changed (same size, so only reading to the end tells them apart); the marker stays as it was.
differ=$work/differ
cp -a "$slot/." "$differ/"
python3 - "$differ" <<'PY'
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
# Puts the unsaved play back into the game data folder (not timed) and drops the safety copies
# earlier launches made, so each timing starts from the same trees.
unsaved_play() {
    rm -rf "$game_data" "$launcher/backups"
    cp -a "$differ" "$game_data"
}

# "OP,DURABLE": the seconds one command takes, and until its writes are on disk (its own run
# followed by sync). The writes of the command before are on disk before either clock starts.
seconds() {
    sync
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    local done=$EPOCHREALTIME
    sync
    local end=$EPOCHREALTIME
    python3 -c "print(f'{$done - $start:.3f},{$end - $start:.3f}')"
}

differ_ours=() differ_cp=() prune=() launch_ours=() launch_cp=() save_ours=() save_cp=()
for ((round = 1; round <= rounds; round++)); do
    # Odd rounds time ours first, even rounds cp first, so neither always follows the other.
    if ((round % 2)); then
        unsaved_play
        differ_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
        prune+=("$(seconds rm -rf "$launcher/backups")")
        unsaved_play
        differ_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
        launch_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
        launch_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
        save_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
        save_cp+=("$(seconds cp -a "$game_data/." "$slot/")")
    else
        unsaved_play
        differ_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
        unsaved_play
        differ_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
        prune+=("$(seconds rm -rf "$launcher/backups")")
        launch_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
        launch_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
        save_cp+=("$(seconds cp -a "$game_data/." "$slot/")")
        save_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
    fi
    if [[ -e $launcher/backups ]]; then
        echo "round $round: a launch with nothing differing made a safety copy" >&2
        exit 1
    fi
    i=$((round - 1))
    echo "round $round (s, then s until on disk): launch, every file differs ${differ_ours[i]} (cp -a ${differ_cp[i]})," \
        "launch, nothing differs ${launch_ours[i]} (cp -a ${launch_cp[i]}), save ${save_ours[i]} (cp -a ${save_cp[i]})"
done

python3 - "${differ_ours[*]}" "${differ_cp[*]}" "${launch_ours[*]}" "${launch_cp[*]}" "${save_ours[*]}" "${save_cp[*]}" \
    "${prune[*]}" <<'PY'
import statistics, sys
runs = [[tuple(map(float, x.split(","))) for x in arg.split()] for arg in sys.argv[1:]]
# The launch keeps the old files as links; the room they take is given back only when the copy is
# pruned, 20 launches on. That removal is not in the launch's time, so it is shown on its own.
prune = [t[1] for t in runs.pop()]
print(f"removing that safety copy later (rm -rf, until on disk): min/median/max {min(prune):.3f}/"
      f"{statistics.median(prune):.3f}/{max(prune):.3f} s")
rows = (("launch, every file differs", 1.3), ("launch, nothing differs", 1.05), ("save", 1.2))
for (name, target), ours, theirs in zip(rows, runs[0::2], runs[1::2]):
    for kind, k in (("time", 0), ("time until on disk", 1)):
        a = [t[k] for t in ours]
        b = [t[k] for t in theirs]
        # Each round's two timings ran back to back, so their ratio is the least disturbed by the
        # machine's other work; the median of those is the figure judged against the target.
        ratios = [x / y for x, y in zip(a, b)]
        ratio = statistics.median(ratios)
        verdict = f" ({'within' if ratio <= target else 'above'} {target})" if k == 0 else ""
        print(f"{name}, {kind}: ours min/median/max {min(a):.3f}/{statistics.median(a):.3f}/{max(a):.3f} s, "
              f"cp -a {min(b):.3f}/{statistics.median(b):.3f}/{max(b):.3f} s; ratio of the rounds "
              f"min/median/max {min(ratios):.2f}/{ratio:.2f}/{max(ratios):.2f}{verdict}")
PY
