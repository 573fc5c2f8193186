#!/usr/bin/env python3
"""Captures PNG screenshots of the real launcher on an X server (run under xvfb-run, no window
manager): the splash, the main window, its status line after a failed Save, the "New version"
dialog, a failed download (the build's release base names no server that answers, as a build
with the placeholder does) and the "Nouvel save" dialog.

Usage: screenshots.py LAUNCHER_EXECUTABLE ASSET_DIR OUTPUT_DIR
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xwindows import capture, click, wait_for_window, window_geometry  # noqa: E402


def press_key_in(title, key):
    """Presses `key` in the window titled `title`, made the active one by a click into it, as
    there is no window manager to do that."""
    x, y, width, height = window_geometry(title)
    click(x + width // 2, y + height // 2)
    subprocess.run(["xdotool", "key", key], check=True)


def game_data_folder(folder):
    """The game data folder of the launcher started with WINEPREFIX in `folder`."""
    login = pwd.getpwuid(os.getuid()).pw_name
    return os.path.join(folder, "wine", "drive_c", "users", login, "AppData", "Local", "QUILLMERE")


def main():
    executable, asset_dir, output = sys.argv[1:4]
    os.makedirs(output, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "versions", "v2.14"))
        os.makedirs(os.path.join(folder, "saves", "Run 2"))
        for asset in ("loading.png", "new.wav", "start.wav"):
            shutil.copy(os.path.join(asset_dir, asset), folder)
        os.makedirs(game_data_folder(folder))
        environment = dict(os.environ, WINEPREFIX=os.path.join(folder, "wine"))
        launcher = subprocess.Popen([executable], cwd=folder, env=environment)
        try:
            capture("load", os.path.join(output, "splash.png"))
            menu = window_geometry("Quillmere Launcher BETA 1")
            capture("Quillmere Launcher BETA 1", os.path.join(output, "main-window.png"))
            left, top = menu[0], menu[1]
            # Before any dialog opens: without a window manager, Qt does not repaint what a closed
            # window uncovers.
            with open(os.path.join(game_data_folder(folder), "Quillmere_Launcher.ini"), "w") as marker:
                marker.write("[Info]\nname = ../Run 2\n")  # no plain name: Save fails
            click(left + 680, top + 380)  # the save panel's Save
            capture("Quillmere Launcher BETA 1", os.path.join(output, "failed-save.png"))

            click(left + 400, top + 450)  # Run, with the version drop-down on "Nouvelle version"
            capture("New version", os.path.join(output, "new-version.png"))
            press_key_in("New version", "Return")  # Install the preset tag
            if wait_for_window("Chargement échoué", timeout=60) is None:
                raise SystemExit("the download window did not say that it failed")
            capture("Chargement échoué", os.path.join(output, "failed-download.png"))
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
