"""The browser's shortcuts in the window: reload, back and forward, find in page, print.

The page sees every key first: what it cancels stays its own.
"""

import os
import pathlib
import re
import subprocess
import unittest

from harness import E2ETestCase, SITE, SOURCE_DIR, wait_for

KEYS_PAGE = SITE + "/manager/keys"


def artifacts_dir():
    """Where screenshots kept on success go: beside the failure artifacts, under this file's name."""
    base = pathlib.Path(os.environ.get("E2E_ARTIFACTS", SOURCE_DIR / "build" / "e2e-artifacts"))
    path = base / "test_keys"
    path.mkdir(parents=True, exist_ok=True)
    return path


class KeysCase(E2ETestCase):
    def open_keys_page(self, query="page=a", then=()):
        """Starts the program on the keys page (and then the pages in then); returns the window."""
        self.site.steer(KEYS_PAGE + "?" + query, *then)
        program = self.start_program()
        last = (then[-1] if then else KEYS_PAGE + "?" + query)
        self.wait_shown(last, 1)
        self.program = program
        return wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid))[0]

    def of_kind(self, kind, **match):
        return [r for r in self.site.reports()
                if r.get("kind") == kind and all(r.get(k) == v for k, v in match.items())]

    def wait_shown(self, url, times):
        wait_for(lambda: len(self.of_kind("shown", url=url)) >= times,
                 what="%s shown %d times" % (url, times))

    def check_reload_keys(self, window, r):
        """The reload keys' table; r is the key that the active layout puts where R is."""
        cases = [
            # key, bypasses the cache
            ("F5", False),
            ("ctrl+" + r, False),
            ("ctrl+F5", True),
            ("shift+F5", True),
            ("ctrl+shift+" + r, True),
        ]
        for i, (key, bypass) in enumerate(cases):
            with self.subTest(key=key):
                before = len(self.of_kind("keys-request"))
                self.key(window, key)
                request = wait_for(lambda: self.of_kind("keys-request")[before:],
                                   what="the reload of " + key)[0]
                no_cache = "no-cache" in (request["cache_control"] + request["pragma"])
                self.assertEqual(no_cache, bypass, "%s: %r" % (key, request))
                # The next key goes to the reloaded page.
                self.wait_shown(KEYS_PAGE + "?page=a", i + 2)


