#!/usr/bin/env python3
"""Captures PNG screenshots of the real launcher on an X server (run under xvfb-run, no window
manager), driven as a player would, through clicks and typed keys. Each state starts the program
afresh in a launcher folder of its own:

- the splash and the main window at a first start, versions/ empty;
- the main window started in a read-only launcher folder;
- failure lines: Delete of a version that does not exist, and a Save whose game data folder holds
  no marker (a line long enough to take two);
- a Run that set aside unsaved play (the game is a stand-in shell script that ends at once);
- a Save in progress, of a game data folder of tens of thousands of small files;
- the main window with a version installed, the "New version" dialog, a download under way (the
  line under the bar), a second download waiting behind it ("En attente : ..."), that one failing
  (the server has no such release) with its "Réessayer" button, and the "Nouvel save" dialog.

Downloads go to the build's release base. When root, the program runs in a mount namespace of its
own whose /etc/hosts sends the placeholder base's host (releases.example.com) to 127.0.0.1, where
this script serves one release over HTTPS at a slow pace, its certificate from a CA made here and
added to the namespace's certificate bundle. Otherwise only a failed download is taken: the
placeholder's host does not answer.

Usage: screenshots.py LAUNCHER_EXECUTABLE ASSET_DIR OUTPUT_DIR
"""
import http.server
import io
import os
import pwd
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xwindows import capture, click, wait_for_window, window_geometry  # noqa: E402

MAIN_TITLE = "Quillmere Launcher BETA 1"

# Places in the main window (800x500), from its top left corner.
VERSION_FIELD = (200, 158)
SAVE_FIELD = (590, 158)
VERSION_DELETE = (200, 380)
SAVE_BUTTON = (680, 380)
RUN_BUTTON = (400, 450)


