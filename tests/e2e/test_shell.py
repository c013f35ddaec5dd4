"""The GTK + WebKitGTK shell's hooks against the real engine, through tests/e2e/shell_probe."""

import os
import pathlib
import unittest

from harness import E2ETestCase, SITE, SOURCE_DIR, wait_for

PROBE = pathlib.Path(os.environ.get("QUORVANE_SHELL_PROBE",
                                    SOURCE_DIR / "build" / "tests" / "e2e" / "shell_probe"))


class ShellHooks(E2ETestCase):
    def probe(self, *args):
        return self.start_program(args=(SITE + "/manager",) + args, binary=PROBE)

    def lines(self, program):
        return program.output().splitlines()

    def wait_line(self, program, text):
        return wait_for(lambda: text in self.lines(program), what=repr(text))

    def test_navigation_hook_sees_program_loads_and_server_redirects(self):
        self.site.steer(SITE + "/redirect?to=/sign-in")
        program = self.probe()
        self.wait_line(program, "page_load finished " + SITE + "/sign-in")
        lines = self.lines(program)
        navigations = [l for l in lines if l.startswith("navigation ")]
        # Web navigations are decided once the engine knows they belong to the top-level document:
        # at each redirect hop and at the response. The redirect's target is asked before it loads.
        self.assertEqual(navigations[0], "navigation " + SITE + "/manager")
        self.assertIn("navigation " + SITE + "/sign-in", navigations)
        loads = [l for l in lines if l.startswith("page_load ")]
        self.assertEqual(loads[:2], ["page_load started " + SITE + "/manager",
                                     "page_load finished " + SITE + "/manager"])

    def test_a_refused_navigation_never_shows(self):
        self.site.steer(SITE + "/join", SITE + "/start")
        program = self.probe("--deny", "/join")
        self.wait_line(program, "navigation " + SITE + "/join refused")
        # The request may have reached the server (the decision waits for the response), but the
        # refused page never loads in the window.
        self.assertFalse(any(l.startswith("page_load finished") and "/join" in l
                             for l in self.lines(program)))

    def test_a_worker_navigates_through_a_main_thread_task(self):
        program = self.probe("--navigate-from-thread", SITE + "/start")
        self.wait_report(lambda r: r["url"] == SITE + "/start", what="/start")
        self.assertIn("navigation " + SITE + "/start", self.lines(program))

    def test_a_download_asks_the_download_hook(self):
        self.site.steer(SITE + "/manager/download/report.txt")
        program = self.probe()
        self.wait_line(program, "download requested " + SITE + "/manager/download/report.txt")


if __name__ == "__main__":
    unittest.main()
