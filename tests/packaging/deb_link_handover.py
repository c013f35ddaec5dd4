"""The program the Debian package installed, started from its installed path: a link of the scheme
followed through the desktop (gio open, xdg-open) reaches the running window through the package's
desktop entry. Run by deb_check.sh once the package is installed."""

import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from harness import E2ETestCase, PRODUCT_NAME, SCHEME, SITE, wait_for  # noqa: E402

INSTALLED = pathlib.Path(os.environ.get("QUORVANE_INSTALLED_BIN", "/usr/bin/quorvane"))


class InstalledPackage(E2ETestCase):
    def test_links_followed_through_the_desktop_reach_the_running_window(self):
        first = self.start_program(binary=INSTALLED)
        window = wait_for(lambda: self.windows(name="^%s$" % PRODUCT_NAME, pid=first.pid),
                          what="the installed program's window")[0]
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        # The test's HOME has no desktop entries of its own: only the system's answer the scheme.
        for opener in (["gio", "open"], ["xdg-open"]):
            with self.subTest(opener=opener[0]):
                code = opener[0].replace("-", "")
                link = SCHEME + "://callback?code=%s&state=s" % code
                done = subprocess.run(opener + [link], env=self.env, capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                report = self.wait_report(
                    lambda r: r["url"].startswith(SITE + "/callback?code=" + code),
                    what="/callback from %s" % opener[0])
                self.assertEqual(report["url"], SITE + "/callback?code=" + code)
        self.assertEqual(self.windows(name="^%s$" % PRODUCT_NAME), [window])
        self.assertTrue(first.running(), first.output())


if __name__ == "__main__":
    unittest.main()
