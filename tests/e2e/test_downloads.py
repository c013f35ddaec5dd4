"""Downloads land in the download folder under names that clash with nothing, and are revealed."""

import json
import pathlib
import subprocess
import unittest
import urllib.parse

from harness import E2ETestCase, SITE, wait_for

HERE = pathlib.Path(__file__).resolve().parent


class Downloads(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.downloads = self.home / "Downloads"
        (self.xdg["XDG_CONFIG_HOME"] / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.reveals = self.tmp / "reveals.jsonl"
        self.reveals.touch()
        self.file_manager = subprocess.Popen(
            # The system interpreter: the D-Bus bindings come from Debian packages.
            ["/usr/bin/python3", str(HERE / "file_manager_standin.py"), str(self.reveals)],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop_file_manager)
        self.assertEqual(self.file_manager.stdout.readline().strip(), "ready")

    def stop_file_manager(self):
        self.file_manager.kill()
        self.file_manager.wait()
        self.file_manager.stdout.close()

    def revealed(self):
        paths = []
        for line in self.reveals.read_text().splitlines():
            for uri in json.loads(line)["uris"]:
                paths.append(urllib.parse.unquote(urllib.parse.urlsplit(uri).path))
        return paths

    def download_twice(self):
        # An existing file of that name must survive untouched.
        (self.downloads / "report.txt").write_text("mine\n")
        self.site.steer(SITE + "/manager/downloads-twice")
        program = self.start_program()
        wait_for(lambda: sorted(p.name for p in self.downloads.iterdir()) == [
            "report (1).txt", "report (2).txt", "report.txt"] and all(
            (self.downloads / n).stat().st_size > 0 for n in ("report (1).txt", "report (2).txt")),
            timeout=30, what="both downloads (now %r)" % sorted(
                p.name for p in self.downloads.iterdir()))
        return program

    def test_same_name_twice_gives_two_files_and_keeps_the_existing_one(self):
        self.download_twice()
        self.assertEqual((self.downloads / "report.txt").read_text(), "mine\n")
        for name in ("report (1).txt", "report (2).txt"):
            self.assertEqual((self.downloads / name).read_text(),
                             "A report from the development site.\n")

    def test_each_finished_download_is_revealed(self):
        self.download_twice()
        wait_for(lambda: len(self.revealed()) >= 2, timeout=15, what="two reveals")
        self.assertEqual(sorted(self.revealed()), [str(self.downloads / "report (1).txt"),
                                                   str(self.downloads / "report (2).txt")])


if __name__ == "__main__":
    unittest.main()
