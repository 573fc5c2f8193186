#!/usr/bin/env python3
"""Installs one release with the real launcher, as a player would, on an X server (run under
xvfb-run, no window manager): starts the executable in the launcher folder, waits for the main
window, presses Run (the version drop-down shows "Nouvelle version"), types TAG into the "New
version" dialog's tag field, keeps its default name "Name of new version", presses Install and
waits until the version is installed and the download window has closed. Prints one line:

    idle_kib peak_kib seconds

the resident memory once the main window is up, the process's peak resident memory (VmHWM, what
`/usr/bin/time -f %M` reports) after the installation, and the seconds from the click on Install
to the installed version.

Usage: launcher_install.py LAUNCHER_EXECUTABLE LAUNCHER_FOLDER TAG
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from xwindows import find_window, wait_for_window  # noqa: E402

MAIN_TITLE = "Quillmere Launcher BETA 1"


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise SystemExit(f"no {field} in /proc/{pid}/status")


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def download_window_open():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return '"Chargement' in out


def main():
    executable, folder, tag = sys.argv[1:4]
    installed = os.path.join(folder, "versions", "Name of new version", "QUILLMERE.exe")
    launcher = subprocess.Popen([executable], cwd=folder, stdout=subprocess.DEVNULL)
    running = lambda: launcher.poll() is None  # noqa: E731
    try:
        menu = wait_for_window(MAIN_TITLE, timeout=30, still_running=running)
        if menu is None:
            raise SystemExit("the main window did not appear")
        time.sleep(1)  # let it settle after the splash
        idle = memory_kib(launcher.pid, "VmRSS")
        click(menu[0] + 400, menu[1] + 450)  # Run
        dialog = wait_for_window("New version", timeout=15, still_running=running)
        if dialog is None:
            raise SystemExit("Run opened no New version dialog")
        time.sleep(0.3)
        click(dialog[0] + 190, dialog[1] + 104)  # the tag field
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", tag], check=True)
        start = time.monotonic()
        click(dialog[0] + 200, dialog[1] + 226)  # Install
        deadline = start + 600
        while running() and time.monotonic() < deadline:
            if os.path.exists(installed) and not download_window_open() and find_window(MAIN_TITLE):
                break
            time.sleep(0.02)
        else:
            raise SystemExit("the installation did not end")
        seconds = time.monotonic() - start
        print(idle, memory_kib(launcher.pid, "VmHWM"), f"{seconds:.2f}")
    finally:
        launcher.kill()
        launcher.wait()


if __name__ == "__main__":
    main()
