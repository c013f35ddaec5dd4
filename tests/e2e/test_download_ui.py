"""What the window shows around downloads and page dialogs: a panel over the page while a download
runs (name, progress, Cancel), a "Show in folder" notice once it is complete, nothing left behind
by a cancelled one; page dialogs titled with the product's name, or with the origin of a frame or
payment page that opens one, and no end to a page's dialogs that holds the window. Screens are
read with OCR."""

import json
import os
import pathlib
import re
import runpy
import subprocess
import unittest
import urllib.parse
import urllib.request

from harness import E2ETestCase, OTHER_ORIGIN, PRODUCT_NAME, SITE, SOURCE_DIR, wait_for
from payment_standin import PaymentStandIn

HERE = pathlib.Path(__file__).resolve().parent
SLOW_NAME = "quarterly-figures.csv"
SLOW_SIZE = 1 << 20
PRODUCT = PRODUCT_NAME


class ScreenMixin:
    def end_programs(self):
        """Ends the programs of an earlier case (one instance at a time) and forgets its pages."""
        for program in self.programs:
            program.kill()
        self.site.reset()

    def keep_screenshot(self, name):
        """A screenshot kept as an artifact of this test whatever its outcome."""
        keep = pathlib.Path(os.environ.get("E2E_ARTIFACTS", SOURCE_DIR / "build" / "e2e-artifacts"))
        keep = keep / self.id()
        keep.mkdir(parents=True, exist_ok=True)
        return self.screenshot(keep / name)

    def words(self, window_id):
        """The words OCR reads in the window, each with its centre on the screen."""
        x, y, width, height = self.window_geometry(window_id)
        shot = self.screenshot(self.tmp / "ocr.png")
        scaled = self.tmp / "ocr-window.png"
        subprocess.run(["convert", str(shot), "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                        "+repage", "-resize", "200%", str(scaled)], check=True, timeout=60)
        out = subprocess.run(["tesseract", str(scaled), "-", "tsv"], capture_output=True,
                             text=True, timeout=120).stdout
        found = []
        for line in out.splitlines()[1:]:
            cols = line.split("\t")
            if len(cols) == 12 and cols[11].strip():
                left, top, w, h = (int(v) for v in cols[6:10])
                found.append((cols[11].strip(), x + (left + w // 2) // 2, y + (top + h // 2) // 2))
        return found

    def find_word(self, window_id, pattern):
        """The centre of the first word matching pattern, or None."""
        for text, cx, cy in self.words(window_id):
            if re.search(pattern, text):
                return cx, cy
        return None

    def main_window(self, program):
        return wait_for(lambda: (self.windows(pid=program.pid) or [None])[0], timeout=30,
                        what="the main window")


class DownloadPanel(ScreenMixin, E2ETestCase):
    def setUp(self):
        super().setUp()
        self.downloads = self.home / "Downloads"
        (self.xdg["XDG_CONFIG_HOME"] / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.reveals = self.tmp / "reveals.jsonl"
        self.reveals.touch()
        self.file_manager = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "file_manager_standin.py"), str(self.reveals)],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop_file_manager)
        self.assertEqual(self.file_manager.stdout.readline().strip(), "ready")
        # A stalled download must not keep the server's thread after the test.
        self.addCleanup(self.finish_download)

    def stop_file_manager(self):
        self.file_manager.kill()
        self.file_manager.wait()
        self.file_manager.stdout.close()

    def finish_download(self):
        request = urllib.request.Request(SITE + "/manager/download/slow/finish", method="POST")
        urllib.request.urlopen(request, timeout=5).read()

    def revealed(self):
        paths = []
        for line in self.reveals.read_text().splitlines():
            for uri in json.loads(line)["uris"]:
                paths.append(urllib.parse.unquote(urllib.parse.urlsplit(uri).path))
        return paths

    def start_stalled_download(self):
        """Starts the download that stalls half-way; returns the window and Cancel's centre."""
        self.site.steer(SITE + "/manager/slow-download")
        window = self.main_window(self.start_program())
        cancel = wait_for(lambda: self.find_word(window, r"quarterly") and
                          self.find_word(window, r"^Cancel$"),
                          timeout=90, what="the download panel with its Cancel button")
        return window, cancel

    def test_panel_shows_a_running_download_then_a_notice_that_shows_it_in_its_folder(self):
        window, cancel = self.start_stalled_download()
        self.assertIsNotNone(self.find_word(window, r"of"), "no progress text")
        self.keep_screenshot("download-indicator.png")
        self.assertEqual(self.revealed(), [])
        # The pointer resting on the panel keeps the notice up while the test reads it.
        self.x("xdotool", "mousemove", str(cancel[0]), str(cancel[1] - 20))
        self.finish_download()
        target = str(self.downloads / SLOW_NAME)
        # Completion still reveals the file by itself.
        wait_for(lambda: self.revealed() == [target], timeout=60, what="the reveal at completion")
        show = wait_for(lambda: self.find_word(window, r"^Show$"), timeout=60,
                        what="the Show in folder notice")
        self.keep_screenshot("download-notice.png")
        self.assertEqual((self.downloads / SLOW_NAME).stat().st_size, SLOW_SIZE)
        self.x("xdotool", "mousemove", str(show[0]), str(show[1]), "click", "1")
        wait_for(lambda: self.revealed() == [target, target], timeout=30,
                 what="the reveal asked for by Show in folder")

    def test_cancel_ends_the_download_and_leaves_nothing_behind(self):
        window, cancel = self.start_stalled_download()
        self.x("xdotool", "mousemove", str(cancel[0]), str(cancel[1]), "click", "1")
        wait_for(lambda: list(self.downloads.iterdir()) == [], timeout=30,
                 what="an empty download folder (now %r)" % list(self.downloads.iterdir()))
        wait_for(lambda: self.find_word(window, r"quarterly|Cancel|Show") is None, timeout=60,
                 what="the panel gone")
        self.assertEqual(self.revealed(), [])


    def save_image(self, src):
        self.site.steer(SITE + "/manager/image?src=" + urllib.parse.quote(src, safe=""))
        program = self.start_program()
        window = self.main_window(program)
        self.wait_report(lambda r: "/manager/image" in r.get("url", ""), what="the image page")
        x, y, width, height = self.window_geometry(window)
        self.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "3")
        item = wait_for(lambda: self.find_word(window, r"^Save$"), timeout=60,
                        what="the context menu")
        self.x("xdotool", "mousemove", str(item[0]), str(item[1]), "click", "1")
        return program

    def test_saved_images_keep_the_name_they_have(self):
        # An image's own file name survives the unique-name rule; inline data has no name and
        # gets the fallback with its type's extension; a name the page gives inline data stays.
        inline = ("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='10' "
                  "height='10'%3E%3Crect width='10' height='10'/%3E%3C/svg%3E")
        cases = [("image", "/manager/images/plan-logo.svg", "plan-logo.svg", "plan-logo (1).svg"),
                 ("image", inline, "download.svg", "download (1).svg"),
                 ("link", "/manager/data-link", "chart.svg", "chart (1).svg")]
        for how, source, existing, expected in cases:
            with self.subTest(source=source[:40]):
                self.end_programs()
                for old in self.downloads.iterdir():
                    old.unlink()
                (self.downloads / existing).write_text("mine\n")
                if how == "image":
                    program = self.save_image(source)
                else:
                    self.site.steer(SITE + source)
                    program = self.start_program()
                wait_for(lambda: (self.downloads / expected).exists() and
                         (self.downloads / expected).stat().st_size > 0, timeout=60,
                         what="%s in %r" % (expected, self.downloads))
                self.assertEqual(sorted(p.name for p in self.downloads.iterdir()),
                                 sorted([existing, expected]))
                self.assertEqual((self.downloads / existing).read_text(), "mine\n")
                self.assertIn("<svg", (self.downloads / expected).read_text())


class PageDialogs(ScreenMixin, E2ETestCase):
    site_module = runpy.run_path(str(SOURCE_DIR / "tools" / "dev-site" / "pages_download_ui.py"))

    def open_dialog(self, page, loaded=None):
        """Starts the program on page (a site path or a full URL), clicks the page (it covers the
        window) and returns the program and the window that opens. loaded() says when the page is
        ready; by default, once the site has seen it."""
        url = page if "://" in page else SITE + page
        self.site.steer(url)
        program = self.start_program()
        main = self.main_window(program)
        self.main = main
        if loaded is None:
            self.wait_report(lambda r: r.get("url", "").endswith(page), what="the page")
        else:
            wait_for(loaded, timeout=60, what="the page")
        x, y, width, height = self.window_geometry(main)
        self.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        opened = wait_for(lambda: ([w for w in self.windows(pid=program.pid) if w != main] or
                                   [None])[0], timeout=60, what="the window the page opened")
        return program, opened

    def test_page_dialogs_are_titled_with_the_product_and_answer_the_page(self):
        # Return takes each dialog's default: OK, with the prompt's proposed text.
        cases = [("alert", "done"), ("confirm", True), ("prompt", "Copy of plan")]
        for kind, answer in cases:
            with self.subTest(kind=kind):
                self.end_programs()
                program, dialog = self.open_dialog("/manager/dialog/" + kind)
                self.assertEqual(self.window_title(dialog), PRODUCT)
                if kind == "prompt":
                    self.keep_screenshot("prompt-dialog.png")
                self.key(dialog, "Return")
                report = self.wait_report(lambda r: r.get("kind") == "dialog" and
                                          r.get("dialog") == kind, what="the page's answer")
                self.assertEqual(report["answer"], answer)

    def test_dialogs_of_frames_and_payment_pages_are_titled_with_their_origin(self):
        payment = PaymentStandIn()
        self.addCleanup(payment.stop)
        payment.pages["/dialog"] = self.site_module["dialog_body"]("prompt")
        payment.pages["/dialog-forged"] = self.site_module["dialog_body"]("prompt", forged=True)
        frame = SITE + "/manager/dialog-frame/"
        pay = "https://127.0.0.2:4443"
        # where the dialog comes from, the page the window opens, the dialog's kind, the title and
        # the dev site's server of the page (None: the payment stand-in); a "forged" text begins
        # with a mark that names the site
        cases = [("frame of another origin", frame + "prompt", "prompt", OTHER_ORIGIN, "other"),
                 ("frame of another origin", frame + "alert", "alert", OTHER_ORIGIN, "other"),
                 ("forged, frame of another origin", frame + "confirm?forged=1", "confirm",
                  OTHER_ORIGIN, "other"),
                 ("frame of the site", frame + "confirm?from=site", "confirm", PRODUCT, "site"),
                 ("payment page", pay + "/dialog", "prompt", pay, None),
                 ("forged, payment page", pay + "/dialog-forged", "prompt", pay, None)]
        answers = {"alert": "done", "confirm": True, "prompt": "Copy of plan"}
        for name, url, kind, title, server in cases:
            with self.subTest(case=name, url=url):
                self.end_programs()
                if server is None:
                    reports = payment.observed_reports
                else:  # only the frame's server: a report of an earlier case may come late
                    reports = lambda server=server: [  # noqa: E731
                        r for r in self.site.reports() if r.get("server_origin") == server]
                framed = "/dialog" if server is None else "/dialog-framed/"
                with payment.lock:
                    payment.reports.clear()
                # The document with the button has loaded (its probe reported) before the click.
                program, dialog = self.open_dialog(url, loaded=lambda: [
                    r for r in reports() if r.get("kind") == "load" and framed in r.get("url", "")])
                self.assertEqual(self.window_title(dialog), title)
                if name == "frame of another origin" and kind == "prompt":
                    self.keep_screenshot("prompt-of-a-frame.png")
                self.key(dialog, "Return")
                answer = wait_for(lambda: [r for r in reports() if r.get("kind") == "dialog"],
                                  timeout=60, what="the page's answer")[0]
                # The page's own text comes back unchanged: the mark never reaches the page.
                self.assertEqual((answer["dialog"], answer["answer"]), (kind, answers[kind]))

    def test_a_page_that_opens_dialogs_without_end_cannot_hold_the_window(self):
        with self.subTest(how="the page's dialogs stopped"):
            program, dialog = self.open_dialog("/manager/dialog-loop")
            self.key(dialog, "Return")
            # From the second dialog on, a check box stops the page's dialogs.
            second = wait_for(lambda: [w for w in self.windows(pid=program.pid)
                                       if w not in (self.main, dialog)], what="a second dialog")[0]
            self.keep_screenshot("dialog-loop.png")
            self.key(second, "alt+d", "Return")
            self.wait_report(lambda r: r.get("kind") == "dialog-loop", timeout=60,
                             what="the loop run to its end")
            self.assertEqual([w for w in self.windows(pid=program.pid) if w != self.main], [])
            self.close_window(self.main)
            self.assertEqual(program.wait(30), 0)
        with self.subTest(how="the window closed under a dialog"):
            self.end_programs()
            program, dialog = self.open_dialog("/manager/dialog-loop")
            self.key(dialog, "Return")
            # The window manager's close button of the window itself, as the user clicks it.
            self.x("wmctrl", "-i", "-c", self.main)
            self.assertEqual(program.wait(30), 0)
            self.assertNotIn("CRITICAL", program.output())

    def test_a_path_typed_into_the_file_chooser_picks_the_file_without_gtk_criticals(self):
        picked = self.home / "minutes.txt"
        picked.write_text("Minutes of the meeting.\n")
        program, chooser = self.open_dialog("/manager/upload")
        self.keep_screenshot("file-chooser.png")
        # Typing a path opens the chooser's location field on the first key.
        self.key(chooser, "slash")
        self.x("xdotool", "type", "--delay", "50", str(picked)[1:])
        self.key(chooser, "Return")
        report = self.wait_report(lambda r: r.get("kind") == "upload", what="the chosen file")
        self.assertEqual(report["names"], ["minutes.txt"])
        self.assertNotIn("CRITICAL", program.output())


if __name__ == "__main__":
    unittest.main()
