"""New-window requests in the real program: denied, web URLs handed to the default handler."""

import time
import unittest

from harness import SITE, wait_for
from policy_support import PolicyTestCase


class NewWindowTest(PolicyTestCase):
    def click_lab_button(self, lab):
        self.wait_report(lambda r: r.get("kind") == "lab-ready", timeout=60, what="the lab's button")
        window = self.main_window()
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        self.x("xdotool", "mousemove", "--window", window, "300", "300")
        self.x("xdotool", "click", "1")
        self.wait_report(lambda r: r.get("kind") == "lab-clicked", timeout=30, what="the click")
        self.wait_lab_done(lab)

    def test_window_open_of_a_site_page_goes_to_the_handler(self):
        target = SITE + "/join?from=open"
        lab = self.run_lab(("gesture", "open"), ("url", target))
        self.click_lab_button(lab)
        wait_for(lambda: self.opened_urls(), timeout=30, what="the handler")
        self.assertEqual(self.opened_urls(), [target])
        self.assertEqual(len(self.windows(pid=self.program.pid)), 1)

    def test_window_open_of_about_blank_does_nothing(self):
        lab = self.run_lab(("gesture", "open"), ("url", "about:blank"))
        self.click_lab_button(lab)
        time.sleep(1)
        self.assertEqual(self.opened_urls(), [])
        self.assertEqual(len(self.windows(pid=self.program.pid)), 1)

if __name__ == "__main__":
    unittest.main()
