#!/usr/bin/env python3
"""The table of limits_bench.sh, from the raw figures the bench scripts appended to its files: one
Markdown row per job with ours, the peer, the ratio as min / median / max of the runs (each run's
two figures came from the same turns), the goal, whether the median meets it, and the 1-minute
load over the row.

Usage: limits_table.py LINK SLOTS STARTUP INSTALL SMALL_SHAPE MIXED_SHAPE RUN_FILES SAVE_FILES INSTALL_SHAPE
"""
import collections
import statistics
import sys


def spread(values, digits):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def load_range(loads):
    return f"{min(loads):.1f} – {max(loads):.1f}"


def verdict(value, goal, strict=False):
    return "met" if (value < goal if strict else value <= goal) else "not met"


def members(shape):
    kind, count = shape.split(":")
    # A small release holds its files and the program.
    return f"{int(count) + 1:,} small members" if kind == "small" else shape


def link_rows(path, small, mixed):
    by = collections.defaultdict(lambda: collections.defaultdict(list))
    for line in open(path):
        row, contender, seconds, load = line.split()
        by[row][contender].append((float(seconds), float(load)))
    for rate in ("25", "50", "95"):
        r = by.get(f"{small}@{rate}")
        if not r:
            continue
        alone, ours, streamed = ([x[0] for x in r[c]] for c in ("alone", "ours", "streamed"))
        ratios = [o / a for o, a in zip(ours, alone)]
        peer_ratios = [s / a for s, a in zip(streamed, alone)]
        yield (f"{members(small)} at {rate} MiB/s", f"{statistics.median(ours):.3f} s",
               f"`curl -o /dev/null` {statistics.median(alone):.3f} s; `curl \\| bsdtar -xf -` "
               f"{statistics.median(streamed):.3f} s, {spread(peer_ratios, 3)} of it",
               f"ours / `curl -o /dev/null` {spread(ratios, 3)}", "≤ 1.03",
               verdict(statistics.median(ratios), 1.03), [x[1] for c in r.values() for x in c])
    r = by.get(f"{mixed}@0")
    if r:
        alone, ours, unpack = ([x[0] for x in r[c]] for c in ("alone", "ours", "unpack"))
        ratios = [o / max(a, u) for o, a, u in zip(ours, alone, unpack)]
        to_alone = [o / a for o, a in zip(ours, alone)]
        yield (f"{mixed}, unpaced", f"{statistics.median(ours):.3f} s ({spread(to_alone, 2)} × the download)",
               f"`curl -o /dev/null` {statistics.median(alone):.3f} s; our unpacking alone "
               f"{statistics.median(unpack):.3f} s", f"ours / max(download, unpack) {spread(ratios, 3)}",
               "≤ 1.1", verdict(statistics.median(ratios), 1.1), [x[1] for c in r.values() for x in c])


def slot_rows(path, run_files, save_files):
    by = collections.defaultdict(lambda: collections.defaultdict(list))
    cores = {}
    for line in open(path):
        row, _, row_cores, who, _, took, load = line.rstrip("\n").split("\t")
        seconds, _, _, processor = map(float, took.split(","))
        by[row][who].append((seconds, processor, float(load)))
        cores[row] = row_cores
    for row, files in (("Run, nothing differs", run_files), ("Run, one file changed", run_files),
                       ("Save, nothing changed", save_files), ("Save, one file changed", save_files)):
        r = by.get(row)
        if not r:
            continue
        ours, rsync = r["ours"], r["rsync"]
        ratios = [o[0] / p[0] for o, p in zip(ours, rsync)]
        processor = [o[1] / max(p[1], 0.01) for o, p in zip(ours, rsync)]
        count = len(cores[row].split(","))
        yield (f"{row}, {int(files):,} files, {count} core{'s' if count > 1 else ''} (`taskset -c {cores[row]}`)",
               f"{statistics.median([x[0] for x in ours]):.3f} s",
               f"`rsync -a` {statistics.median([x[0] for x in rsync]):.3f} s",
               f"ours / `rsync -a` {spread(ratios, 2)} (processor time {statistics.median(processor):.2f})",
               "≤ 1.0", verdict(statistics.median(ratios), 1.0), [x[2] for c in r.values() for x in c])


def startup_rows(path):
    by = collections.defaultdict(dict)
    for line in open(path):
        run, name, _, kib, _, load = line.split()
        by[name][int(run)] = (int(kib) / 1024, float(load))
    if not by["launcher"] or not by["bare"]:
        return
    runs = sorted(set(by["launcher"]) & set(by["bare"]))
    ours = [by["launcher"][r][0] for r in runs]
    bare = [by["bare"][r][0] for r in runs]
    yield ("idle memory after start-up", f"{spread(ours, 1)} MiB", f"bare Qt Widgets window {spread(bare, 1)} MiB",
           f"ours / bare {spread([o / b for o, b in zip(ours, bare)], 2)}", "≤ 33 MiB",
           verdict(statistics.median(ours), 33), [by[n][r][1] for n in by for r in by[n]])


def install_rows(path, shape):
    by = collections.defaultdict(list)
    for line in open(path):
        _, contender, _, kib, load, *_ = line.split()
        by[contender].append((int(kib) / 1024, float(load)))
    title = f"peak memory installing {members(shape).replace(' small', '')} through the window"
    if not by["real"]:
        yield (title, "not measured (needs root, unshare, xvfb-run and xdotool)", "", "", "< 64 MiB", "", [])
        return
    ours, peer = [x[0] for x in by["real"]], [x[0] for x in by["bsdtar"]]
    yield (title, f"{spread(ours, 1)} MiB", f"curl + `bsdtar -xf` {spread(peer, 1)} MiB",
           f"ours / peer {spread([o / p for o, p in zip(ours, peer)], 2)}", "< 64 MiB",
           verdict(statistics.median(ours), 64, strict=True), [x[1] for c in by.values() for x in c])


def main():
    link, slots, startup, install, small, mixed, run_files, save_files, install_shape = sys.argv[1:10]
    rows = [*link_rows(link, small, mixed), *slot_rows(slots, run_files, save_files), *startup_rows(startup),
            *install_rows(install, install_shape)]
    print("| Row | Ours | Peer | Ratio, min / median / max | Goal | Verdict | Load |")
    print("|---|---|---|---|---|---|---|")
    for *cells, loads in rows:
        print("| " + " | ".join(cells) + f" | {load_range(loads) if loads else ''} |")
    print("\nTimes are medians of the runs, memory min / median / max; the median ratio (for memory, our median)"
          " is judged against the goal.")


if __name__ == "__main__":
    main()
