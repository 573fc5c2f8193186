"""The Windows package's zip as a player gets it, run under wine on an X server (run under
xvfb-run, no window manager): unzipped into a fresh folder of a wine prefix whose drive E: is a
temporary folder and whose sound goes to a file, and started from that folder. Checks the
package's entries and that the program needs no DLL beside it; the splash, then the main window
"Quillmere Launcher BETA 1", 800x500, centred; then Run with a version and a slot typed into the
drop-downs: the slot is copied into the game data folder on E:, the stand-in game runs there (it
appends to file0) and "start.wav" sounds; then Save: the slot gets the game's change back; the
log lines of all this are in the folder's launcher.log (a windowed program has no console).

package_test.py runs it in the prefix the installer's test used; alone:
Usage: real_window_test.py PACKAGE_ZIP STAND_IN_GAME [SCREENSHOT_PNG]
STAND_IN_GAME is tests/slots/stand_in_game.cpp built for Windows; SCREENSHOT_PNG, when given,
receives the main window as wine shows it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from xwindows import capture, click, find_window, pixel, screen_size, screenshot, wait_for_window  # noqa: E402
from wine_prefix import WinePrefix, exit_status, read_text, wait_until  # noqa: E402

TITLE = "Quillmere Launcher BETA 1"
PACKAGE_ENTRIES = {"quillmere-launcher.exe", "loading.png", "new.wav", "start.wav", "versions/", "saves/"}
SLOT_START = "slot start;"
PLAYED = "played;"
# The highest a title bar may be: the frame's top edge is placed, the client area lies below it.
TITLE_BAR_MAX = 40
FIRST_LOG_LINE = "Creation du prossesus root"


def imported_dlls(executable):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", executable], capture_output=True, text=True,
                         check=True).stdout
    return [line.split("DLL Name:")[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def check_package(package, launcher, system32, failures):
    with zipfile.ZipFile(package) as archive:
        names = set(archive.namelist())
        if names != PACKAGE_ENTRIES:
            failures.append(f"package entries {sorted(names)}, expected {sorted(PACKAGE_ENTRIES)}")
        archive.extractall(launcher)
    for folder in ("versions", "saves"):
        if os.listdir(os.path.join(launcher, folder)):
            failures.append(f"{folder}/ of the package is not empty")
    # API sets (api-ms-win-*) are names the loader resolves, not files.
    system = {name.lower() for name in os.listdir(system32)}
    foreign = [dll for dll in imported_dlls(os.path.join(launcher, "quillmere-launcher.exe"))
               if not dll.lower().startswith("api-ms-win-") and dll.lower() not in system]
    if foreign:
        failures.append(f"quillmere-launcher.exe needs DLLs Windows does not have: {foreign}")


def game_runs(prefix):
    """Whether a process of the game is still there in `prefix` (wine gives it the program's path as
    its command line). Other prefixes and other tests on the machine may run a QUILLMERE.exe of
    their own at the same time: only this prefix's count."""
    own_prefix = b"WINEPREFIX=" + os.fsencode(prefix.path)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"QUILLMERE.exe" not in cmdline.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if own_prefix in environ.read().split(b"\0"):
                    return True
        except OSError:
            continue
    return False


