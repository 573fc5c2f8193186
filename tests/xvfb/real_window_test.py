#!/usr/bin/env python3
"""Starts the real launcher in a prepared launcher folder on an X server (run under xvfb-run, with
no window manager, so windows sit exactly where the program puts them) and checks, from the X
server's own window list and a screenshot, that the main window appears no earlier than 5000 ms
after start, titled "Quillmere Launcher BETA 1", centred, with its panels and Run button in place,
with the class the desktop entry names and an icon. Through AT-SPI, as a screen reader reads it,
the two Delete buttons have distinct names and the status line is a label. Then, with the "New
version" dialog over the main window, a second start in the same folder must bring the main window
to the top of the stacking order and exit 0. Run inside a D-Bus session (dbus-run-session), where
the test starts the accessibility bus, in a runtime folder of its own.

Usage: real_window_test.py LAUNCHER_EXECUTABLE ASSET_DIR DESKTOP_ENTRY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from xwindows import (click, find_window, pixel, screen_size, screenshot, stacking_order,  # noqa: E402
                      wait_for_window, window_property)

TITLE = "Quillmere Launcher BETA 1"
DIALOG = "New version"
SECOND_START_LINE = "Quillmere Launcher tourne déjà dans ce dossier : sa fenêtre passe au premier plan"


def wait_until(condition, timeout):
    """Polls `condition` until it holds or `timeout` seconds pass (only a safety net against a
    hang)."""
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)


def painting_failures(folder, geometry):
    """What a screenshot shows wrong of the panels and the Run button: nothing once the window has
    been painted as it should be."""
    failures = []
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
    return failures


def check_identity(desktop_entry, failures):
    """The main window's class is the entry's StartupWMClass, and it carries its icon at more
    than one size."""
    with open(desktop_entry, encoding="utf-8") as entry:
        startup_class = [line.split("=", 1)[1].strip() for line in entry if line.startswith("StartupWMClass=")]
    wm_class = window_property(TITLE, "WM_CLASS")
    if not startup_class or not wm_class.rstrip().endswith(f', "{startup_class[0]}"'):
        failures.append(f"window class {wm_class.strip()!r}, the entry's StartupWMClass {startup_class}")
    icon_sizes = window_property(TITLE, "_NET_WM_ICON").count("Icon (")
    if icon_sizes < 2:
        failures.append(f"the window carries {icon_sizes} icon sizes")


def start_accessibility_registry(runtime_folder):
    """Starts the accessibility bus of this D-Bus session with its socket in `runtime_folder` and
    its registry, and returns once the registry answers, or a text that says why it did not. The
    bus listens at XDG_RUNTIME_DIR/at-spi/bus: under a runtime folder shared with another session,
    such as another run of this test beside this one, both buses listen at that one path, and a
    client of this session may reach the other's bus, or none once the other has ended. Started
    before the launcher, so that the launcher registers with a registry that is up."""
    from gi.repository import Gio, GLib  # python3-gi, which python3-pyatspi depends on

    os.environ["XDG_RUNTIME_DIR"] = runtime_folder
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        # What the session bus starts on demand (the bus launcher) gets the folder too.
        activation_environment = GLib.Variant("(a{ss})", ({"XDG_RUNTIME_DIR": runtime_folder},))
        session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "UpdateActivationEnvironment", activation_environment, None, Gio.DBusCallFlags.NONE, -1,
                          None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    except GLib.Error as error:
        return f"no accessibility bus: {error.message}"
    if runtime_folder not in address:
        return f"the accessibility bus is not this session's own: {address}"
    # A safety net only: each try waits for the registry's answer, and the first one starts it.
    deadline = time.monotonic() + 120
    while True:
        try:
            bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                          "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "ChildCount")), None,
                          Gio.DBusCallFlags.NONE, -1, None)
            return None
        except GLib.Error as error:
            if time.monotonic() >= deadline:
                return f"the accessibility registry never answered: {error.message}"
            time.sleep(0.2)


def check_screen_reader_names(failures):
    """The launcher's widgets as AT-SPI shows them to a screen reader: the two Delete buttons by
    their distinct names, the status line as a label (named by what it says, found by its
    description)."""
    import pyatspi  # python3-pyatspi, which scripts/install-packages.sh installs

    status_line = "Dit comment la dernière action s'est terminée"
    wanted = {("push button", "Supprimer la version"), ("push button", "Supprimer la save"), ("label", status_line)}
    seen = set()
    # A safety net only: the launcher registers with the accessibility bus once its window is up.
    deadline = time.monotonic() + 60
    while not wanted <= seen and time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            if application is None or application.name != "quillmere-launcher":
                continue
            for widget in pyatspi.findAllDescendants(application, lambda _: True):
                seen.add((widget.getRoleName(), widget.description if widget.description == status_line else widget.name))
        if not wanted <= seen:
            time.sleep(0.2)
    for role, name in sorted(wanted - seen):
        failures.append(f"AT-SPI shows no {role} named {name!r}; it shows {sorted(seen)}")
    if ("push button", "Delete") in seen:
        failures.append("a button is still named 'Delete' for a screen reader")


def check_second_start(executable, folder, menu, failures):
    """With the dialog on top, a second start raises the main window over it and exits 0."""
    click(menu[0] + 400, menu[1] + 450)  # Run, with the version drop-down on "Nouvelle version"
    if wait_for_window(DIALOG, timeout=60) is None:
        failures.append(f"no {DIALOG!r} dialog opened")
        return
    before = stacking_order()
    if before.index(DIALOG) > before.index(TITLE):
        failures.append(f"the dialog did not open over the main window: {before}")
    second = subprocess.run([executable], cwd=folder, capture_output=True, text=True, timeout=60)
    print(f"second start exited {second.returncode}: {second.stdout.strip()!r}")
    if second.returncode != 0:
        failures.append(f"the second start exited {second.returncode}: {second.stderr.strip()}")
    if second.stdout.splitlines()[-1:] != [SECOND_START_LINE]:
        failures.append(f"the second start logged {second.stdout!r}")
    # The first launcher answers once it has asked the X server to raise the window, which the
    # server may carry out a moment after the second start has ended.
    wait_until(lambda: stacking_order().index(TITLE) < stacking_order().index(DIALOG), 30)
    after = stacking_order()
    if after.index(TITLE) > after.index(DIALOG):
        failures.append(f"the main window did not come to the top: {after}")


def main():
    executable, asset_dir, desktop_entry = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as runtime:
        for name in ("versions", "saves"):
            os.mkdir(os.path.join(folder, name))
        for asset in ("loading.png", "new.wav", "start.wav"):
            shutil.copy(os.path.join(asset_dir, asset), folder)
        screen_width, screen_height = screen_size()
        registry_failure = start_accessibility_registry(runtime)
        if registry_failure is not None:
            print(f"FAIL {registry_failure}", file=sys.stderr)
            return 1
        started = time.monotonic()
        # Qt offers its widgets to AT-SPI only when asked to or when a screen reader runs.
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        launcher = subprocess.Popen([executable], cwd=folder, env=environment, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        try:
            geometry = None
            # 60 s only as a safety net: the check below is the lower bound, the program's own 5000 ms.
            while geometry is None and time.monotonic() - started < 60:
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
            # Painted once the screenshot shows the panels and the Run button, which the first
            # frames after the window is mapped may not yet.
            wait_until(lambda: not painting_failures(folder, geometry), 30)
            failures += painting_failures(folder, geometry)
            check_identity(desktop_entry, failures)
            check_screen_reader_names(failures)
            check_second_start(executable, folder, geometry, failures)
            if launcher.poll() is not None:
                failures.append(f"the first launcher ended with {launcher.returncode}")
        finally:
            launcher.kill()
            launcher.wait()
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
