#!/usr/bin/env python3
"""Starts the real launcher in a prepared launcher folder on an X server (run under xvfb-run, with
no window manager, so windows sit exactly where the program puts them) and checks, from the X
server's own window list and a screenshot, that the main window appears no earlier than 5000 ms
after start, titled "Quillmere Launcher BETA 1", centred, with its panels and Run button in place.

Usage: real_window_test.py LAUNCHER_EXECUTABLE ASSET_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from xwindows import find_window, pixel, screen_size, screenshot  # noqa: E402

TITLE = "Quillmere Launcher BETA 1"


def main():
    executable, asset_dir = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name in ("versions", "saves"):
            os.mkdir(os.path.join(folder, name))
        for asset in ("loading.png", "new.wav", "start.wav"):
            shutil.copy(os.path.join(asset_dir, asset), folder)
        screen_width, screen_height = screen_size()
        started = time.monotonic()
        launcher = subprocess.Popen([executable], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            geometry = None
            while geometry is None and time.monotonic() - started < 20:
                if launcher.poll() is not None:
                    break
                geometry = find_window(TITLE)
                if geometry is None:
                    time.sleep(0.05)
            elapsed_ms = (time.monotonic() - started) * 1000
            if geometry is None:
                print(f"FAIL no window titled {TITLE!r} appeared", file=sys.stderr)
                return 1
            print(f"main window appeared after {elapsed_ms:.0f} ms at {geometry}")
            if elapsed_ms < 5000:
                failures.append(f"appeared after {elapsed_ms:.0f} ms, before the 5000 ms splash time")
            expected = (screen_width // 2 - 400, screen_height // 2 - 250, 800, 500)
            if geometry != expected:
                failures.append(f"geometry {geometry}, expected {expected}")
            time.sleep(0.5)  # let it paint
            shot = screenshot(folder)
            left, top = geometry[0], geometry[1]
            white, black = (255, 255, 255), (0, 0, 0)
            # Panels: centres at (0.25, 0.5) and (0.75, 0.5), 0.4 x 0.65 of the window, white
            # border (the 0.96 inner frame is black).
            for name, centre_x in (("version panel", 200), ("save panel", 600)):
                panel_left, panel_top = left + centre_x - 160, top + 250 - 162
                checks = {
                    "top-left border": (panel_left + 2, panel_top + 2, white),
                    "bottom-right border": (panel_left + 317, panel_top + 322, white),
                    "inside": (panel_left + 40, panel_top + 200, black),
                    "outside": (panel_left - 3, panel_top + 100, black),
                }
                for what, (x, y, colour) in checks.items():
                    if pixel(shot, x, y) != colour:
                        failures.append(f"{name} {what} at ({x},{y}) is {pixel(shot, x, y)}, expected {colour}")
            # Run button: centred at (0.5, 0.9); its green text sits around that centre.
            run_x, run_y = left + 400, top + 450
            green = [(x, y) for x in range(run_x - 30, run_x + 30) for y in range(run_y - 10, run_y + 10)
                     if pixel(shot, x, y)[1] > 150 and pixel(shot, x, y)[0] < 100 and pixel(shot, x, y)[2] < 100]
            if not green:
                failures.append(f"no green Run text around ({run_x},{run_y})")
            else:
                mean_x = sum(x for x, _ in green) / len(green)
                if abs(mean_x - run_x) > 8:
                    failures.append(f"Run text centred at x={mean_x:.0f}, expected {run_x}")
        finally:
            launcher.kill()
            launcher.wait()
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
