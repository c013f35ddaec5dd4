"""The installation registers the deep-link scheme: following a link starts the installed program
with the link as its one argument. The program itself never touches the registration."""

import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness import E2ETestCase, IDENTIFIER, SCHEME, wait_for

# This test build trusts the tests' authority, so its install step is refused unless a test
# installing it into a scratch prefix says so.
INSTALL_ENV = {**os.environ, "QUORVANE_INSTALL_TEST_BUILD": "1"}

PROGRAM = pathlib.Path(os.environ.get("QUORVANE_BIN", "build/src/quorvane")).resolve()
BUILD_DIR = PROGRAM.parents[1]
LINK = SCHEME + "://callback?code=abc&state=x y"
# What launchers, docks, menus and the task switcher ask an icon theme for.
LAUNCHER_SIZES = {16, 24, 32, 48, 64, 128, 256}


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("%s is no PNG image" % path)
    return struct.unpack(">II", data[16:24])


class DesktopEntry(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-install-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = self.tmp / "prefix"
        subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(self.prefix)],
                       check=True, capture_output=True, timeout=120,
                       env=INSTALL_ENV)
        self.entry = self.prefix / "share" / "applications" / (IDENTIFIER + ".desktop")

    def test_entry_is_valid_and_names_the_installed_program_with_the_link(self):
        text = self.entry.read_text()
        self.assertIn("MimeType=x-scheme-handler/%s;\n" % SCHEME, text)
        self.assertIn("Exec=%s %%u\n" % (self.prefix / "bin" / "quorvane"), text)
        if shutil.which("desktop-file-validate"):
            result = subprocess.run(["desktop-file-validate", str(self.entry)],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_entry_names_an_icon_the_theme_has_at_launcher_sizes(self):
        match = re.search(r"^Icon=(.*)$", self.entry.read_text(), re.M)
        self.assertIsNotNone(match, "the entry names no icon")
        name = match.group(1)
        # A theme name, looked up in the icon theme; not a path or a file name.
        self.assertRegex(name, r"^[A-Za-z0-9_.-]+$")
        self.assertFalse(name.endswith(".png"), name)
        sizes = set()
        for png in (self.prefix / "share" / "icons" / "hicolor").glob("*/apps/%s.png" % name):
            width, height = png_size(png)
            self.assertEqual(png.parents[1].name, "%dx%d" % (width, height), png)
            sizes.add(width)
        self.assertLessEqual(LAUNCHER_SIZES, sizes)

    def test_following_a_link_starts_the_program_with_the_link_as_its_one_argument(self):
        # The installed program swapped for a recorder of its own arguments.
        record = self.tmp / "args"
        program = self.prefix / "bin" / "quorvane"
        program.write_text("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done > '%s'\n"
                           % record)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({"XDG_DATA_DIRS": str(self.prefix / "share"),
                    "XDG_DATA_HOME": str(self.tmp / "data"),
                    "XDG_CONFIG_HOME": str(self.tmp / "config"),
                    "HOME": str(self.tmp)})
        subprocess.run(["gio", "open", LINK], env=env, capture_output=True, timeout=30)
        deadline = time.monotonic() + 10
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(record.read_text().splitlines(), [LINK])


def window_icons(xprop_output):
    """{size: ARGB ints} of a _NET_WM_ICON property as xprop prints it."""
    values = [int(v) for v in re.findall(r"\d+", xprop_output.split("=", 1)[1])]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


class WindowIcon(E2ETestCase):
    def test_the_window_shows_the_installed_icon(self):
        prefix = self.tmp / "prefix"
        subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                       check=True, capture_output=True, timeout=120,
                       env=INSTALL_ENV)
        program = self.start_program()
        window = wait_for(lambda: (self.windows(pid=program.pid) or [None])[0], timeout=30,
                          what="the main window")
        icons = wait_for(lambda: window_icons(self.x("xprop", "-id", window, "-notype", "32c",
                                                     "_NET_WM_ICON")), what="the window's icon")
        hicolor = prefix / "share" / "icons" / "hicolor"
        compared = 0
        for (width, height), pixels in icons.items():
            png = hicolor / ("%dx%d" % (width, height)) / "apps" / (IDENTIFIER + ".png")
            if width != height or not png.exists():
                continue
            rgba = subprocess.run(["convert", str(png), "-depth", "8", "rgba:-"], check=True,
                                  capture_output=True, timeout=30).stdout
            self.assertEqual(len(rgba), width * height * 4)
            worst = 0
            for i, argb in enumerate(pixels):
                r, g, b, a = rgba[4 * i:4 * i + 4]
                shown = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)
                # Colour counts only where the pixel is visible; rounding may differ by a step.
                pairs = [(shown[3], a)] + ([(shown[c], (r, g, b)[c]) for c in range(3)] if a
                                           else [])
                worst = max([worst] + [abs(x - y) for x, y in pairs])
            self.assertLessEqual(worst, 2, "the %dx%d icon differs" % (width, height))
            compared += 1
        self.assertGreater(compared, 0, "no icon size in common: %r" % sorted(icons))

if __name__ == "__main__":
    unittest.main()
