"""One real Save, of a few files and then of a few hundred (flushed through one syncfs), traced with
strace: each file renamed into the slot was flushed before its rename, the folder that holds it
was flushed after it, and all of that came before Save's last log line; the marker, the same on
both sides, was neither written nor flushed. What a crash can leave of a Save follows from that
order alone.

Usage: save_flush_order_test.py SAVE_PROGRAM (bench/slots_bench.cpp: `save LAUNCHER GAME_DATA`)
"""
import os
import re
import subprocess
import sys
import tempfile

LAST_LINE = "sauvegarde dans LOCAL QUILLMERE (A)"
MARKER = "[Info]\r\nname = A\r\n\r\n"
CALL = re.compile(r"^(\w+)\((.*)\) += (-?\d+)")
# strace pads the process ids to one width, so a line may start with more than one space.
UNFINISHED = re.compile(r"^(\d+)\s+(.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$")
WHOLE = re.compile(r"^(\d+)\s+(.*)$")
FD_PATH = re.compile(r"^\d+<(.*)>$")


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as out:
        out.write(content)


def traced_save(program, temp, files):
    launcher, game_data = os.path.join(temp, "launcher"), os.path.join(temp, "game")
    write(os.path.join(launcher, "saves", "A", "file0"), "old")
    write(os.path.join(launcher, "saves", "A", "Quillmere_Launcher.ini"), MARKER)
    os.makedirs(os.path.join(launcher, "versions"))
    write(os.path.join(game_data, "Quillmere_Launcher.ini"), MARKER)
    for name, content in files.items():
        write(os.path.join(game_data, name), content)
    trace = os.path.join(temp, "trace")
    # LeakSanitizer cannot run under ptrace: a sanitizer build checks its leaks in the other tests.
    environment = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    saving = subprocess.run(["strace", "-f", "-qq", "-y", "-s", "4096", "-o", trace,
                    "-e", "trace=fdatasync,fsync,syncfs,rename,renameat,renameat2,write",
                    program, "save", launcher, game_data], cwd=temp, capture_output=True, text=True, env=environment)
    if saving.returncode != 0:
        sys.exit(f"save_flush_order_test: the traced Save ended with {saving.returncode}:\n{saving.stderr}")
    with open(trace) as lines:
        return os.path.join(launcher, "saves", "A"), [line.rstrip("\n") for line in lines], saving


def quoted(text):
    return [part.encode().decode("unicode_escape") for part in re.findall(r'"((?:[^"\\]|\\.)*)"', text)]


def calls(trace):
    """Each traced call as (began, ended, text): the lines at which it started and returned, which
    strace splits in two when another thread's call came between."""
    started = {}
    for index, line in enumerate(trace):
        if unfinished := UNFINISHED.match(line):
            started[unfinished.group(1)] = (index, unfinished.group(2))
        elif resumed := RESUMED.match(line):
            began, head = started.pop(resumed.group(1))
            yield began, index, head + resumed.group(2)
        elif whole := WHOLE.match(line):
            yield index, index, whole.group(2)


def problems_of(slot, trace):
    """What in `trace` breaks the order, as lines of text. A flush counts from when it returned,
    a rename from when it began for what came before it, and from when it returned for what came
    after."""
    flushed_files, flushed_folders = [], []  # (began, ended, path)
    synced = []  # (began, ended) of syncfs calls
    renames = []  # (began, ended, from, to)
    last_line_at = None
    for began, ended, text in calls(trace):
        call = CALL.match(text)
        if not call or int(call.group(3)) < 0:
            continue
        name, arguments = call.group(1), call.group(2)
        fd = FD_PATH.match(arguments.split(",")[0].strip())
        if name in ("fdatasync", "fsync") and fd:
            (flushed_folders if os.path.isdir(fd.group(1)) else flushed_files).append((began, ended, fd.group(1)))
        elif name == "syncfs":
            synced.append((began, ended))
        elif name.startswith("rename"):
            paths = quoted(arguments)
            renames.append((began, ended, os.path.realpath(paths[0]), os.path.realpath(paths[1])))
        elif name == "write" and arguments.startswith("1<") and LAST_LINE + "\\n" in arguments:
            last_line_at = began
    problems = []
    if last_line_at is None:
        return [f"no write of {LAST_LINE!r} in the trace"]
    slot = os.path.realpath(slot)
    into_slot = [r for r in renames if r[3].startswith(slot + os.sep)]
    if not into_slot:
        problems.append("no file was renamed into the slot")
    # The slot's marker holds the game data folder's bytes already.
    marker = os.path.join(slot, "Quillmere_Launcher.ini")
    if any(target == marker for _, _, _, target in into_slot) or \
            any(os.path.realpath(path).startswith(marker) for _, _, path in flushed_files):
        problems.append("the marker, whose bytes did not change, was written again")
    for began, ended, source, target in into_slot:
        name = os.path.relpath(target, slot)
        if not any(done < began and os.path.realpath(path) == source for _, done, path in flushed_files) and \
                not any(done < began for _, done in synced):
            problems.append(f"{name}: renamed before its bytes were flushed")
        folder = os.path.dirname(target)
        after = [start for start, _, path in flushed_folders if start > ended and os.path.realpath(path) == folder]
        after += [start for start, _ in synced if start > ended]
        if not after:
            problems.append(f"{name}: its folder was never flushed after the rename")
        elif min(after) > last_line_at:
            problems.append(f"{name}: its folder was flushed only after the last log line")
        if ended > last_line_at:
            problems.append(f"{name}: renamed after the last log line")
    return problems


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    shapes = {
        "a few files": {"file0": "played", "quillmere.ini": "[game]", "levels/1": "one"},
        "300 files": {**{"file0": "played"}, **{f"levels/{i // 50}/{i}": f"level {i}" for i in range(300)}},
    }
    for shape, files in shapes.items():
        with tempfile.TemporaryDirectory() as temp:
            slot, trace, saving = traced_save(program, temp, files)
            problems = problems_of(slot, trace)
            for problem in problems:
                failures.append(f"{shape}: {problem}")
            if problems:
                print(f"{shape}: the Save's output:\n{saving.stdout}{saving.stderr}", end="")
            print(f"{shape}: {len(trace)} traced calls")
    for failure in failures:
        print("FAIL", failure)
    print(f"save_flush_order_test: {'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
