"""The offline page: shown when the site can't be reached at start, retried from its link."""

import subprocess
import time
import unittest

from harness import DevSite, E2ETestCase, SITE, wait_for


def screen_text(test):
    shot = test.screenshot(test.tmp / "screen.png")
    out = subprocess.run(["tesseract", str(shot), "-", "--psm", "3"], capture_output=True,
                         text=True, timeout=60)
    return out.stdout


class OfflineTest(E2ETestCase):
    start_dev_site = False

    def wait_offline_page(self):
        def shown():
            text = screen_text(self)
            return text if "reach Quorvane" in text else None
        return wait_for(shown, timeout=90, interval=1, what="the offline page on screen")

    def retry(self):
        window = wait_for(lambda: self.windows(pid=self.program.pid), what="the window")[0]
        # The page's only link, reached with the keyboard as a user would.
        self.key(window, "Tab")
        self.key(window, "Return")

    def test_offline_at_start_then_retry_down_and_up(self):
        self.program = self.start_program()
        text = self.wait_offline_page()
        # The heading with its typographic apostrophe; OCR is not asked for the smaller lines.
        self.assertIn("Can\u2019t reach Quorvane", text)
        self.assertIn("Check the internet", text)

        # Still down: the offline page comes back.
        self.retry()
        time.sleep(2)
        self.wait_offline_page()
        self.assertTrue(self.program.running())

        # Back: no site page was loaded in this run, so the window goes to /manager.
        self.site = DevSite(self.env, self.tmp / "dev-site.log")
        self.addCleanup(self.site.stop)
        self.retry()
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == SITE + "/manager",
                         timeout=60, what="/manager after the retry")

    def test_reload_keys_on_the_offline_page_try_again(self):
        for key in ("F5", "ctrl+r"):
            with self.subTest(key=key):
                program = self.start_program()
                self.wait_offline_page()
                window = wait_for(lambda: self.windows(pid=program.pid), what="the window")[0]
                if key == "F5":
                    # Still down: the page stays (the retry loads it again), the program runs on.
                    self.key(window, key)
                    time.sleep(2)
                    self.wait_offline_page()
                    self.assertTrue(program.running())
                site = DevSite(self.env, self.tmp / ("dev-site-%s.log" % key))
                try:
                    self.key(window, key)
                    wait_for(lambda: [r for r in site.reports() if r.get("kind") == "load"
                                      and r.get("url") == SITE + "/manager"],
                             timeout=60, what="/manager after " + key)
                finally:
                    site.stop()
                    program.kill()


class RetryReturnsToLastPageTest(E2ETestCase):
    def test_retry_returns_to_the_last_site_page_with_its_query(self):
        import urllib.parse
        import urllib.request
        query = urllib.parse.urlencode([("link", "quorvane-retry:again"), ("view", "list")])
        urllib.request.urlopen(urllib.request.Request(
            SITE + "/__policy/lab?" + urllib.parse.urlencode({"q": query}), method="POST"),
            timeout=5).read()
        self.start_program()
        lab = SITE + "/manager/lab?" + query
        # The lab's link starts a retry; the site answers, so the window loads the last site page,
        # query included, again.
        wait_for(lambda: len([r for r in self.site.reports()
                              if r.get("kind") == "load" and r.get("url") == lab]) >= 2,
                 timeout=90, what="the lab page loaded a second time by the retry")


if __name__ == "__main__":
    unittest.main()
