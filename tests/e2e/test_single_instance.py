"""One instance per user: a second start hands its command line to the first and ends with 0."""

import fcntl
import os
import shutil
import subprocess
import time
import unittest

from harness import E2ETestCase, IDENTIFIER, SCHEME, SITE, wait_for

CALLBACK = SCHEME + "://callback?code=abc&state=xyz"


class SingleInstance(E2ETestCase):
    def start_first(self, args=()):
        program = self.start_program(args)
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          what="the Quorvane window")[0]
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        return program, window

    def callback_loads(self):
        return [r for r in self.site.requests() if r.get("path", "").startswith("/callback")]

    def test_second_start_with_a_callback_loads_it_in_the_first_window(self):
        first, window = self.start_first()
        second = self.start_program([CALLBACK])
        self.assertEqual(second.wait(30), 0, second.output())
        report = self.wait_report(lambda r: r["url"].startswith(SITE + "/callback"),
                                  what="/callback loaded")
        # The state pair stays with the browser that started the sign-in.
        self.assertEqual(report["url"], SITE + "/callback?code=abc")
        self.assertEqual(self.windows(name="^Quorvane$"), [window])
        self.assertTrue(first.running())

    def test_second_start_without_a_single_link_only_brings_the_window_forward(self):
        first, window = self.start_first()
        for args in ([], [CALLBACK, "--another"], [SCHEME + "://open"]):
            self.x("xdotool", "windowminimize", "--sync", window)
            wait_for(lambda: window not in self.windows(name="^Quorvane$"),
                     what="the window minimised")
            second = self.start_program(args)
            self.assertEqual(second.wait(30), 0, second.output())
            wait_for(lambda: window in self.windows(name="^Quorvane$"),
                     what="the window back in front after %r" % (args,))
        self.assertEqual(self.callback_loads(), [])
        self.assertTrue(first.running())

    def test_first_start_with_a_callback_loads_it_during_set_up(self):
        program = self.start_program([SCHEME + "://callback?code=first&code=second"])
        report = self.wait_report(lambda r: r["url"].startswith(SITE + "/callback"),
                                  what="/callback loaded")
        self.assertEqual(report["url"], SITE + "/callback?code=first")
        self.assertTrue(program.running())

    def test_twenty_second_starts_at_once_leave_one_window(self):
        first, window = self.start_first()
        seconds = [self.start_program([SCHEME + "://callback?code=n%d" % i])
                   for i in range(20)]
        for second in seconds:
            self.assertEqual(second.wait(60), 0, second.output())
        wait_for(lambda: len({r["url"] for r in self.site.reports()
                              if r["url"].startswith(SITE + "/callback")}) >= 1,
                 what="a callback loaded")
        self.assertTrue(first.running(), first.output())
        self.assertEqual(self.windows(name="^Quorvane$"), [window])
        for trouble in ("failed to start", "Failed to setup app", "Segmentation", "Aborted"):
            self.assertNotIn(trouble, first.output())

    def test_a_second_start_never_loads_the_browser_engine(self):
        first, _ = self.start_first()
        # The dynamic loader names every library it opens; the browser engine's must not be among
        # them (they cost far more than the hand-over itself).
        second = self.start_program([CALLBACK], env=dict(self.env, LD_DEBUG="libs"))
        self.assertEqual(second.wait(30), 0, second.output())
        self.wait_report(lambda r: r["url"].startswith(SITE + "/callback"), what="/callback loaded")
        opened = [line for line in second.output().splitlines() if "calling init:" in line]
        self.assertTrue(any("libc.so" in line for line in opened), second.output()[-2000:])
        engine = [line for line in opened
                  if any(name in line for name in ("libwebkit2gtk", "libjavascriptcoregtk",
                                                   "libgtk-3", "libgdk-3"))]
        self.assertEqual(engine, [])
        with open("/proc/%d/maps" % first.pid) as maps:
            self.assertIn("libwebkit2gtk-4.1", maps.read())

    def test_a_second_start_while_the_first_is_still_starting_gives_up_with_zero(self):
        # Holding the lock without listening is what a first instance still starting looks like.
        lock_path = self.xdg["XDG_RUNTIME_DIR"] / (IDENTIFIER + "-sim")
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            started = time.monotonic()
            second = self.start_program([CALLBACK])
            self.assertEqual(second.wait(30), 0, second.output())
            elapsed = time.monotonic() - started
        self.assertGreaterEqual(elapsed, 0.9, "it looked for about a second")
        self.assertLess(elapsed, 10)
        self.assertEqual(self.windows(name="^Quorvane$"), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to start a process as another user")
    def test_a_process_of_another_user_cannot_hand_over(self):
        first, _ = self.start_first()
        # The same environment, runtime folder included: only the folder's owner may enter it.
        intruder = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "python3", "-c",
             "import socket, os, sys\n"
             "s = socket.socket(socket.AF_UNIX)\n"
             "try:\n"
             "    s.connect(os.environ['XDG_RUNTIME_DIR'] + '/%s-sic')\n" % IDENTIFIER +
             "except OSError as e:\n"
             "    sys.exit(3)\n"
             "sys.exit(0)\n"],
            env=self.env, capture_output=True, timeout=30)
        self.assertEqual(intruder.returncode, 3, intruder.stderr)
        time.sleep(1)
        self.assertEqual(self.callback_loads(), [])
        self.assertTrue(first.running())


if __name__ == "__main__":
    unittest.main()
