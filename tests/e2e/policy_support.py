"""Shared by the policy's end-to-end tests: a recording default handler registered the way the
desktop registers one (an XDG .desktop file and mimeapps.list in the test's own HOME), and the
dev site's policy lab (tools/dev-site/pages_policy.py)."""

import http.server
import subprocess
import threading
import urllib.parse
import urllib.request

from harness import E2ETestCase, SITE, wait_for

HANDLED_SCHEMES = ("http", "https", "mailto", "tel")
# A host that is neither loopback nor https (TEST-NET-1), added to the test's own network
# namespace: the browser engine marks requests there with nothing that tells a top-level
# navigation from a frame's. The dev site's "/manager/redirect-plain" redirects to it.
PLAIN_HOST = "192.0.2.10"


class PlainHost:
    """A plain-http server on PLAIN_HOST that records every path asked for and answers each with
    a small page."""

    def __init__(self):
        subprocess.run(["ip", "addr", "add", PLAIN_HOST + "/32", "dev", "lo"], check=False,
                       capture_output=True)
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                body = b"<!doctype html><p>plain</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((PLAIN_HOST, 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://%s:%d%s" % (PLAIN_HOST, self.port, path)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class PolicyTestCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.opened = self.tmp / "opened.txt"
        recorder = self.tmp / "record-open.sh"
        recorder.write_text("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened)
        recorder.chmod(0o755)
        apps = self.xdg["XDG_DATA_HOME"] / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "quorvane-test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            "Exec=%s %%u\nMimeType=%s\n"
            % (recorder, "".join("x-scheme-handler/%s;" % s for s in HANDLED_SCHEMES)))
        (self.xdg["XDG_CONFIG_HOME"] / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join("x-scheme-handler/%s=quorvane-test-recorder.desktop\n" % s
                      for s in HANDLED_SCHEMES))

    def opened_urls(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def run_lab(self, *steps, binary=None):
        """Queues a lab page (steps as (name, value) pairs), starts the program (or another copy
        of it), returns the lab's URL as the window loads it."""
        query = urllib.parse.urlencode(steps)
        urllib.request.urlopen(urllib.request.Request(
            SITE + "/__policy/lab?" + urllib.parse.urlencode({"q": query}), method="POST"),
            timeout=5).read()
        self.program = self.start_program(binary=binary)
        lab_url = SITE + "/manager/lab?" + query
        self.wait_report(lambda r: r.get("url") == lab_url, timeout=90, what="the lab page")
        return lab_url

    def wait_lab_done(self, lab_url, timeout=60):
        return self.wait_report(lambda r: r.get("kind") == "lab-done" and r.get("url") == lab_url,
                                timeout=timeout, what="the lab page, still in the window")

    def requested_paths(self, origin="site"):
        """Every path (with its query) the dev site was asked for on one of its origins ("site" or
        "other")."""
        return [r["path"] for r in self.site.requests() if r.get("origin") == origin]

    def main_window(self):
        return wait_for(lambda: self.windows(pid=self.program.pid), what="the main window")[0]

    def click_in_window(self):
        """A real click (with the user activation a script's click lacks) inside the window."""
        window = self.main_window()
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        self.x("xdotool", "mousemove", "--window", window, "300", "300")
        self.x("xdotool", "click", "1")