def check_zip_package(prefix, package, stand_in, screenshot_path, temp, failures):
    """Runs the zip's checks in `prefix`, adding what failed to `failures`."""
    launcher = os.path.join(temp, "Quillmere")
    login = prefix.login
    game_data = os.path.join(prefix.drive_e, "Users", login, "AppData", "Local", "QUILLMERE")

    check_package(package, launcher, os.path.join(prefix.path, "drive_c", "windows", "system32"), failures)
    version = os.path.join(launcher, "versions", "v1")
    os.makedirs(version)
    shutil.copy(stand_in, os.path.join(version, "QUILLMERE.exe"))
    with open(os.path.join(version, "stand-in-game.txt"), "w", newline="") as script:
        script.write(f"append\tE:\\Users\\{login}\\AppData\\Local\\QUILLMERE\\file0\t{PLAYED}\n")
    slot = os.path.join(launcher, "saves", "main")
    os.makedirs(slot)
    with open(os.path.join(slot, "file0"), "w") as file0:
        file0.write(SLOT_START)
    with open(os.path.join(slot, "Quillmere_Launcher.ini"), "w", newline="") as marker:
        marker.write("[Info]\r\nname = main\r\n\r\n")

    screen_width, screen_height = screen_size()
    started = time.monotonic()
    program = prefix.start(["quillmere-launcher.exe"], launcher)
    try:
        splash = wait_for_window("load", 60, lambda: program.poll() is None)
        splash_seen = time.monotonic()
        if splash is None:
            failures.append("no splash window titled 'load' appeared")
            return
        expected = (screen_width // 2 - 200, screen_height // 2 - 100, 400, 200)
        if splash != expected:
            failures.append(f"splash at {splash}, expected {expected}")
        time.sleep(0.5)  # let it paint
        shot = screenshot(temp)
        if all(pixel(shot, splash[0] + x, splash[1] + y) == (0, 0, 0) for x in range(0, 400, 4)
               for y in range(0, 200, 4)):
            failures.append("the splash shows no image")

        menu = wait_for_window(TITLE, 30, lambda: program.poll() is None)
        menu_seen = time.monotonic()
        if menu is None:
            failures.append(f"no window titled {TITLE!r} appeared")
            return
        print(f"main window {(menu_seen - splash_seen) * 1000:.0f} ms after the splash was seen, at {menu}")
        if menu_seen - started < 5:
            failures.append(f"main window {menu_seen - started:.2f} s after the start, before the splash's 5 s")
        if find_window("load") is not None:
            failures.append("the splash is still there")
        left, top, width, height = menu
        centred_left, centred_top = screen_width // 2 - 400, screen_height // 2 - 250
        if (width, height) != (800, 500) or left != centred_left or not (
                centred_top <= top <= centred_top + TITLE_BAR_MAX):
            failures.append(f"main window at {menu}: expected 800x500 with its frame at "
                            f"({centred_left},{centred_top})")
        if screenshot_path:
            capture(TITLE, screenshot_path)

        # The drop-downs' text fields, then Run.
        for x, text in ((left + 200, "v1"), (left + 600, "main")):
            click(x, top + 158)
            subprocess.run(["xdotool", "key", "ctrl+a", "type", text], check=True)
        click(left + 400, top + 450)
        file0 = os.path.join(game_data, "file0")
        if not wait_until(lambda: read_text(file0) == SLOT_START + PLAYED, 30):
            failures.append(f"after Run the game data folder's file0 holds {read_text(file0)!r}, "
                            f"expected {SLOT_START + PLAYED!r} (the slot copied in, then played)")
        if "name = main" not in (read_text(os.path.join(game_data, "Quillmere_Launcher.ini")) or ""):
            failures.append("the slot's marker did not come along into the game data folder")
        if not wait_until(lambda: os.path.exists(prefix.sound) and any(open(prefix.sound, "rb").read()), 10):
            failures.append("start.wav did not sound (nothing but silence reached the sound device)")

        # Save is refused while the game runs: wait for the stand-in to end first.
        if not wait_until(lambda: not game_runs(prefix), 30):
            failures.append("the stand-in game was still running 30 s after it played")
        click(left + 680, top + 380)  # the save panel's Save
        if not wait_until(lambda: read_text(os.path.join(slot, "file0")) == SLOT_START + PLAYED, 15):
            failures.append(f"after Save the slot's file0 holds {read_text(os.path.join(slot, 'file0'))!r}")
        # The slot's files are in place before Save has ended: its last log line says it has.
        saved = "sauvegarde dans LOCAL QUILLMERE (main)"
        wait_until(lambda: saved in (read_text(os.path.join(launcher, "launcher.log")) or "").splitlines(), 15)
    finally:
        program.kill()
        prefix.end_all()
        _, err = program.communicate()
        log = read_text(os.path.join(launcher, "launcher.log")) or ""
        print(log, end="")
        if failures:
            print(err, end="", file=sys.stderr)
    check_log(log, failures)


def check_log(log, failures):
    """The windowed program's log lines, which went to launcher.log in its folder."""
    lines = log.splitlines()
    if not lines or lines[0] != FIRST_LOG_LINE:
        failures.append(f"launcher.log does not start with {FIRST_LOG_LINE!r}: {lines[:1]}")
    for expected in ("jeux lancer sur la save (main)", "sauvegarde dans LOCAL QUILLMERE (main)"):
        if expected not in lines:
            failures.append(f"launcher.log has no line {expected!r}")


def main():
    package, stand_in = sys.argv[1], sys.argv[2]
    screenshot_path = sys.argv[3] if len(sys.argv) > 3 else None
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        check_zip_package(WinePrefix(temp), package, stand_in, screenshot_path, temp, failures)
    return exit_status("real_window_test (wine)", failures)


if __name__ == "__main__":
    sys.exit(main())