def press_key_in(title, key):
    """Presses `key` in the window titled `title`, made the active one by a click into it, as
    there is no window manager to do that."""
    x, y, width, height = window_geometry(title)
    click(x + width // 2, y + height // 2)
    subprocess.run(["xdotool", "key", key], check=True)


def type_into(menu, field, text):
    """Clicks into a drop-down's text field of the main window and types `text` over its text."""
    click(menu[0] + field[0], menu[1] + field[1])
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def press(menu, button):
    click(menu[0] + button[0], menu[1] + button[1])


def game_data_folder(folder):
    """The game data folder of the launcher started with WINEPREFIX in `folder`."""
    login = pwd.getpwuid(os.getuid()).pw_name
    return os.path.join(folder, "wine", "drive_c", "users", login, "AppData", "Local", "QUILLMERE")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def stand_in_game(folder, version):
    """A QUILLMERE.exe that is a shell script ending at once, run by the Linux build as it is."""
    program = os.path.join(folder, "versions", version, "QUILLMERE.exe")
    write(program, "#!/bin/sh\nexit 0\n")
    os.chmod(program, 0o755)


class Launcher:
    """The program started in a fresh launcher folder, prepared by `prepare(folder)`. `wrapper`
    is a command put before the program's (a mount namespace)."""

    def __init__(self, executable, asset_dir, prepare=None, wrapper=()):
        self.executable, self.asset_dir, self.prepare, self.wrapper = executable, asset_dir, prepare, wrapper

    def __enter__(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.scratch.name, "Quillmere")
        for name in ("versions", "saves"):
            os.makedirs(os.path.join(self.folder, name))
        for asset in ("loading.png", "new.wav", "start.wav"):
            shutil.copy(os.path.join(self.asset_dir, asset), self.folder)
        os.makedirs(game_data_folder(self.folder))
        if self.prepare:
            self.prepare(self.folder)
        environment = dict(os.environ, WINEPREFIX=os.path.join(self.folder, "wine"))
        self.process = subprocess.Popen([*self.wrapper, self.executable], cwd=self.folder, env=environment,
                                        stdout=subprocess.DEVNULL)
        return self

    def main_window(self, settle=True):
        menu = window_geometry(MAIN_TITLE, timeout=30)
        if settle:
            time.sleep(0.8)  # the splash closes
        return menu

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        subprocess.run(["chmod", "-R", "u+w", self.scratch.name])
        self.scratch.cleanup()


def in_namespace(commands):
    """A wrapper running the program in a private mount namespace after `commands` (sh)."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", commands + ' && exec "$0"']


def first_start(executable, asset_dir, output):
    with Launcher(executable, asset_dir) as launcher:
        capture("load", os.path.join(output, "splash.png"))
        launcher.main_window()
        capture(MAIN_TITLE, os.path.join(output, "first-start.png"))


def read_only_start(executable, asset_dir, output):
    if os.geteuid() == 0:  # root writes through a folder's modes: a read-only mount it is
        with tempfile.TemporaryDirectory() as scratch:
            folder = os.path.join(scratch, "Quillmere")

            def prepare(prepared):
                os.rename(prepared, folder)
                os.makedirs(prepared)

            launcher = Launcher(executable, asset_dir, prepare,
                                in_namespace(f'here=$(pwd) && mount --bind "{folder}" "$here" && '
                                             'mount -o remount,bind,ro "$here" && cd "$here"'))
            with launcher:
                launcher.main_window()
                capture(MAIN_TITLE, os.path.join(output, "read-only-folder.png"))
    else:
        def prepare(folder):
            subprocess.run(["chmod", "-R", "a-w", folder], check=True)

        with Launcher(executable, asset_dir, prepare) as launcher:
            launcher.main_window()
            capture(MAIN_TITLE, os.path.join(output, "read-only-folder.png"))


def failure_lines(executable, asset_dir, output):
    def prepare(folder):
        os.makedirs(os.path.join(folder, "versions", "v2.14"))
        write(os.path.join(game_data_folder(folder), "save.dat"), "played\n")  # and no marker

    with Launcher(executable, asset_dir, prepare) as launcher:
        menu = launcher.main_window()
        type_into(menu, VERSION_FIELD, "v9.99")
        press(menu, VERSION_DELETE)
        capture(MAIN_TITLE, os.path.join(output, "failed-delete.png"))
    with Launcher(executable, asset_dir, prepare) as launcher:
        menu = launcher.main_window()
        press(menu, SAVE_BUTTON)
        capture(MAIN_TITLE, os.path.join(output, "failed-save.png"))


def run_keeping_play(executable, asset_dir, output):
    def prepare(folder):
        stand_in_game(folder, "v2.14")
        write(os.path.join(folder, "saves", "Run 2", "save.dat"), "saved\n")
        write(os.path.join(game_data_folder(folder), "save.dat"), "played, never saved\n")

    with Launcher(executable, asset_dir, prepare) as launcher:
        menu = launcher.main_window()
        type_into(menu, VERSION_FIELD, "v2.14")
        type_into(menu, SAVE_FIELD, "Run 2")
        press(menu, RUN_BUTTON)
        time.sleep(2)
        capture(MAIN_TITLE, os.path.join(output, "run-kept-play.png"))


def save_in_progress(executable, asset_dir, output):
    def prepare(folder):
        os.makedirs(os.path.join(folder, "saves", "Run 2"))
        game_data = game_data_folder(folder)
        write(os.path.join(game_data, "Quillmere_Launcher.ini"), "[Info]\nname = Run 2\n")
        for group in range(600):
            part = os.path.join(game_data, "world", f"region{group:03}")
            os.makedirs(part)
            for number in range(100):
                with open(os.path.join(part, f"chunk{number:02}.dat"), "w") as chunk:
                    chunk.write("x" * 64)

    with Launcher(executable, asset_dir, prepare) as launcher:
        menu = launcher.main_window()
        press(menu, SAVE_BUTTON)
        time.sleep(0.3)  # the line shows after half a second; capture() waits 0.6 more
        capture(MAIN_TITLE, os.path.join(output, "save-in-progress.png"))


RELEASE_PATH = "/quillmere/quillmere/releases/download/"  # of the placeholder release base
RELEASE_SIZE = 12 * 1024 * 1024
PACE = 1024 * 1024  # bytes a second


def release_archive(tag):
    """A release ZIP: the folder named as the tag, its QUILLMERE.exe and a pack of game data."""
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as release:
        release.writestr(f"{tag}/QUILLMERE.exe", "#!/bin/sh\nexit 0\n")
        release.writestr(f"{tag}/data.pak", os.urandom(RELEASE_SIZE))
    return archive.getvalue()


def release_server(scratch, tag):
    """An HTTPS server on 127.0.0.1:443 for releases.example.com, with a CA of its own: serves
    release `tag` at PACE, answers 404 for any other. Returns (bundle, close): a certificate
    bundle holding the system's and that CA, and what stops the server."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True)

    ca_key, ca, key, request, certificate = (os.path.join(scratch, name) for name in
                                             ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=Screenshots CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
            "-subj", "/CN=releases.example.com")
    extensions = os.path.join(scratch, "server.ext")
    write(extensions, "subjectAltName = DNS:releases.example.com\n")
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", certificate,
            "-days", "2", "-extfile", extensions)
    bundle = os.path.join(scratch, "bundle.pem")
    with open(bundle, "w") as out:
        for part in ("/etc/ssl/certs/ca-certificates.crt", ca):
            if os.path.exists(part):
                with open(part) as text:
                    out.write(text.read())
    body = release_archive(tag)

    class Release(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            if self.path != f"{RELEASE_PATH}{tag}/file.zip":
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("ETag", '"screenshots"')
            self.end_headers()
            step = PACE // 10
            try:
                for at in range(0, len(body), step):
                    self.wfile.write(body[at:at + step])
                    time.sleep(0.1)
            except OSError:
                pass

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Release)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def close():
        server.shutdown()
        server.server_close()

    return bundle, close


