#!/usr/bin/env python3
"""Both forms of the Windows package under wine, in one fresh prefix and one X session (run under
xvfb-run): the installer first (installer_test.py), then the zip (real_window_test.py).

Usage: package_test.py INSTALLER PACKAGE_ZIP STAND_IN_GAME [SCREENSHOT_PNG]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_test import check_installer  # noqa: E402
from real_window_test import check_zip_package  # noqa: E402
from wine_prefix import WinePrefix, exit_status  # noqa: E402


def main():
    installer, package, stand_in = sys.argv[1:4]
    screenshot_path = sys.argv[4] if len(sys.argv) > 4 else None
    failures = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as temp:
        prefix = WinePrefix(temp)
        print(f"package_test: a new prefix in {time.monotonic() - started:.1f} s")
        check_installer(prefix, installer, failures)
        zip_started = time.monotonic()
        check_zip_package(prefix, package, stand_in, screenshot_path, temp, failures)
        print(f"package_test: the zip's test {time.monotonic() - zip_started:.1f} s")
    return exit_status("package_test (wine): installer and zip", failures)


if __name__ == "__main__":
    sys.exit(main())
