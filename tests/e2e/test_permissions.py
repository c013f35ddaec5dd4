"""Site permissions: the site's origin is asked once per permission, the answer survives a
restart, and every other origin is refused without a prompt."""

import json
import os
import pathlib
import runpy
import stat
import subprocess
import threading
import unittest

from harness import (DEV_SITE, IDENTIFIER, PRODUCT_NAME, E2ETestCase, OTHER_ORIGIN, SITE, SOURCE_DIR,
                     wait_for)
from payment_standin import PaymentStandIn

HERE = pathlib.Path(__file__).resolve().parent
ARTIFACTS = pathlib.Path(os.environ.get("E2E_ARTIFACTS", SOURCE_DIR / "build" / "e2e-artifacts"))
ASK_BODY = runpy.run_path(str(DEV_SITE.parent / "pages_permissions.py"))["ask_body"]


class SitePermissions(E2ETestCase):
    def permissions_file(self):
        return self.xdg["XDG_DATA_HOME"] / IDENTIFIER / "webview" / "site-permissions.json"

    def site_reports(self, origin="site"):
        return [r for r in self.site.reports() if r.get("server_origin") == origin]

    def open_page(self, url, reports=None):
        """Starts the program on url (an asking page), clicks into it once it is ready; returns
        (program, main window id). reports() lists the asking page's reports (the site's)."""
        reports = reports or self.site_reports
        self.site.reset()
        self.site.steer(url)
        program = self.start_program()
        main = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid), timeout=60,
                        what="the main window")[0]
        wait_for(lambda: [r for r in reports() if r.get("kind") == "permission-page"],
                 timeout=60, what="the page")
        # The engine lets a page ask for notifications only in answer to the user.
        _, _, width, height = self.window_geometry(main)
        self.x("xdotool", "windowactivate", "--sync", main, check=False)
        self.x("xdotool", "mousemove", "--window", main, str(width // 2), str(height // 2),
               "click", "1")
        return program, main

    def prompts(self, program, main):
        return [w for w in self.windows(pid=program.pid) if w != main]

    def wait_prompt(self, program, main):
        return wait_for(lambda: self.prompts(program, main), timeout=60, what="a prompt")[0]

    def reports(self, kind, feature, reports=None):
        return [r for r in (reports or self.site_reports)() if r.get("kind") == kind and
                r.get("feature") == feature]

    def result(self, feature, reports=None):
        return wait_for(lambda: self.reports("permission-result", feature, reports), timeout=60,
                        what="the %s result" % feature)[0]["result"]

    def quit(self, program, main):
        self.close_window(main)
        self.assertEqual(program.wait(30), 0)

    def test_site_is_asked_once_and_the_answer_is_remembered(self):
        # feature, the key that answers its prompt, what the page gets, and what its permission
        # query says after a restart (the engine reports a refusal as "prompt" until the page
        # asks again, so a page cannot learn it was refused just by looking)
        cases = [("notifications", "alt+a", "granted", "granted"),
                 ("geolocation", "alt+b", "denied", "prompt")]
        path = "/manager/permissions?ask=" + ",".join(c[0] for c in cases)
        program, main = self.open_page(SITE + path)
        for i, (feature, key, result, _) in enumerate(cases):
            with self.subTest(feature=feature, run="first"):
                prompt = self.wait_prompt(program, main)
                self.assertEqual(self.window_title(prompt), PRODUCT_NAME)
                if i == 0:
                    ARTIFACTS.mkdir(parents=True, exist_ok=True)
                    self.screenshot(ARTIFACTS / "permission-prompt.png")
                self.key(prompt, key)
                self.assertEqual(self.result(feature), result)
        # The answers are the owner's alone.
        self.assertEqual(stat.S_IMODE(self.permissions_file().stat().st_mode), 0o600)
        self.quit(program, main)

        program, main = self.open_page(SITE + path)
        for feature, _, result, seen in cases:
            with self.subTest(feature=feature, run="after restart"):
                # The request completes only once answered: no prompt stood in its way.
                self.assertEqual(self.result(feature), result)
                before = self.reports("permission-before", feature)[0]
                self.assertEqual(before["state"], seen)
                if feature == "notifications":
                    self.assertEqual(before["notification"], "granted")
        self.assertEqual(self.prompts(program, main), [])
        self.quit(program, main)

    def test_other_origins_are_refused_without_a_prompt(self):
        payment = PaymentStandIn()
        self.addCleanup(payment.stop)
        asks = ["notifications", "geolocation"]
        payment.pages["/permissions"] = ASK_BODY(asks)
        # Even a file that allows them (edited by hand) must not let them in.
        allow_all = {feature: "allow" for feature in asks}
        self.permissions_file().parent.mkdir(parents=True, exist_ok=True)
        self.permissions_file().write_text(json.dumps({"origins": {
            OTHER_ORIGIN: allow_all, "https://127.0.0.2:%d" % payment.port: allow_all}}))
        # where the other origin's page is shown, and where it reports
        cases = [("frame", SITE + "/manager/permissions-frame?ask=" + ",".join(asks),
                  lambda: self.site_reports("other")),
                 ("top level", payment.url("127.0.0.2", "/permissions"),
                  payment.observed_reports)]
        for name, url, reports in cases:
            program, main = self.open_page(url, reports)
            for feature in asks:
                with self.subTest(case=name, feature=feature):
                    self.assertEqual(self.result(feature, reports), "denied")
            self.assertEqual(self.prompts(program, main), [])
            self.quit(program, main)

    def copy_to_clipboard(self, text):
        """Another program's text on the clipboard: a page reading it must be allowed to."""
        helper = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "clipboard_standin.py"), text], env=self.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def stop():
            helper.kill()
            helper.wait()
            helper.stdout.close()

        self.addCleanup(stop)
        self.assertEqual(helper.stdout.readline().strip(), "ready")

    def test_a_frame_of_another_origin_gets_nothing_in_the_sites_name(self):
        self.copy_to_clipboard("IBAN DE00 1234 5678 9000")
        asks = ["clipboard-read", "geolocation"]
        # The site hands every feature to the frame (its allow attribute), and the frame also tries
        # the untouched functions of a blank frame of its own.
        page = SITE + "/manager/permissions%s?ask=" + ",".join(asks)
        frame = lambda: self.site_reports("other")  # noqa: E731
        # what the site has allowed, where the question comes from, what it gets
        cases = [("allow", "site page", page % "", self.site_reports, "granted"),
                 ("allow", "frame", page % "-frame", frame, "denied"),
                 ("allow", "frame's blank child", page % "-frame" + "&via=child", frame, "denied"),
                 (None, "frame", page % "-frame", frame, "denied")]
        for remembered, place, url, reports, expected in cases:
            with self.subTest(remembered=remembered, place=place):
                stored = {"origins": {SITE: {f: remembered for f in asks}}} if remembered else None
                self.permissions_file().parent.mkdir(parents=True, exist_ok=True)
                self.permissions_file().unlink(missing_ok=True)
                if stored:
                    self.permissions_file().write_text(json.dumps(stored))
                program, main = self.open_page(url, reports)
                for feature in asks:
                    with self.subTest(feature=feature):
                        # Not asked in the site's name, nor answered with the site's answer.
                        wait_for(lambda: self.reports("permission-result", feature, reports) or
                                 self.prompts(program, main), timeout=60, what="an answer")
                        self.assertEqual(self.prompts(program, main), [])
                        self.assertEqual(self.result(feature, reports), expected)
                self.quit(program, main)
                # Nothing is remembered for the site on a frame's behalf.
                now = (json.loads(self.permissions_file().read_text())
                       if self.permissions_file().exists() else None)
                self.assertEqual(now if now != {"origins": {}} else None, stored)

    def test_unreadable_file_remembers_nothing(self):
        cases = [("not JSON", b"{\"origins\": {"),
                 ("wrong shape", b"{\"origins\": [\"" + SITE.encode() + b"\"]}"),
                 ("unknown answer", json.dumps({"origins": {SITE: {"notifications": 1}}}).encode()),
                 ("binary", bytes(range(256)) * 4)]
        for name, content in cases:
            with self.subTest(case=name):
                self.permissions_file().parent.mkdir(parents=True, exist_ok=True)
                self.permissions_file().write_bytes(content)
                program, main = self.open_page(SITE + "/manager/permissions?ask=notifications")
                prompt = self.wait_prompt(program, main)
                self.key(prompt, "alt+a")
                self.assertEqual(self.result("notifications"), "granted")
                self.assertEqual(json.loads(self.permissions_file().read_text()),
                                 {"origins": {SITE: {"notifications": "allow"}}})
                self.quit(program, main)
                self.permissions_file().unlink()

    def start_notification_server(self, answer_after=0.0):
        """The notification stand-in, answering every call after answer_after seconds; returns
        (process, list of the notifications it was given)."""
        server = subprocess.Popen(
            # The system interpreter: the D-Bus bindings come from Debian packages.
            ["/usr/bin/python3", str(HERE / "notification_standin.py"), str(answer_after)],
            env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def stop():
            server.kill()
            server.wait()
            server.stdin.close()
            server.stdout.close()

        self.addCleanup(stop)
        self.assertEqual(server.stdout.readline().strip(), "ready")
        shown = []

        def read():
            for line in server.stdout:
                shown.append(json.loads(line))

        threading.Thread(target=read, daemon=True).start()
        return server, shown

    def test_clicking_a_notification_brings_the_window_to_the_front(self):
        self.permissions_file().parent.mkdir(parents=True, exist_ok=True)
        self.permissions_file().write_text(json.dumps({"origins": {SITE: {"notifications": "allow"}}}))
        # A busy desktop answers late; the notification must still be shown and clickable.
        for answer_after in (0.0, 0.5):
            with self.subTest(answer_after=answer_after):
                server, shown = self.start_notification_server(answer_after)
                program, main = self.open_page(
                    SITE + "/manager/permissions?ask=notifications&notify=1")
                self.assertEqual(self.result("notifications"), "granted")
                notification = wait_for(lambda: shown, what="a desktop notification")[0]
                self.assertEqual((notification["summary"], notification["body"]),
                                 (PRODUCT_NAME, "A message from the site."))
                self.x("xdotool", "windowminimize", "--sync", main)
                wait_for(lambda: main not in self.windows(pid=program.pid),
                         what="the window minimized")
                server.stdin.write("click %d\n" % notification["id"])
                server.stdin.flush()
                wait_for(lambda: main in self.windows(pid=program.pid) and
                         self.x("xdotool", "getactivewindow").strip() == main,
                         what="the window in front again")
                # The page hears of the click too.
                wait_for(lambda: self.reports("notification-click", "notifications"),
                         what="the page told of the click")
                self.quit(program, main)
                server.kill()  # its name is free for the next one
                server.wait()


if __name__ == "__main__":
    unittest.main()