def top_window(prefix, timeout=30):
    """The id of the top-most mapped window whose title starts with `prefix`, waited for."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            words = line.split(None, 1)
            if len(words) > 1 and words[1].startswith('"' + prefix):
                state = subprocess.run(["xwininfo", "-id", words[0]], capture_output=True, text=True).stdout
                if "IsViewable" in state:
                    return words[0]
        time.sleep(0.05)
    raise SystemExit(f"no window titled {prefix!r}... appeared")


def capture_id(window_id, path):
    with tempfile.NamedTemporaryFile(suffix=".xwd") as xwd:
        subprocess.run(["xwd", "-id", window_id, "-silent", "-out", xwd.name], check=True)
        subprocess.run(["/usr/bin/convert", xwd.name, path], check=True)
    print("wrote", path)


def new_version(tag, name):
    """Fills the "New version" dialog: its tag and name fields, typed over; then Install."""
    dialog = window_geometry("New version")
    time.sleep(0.3)
    for field, text in (((190, 104), tag), ((200, 64), name)):
        click(dialog[0] + field[0], dialog[1] + field[1])
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def downloads(executable, asset_dir, output):
    def prepare(folder):
        os.makedirs(os.path.join(folder, "versions", "v2.14"))
        os.makedirs(os.path.join(folder, "saves", "Run 2"))

    with tempfile.TemporaryDirectory() as scratch:
        close_server, wrapper = None, ()
        if os.geteuid() == 0:  # the placeholder's host and the CA in a mount namespace of the program's
            bundle, close_server = release_server(scratch, "v2.15")
            hosts = os.path.join(scratch, "hosts")
            write(hosts, "127.0.0.1 localhost releases.example.com\n")
            wrapper = in_namespace(f'mount --bind "{hosts}" /etc/hosts && '
                                   f'mount --bind "{bundle}" /etc/ssl/certs/ca-certificates.crt')
        try:
            with Launcher(executable, asset_dir, prepare, wrapper) as launcher:
                menu = launcher.main_window()
                capture(MAIN_TITLE, os.path.join(output, "main-window.png"))
                press(menu, RUN_BUTTON)  # the version drop-down on "Nouvelle version"
                capture("New version", os.path.join(output, "new-version.png"))
                if close_server:
                    new_version("v2.15", "v2.15")
                    time.sleep(3)
                    capture_id(top_window("Chargement"), os.path.join(output, "download.png"))
                    press(menu, RUN_BUTTON)
                    new_version("v9.99", "Essai")
                    time.sleep(1)
                    capture_id(top_window("Chargement"), os.path.join(output, "queued-download.png"))
                else:
                    press_key_in("New version", "Return")  # Install the preset tag
                capture_id(top_window("Chargement échoué", timeout=90), os.path.join(output, "failed-download.png"))
                # Pick the installed version in the drop-down (its text field), then Run again.
                type_into(menu, VERSION_FIELD, "v2.14")
                press(menu, RUN_BUTTON)
                capture("Nouvel save", os.path.join(output, "new-save.png"))
        finally:
            if close_server:
                close_server()


def main():
    executable, asset_dir, output = (os.path.abspath(argument) for argument in sys.argv[1:4])
    os.makedirs(output, exist_ok=True)
    states = [first_start, read_only_start, failure_lines, run_keeping_play, save_in_progress, downloads]
    wanted = sys.argv[4:]
    for state in states:
        if not wanted or state.__name__ in wanted:
            state(executable, asset_dir, output)


if __name__ == "__main__":
    main()
