"""A new wine prefix for the tests of the Windows package, made in a temp folder: its own HOME,
drive E: a temp folder (the game data folder lives on E:), and a sound device that writes what it
plays into a file."""
import os
import subprocess
import sys
import time


def wait_until(condition, timeout):
    """Polls `condition` until it holds or `timeout` seconds pass; whether it held."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def read_text(path):
    """The text of `path`, or None when it cannot be read."""
    try:
        with open(path, encoding="latin-1") as file:
            return file.read()
    except OSError:
        return None


def exit_status(test, failures):
    """Prints each failure, or that `test` passed; the test's exit status."""
    for failure in failures:
        print("FAIL", failure, file=sys.stderr)
    if not failures:
        print(f"{test}: passed")
    return 1 if failures else 0


class WinePrefix:
    def __init__(self, temp):
        self.path = os.path.join(temp, "prefix")
        home = os.path.join(temp, "home")
        self.drive_e = os.path.join(temp, "drive_e")
        self.sound = os.path.join(temp, "sound.raw")
        os.makedirs(home)
        os.makedirs(self.drive_e)
        with open(os.path.join(home, ".asoundrc"), "w") as asoundrc:
            asoundrc.write('pcm.!default {\n  type file\n  slave.pcm "null"\n'
                           f'  file "{self.sound}"\n  format "raw"\n}}\n')
        # No Mono or Gecko to fetch, and no desktop entries made for the shortcuts installed here.
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", HOME=home,
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        # Makes the prefix, and tells the login the game data folder is named with.
        self.login = self.run("cmd", "/c", "echo %USERNAME%").stdout.strip()
        self.run("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/d", "alsa", "/f")
        os.symlink(self.drive_e, os.path.join(self.path, "dosdevices", "e:"))

    def run(self, *arguments, check=True):
        """Runs a Windows command to its end; its completed process, output as text."""
        return subprocess.run(["wine", *arguments], env=self.env, capture_output=True, text=True, check=check)

    def start(self, arguments, cwd):
        """Starts a Windows program and returns at once; its process."""
        return subprocess.Popen(["wine", *arguments], cwd=cwd, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def open_with_shell(self, path):
        """Opens a Linux path through the Windows shell, as a double click would (a shortcut starts
        its program), and returns once the shell has handed it on. The program keeps running, with
        no stream of this process."""
        subprocess.run(["wine", "start", "/unix", path], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def end_all(self):
        """Ends every program running in the prefix."""
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)

    def wait_all(self):
        """Waits until every program running in the prefix has ended."""
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)

    def user_path(self, *parts):
        """The Linux path of C:\\users\\{login}\\{parts}."""
        return os.path.join(self.path, "drive_c", "users", self.login, *parts)

    def user_windows_path(self, *parts):
        """C:\\users\\{login}\\{parts}, as Windows names it."""
        return "\\".join(["C:\\users", self.login, *parts])
