"""The browser profile: persistent across restarts, and the engine's web processes sandboxed."""

import os
import stat
import unittest

from harness import E2ETestCase, IDENTIFIER, SITE, wait_for


def descendants(pid):
    """(pid, name) of every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


class Profile(E2ETestCase):
    def test_cookies_survive_a_restart(self):
        self.site.steer(SITE + "/manager/cookie/set?value=kept-123")
        first = self.start_program()
        self.wait_report(lambda r: r["url"].startswith(SITE + "/manager/cookie/set"), what="cookie page")
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=first.pid))[0]
        self.close_window(window)
        self.assertEqual(first.wait(30), 0, first.output())

        self.site.reset()
        second = self.start_program()
        request = self.wait_request(lambda q: q["path"] == "/manager", what="/manager again")
        self.assertIn("session=kept-123", request["cookie"])
        second.kill()

    def test_web_content_runs_in_the_sandbox(self):
        program = self.start_program()
        self.wait_report(lambda r: r["url"] == SITE + "/manager")
        names = [name for _, name in descendants(program.pid)]
        self.assertIn("bwrap", names, names)


def exposed(root):
    """Paths under root (root included) that another user, or the group, could read or change
    through root: every folder on the way lets them search it and the entry lets them in."""
    found = []

    classes = (("others", 0o006, 0o001), ("group", 0o060, 0o010))

    def walk(path, reachable):
        try:
            mode = os.lstat(path).st_mode
        except FileNotFoundError:
            return  # the engine removed it meanwhile
        for who, read_write, _ in classes:
            if who in reachable and mode & read_write:
                found.append("%s: %o open to %s" % (path, mode & 0o777, who))
        if stat.S_ISDIR(mode):
            inner = {who for who, _, search in classes if who in reachable and mode & search}
            try:
                names = sorted(os.listdir(path))
            except FileNotFoundError:
                return
            for name in names:
                walk(os.path.join(path, name), inner)

    walk(str(root), {"others", "group"})
    return found


class ProfileModes(E2ETestCase):
    """The profile holds the site's session: nobody but its owner may read it."""

    def profile_roots(self):
        return [self.xdg["XDG_DATA_HOME"] / IDENTIFIER,
                self.xdg["XDG_CACHE_HOME"] / IDENTIFIER]

    def run_with_umask(self, umask):
        self.site.steer(SITE + "/manager/cookie/set?value=secret-1")
        old = os.umask(umask)
        try:
            program = self.start_program()
        finally:
            os.umask(old)
        self.wait_report(lambda r: r["url"].startswith(SITE + "/manager/cookie/set"),
                         what="cookie page")
        cookies = self.profile_roots()[0] / "webview" / "cookies.sqlite"
        wait_for(cookies.exists, what="the cookie store written")
        return program

    def assert_owner_only(self):
        for root in self.profile_roots():
            self.assertEqual(stat.S_IMODE(os.stat(root).st_mode), 0o700, root)
            self.assertEqual(exposed(root), [])

    def test_a_fresh_profile_is_owner_only_whatever_the_umask(self):
        self.run_with_umask(0o000)
        self.assert_owner_only()

    def test_an_existing_profile_left_open_is_closed(self):
        for root in self.profile_roots():
            (root / "webview").mkdir(parents=True)
            (root / "webview" / "left-open").write_text("x")
            for path in (root, root / "webview"):
                os.chmod(path, 0o777)
            os.chmod(root / "webview" / "left-open", 0o666)
        self.run_with_umask(0o022)
        self.assert_owner_only()


class ZoomKeys(E2ETestCase):
    def test_ctrl_plus_minus_zero_and_ctrl_wheel_zoom_the_page(self):
        self.site.steer(SITE + "/manager/zoom-probe")
        program = self.start_program()
        loaded = self.wait_report(lambda r: r["url"] == SITE + "/manager/zoom-probe")
        base_width = loaded["inner_width"]
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid))[0]

        def last_width():
            resizes = [r for r in self.site.reports() if r.get("kind") == "resize"]
            return resizes[-1]["inner_width"] if resizes else base_width

        self.key(window, "ctrl+plus")
        wait_for(lambda: last_width() < base_width, what="zoom in")
        self.key(window, "ctrl+0")
        wait_for(lambda: last_width() == base_width, what="zoom reset")
        self.key(window, "ctrl+minus")
        wait_for(lambda: last_width() > base_width, what="zoom out")
        self.key(window, "ctrl+0")
        wait_for(lambda: last_width() == base_width, what="zoom reset")

        # Ctrl with the wheel turned up (button 4) over the page zooms in.
        self.x("xdotool", "mousemove", "--window", window, "400", "300")
        self.x("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        wait_for(lambda: last_width() < base_width, what="wheel zoom in")


if __name__ == "__main__":
    unittest.main()
