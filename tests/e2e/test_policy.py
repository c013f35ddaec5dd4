"""The window keeps to the site: links, new windows, frames, redirects and the page bridge in the
real program, with a recording default handler registered the way the desktop registers one (an
XDG .desktop file and mimeapps.list in the test's own HOME)."""

import pathlib
import time
import unittest
import urllib.parse
import urllib.request

from harness import E2ETestCase, OTHER_ORIGIN, SITE, wait_for

HANDLED_SCHEMES = ("http", "https", "mailto", "tel")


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

    def run_lab(self, *steps):
        """Queues a lab page (steps as (name, value) pairs), starts the program, returns the lab's
        URL as the window loads it."""
        query = urllib.parse.urlencode(steps)
        urllib.request.urlopen(urllib.request.Request(
            SITE + "/__policy/lab?" + urllib.parse.urlencode({"q": query}), method="POST"),
            timeout=5).read()
        self.program = self.start_program()
        lab_url = SITE + "/manager/lab?" + query
        self.wait_report(lambda r: r.get("url") == lab_url, what="the lab page")
        return lab_url

    def wait_lab_done(self, lab_url, timeout=20):
        return self.wait_report(lambda r: r.get("kind") == "lab-done" and r.get("url") == lab_url,
                                timeout=timeout, what="the lab page, still in the window")

    def main_window(self):
        return wait_for(lambda: self.windows(pid=self.program.pid), what="the main window")[0]


class LinksTest(PolicyTestCase):
    def test_links_go_to_the_desktop_exactly_as_written_and_the_window_stays(self):
        outside = [
            SITE + "/pricing?plan=pro&x=%20y#faq",  # the site, but not an application path
            OTHER_ORIGIN + "/elsewhere?a=1",  # another origin: same host, other port
            "https://example.com/a?b=c#d",
            "mailto:support@quorvane.co?subject=Hi%20there",
            "tel:+15551234567",
        ]
        refused = ["quorvane-desktop://callback?code=1", "ftp://127.0.0.1/file.txt"]
        lab = self.run_lab(*[("link", u) for u in outside + refused])
        self.wait_lab_done(lab)
        wait_for(lambda: len(self.opened_urls()) >= len(outside), timeout=10,
                 what="the handler to record every link")
        time.sleep(0.5)
        self.assertEqual(self.opened_urls(), outside)
        # No other page of the site was shown in between.
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab])

    def test_site_root_lands_on_manager_without_the_query(self):
        lab = self.run_lab(("link", SITE + "/?ref=mail"))
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == SITE + "/manager",
                         what="/manager after the root link")
        self.assertEqual(self.opened_urls(), [])
        self.assertFalse(any(r.get("kind") == "lab-done" and r.get("url") == lab
                             for r in self.site.reports()))

    def test_embedded_cross_origin_frame_loads_and_a_refused_redirect_leaves_the_page(self):
        lab = self.run_lab(("iframe", OTHER_ORIGIN + "/framed"),
                           ("link", SITE + "/manager/redirect-out"))
        framed = self.wait_report(lambda r: r.get("kind") == "framed", what="the framed page")
        self.assertEqual(framed["url"], OTHER_ORIGIN + "/framed")
        self.assertEqual(framed["top"], "framed")
        self.wait_lab_done(lab)
        # The redirect's target is another site: refused in the window, handed to the desktop.
        wait_for(lambda: self.opened_urls(), timeout=10, what="the redirect target at the handler")
        self.assertEqual(self.opened_urls(), [OTHER_ORIGIN + "/elsewhere?via=redirect"])
        self.assertNotIn(OTHER_ORIGIN + "/framed", self.opened_urls())


class NewWindowTest(PolicyTestCase):
    def click_lab_button(self, lab):
        self.wait_report(lambda r: r.get("kind") == "lab-ready", what="the lab's button")
        window = self.main_window()
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        self.x("xdotool", "mousemove", "--window", window, "300", "300")
        self.x("xdotool", "click", "1")
        self.wait_report(lambda r: r.get("kind") == "lab-clicked", what="the click")
        self.wait_lab_done(lab)

    def test_window_open_of_a_site_page_goes_to_the_handler(self):
        target = SITE + "/join?from=open"
        lab = self.run_lab(("gesture", "open"), ("url", target))
        self.click_lab_button(lab)
        wait_for(lambda: self.opened_urls(), timeout=10, what="the handler")
        self.assertEqual(self.opened_urls(), [target])
        self.assertEqual(len(self.windows(pid=self.program.pid)), 1)

    def test_window_open_of_about_blank_does_nothing(self):
        lab = self.run_lab(("gesture", "open"), ("url", "about:blank"))
        self.click_lab_button(lab)
        time.sleep(1)
        self.assertEqual(self.opened_urls(), [])
        self.assertEqual(len(self.windows(pid=self.program.pid)), 1)


class BridgeTest(PolicyTestCase):
    def test_every_call_is_refused_and_frames_cannot_reach_the_handler(self):
        self.run_lab(("invoke", "1"), ("iframe", SITE + "/framed"))
        answers = self.wait_report(lambda r: r.get("kind") == "lab-invoke", what="the answers")
        self.assertEqual(answers["answers"], [
            ["err", "Command plugin:opener|open_url not allowed by ACL"],
            ["err", "Command greet not found"],
            ["err", "Command plugin:window-state|save_window_state not allowed by ACL"],
            ["ok", None],
        ])
        self.assertFalse(answers["page_world_handler"])
        framed = self.wait_report(lambda r: r.get("kind") == "framed", what="the framed page")
        self.assertFalse(framed["handler"])
        self.assertEqual(self.opened_urls(), [])


if __name__ == "__main__":
    unittest.main()