class Keys(KeysCase):
    def test_reload_keys_reload_the_page_and_the_strong_ones_bypass_the_cache(self):
        self.check_reload_keys(self.open_keys_page(), "r")

    def test_back_and_forward_by_keys_and_mouse_buttons(self):
        a, b = KEYS_PAGE + "?page=a", KEYS_PAGE + "?page=b"
        window = self.open_keys_page(then=(b,))
        self.x("xdotool", "mousemove", "--window", window, "400", "400")
        shown = {a: 1, b: 1}
        cases = [
            # what the user does, the page it leads to
            (("key", "alt+Left"), a),
            (("key", "alt+Right"), b),
            (("click", "8"), a),
            (("click", "9"), b),
        ]
        for (how, what), target in cases:
            with self.subTest(how=how, what=what):
                if how == "key":
                    self.key(window, what)
                else:
                    self.x("xdotool", "click", what)
                shown[target] += 1
                self.wait_shown(target, shown[target])
        # Every move went through a page shown in turn, none was skipped or repeated.
        shows = [r["url"] for r in self.of_kind("shown")]
        self.assertEqual(shows[-5:], [b, a, b, a, b])

    def test_find_bar_searches_steps_and_closes(self):
        window = self.open_keys_page()
        self.key(window, "ctrl+f")
        # The page saw Ctrl+F first and left it.
        wait_for(lambda: self.of_kind("key", name="ctrl+f", prevented=False), what="Ctrl+F in the page")
        self.x("xdotool", "type", "--delay", "50", "kumquat")
        # Searching selects the first match; Enter moves on, Shift+Enter back, both around the end.
        wait_for(lambda: self.of_kind("selection", id="k1"), what="the first match")
        cases = [
            # key, the paragraph whose match is then selected
            ("Return", "k2"),
            ("Return", "k3"),
            ("Return", "k1"),
            ("shift+Return", "k3"),
            ("shift+Return", "k2"),
        ]
        # The page may still report the match it had (the search ran as the word was typed, and a
        # busy machine delivers those reports late): the first other one is where the key went.
        current = "k1"
        for key, expected in cases:
            seen = len(self.of_kind("selection"))
            self.x("xdotool", "key", key)
            selected = wait_for(lambda: [s for s in self.of_kind("selection")[seen:]
                                         if s["id"] != current],
                                what="a match after " + key)
            self.assertEqual((selected[0]["id"], selected[0]["text"].lower()), (expected, "kumquat"),
                             key)
            current = expected
        self.screenshot(artifacts_dir() / "find-bar.png")

        # What was typed went into the bar, not the page.
        self.assertEqual([k for k in self.of_kind("key") if k["key"] in ("k", "u", "m")], [])

        # Escape closes the bar and the keys are the page's again.
        self.x("xdotool", "key", "Escape")
        self.x("xdotool", "type", "z")
        wait_for(lambda: self.of_kind("key", key="z"), what="z in the page after Escape")

    def find_bar_text(self, window):
        """What OCR reads in the window's top-right corner, where the find bar is."""
        x, y, width, _ = self.window_geometry(window)
        shot = self.screenshot(self.tmp / "screen.png")
        corner = self.tmp / "find-bar.png"
        subprocess.run(["convert", str(shot), "-crop", "600x64+%d+%d" % (x + width - 600, y),
                        "+repage", "-resize", "400%", "-colorspace", "Gray", "-threshold", "60%",
                        str(corner)], check=True, timeout=60)
        return subprocess.run(["tesseract", str(corner), "-", "--psm", "6"], capture_output=True,
                              text=True, timeout=60).stdout

    def wait_counter(self, window, expected):
        def read():
            pattern = r"\s*".join(re.escape(word) for word in expected.split())
            return re.search(r"(^|\D)%s($|\D)" % pattern, self.find_bar_text(window))
        wait_for(read, timeout=30, interval=0.5, what="the find bar saying " + expected)

    def search_kumquat(self, window):
        self.key(window, "ctrl+f")
        # The bar opens once the page has left the key; typing goes into it from then on.
        wait_for(lambda: self.of_kind("key", name="ctrl+f"), what="Ctrl+F in the page")
        self.x("xdotool", "type", "--delay", "50", "kumquat")
        wait_for(lambda: self.of_kind("selection", id="k1"), what="the first match")
        self.wait_counter(window, "1 of 3")

    def test_find_bar_says_which_match_of_how_many(self):
        window = self.open_keys_page()
        self.search_kumquat(window)
        cases = [
            # keys, the counter after them
            (("Return",), "2 of 3"),
            (("F3",), "3 of 3"),
            (("Return",), "1 of 3"),
            (("shift+Return",), "3 of 3"),
            (("shift+F3", "shift+F3"), "1 of 3"),
        ]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                self.x("xdotool", "key", *keys)
                self.wait_counter(window, expected)
        self.screenshot(artifacts_dir() / "find-bar-counter.png")
        self.x("xdotool", "type", "--delay", "50", "s")
        self.wait_counter(window, "No matches")

    def test_find_bar_buttons_show_their_tooltips(self):
        """Hovering an icon button shows what it does, drawn whole, and moving away hides it."""
        window = self.open_keys_page()
        self.search_kumquat(window)
        x, y, width, _ = self.window_geometry(window)
        cases = [
            # the button's centre from the window's top-right corner, what its tooltip says
            ((-130, 20), r"Previous match"),
            ((-90, 20), r"Next match"),
            ((-50, 20), r"Close"),
        ]
        for (dx, dy), words in cases:
            with self.subTest(tooltip=words):
                self.x("xdotool", "mousemove", str(x + width + dx), str(y + dy))
                def tooltip():
                    shot = self.screenshot(self.tmp / "tooltip.png")
                    scaled = self.tmp / "tooltip-scaled.png"
                    subprocess.run(["convert", str(shot), "-crop", "700x140+%d+%d" % (
                        x + width - 700, y), "+repage", "-resize", "300%", str(scaled)],
                        check=True, timeout=60)
                    text = subprocess.run(["tesseract", str(scaled), "-", "--psm", "6"],
                                          capture_output=True, text=True, timeout=60).stdout
                    return re.search(words, text)
                wait_for(tooltip, timeout=30, interval=0.5, what="the tooltip " + words)
                self.screenshot(artifacts_dir() / ("tooltip-%s.png" % words.split()[0].lower()))
                # Away from the bar, the tooltip goes.
                self.x("xdotool", "mousemove", str(x + 300), str(y + 400))
                wait_for(lambda: not tooltip(), timeout=30, interval=0.5,
                         what="the tooltip %s gone" % words)

    def test_a_key_the_page_cancels_stays_the_pages(self):
        window = self.open_keys_page("page=a&keep=ctrl%2Bf")
        self.key(window, "ctrl+f")
        wait_for(lambda: self.of_kind("key", name="ctrl+f", prevented=True), what="Ctrl+F kept")
        # No find bar took the keyboard: the next key reaches the page.
        self.x("xdotool", "type", "q")
        wait_for(lambda: self.of_kind("key", key="q"), what="q in the page")

    def test_ctrl_p_opens_the_print_dialog(self):
        window = self.open_keys_page()
        self.key(window, "ctrl+p")
        dialog = wait_for(lambda: self.windows(name="^Print$"),
                          what="the print dialog")[0]
        self.screenshot(artifacts_dir() / "print-dialog.png")
        self.close_window(dialog)
        wait_for(lambda: not self.windows(name="^Print$"),
                 what="the print dialog closed")
        # The window still answers: a reload after the dialog reaches the site.
        before = len(self.of_kind("keys-request"))
        self.key(window, "F5")
        wait_for(lambda: len(self.of_kind("keys-request")) > before, what="a reload after printing")


