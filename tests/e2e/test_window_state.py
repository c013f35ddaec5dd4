"""The window reopens where the user left it; a bad or half-written state file never hurts."""

import json
import random
import signal
import time
import unittest

from harness import E2ETestCase, IDENTIFIER, SITE, wait_for


class WindowState(E2ETestCase):
    def state_file(self):
        return self.xdg["XDG_CONFIG_HOME"] / IDENTIFIER / ".window-state.json"

    def open_window(self):
        program = self.start_program()
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          what="the Quorvane window")[0]
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        return program, window

    def settle(self, window, expected):
        return wait_for(lambda: self.window_geometry(window) == expected and expected,
                        timeout=10, what="the window at %r (now %r)" % (
                            expected, self.window_geometry(window)))

    def close(self, program, window):
        self.close_window(window)
        self.assertEqual(program.wait(30), 0, program.output())

    def is_maximised(self, window):
        return "_NET_WM_STATE_MAXIMIZED_VERT" in self.x("xprop", "-id", window, "_NET_WM_STATE")

    def test_size_and_place_survive_a_restart(self):
        program, window = self.open_window()
        self.x("xdotool", "windowsize", "--sync", window, "1100", "700")
        self.x("xdotool", "windowmove", "--sync", window, "300", "200")
        time.sleep(0.5)
        moved = self.window_geometry(window)
        self.assertEqual(moved[2:], (1100, 700))
        self.close(program, window)
        saved = json.loads(self.state_file().read_text())
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1100, 700))

        program, window = self.open_window()
        self.assertEqual(self.window_geometry(window), moved)
        self.close(program, window)

    def test_maximised_reopens_maximised_and_returns_to_its_last_normal_place(self):
        program, window = self.open_window()
        self.x("xdotool", "windowsize", "--sync", window, "1000", "640")
        self.x("xdotool", "windowmove", "--sync", window, "250", "150")
        time.sleep(0.5)
        normal = self.window_geometry(window)
        self.x("wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
        wait_for(lambda: self.is_maximised(window), what="maximised")
        time.sleep(0.5)
        self.close(program, window)
        saved = json.loads(self.state_file().read_text())["main"]
        self.assertTrue(saved["maximized"], saved)

        program, window = self.open_window()
        wait_for(lambda: self.is_maximised(window), what="reopened maximised")
        self.x("wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz")
        wait_for(lambda: not self.is_maximised(window), what="un-maximised")
        self.settle(window, normal)
        self.close(program, window)

    def test_a_position_on_no_monitor_restores_the_size_only(self):
        self.state_file().parent.mkdir(parents=True, exist_ok=True)
        self.state_file().write_text(json.dumps({"main": {
            "width": 1000, "height": 700, "x": 6000, "y": 5000, "prev_x": 6000, "prev_y": 5000,
            "maximized": False, "visible": True, "decorated": True, "fullscreen": False}},
            indent=2))
        program, window = self.open_window()
        x, y, width, height = self.window_geometry(window)
        self.assertEqual((width, height), (1000, 700))
        self.assertLess(x, 1920)
        self.assertLess(y, 1080)
        self.close(program, window)

    def test_a_corrupt_file_means_a_first_run_and_is_replaced_at_exit(self):
        self.state_file().parent.mkdir(parents=True, exist_ok=True)
        self.state_file().write_text('{"main": {"width": -5, ')
        program, window = self.open_window()
        self.assertEqual(self.window_geometry(window)[2:], (1280, 800))
        self.close(program, window)
        saved = json.loads(self.state_file().read_text())
        self.assertEqual(sorted(saved["main"]), sorted([
            "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
            "fullscreen"]))
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1280, 800))
        self.assertFalse(self.state_file().read_text().endswith("\n"))

    def test_killing_the_program_while_it_saves_never_leaves_an_unreadable_file(self):
        rng = random.Random(7)
        for round_number in range(4):
            program, window = self.open_window()
            self.x("xdotool", "windowmove", "--sync", window, str(100 + 40 * round_number), "120")
            time.sleep(0.3)
            self.close_window(window)
            # Somewhere in the exit, the save included.
            time.sleep(rng.uniform(0.0, 0.15))
            program.process.send_signal(signal.SIGKILL)
            program.wait(30)
            if self.state_file().exists():
                saved = json.loads(self.state_file().read_text())
                self.assertEqual(len(saved["main"]), 10)
            # A kill between writing the temporary file and renaming it may leave that file
            # behind; nothing else, and the next save removes it.
            for name in self.leftovers():
                self.assertRegex(name, r"^\.window-state\.json\.quorvane-tmp-[0-9a-f]{16}$",
                                 "round %d" % round_number)
        program, window = self.open_window()
        self.close(program, window)
        self.assertEqual(self.leftovers(), [])

    def leftovers(self):
        folder = self.state_file().parent
        return [p.name for p in folder.glob("*") if p.name != ".window-state.json"] \
            if folder.exists() else []


if __name__ == "__main__":
    unittest.main()
