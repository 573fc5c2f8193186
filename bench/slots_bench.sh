#!/usr/bin/env bash
# Times the launch file work (the game is not started) and Save on a slot and a game data folder
# of 2,000 files and 512 MiB each, against `cp -a` of the same trees, alternating in one run.
# Prints each round, the median of the rounds' ratios (target: at most 1.2 each) and the best times,
# both for the command alone and until its writes are on disk.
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

launch_ours=() launch_cp=() save_ours=() save_cp=()
for ((round = 1; round <= rounds; round++)); do
    # Odd rounds time ours first, even rounds cp first, so neither always follows the other.
    if ((round % 2)); then
        launch_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
        launch_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
        save_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
        save_cp+=("$(seconds cp -a "$game_data/." "$slot/")")
    else
        launch_cp+=("$(seconds cp -a "$slot/." "$game_data/")")
        launch_ours+=("$(seconds "$program" launch "$launcher" "$game_data" B)")
        save_cp+=("$(seconds cp -a "$game_data/." "$slot/")")
        save_ours+=("$(seconds "$program" save "$launcher" "$game_data")")
    fi
    i=$((round - 1))
    echo "round $round (s, then s until on disk): launch ${launch_ours[i]} (cp -a ${launch_cp[i]})," \
        "save ${save_ours[i]} (cp -a ${save_cp[i]})"
done

python3 - "${launch_ours[*]}" "${launch_cp[*]}" "${save_ours[*]}" "${save_cp[*]}" <<'PY'
import statistics, sys
launch, launch_cp, save, save_cp = ([tuple(map(float, x.split(","))) for x in arg.split()] for arg in sys.argv[1:])
for name, ours, theirs in (("launch", launch, launch_cp), ("save", save, save_cp)):
    for kind, k in (("time", 0), ("time until on disk", 1)):
        a = [t[k] for t in ours]
        b = [t[k] for t in theirs]
        # Each round's two timings ran back to back, so their ratio is the least disturbed by the
        # machine's other work; the median of those is the figure judged against the target.
        ratio = statistics.median(x / y for x, y in zip(a, b))
        verdict = f" ({'within' if ratio <= 1.2 else 'above'} 1.2)" if k == 0 else ""
        print(f"{name} {kind}: median {statistics.median(a):.3f} s against cp -a {statistics.median(b):.3f} s; "
              f"median ratio of the rounds {ratio:.2f}{verdict}; best {min(a):.3f} s against {min(b):.3f} s")
PY
