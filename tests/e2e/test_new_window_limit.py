"""A page cannot flood the desktop: windows it asks for on its own reach the default handler at
most once every two seconds; the first one, one of the site's own pages, still opens."""

import time
import unittest

from harness import SITE, wait_for
from policy_support import PolicyTestCase


class NewWindowLimitTest(PolicyTestCase):
    def test_a_timer_opening_windows_reaches_the_handler_once(self):
        target = SITE + "/join?from=timer"
        # Twenty requests 20 ms apart: all inside one interval, however slow the machine.
        flood = SITE + "/manager/flood?count=20&every=20&url=" + "%2Fjoin%3Ffrom%3Dtimer"
        self.site.steer(flood)
        self.program = self.start_program()
        self.wait_report(lambda r: r.get("kind") == "flood-done", timeout=90, what="the flood")
        wait_for(lambda: self.opened_urls(), timeout=30, what="the handler")
        # Time for any late request to reach the handler before counting.
        time.sleep(3)
        self.assertEqual(self.opened_urls(), [target + "&n=0"])
        self.assertEqual(len(self.windows(pid=self.program.pid)), 1)
        self.assertTrue(self.program.running())


if __name__ == "__main__":
    unittest.main()
