"""The desktop's end signals end the program as closing its window does: the exit step runs, so
the window's state is written, and the exit code is the same."""

import json
import signal
import time
import unittest

from harness import E2ETestCase, IDENTIFIER, SITE, wait_for


class EndSignalTest(E2ETestCase):
    def state_file(self):
        return self.xdg["XDG_CONFIG_HOME"] / IDENTIFIER / ".window-state.json"

    def test_term_int_and_hup_end_the_program_in_order(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                if self.state_file().exists():
                    self.state_file().unlink()
                self.site.reset()
                program = self.start_program()
                window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                                  what="the Quorvane window")[0]
                self.wait_report(lambda r: r.get("url") == SITE + "/manager",
                                 what="/manager loaded", timeout=90)
                self.x("xdotool", "windowsize", "--sync", window, "1000", "700")
                time.sleep(0.5)
                program.process.send_signal(number)
                self.assertEqual(program.wait(30), 0, program.output())
                saved = json.loads(self.state_file().read_text())
                self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1000, 700))


if __name__ == "__main__":
    unittest.main()
