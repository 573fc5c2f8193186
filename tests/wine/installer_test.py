"""The Windows package's installer as a player runs it, under wine on an X server (run under
xvfb-run): installed silently (/S) into a fresh wine prefix, then checked: the program's files in
%LOCALAPPDATA%\\Programs\\Quillmere Launcher; the Start-menu shortcut, whose target and
--user-folder argument are read back from the .lnk; the user's Uninstall key; the installed
program's PE header (a windowed program), its icon sizes and version information; --version
printed through `cmd /c`; the program started through its shortcut, as the Start menu starts it:
the splash, the main window, %LOCALAPPDATA%\\quillmere-launcher made and filled, its launcher.log
opening with the first log line. Then the uninstaller, silently: the program, the shortcut and the
key go, and the player's folder stays as it was, a slot put there included.

package_test.py runs it before the zip's test, in the same prefix; alone:
Usage: installer_test.py INSTALLER
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from xwindows import wait_for_window  # noqa: E402
from pe_file import GUI_SUBSYSTEM, PeFile  # noqa: E402
from shell_link import read_shell_link  # noqa: E402
from wine_prefix import WinePrefix, exit_status, read_text  # noqa: E402

PRODUCT = "Quillmere Launcher"
TITLE = "Quillmere Launcher BETA 1"
PROGRAM = "quillmere-launcher.exe"
PROGRAM_FILES = {PROGRAM, "loading.png", "new.wav", "start.wav", "uninstall.exe"}
UNINSTALL_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{PRODUCT}"
ICON_SIZES = [16, 24, 32, 48, 256]
FIRST_LOG_LINE = "Creation du prossesus root"


def registry_values(prefix, key):
    """{name: value} of `key` (numbers as "0x..." text), or None when the key does not exist."""
    query = prefix.run("reg", "query", key, check=False)
    if query.returncode != 0:
        return None
    values = {}
    for line in query.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def folder_contents(folder):
    """{relative path: bytes} of every file under `folder`, and each folder as None."""
    contents = {}
    for root, folders, files in os.walk(folder):
        for name in folders:
            contents[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            with open(os.path.join(root, name), "rb") as file:
                contents[os.path.relpath(os.path.join(root, name), folder)] = file.read()
    return contents


def check_installed_program(prefix, program_folder, failures):
    programs = ("AppData", "Local", "Programs", PRODUCT)
    program = prefix.user_windows_path(*programs, PROGRAM)
    files = set(os.listdir(program_folder)) if os.path.isdir(program_folder) else set()
    if files != PROGRAM_FILES:
        failures.append(f"the program's folder holds {sorted(files)}, expected {sorted(PROGRAM_FILES)}")
        return None

    shortcut = prefix.user_path("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                f"{PRODUCT}.lnk")
    link = read_shell_link(shortcut) if os.path.exists(shortcut) else None
    if link is None:
        failures.append(f"no Start-menu shortcut {shortcut}")
    elif link["target"] != program or link["arguments"] != "--user-folder":
        failures.append(f"the shortcut starts {link['target']!r} with {link['arguments']!r}, expected "
                        f"{program!r} with '--user-folder'")

    pe = PeFile(os.path.join(program_folder, PROGRAM))
    version = pe.version_strings()
    if pe.subsystem() != GUI_SUBSYSTEM:
        failures.append(f"the installed program's subsystem is {pe.subsystem()}, not the windowed one")
    if pe.icon_sizes() != [ICON_SIZES]:
        failures.append(f"the program's icon has the sizes {pe.icon_sizes()}, expected {[ICON_SIZES]}")
    if version.get("ProductName") != PRODUCT or not version.get("FileVersion"):
        failures.append(f"the program's version information is {version}")

    key = registry_values(prefix, UNINSTALL_KEY) or {}
    expected = {"DisplayName": PRODUCT, "DisplayVersion": version.get("FileVersion"),
                "DisplayIcon": program + ",0", "UninstallString": f'"{prefix.user_windows_path(*programs)}'
                                                                  '\\uninstall.exe"'}
    wrong = {name: key.get(name) for name, value in expected.items() if key.get(name) != value}
    if wrong or int(key.get("EstimatedSize", "0"), 16) < 1000:
        failures.append(f"the Uninstall key holds {key}; expected among them {expected} and a size in KiB")

    printed = prefix.run("cmd", "/c", program, "--version", check=False)
    # The version, then the release base the build downloads from.
    lines = printed.stdout.splitlines()
    if lines[:1] != [f"quillmere-launcher {version.get('FileVersion')}"] or \
            len(lines) != 2 or not lines[1].startswith("release base: https://"):
        failures.append(f"`cmd /c {PROGRAM} --version` printed {printed.stdout!r} (status {printed.returncode})")
    return shortcut


def check_start_from_shortcut(prefix, shortcut, player_folder, failures):
    """Starts the program as the Start menu does, through its shortcut."""
    started = time.monotonic()
    prefix.open_with_shell(shortcut)
    try:
        if wait_for_window("load", 60) is None:
            failures.append("started from its shortcut, no splash window titled 'load' appeared")
            return
        if wait_for_window(TITLE, 60) is None:
            failures.append(f"started from its shortcut, no window titled {TITLE!r} appeared")
            return
        print(f"installer_test: the shortcut's main window {time.monotonic() - started:.1f} s after the start")
    finally:
        prefix.end_all()
    for entry in ("versions", "saves", "loading.png", "new.wav", "start.wav", "launcher.log"):
        if not os.path.exists(os.path.join(player_folder, entry)):
            failures.append(f"the player's folder has no {entry}")
    log = read_text(os.path.join(player_folder, "launcher.log")) or ""
    if log.splitlines()[:1] != [FIRST_LOG_LINE]:
        failures.append(f"the player's launcher.log does not start with {FIRST_LOG_LINE!r}: {log[:200]!r}")


def check_uninstaller(prefix, program_folder, shortcut, player_folder, failures):
    slot = os.path.join(player_folder, "saves", "kept slot")
    os.makedirs(slot, exist_ok=True)
    with open(os.path.join(slot, "file0"), "w") as file0:
        file0.write("level 12")
    with open(os.path.join(slot, "Quillmere_Launcher.ini"), "w", newline="") as marker:
        marker.write("[Info]\r\nname = kept slot\r\n\r\n")
    before = folder_contents(player_folder)
    prefix.run(prefix.user_windows_path("AppData", "Local", "Programs", PRODUCT, "uninstall.exe"), "/S")
    # The uninstaller runs on from a copy of itself in the temp folder, and ends later.
    prefix.wait_all()
    if os.path.exists(program_folder):
        failures.append(f"after uninstalling the program's folder holds {sorted(os.listdir(program_folder))}")
    if os.path.exists(shortcut):
        failures.append("after uninstalling the Start-menu shortcut is still there")
    if registry_values(prefix, UNINSTALL_KEY) is not None:
        failures.append("after uninstalling the Uninstall key is still there")
    after = folder_contents(player_folder) if os.path.isdir(player_folder) else {}
    if after != before:
        changed = sorted(set(before) ^ set(after) | {name for name in before if after.get(name) != before[name]})
        failures.append(f"uninstalling changed the player's folder: {changed}")


def check_installer(prefix, installer, failures):
    """Runs the installer's checks in `prefix`, adding what failed to `failures`."""
    started = time.monotonic()
    installed = prefix.run(installer, "/S", check=False)
    if installed.returncode != 0:
        failures.append(f"the installer ended with status {installed.returncode}: {installed.stderr[-500:]}")
        return
    program_folder = prefix.user_path("AppData", "Local", "Programs", PRODUCT)
    player_folder = prefix.user_path("AppData", "Local", "quillmere-launcher")
    shortcut = check_installed_program(prefix, program_folder, failures)
    if shortcut is None:
        return
    check_start_from_shortcut(prefix, shortcut, player_folder, failures)
    check_uninstaller(prefix, program_folder, shortcut, player_folder, failures)
    print(f"installer_test: {time.monotonic() - started:.1f} s")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        check_installer(WinePrefix(temp), sys.argv[1], failures)
    return exit_status("installer_test (wine)", failures)


if __name__ == "__main__":
    sys.exit(main())
