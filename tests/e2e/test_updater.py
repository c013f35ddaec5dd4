"""The silent self-updater with the real program: a local HTTPS update server (test certificate
authority), an update signed by the minisign tool, and a test installer that records how it was
started. The program under test is the update build (tests/e2e/updater_program.cmake), which asks
https://127.0.0.1:3443/desktop/latest.json and trusts the key made for it."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

from harness import E2ETestCase, SITE, SOURCE_DIR, wait_for, port_open

UPDATE_BIN = pathlib.Path(os.environ.get("QUORVANE_UPDATE_E2E_BIN", ""))
UPDATE_DIR = pathlib.Path(os.environ.get("QUORVANE_UPDATE_E2E_DIR", ""))
CA_DIR = pathlib.Path(os.environ.get("QUORVANE_TEST_CA_DIR", ""))
UPDATE_PORT = 3443
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class UpdaterTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["bash", str(SOURCE_DIR / "tests/support/make_test_ca.sh"), str(CA_DIR)],
                       check=True)
        self.work = self.tmp / "update"
        self.work.mkdir()
        self.routes = self.work / "routes.json"
        self.requests_log = self.work / "requests.jsonl"
        self.routes.write_text("{}")
        self.requests_log.write_text("")
        self.server_log = open(self.tmp / "update-server.log", "wb")
        self.server = subprocess.Popen(
            [PYTHON, str(SOURCE_DIR / "tests/support/update_server.py"), "--routes", str(self.routes),
             "--log", str(self.requests_log), "--cert", str(CA_DIR / "server.pem"),
             "--key", str(CA_DIR / "server.key"), "--port", str(UPDATE_PORT)],
            stdout=self.server_log, stderr=subprocess.STDOUT)
        self.addCleanup(self._stop_server)
        wait_for(lambda: port_open(UPDATE_PORT), timeout=15, what="the update server")
        # Update folders land in the test's own temporary folder.
        self.update_tmp = self.tmp / "tmp"
        self.update_tmp.mkdir()
        self.env = dict(self.env, TMPDIR=str(self.update_tmp))
        self.record = self.work / "installer-args"

    def _stop_server(self):
        self.server.terminate()
        self.server.wait(5)
        self.server_log.close()

    def requests(self):
        return [json.loads(l) for l in self.requests_log.read_text().splitlines() if l]

    def serve_update(self, key="minisign.key", version="0.2.0", padding=0, delay=0.0):
        """A ZIP update whose installer records its arguments; signed by `key`."""
        installer = ("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s.tmp' && mv '%s.tmp' '%s'\n"
                     % (self.record, self.record, self.record))
        archive = self.work / "update.zip"
        with zipfile.ZipFile(archive, "w") as z:
            info = zipfile.ZipInfo("Quorvane-setup.exe")
            info.external_attr = 0o755 << 16
            z.writestr(info, installer)
            if padding:
                z.writestr(zipfile.ZipInfo("payload.bin"), os.urandom(padding))
        if key == "other":
            other = self.work / "other"
            other.mkdir(exist_ok=True)
            subprocess.run(["minisign", "-G", "-W", "-p", str(other / "k.pub"), "-s",
                            str(other / "k.key")], check=True, capture_output=True)
            secret = other / "k.key"
        else:
            secret = UPDATE_DIR / key
        subprocess.run(["minisign", "-S", "-s", str(secret), "-m", str(archive), "-t",
                        "timestamp:0\tfile:update.zip\tversion:" + version],
                       check=True, capture_output=True)
        signature = pathlib.Path(str(archive) + ".minisig").read_bytes()
        import base64
        manifest = {
            "version": version,
            "pub_date": "2026-12-01T12:00:00Z",
            "platforms": {"linux-x86_64": {
                "url": "https://127.0.0.1:%d/update.zip" % UPDATE_PORT,
                "signature": base64.b64encode(signature).decode()}},
        }
        route = {"status": 200, "file": str(archive)}
        if delay:
            route.update({"chunk": 4096, "delay": delay})
        self.routes.write_text(json.dumps({
            "/desktop/latest.json": {"status": 200, "body": json.dumps(manifest)},
            "/update.zip": route,
        }))

    def start_and_wait_for_download(self):
        program = self.start_program(binary=UPDATE_BIN, env=self.env)
        self.wait_report(lambda r: r["url"] == SITE + "/manager", timeout=90, what="/manager loaded")
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          timeout=60, what="the Quorvane window")[0]
        wait_for(lambda: any(r["path"] == "/update.zip" for r in self.requests()),
                 timeout=60, what="the update download")
        return program, window

    def test_update_found_while_open_is_installed_on_quit(self):
        self.serve_update()
        program, window = self.start_and_wait_for_download()
        paths = [r["path"] for r in self.requests()]
        self.assertEqual(paths, ["/desktop/latest.json", "/update.zip"])
        self.assertEqual(self.requests()[0]["accept"], "application/json")
        self.assertEqual(self.requests()[1]["accept"], "application/octet-stream")
        # The download of a small update and its check finish well within this.
        time.sleep(3)
        self.assertFalse(self.record.exists(), "nothing is installed while the window is open")
        self.close_window(window)
        self.assertEqual(program.wait(60), 0, program.output())
        args = wait_for(lambda: self.record.exists() and self.record.read_text(),
                        timeout=30, what="the installer's record")
        self.assertEqual(args, "/P\n/UPDATE\n")
        folders = list(self.update_tmp.iterdir())
        self.assertEqual(len(folders), 1)
        self.assertRegex(folders[0].name, r"^Quorvane-0\.2\.0-updater-[A-Za-z0-9]{6}$")

    def test_quitting_during_a_slow_download_installs_nothing(self):
        self.serve_update(padding=400_000, delay=0.25)
        program, window = self.start_and_wait_for_download()
        self.close_window(window)
        self.assertEqual(program.wait(60), 0, program.output())
        time.sleep(1)
        self.assertFalse(self.record.exists())
        self.assertEqual(list(self.update_tmp.iterdir()), [])

    def test_a_bad_signature_leaves_nothing_pending(self):
        self.serve_update(key="other")
        program, window = self.start_and_wait_for_download()
        time.sleep(3)
        self.close_window(window)
        self.assertEqual(program.wait(60), 0, program.output())
        time.sleep(1)
        self.assertFalse(self.record.exists())
        self.assertEqual(list(self.update_tmp.iterdir()), [])

    def test_a_blank_key_starts_no_update_check(self):
        # The development build carries no key: no update service, no request, ordinary exit.
        self.serve_update()
        program = self.start_program()
        self.wait_report(lambda r: r["url"] == SITE + "/manager", timeout=90, what="/manager loaded")
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          timeout=60, what="the Quorvane window")[0]
        time.sleep(3)
        self.close_window(window)
        self.assertEqual(program.wait(60), 0, program.output())
        self.assertEqual(self.requests(), [])
        self.assertFalse(any("/desktop/latest.json" in r.get("path", "")
                             for r in self.site.requests()))


if __name__ == "__main__":
    unittest.main()
