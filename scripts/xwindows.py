"""The X server's view of a program's windows, for the scripts and tests that look at the real
launcher under Xvfb (no window manager: windows sit exactly where the program puts them).
Needs xwininfo, xwd, xdotool and ImageMagick's convert."""
import os
import re
import subprocess
import tempfile
import time

_TREE_LINE = re.compile(r'0x[0-9a-f]+ "(.*)": .* (\d+)x(\d+)\+-?\d+\+-?\d+ +\+(-?\d+)\+(-?\d+)')


def screen_size():
    """(width, height) of the root window."""
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


def find_window(title):
    """(x, y, width, height) of the mapped window titled `title`, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        match = _TREE_LINE.search(line)
        if match and match.group(1) == title:
            state = subprocess.run(["xwininfo", "-id", line.split()[0]], capture_output=True, text=True).stdout
            if "IsViewable" in state:
                width, height, x, y = (int(match.group(i)) for i in range(2, 6))
                return x, y, width, height
    return None


def stacking_order():
    """The titles of the mapped top-level windows, the top-most first (xwininfo lists the root's
    children in that order)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    titles = []
    for line in out.splitlines():
        match = _TREE_LINE.search(line)
        if match:
            state = subprocess.run(["xwininfo", "-id", line.split()[0]], capture_output=True, text=True).stdout
            if "IsViewable" in state:
                titles.append(match.group(1))
    return titles


def window_property(title, name):
    """The text xprop gives for property `name` of the mapped window titled `title`."""
    window_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                               capture_output=True, text=True, check=True).stdout.split()[0]
    return subprocess.run(["xprop", "-id", window_id, name], capture_output=True, text=True, check=True).stdout


def wait_for_window(title, timeout=15, still_running=lambda: True):
    """find_window, polled until the window is there, `timeout` seconds pass or `still_running()`
    says the program ended; None unless it appeared."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and still_running():
        geometry = find_window(title)
        if geometry is not None:
            return geometry
        time.sleep(0.05)
    return None


def screenshot(folder):
    """The whole screen as (width, height, rgb bytes); `folder` holds the scratch files."""
    xwd = os.path.join(folder, "screen.xwd")
    ppm = os.path.join(folder, "screen.ppm")
    with open(xwd, "wb") as out:
        subprocess.run(["xwd", "-root", "-silent"], stdout=out, check=True)
    subprocess.run(["/usr/bin/convert", xwd, "-depth", "8", "ppm:" + ppm], check=True)
    with open(ppm, "rb") as image:
        data = image.read()
    header = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    return int(header.group(1)), int(header.group(2)), data[header.end():]


def pixel(shot, x, y):
    """The (r, g, b) of a screenshot at (x, y)."""
    width, _, rgb = shot
    offset = 3 * (y * width + x)
    return tuple(rgb[offset:offset + 3])


def window_geometry(title, timeout=15):
    """wait_for_window, ending the program with a message when the window does not appear."""
    geometry = wait_for_window(title, timeout)
    if geometry is None:
        raise SystemExit(f"no window titled {title!r} appeared")
    return geometry


def capture(title, path):
    """Captures the window itself as an image file: grabs of the root leave later windows out on
    Xvfb."""
    window_geometry(title)
    time.sleep(0.6)  # let it paint
    window_id = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"], capture_output=True,
                               text=True, check=True).stdout.split()[0]
    with tempfile.NamedTemporaryFile(suffix=".xwd") as xwd:
        subprocess.run(["xwd", "-id", window_id, "-silent", "-out", xwd.name], check=True)
        subprocess.run(["/usr/bin/convert", xwd.name, path], check=True)
    print("wrote", path)


def click(x, y):
    """A left click at (x, y) of the screen."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
