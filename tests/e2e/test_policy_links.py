"""Links, frames and redirects in the real program: what stays in the window, what reaches the
desktop's default handler exactly as written, and what is refused without a trace."""

import os
import pathlib
import shutil
import subprocess
import time
import unittest
import urllib.parse

from harness import OTHER_ORIGIN, PROGRAM, SITE, wait_for
from policy_support import PLAIN_HOST, PlainHost, PolicyTestCase

# This test build trusts the tests' authority, so its install step is refused unless a test
# installing it into a scratch prefix says so.
INSTALL_ENV = {**os.environ, "QUORVANE_INSTALL_TEST_BUILD": "1"}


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
        wait_for(lambda: len(self.opened_urls()) >= len(outside), timeout=30,
                 what="the handler to record every link")
        time.sleep(0.5)
        self.assertEqual(self.opened_urls(), outside)
        # No other page of the site was shown in between.
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab])
        # Decided before anything was sent: a single-use link reaches the browser unspent.
        self.assertNotIn("/pricing?plan=pro&x=%20y", self.requested_paths("site"))
        self.assertNotIn("/elsewhere?a=1", self.requested_paths("other"))

    def test_site_root_lands_on_manager_without_the_query(self):
        lab = self.run_lab(("link", SITE + "/?ref=mail"))
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == SITE + "/manager",
                         timeout=60, what="/manager after the root link")
        self.assertEqual(self.opened_urls(), [])
        self.assertFalse(any(r.get("kind") == "lab-done" and r.get("url") == lab
                             for r in self.site.reports()))

    def test_embedded_cross_origin_frame_loads_and_a_refused_redirect_leaves_the_page(self):
        lab = self.run_lab(("iframe", OTHER_ORIGIN + "/framed"),
                           ("link", SITE + "/manager/redirect-out"))
        framed = self.wait_report(lambda r: r.get("kind") == "framed", timeout=60, what="the framed page")
        self.assertEqual(framed["url"], OTHER_ORIGIN + "/framed")
        self.assertEqual(framed["top"], "framed")
        self.wait_lab_done(lab)
        # The redirect's target is another site: refused in the window, handed to the desktop.
        wait_for(lambda: self.opened_urls(), timeout=30, what="the redirect target at the handler")
        self.assertEqual(self.opened_urls(), [OTHER_ORIGIN + "/elsewhere?via=redirect"])
        self.assertNotIn(OTHER_ORIGIN + "/framed", self.opened_urls())
        # The refused hop was stopped before its request; the frame's own load was not.
        self.assertNotIn("/elsewhere?via=redirect", self.requested_paths("other"))
        self.assertIn("/framed", self.requested_paths("other"))

    def test_a_redirect_chain_whose_first_url_is_refused_never_starts(self):
        # A link off the application paths that the server would redirect into one: the first URL
        # decides, so it reaches the desktop's browser and neither URL is requested.
        chain = SITE + "/redirect?to=" + urllib.parse.quote("/manager?via=chain", safe="")
        lab = self.run_lab(("link", chain))
        self.wait_lab_done(lab)
        wait_for(lambda: self.opened_urls(), timeout=30, what="the chain's first URL at the handler")
        self.assertEqual(self.opened_urls(), [chain])
        paths = self.requested_paths("site")
        self.assertFalse([p for p in paths if p.startswith("/redirect")], paths)
        self.assertNotIn("/manager?via=chain", paths)
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab])

    def test_on_a_plain_http_host_navigations_are_told_from_frames_without_the_engine_saying(self):
        plain = PlainHost()
        self.addCleanup(plain.stop)
        once = plain.url("/once?token=1")
        lab = self.run_lab(("iframe", plain.url("/frame")), ("link", once),
                           ("link", SITE + "/manager/redirect-plain?port=%d" % plain.port))
        self.wait_lab_done(lab)
        hop = plain.url("/hop?via=redirect")
        wait_for(lambda: len(self.opened_urls()) >= 2, timeout=30, what="both at the handler")
        self.assertEqual(self.opened_urls(), [once, hop])
        # The frame loaded; neither the link nor the redirect's target was asked for.
        self.assertEqual(plain.paths, ["/frame"])
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab])

    def test_a_refused_link_on_a_plain_http_host_stays_refused_when_clicked_again(self):
        # After a refusal the page still names the refused URL as its own; clicking the same link
        # again must not pass for a request of the page's document (a single-use link would be
        # spent). Sequences of links, one after another in one page; each is refused every time.
        plain = PlainHost()
        self.addCleanup(plain.stop)
        A, B = plain.url("/a?token=1"), plain.url("/b?token=2")
        C = plain.url("/c?token=3")
        U = "http://user:pw@%s:%d/u?token=4" % (PLAIN_HOST, plain.port)
        sequences = [
            [A, A],
            [B, A, B, A, A],
            [C, C + "#part", C, C + "#part", C + "#part"],
            [U, U, plain.url("/u?token=4"), U],
        ]
        links = [link for sequence in sequences for link in sequence]
        lab = self.run_lab(*[("link", u) for u in links])
        self.wait_lab_done(lab, timeout=90)
        wait_for(lambda: len(self.opened_urls()) >= len(links), timeout=30,
                 what="the handler to record every link")
        time.sleep(0.5)
        self.assertEqual(plain.paths, [])
        self.assertEqual(self.opened_urls(), links)

    def test_a_cross_origin_frames_top_link_is_decided_before_its_request(self):
        target = SITE + "/pricing?from=frame"
        lab = self.run_lab(("frame-top-link", target))
        self.wait_report(lambda r: r.get("kind") == "lab-ready", timeout=60, what="the framed link")
        self.click_in_window()
        wait_for(lambda: self.opened_urls(), timeout=30, what="the frame's link at the handler")
        self.assertEqual(self.opened_urls(), [target])
        self.assertNotIn("/pricing?from=frame", self.requested_paths("site"))
        self.assertIn("/framed/top-link?to=" + urllib.parse.quote(target, safe=""),
                      self.requested_paths("other"))
        self.wait_lab_done(lab)

    def test_the_installed_program_decides_before_the_request_too(self):
        prefix = self.tmp / "prefix"
        subprocess.run(["cmake", "--install", str(PROGRAM.parents[1]), "--prefix", str(prefix)],
                       check=True, capture_output=True, timeout=120, env=INSTALL_ENV)
        outside = OTHER_ORIGIN + "/elsewhere?installed=1"
        lab = self.run_lab(("link", outside), binary=prefix / "bin" / "quorvane")
        self.wait_lab_done(lab)
        wait_for(lambda: self.opened_urls(), timeout=30, what="the link at the handler")
        self.assertEqual(self.opened_urls(), [outside])
        self.assertNotIn("/elsewhere?installed=1", self.requested_paths("other"))

    def test_without_the_web_process_extension_the_window_still_keeps_to_the_policy(self):
        # A copy of the program whose library folder holds its modules (the engine, the opener) but
        # not the extension: the checks at the response decide alone, later but the same way.
        alone = self.tmp / "alone" / "bin" / "quorvane"
        alone.parent.mkdir(parents=True)
        shutil.copy2(PROGRAM, alone)
        library = alone.parents[1] / "lib" / "quorvane"
        library.mkdir(parents=True)
        for module in ("libquorvane-engine-gtk.so", "libquorvane-opener.so"):
            shutil.copy2(PROGRAM.parents[1] / "lib" / "quorvane" / module, library / module)
        outside = OTHER_ORIGIN + "/elsewhere?alone=1"
        lab = self.run_lab(("link", outside), ("link", SITE + "/start"), binary=alone)
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == SITE + "/start",
                         timeout=60, what="/start, an application path, in the window")
        self.assertEqual(self.opened_urls(), [outside])
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab, SITE + "/start"])

    def test_the_window_acts_only_on_refusals_of_loads_it_is_starting(self):
        # A web process runs the page's code: beside the program's own extension, a stand-in one
        # names URLs the window never started as refused (the root, pages, other sites, mail,
        # telephone, a burst of retries, hops from elsewhere), during each load and after it. The
        # window acts on none of them, and still on the refusal of the link it does follow.
        standin = pathlib.Path(
            os.environ.get("QUORVANE_REFUSAL_STANDIN")
            or PROGRAM.parents[1] / "tests" / "e2e" / "libquorvane-refusal-standin.so")
        built_lib = PROGRAM.parents[1] / "lib" / "quorvane"
        program = self.tmp / "standin" / "bin" / "quorvane"
        extensions = program.parents[1] / "lib" / "quorvane" / "web-extensions"
        extensions.mkdir(parents=True)
        program.parent.mkdir()
        shutil.copy2(PROGRAM, program)
        for module in ("libquorvane-engine-gtk.so", "libquorvane-opener.so"):
            shutil.copy2(built_lib / module, extensions.parent)
        for module in (built_lib / "web-extensions").glob("*.so"):
            shutil.copy2(module, extensions)
        shutil.copy2(standin, extensions)
        outside = OTHER_ORIGIN + "/elsewhere?standin=1"
        lab = self.run_lab(("link", outside), ("link", SITE + "/start"), binary=program)
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == SITE + "/start",
                         timeout=60, what="/start, an application path, in the window")
        time.sleep(2)
        self.assertEqual(self.opened_urls(), [outside])
        # No redirect to "/manager" and no retry (which would load the last site page again).
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab, SITE + "/start"])
        self.assertNotIn("/elsewhere?standin=1", self.requested_paths("other"))

    def test_frames_reach_neither_the_desktop_nor_the_retry(self):
        # What a third-party frame does to its own document stays in the frame: no mail program,
        # no telephone handler, no retry (which would reload the window).
        own = ["mailto:x@y.example?attach=/home/u/.ssh/id_rsa", "tel:+15550000000",
               "quorvane-retry:again"]
        steps = [("iframe", u) for u in own + ["quorvane-retry:again"] * 5]
        steps += [("frame-to", u) for u in own]
        # A frame that moves the top document makes a top-level navigation, which the policy
        # decides; so does the page's own mail link, the last step.
        from_frame_top = "mailto:top@quorvane.co?subject=from%20frame"
        link = "mailto:support@quorvane.co?subject=link"
        lab = self.run_lab(*steps, ("frame-top", from_frame_top), ("link", link))
        self.wait_lab_done(lab)
        wait_for(lambda: link in self.opened_urls(), timeout=30, what="the page's own mail link")
        moved = [r for r in self.site.reports()
                 if r.get("kind") == "framed" and "/framed/navigate" in r["url"]]
        self.assertEqual(len(moved), len(own) + 1)
        wait_for(lambda: from_frame_top in self.opened_urls(), timeout=30,
                 what="the frame's top-level mail navigation")
        self.assertEqual(sorted(self.opened_urls()), sorted([from_frame_top, link]))
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [lab])

if __name__ == "__main__":
    unittest.main()
