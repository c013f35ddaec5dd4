"""The window survives its engine: a web process killed under the page is replaced and the page
loaded again; a page whose process keeps dying ends on the offline page, whose retry brings the
site back."""

import os
import pathlib
import signal
import subprocess
import time
import unittest

from harness import E2ETestCase, SITE, wait_for

PAGE = SITE + "/join?step=1"


def descendants(pid):
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the parent follows the last ")".
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(pid):
    result = []
    for child in descendants(pid):
        try:
            cmdline = pathlib.Path("/proc/%d/cmdline" % child).read_bytes()
        except OSError:
            continue
        if cmdline.split(b"\0")[0].endswith(b"WebKitWebProcess"):
            result.append(child)
    return result


def screen_text(test):
    shot = test.screenshot(test.tmp / "screen.png")
    out = subprocess.run(["tesseract", str(shot), "-", "--psm", "3"], capture_output=True,
                         text=True, timeout=60)
    return out.stdout


class PageProcessTest(E2ETestCase):
    def loads(self, url):
        return len([r for r in self.site.reports()
                    if r.get("kind") == "load" and r.get("url") == url])

    def kill_web_process(self):
        processes = wait_for(lambda: web_processes(self.program.pid), timeout=30,
                             what="the window's web process")
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        # The next kill must find the next process, not the one dying now.
        wait_for(lambda: not set(processes) & set(web_processes(self.program.pid)),
                 timeout=30, what="the killed web process gone")

    def test_killed_process_reloads_the_page_and_three_kills_show_the_offline_page(self):
        self.site.steer(PAGE)
        self.program = self.start_program()
        wait_for(lambda: self.loads(PAGE) == 1, timeout=90, what="the page")

        for loads in (2, 3):
            self.kill_web_process()
            wait_for(lambda: self.loads(PAGE) == loads, timeout=60,
                     what="the page loaded again (%d)" % loads)
            self.assertTrue(self.program.running())

        # The third loss within the minute: the offline page, not another load.
        self.kill_web_process()
        try:
            wait_for(lambda: "reach Quorvane" in screen_text(self), timeout=60, interval=1,
                     what="the offline page on screen")
        except AssertionError as e:
            raise AssertionError("%s (page loads: %d, web processes now: %r)" % (
                e, self.loads(PAGE), web_processes(self.program.pid))) from None
        self.assertEqual(self.loads(PAGE), 3)
        self.assertTrue(self.program.running())

        # Its retry finds the site and goes back to the page.
        window = wait_for(lambda: self.windows(pid=self.program.pid), what="the window")[0]
        self.key(window, "Tab")
        self.key(window, "Return")
        wait_for(lambda: self.loads(PAGE) == 4, timeout=60, what="the page after the retry")
        time.sleep(1)
        self.assertTrue(self.program.running())
        self.assertEqual(len(self.windows(pid=self.program.pid)), 1)


class HungPageTest(E2ETestCase):
    def test_a_hung_web_process_is_ended_and_the_page_loaded_again(self):
        page = SITE + "/manager/hang?token=1"
        self.site.steer(page)
        self.program = self.start_program()
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == page, timeout=90,
                         what="the page")
        time.sleep(3)  # the page's script now loops
        window = wait_for(lambda: self.windows(pid=self.program.pid), what="the window")[0]

        def reloaded():
            # Input the hung process cannot answer is what makes the engine notice.
            self.key(window, "Down")
            return len([r for r in self.site.reports()
                        if r.get("kind") == "load" and r.get("url") == page]) >= 2
        wait_for(reloaded, timeout=60, interval=1, what="the page loaded again")
        self.assertTrue(self.program.running())


if __name__ == "__main__":
    unittest.main()
