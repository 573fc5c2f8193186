#!/usr/bin/env python3
"""Times the start-up of the real launcher against a bare Qt Widgets window on an X server (run
under xvfb-run, no window manager). Each run starts both, in turns that start with the other one
each run; for each it prints one line:

    run name startup_ms idle_kib libraries load

startup_ms is the time from starting the program until its second window (the launcher's main
window, the control's 800 × 500 one) is mapped, less the 5000 ms both wait; idle_kib its resident
memory 2 s later; libraries the shared libraries it has mapped then; load the 1-minute load.

Usage: startup_probe.py RUNS LAUNCHER_EXECUTABLE LAUNCHER_FOLDER BARE_EXECUTABLE
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from xwindows import find_window  # noqa: E402

SPLASH_MS = 5000


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit(f"no VmRSS in /proc/{pid}/status")


def libraries(pid):
    with open(f"/proc/{pid}/maps") as maps:
        paths = {line.split()[-1] for line in maps if ".so" in line.rsplit("/", 1)[-1]}
    return len(paths)


def measure(command, folder, title):
    started = time.monotonic()
    program = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while find_window(title) is None:
            if program.poll() is not None:
                raise SystemExit(f"{command[0]} ended before its window {title!r} appeared")
            if time.monotonic() - started > 60:
                raise SystemExit(f"no window {title!r} within 60 s")
            time.sleep(0.002)
        startup_ms = (time.monotonic() - started) * 1000 - SPLASH_MS
        time.sleep(2)
        return startup_ms, resident_kib(program.pid), libraries(program.pid)
    finally:
        program.terminate()
        program.wait()


def main():
    runs, launcher, folder, bare = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    contenders = [("launcher", [launcher], folder, "Quillmere Launcher BETA 1"),
                  ("bare", [bare], folder, "Bare Qt Widgets window")]
    for run in range(runs):
        for name, command, cwd, title in contenders[run % 2:] + contenders[:run % 2]:
            startup_ms, idle_kib, mapped = measure(command, cwd, title)
            load = open("/proc/loadavg").read().split()[0]
            print(f"{run} {name} {startup_ms:.0f} {idle_kib} {mapped} {load}", flush=True)


if __name__ == "__main__":
    main()
