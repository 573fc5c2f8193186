#!/usr/bin/env python3
"""Captures PNG screenshots of the real launcher on an X server (run under xvfb-run, no window
manager): the splash, the main window, the "New version" dialog and the "Nouvel save" dialog.

Usage: screenshots.py LAUNCHER_EXECUTABLE ASSET_DIR OUTPUT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xwindows import capture, click, window_geometry  # noqa: E402


def main():
    executable, asset_dir, output = sys.argv[1:4]
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "versions", "v2.14"))
        os.makedirs(os.path.join(folder, "saves", "Run 2"))
        for asset in ("loading.png", "new.wav", "start.wav"):
            shutil.copy(os.path.join(asset_dir, asset), folder)
        environment = dict(os.environ, WINEPREFIX=os.path.join(folder, "wine"))
        launcher = subprocess.Popen([executable], cwd=folder, env=environment)
        try:
            capture("load", os.path.join(output, "splash.png"))
            menu = window_geometry("Quillmere Launcher BETA 1")
            capture("Quillmere Launcher BETA 1", os.path.join(output, "main-window.png"))
            left, top = menu[0], menu[1]
            click(left + 400, top + 450)  # Run, with the version drop-down on "Nouvelle version"
            capture("New version", os.path.join(output, "new-version.png"))
            subprocess.run(["xdotool", "search", "--name", "^New version$", "windowunmap"], check=False)
            # Pick the installed version in the drop-down (its text field), then Run again.
            click(left + 200, top + 158)
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "v2.14"], check=True)
            click(left + 400, top + 450)
            capture("Nouvel save", os.path.join(output, "new-save.png"))
        finally:
            launcher.kill()
            launcher.wait()


if __name__ == "__main__":
    main()
