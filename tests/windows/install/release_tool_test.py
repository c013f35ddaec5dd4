#!/usr/bin/env python3
"""packaging/release.py on small stand-in installers with keys made here by minisign: what it
writes (signatures that minisign accepts, with the version in the trusted comment; ZIPs; the
manifest), what it refuses, and that a key's password never shows. The program's own acceptance of
a real release is shown under Wine by install_test's update cycle."""
import base64
import datetime
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[3]
TOOL = SOURCE_DIR / "packaging" / "release.py"
spec = importlib.util.spec_from_file_location("release", TOOL)
release = importlib.util.module_from_spec(spec)
spec.loader.exec_module(release)
# The password of the build folder's locked test key (tests/windows/install/CMakeLists.txt).
LOCKED_PASSWORD = "quorvane test password"


def make_key(folder):
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "k.pub"), "-s",
                    str(folder / "k.key")], check=True, capture_output=True)
    return folder / "k.key", folder / "k.pub"


class ReleaseToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="release-test-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.tmp)])
        self.secret, self.public = make_key(self.tmp / "key")
        self.installers = self.tmp / "installers"
        self.installers.mkdir()
        (self.installers / "Quorvane-1.2.0-x64.exe").write_bytes(b"MZ" + bytes(range(256)) * 8)
        (self.installers / "Quorvane-1.2.0-x64.msi").write_bytes(
            bytes.fromhex("D0CF11E0A1B11AE1") + b"\x01" * 300)

    def run_tool(self, *extra, version="1.2.0", out=None, secret=None, public=None, stdin=None,
                 previous=None, first_release=None):
        args = ["--version", version, "--secret-key", str(secret or self.secret),
                "--public-key", str(public or self.public),
                "--base-url", "https://downloads.example.com/desktop",
                "--installers", str(self.installers), "--out", str(out or self.tmp / "out"),
                "--notes", "Faster start"]
        if first_release is None:
            first_release = previous is None
        if first_release:
            args.append("--first-release")
        if previous is not None:
            manifest = self.tmp / "previous.json"
            manifest.write_text(json.dumps({"version": previous}))
            args += ["--previous-manifest", str(manifest)]
        return subprocess.run([sys.executable, str(TOOL), *args, *extra], input=stdin,
                              capture_output=True, text=True)

    def test_release_signs_every_artefact_and_writes_the_manifest(self):
        result = self.run_tool()
        self.assertEqual(result.returncode, 0, result.stderr)
        out = self.tmp / "out"
        names = ["Quorvane-1.2.0-x64.exe", "Quorvane-1.2.0-x64.msi", "Quorvane-1.2.0-x64.exe.zip",
                 "Quorvane-1.2.0-x64.msi.zip"]
        self.assertEqual(sorted(p.name for p in out.iterdir()),
                         sorted(names + [n + ".minisig" for n in names] + ["latest.json"]))
        for name in names:
            check = subprocess.run(["minisign", "-V", "-p", str(self.public), "-m", str(out / name)],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, name + check.stderr)
            trusted = [l for l in (out / (name + ".minisig")).read_text().splitlines()
                       if l.startswith("trusted comment: ")][0]
            fields = trusted[len("trusted comment: "):].split("\t")
            self.assertIn("version:1.2.0", fields, name)
            # What to upload is printed, with where it goes.
            self.assertIn("https://downloads.example.com/desktop/" + name, result.stdout)
        for installer in names[:2]:
            with zipfile.ZipFile(out / (installer + ".zip")) as archive:
                self.assertEqual(archive.namelist(), [installer])
                self.assertEqual(archive.read(installer), (self.installers / installer).read_bytes())

        manifest = json.loads((out / "latest.json").read_text())
        self.assertEqual(manifest["version"], "1.2.0")
        self.assertEqual(manifest["notes"], "Faster start")
        date = datetime.datetime.strptime(manifest["pub_date"], "%Y-%m-%dT%H:%M:%SZ")
        self.assertLess(abs(datetime.datetime.utcnow() - date), datetime.timedelta(minutes=5))
        expected = {"windows-x86_64-nsis": "Quorvane-1.2.0-x64.exe",
                    "windows-x86_64-msi": "Quorvane-1.2.0-x64.msi",
                    "windows-x86_64": "Quorvane-1.2.0-x64.exe"}
        self.assertEqual(set(manifest["platforms"]), set(expected))
        for key, name in expected.items():
            entry = manifest["platforms"][key]
            self.assertEqual(entry["url"], "https://downloads.example.com/desktop/" + name)
            self.assertEqual(base64.b64decode(entry["signature"]),
                             (out / (name + ".minisig")).read_bytes())

    def test_manifest_can_point_at_the_zips(self):
        result = self.run_tool("--zip-in-manifest")
        self.assertEqual(result.returncode, 0, result.stderr)
        manifest = json.loads((self.tmp / "out" / "latest.json").read_text())
        self.assertTrue(manifest["platforms"]["windows-x86_64-msi"]["url"].endswith(".msi.zip"))

    def test_refusals_leave_nothing_behind(self):
        _, other_public = make_key(self.tmp / "other")
        taken = self.tmp / "taken"
        taken.mkdir()
        (taken / "file").write_text("x")
        missing = str(self.tmp / "none.json")
        cases = [
            # (name, run_tool arguments, message fragment)
            ("same version", dict(previous="1.2.0"), "not greater than the published 1.2.0"),
            ("older version", dict(previous="v1.10.0"), "not greater than the published 1.10.0"),
            ("same version, build metadata", dict(previous="1.2.0+7"), "not greater"),
            ("not a version", dict(version="1.2"), "not a semantic version"),
            ("no previous manifest named", dict(first_release=False), "either --previous-manifest"),
            ("previous manifest and first release",
             dict(extra=["--previous-manifest", missing]), "either --previous-manifest"),
            ("unreadable previous manifest",
             dict(first_release=False, extra=["--previous-manifest", missing]),
             "cannot read the previous manifest"),
            ("plain http", dict(extra=["--base-url", "http://downloads.example.com/"]), "https"),
            ("unreadable notes", dict(extra=["--notes-file", missing]),
             "cannot read the release notes"),
            ("folder not empty", dict(out=taken), "is not empty"),
            ("public key of another key", dict(public=other_public), "does not verify"),
        ]
        for name, options, message in cases:
            with self.subTest(name):
                options.setdefault("out", self.tmp / ("out-" + name.replace(" ", "-")))
                extra = options.pop("extra", [])
                result = self.run_tool(*extra, **options)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                if options["out"] != taken:
                    self.assertFalse(options["out"].exists(), "left files behind")
        self.assertEqual([p.name for p in self.tmp.iterdir() if p.name.startswith(".release-")], [])

    def test_newer_versions_are_accepted(self):
        for previous, version in [("1.1.9", "1.2.0"), ("1.2.0-beta.2", "1.2.0"),
                                  ("1.2.0-beta.2", "1.2.0-beta.10"), ("1.2.0", "1.2.0+1")]:
            with self.subTest(previous=previous, version=version):
                (self.installers / f"Quorvane-{version}-x64.exe").write_bytes(b"MZ")
                (self.installers / f"Quorvane-{version}-x64.msi").write_bytes(
                    bytes.fromhex("D0CF11E0A1B11AE1"))
                out = self.tmp / ("out-" + version + "-" + previous)
                result = self.run_tool(version=version, previous=previous, out=out)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_password_goes_to_minisign_only(self):
        # A password-protected key (made once per build folder: unlocking one takes seconds).
        locked = pathlib.Path(os.environ["QUORVANE_INSTALL_TEST_DIR"]) / "key"
        result = self.run_tool("--password-stdin", secret=locked / "locked.key",
                               public=locked / "locked.pub", stdin=LOCKED_PASSWORD + "\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(LOCKED_PASSWORD, result.stdout + result.stderr)
        check = subprocess.run(["minisign", "-V", "-p", str(locked / "locked.pub"), "-m",
                                str(self.tmp / "out" / "Quorvane-1.2.0-x64.msi")])
        self.assertEqual(check.returncode, 0)


class VersionOrderTest(unittest.TestCase):
    def test_order_matches_the_updater(self):
        cases = [("1.4.0", "1.3.9", 1), ("1.3.9", "1.3.9", 0), ("1.4.0-beta.1", "1.4.0", -1),
                 ("1.3.9+2", "1.3.9", 1), ("1.0.0-alpha", "1.0.0-alpha.1", -1),
                 ("1.0.0-alpha.beta", "1.0.0-beta", -1), ("1.0.0-beta.11", "1.0.0-beta.2", 1),
                 ("1.0.0-rc.1", "1.0.0-beta.11", 1), ("1.0.0+b", "1.0.0+a", 1),
                 ("1.0.0+2", "1.0.0+10", -1), ("1.0.0+x", "1.0.0+10", 1), ("10.0.0", "9.9.9", 1)]
        for a, b, expected in cases:
            with self.subTest(a=a, b=b):
                va, vb = release.parse_version(a), release.parse_version(b)
                self.assertEqual(release.compare_versions(va, vb), expected)
                self.assertEqual(release.compare_versions(vb, va), -expected)

    def test_bad_versions_are_not_parsed(self):
        for text in ["1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.3 "]:
            with self.subTest(text=text):
                self.assertIsNone(release.parse_version(text))


if __name__ == "__main__":
    unittest.main()