class KeysOnOtherLayouts(KeysCase):
    """The letter shortcuts with a layout of another script active (the US layout second, as such
    users have it): matched by the physical key, as browsers do. Keys are named by what the active
    layout gives, which is what the page sees."""

    LAYOUTS = {
        # layout: the keys where R, F and P are, with what F gives; a letter for the find bar and
        # one for the page, with what they give
        "ru": {"r": "Cyrillic_ka", "f": ("Cyrillic_a", "\u0430"), "p": "Cyrillic_ze",
               "bar": ("Cyrillic_u", "\u0443"), "page": ("Cyrillic_ya", "\u044f")},
        "gr": {"r": "Greek_rho", "f": ("Greek_phi", "\u03c6"), "p": "Greek_pi",
               "bar": ("Greek_upsilon", "\u03c5"), "page": ("Greek_zeta", "\u03b6")},
    }

    def set_layout(self, layout):
        self.x("setxkbmap", layout + ",us")
        query = subprocess.run(["setxkbmap", "-query"], env=self.env, capture_output=True,
                               text=True, check=True).stdout
        self.assertIn(layout + ",us", query)

    def test_letter_shortcuts_on_cyrillic_and_greek_layouts(self):
        for layout, keys in self.LAYOUTS.items():
            with self.subTest(layout=layout):
                self.site.reset()
                self.set_layout(layout)
                window = self.open_keys_page()
                self.check_reload_keys(window, keys["r"])

                # Find: the page sees the key first and leaves it; then the bar has the keyboard
                # until Escape gives it back.
                f_key, f_text = keys["f"]
                self.key(window, "ctrl+" + f_key)
                wait_for(lambda: self.of_kind("key", name="ctrl+" + f_text, prevented=False),
                         what="Ctrl+F of %s in the page" % layout)
                (bar_key, bar_text), (page_key, page_text) = keys["bar"], keys["page"]
                self.x("xdotool", "key", bar_key, "Escape", page_key)
                wait_for(lambda: self.of_kind("key", key=page_text),
                         what="the page's key after Escape")
                self.assertEqual(self.of_kind("key", key=bar_text), [],
                                 "the letter typed into the find bar reached the page")

                self.key(window, "ctrl+" + keys["p"])
                dialog = wait_for(lambda: self.windows(name="^Print$"), what="the print dialog")[0]
                self.close_window(dialog)
                wait_for(lambda: not self.windows(name="^Print$"), what="the print dialog closed")
                self.program.kill()


if __name__ == "__main__":
    unittest.main()
