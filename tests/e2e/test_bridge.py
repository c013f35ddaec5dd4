"""The page bridge in the real program: every call refused with its text, and neither the page's
script world nor its frames can reach the program's message handler."""

import unittest

from harness import SITE
from policy_support import PolicyTestCase


class BridgeTest(PolicyTestCase):
    def test_every_call_is_refused_and_frames_cannot_reach_the_handler(self):
        self.run_lab(("invoke", "1"), ("iframe", SITE + "/framed"))
        answers = self.wait_report(lambda r: r.get("kind") == "lab-invoke", timeout=60, what="the answers")
        self.assertEqual(answers["answers"], [
            ["err", "Command plugin:opener|open_url not allowed by ACL"],
            ["err", "Command greet not found"],
            ["err", "Command plugin:window-state|save_window_state not allowed by ACL"],
            ["ok", None],
        ])
        self.assertFalse(answers["page_world_handler"])
        framed = self.wait_report(lambda r: r.get("kind") == "framed", timeout=60, what="the framed page")
        self.assertFalse(framed["handler"])
        self.assertEqual(self.opened_urls(), [])

if __name__ == "__main__":
    unittest.main()
