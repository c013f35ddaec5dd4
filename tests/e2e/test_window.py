"""The program opens its window on the site's /manager page and ends cleanly when it is closed."""

import unittest

from harness import E2ETestCase, SITE, wait_for


class WindowOpens(E2ETestCase):
    def test_opens_on_manager_and_exits_zero_when_closed(self):
        program = self.start_program()
        report = self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        self.assertEqual(report["title"], "Manager")
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          what="the Quorvane window")[0]
        # The configured logical size on a scale-1 display.
        _, _, width, height = self.window_geometry(window)
        self.assertEqual((width, height), (1280, 800))
        # Shown and given the focus.
        wait_for(lambda: self.x("xdotool", "getactivewindow").strip() == window,
                 what="the window to have the focus")

        # The user cannot make it smaller than the minimum size.
        self.x("xdotool", "windowsize", window, "500", "400")
        wait_for(lambda: self.window_geometry(window)[2:] != (1280, 800), timeout=5,
                 what="the resize to be handled")
        self.assertEqual(self.window_geometry(window)[2:], (960, 640))

        self.close_window(window)
        self.assertEqual(program.wait(30), 0, program.output())


if __name__ == "__main__":
    unittest.main()
