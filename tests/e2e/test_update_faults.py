"""A misbehaving update server never leaves an update pending or a file behind: a connection cut
mid-body, a body far larger than announced, an HTML page answered with 200. The program runs on,
quits normally and starts no installer."""

import json
import time
import unittest

import test_updater
from harness import wait_for

HTML = "<!doctype html><html><head><title>Sign in</title></head><body>Welcome</body></html>"


class UpdateServerFaults(test_updater.UpdaterTest):
    def rewrite_route(self, path, change):
        routes = json.loads(self.routes.read_text())
        change(routes[path])
        self.routes.write_text(json.dumps(routes))

    def quit_and_check_nothing_is_left(self, program, window, case):
        time.sleep(3)  # what a good download and its check would need
        self.assertTrue(program.running(), case)
        self.close_window(window)
        self.assertEqual(program.wait(30), 0, "%s: %s" % (case, program.output()))
        time.sleep(1)
        self.assertFalse(self.record.exists(), case)
        self.assertEqual(list(self.update_tmp.iterdir()), [], case)

    def test_broken_downloads_leave_nothing_pending(self):
        cases = [
            ("connection cut mid-body", lambda r: r.update({"cut_after": 150_000})),
            ("body far larger than announced", lambda r: r.update({"length": 2048})),
            ("HTML page with 200", lambda r: (r.pop("file"), r.update(
                {"body": HTML, "headers": {"Content-Type": "text/html"}}))),
        ]
        for case, change in cases:
            with self.subTest(case):
                self.requests_log.write_text("")
                self.serve_update(padding=300_000)
                self.rewrite_route("/update.zip", change)
                program, window = self.start_and_wait_for_download()
                self.quit_and_check_nothing_is_left(program, window, case)

    def test_an_html_page_for_the_manifest_starts_no_download(self):
        self.serve_update()
        self.rewrite_route("/desktop/latest.json", lambda r: r.update(
            {"body": HTML, "headers": {"Content-Type": "text/html"}}))
        program = self.start_program(binary=test_updater.UPDATE_BIN, env=self.env)
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          what="the Quorvane window")[0]
        wait_for(lambda: self.requests(), what="the manifest request")
        self.quit_and_check_nothing_is_left(program, window, "HTML manifest")
        self.assertEqual([r["path"] for r in self.requests()], ["/desktop/latest.json"])


def load_tests(loader, tests, pattern):
    # Only this file's tests: the base class's own run in test_updater.py.
    return unittest.TestSuite(UpdateServerFaults(name)
                              for name in loader.getTestCaseNames(UpdateServerFaults)
                              if name in vars(UpdateServerFaults))


if __name__ == "__main__":
    unittest.main()
