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
import shutil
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
set_package_kind = release.set_package_kind
# The password of the build folder's locked test key (tests/windows/install/CMakeLists.txt).
LOCKED_PASSWORD = "quorvane test password"


RELEASE_SITE = "https://app.quorvane.co/"
RELEASE_ENDPOINT = "https://app.quorvane.co/desktop/latest.json"
MSI_SOURCE = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Quorvane" Language="1033" Version="1.0.0" Manufacturer="Quorvane"
           UpgradeCode="6b1e8a3c-2c1b-4a55-9d7e-1d2a3b4c5d6e">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="p.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Quorvane">
          <Component Id="Program" Guid="*">
            <File Id="Program" Name="Quorvane.exe" Source="Quorvane.exe" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Program"/></Feature>
  </Product>
</Wix>
"""


def stand_in_program(version, pubkey, resource_version=None, flavour="release", site=RELEASE_SITE,
                     endpoint=RELEASE_ENDPOINT, test_trust="0", settings=True):
    """Bytes laid out as the program's version resource and build-settings resource are."""
    def string_value(key, value):
        return (key + "\0").encode("utf-16-le") + b"\0\0" + (value + "\0").encode("utf-16-le")
    resource_version = resource_version or version
    data = b"MZ" + bytes(range(256)) + string_value("FileVersion", resource_version) + \
        string_value("ProductVersion", resource_version) + b"\x90" * 64
    if settings:
        data += (f"quorvane-build-settings\nversion={version}\nflavour={flavour}\nsite={site}\n"
                 f"update_endpoint={endpoint}\nupdate_pubkey={pubkey}\n"
                 f"test_trust={test_trust}\n\0").encode()
    # The package-kind field as the build writes it ("nsis"; the MSI's copy says "msi").
    return data + b"QUORVANE-PACKAGE-KIND:nsis".ljust(32, b"\0") + bytes(range(256))


def make_installers(folder, version, program, msi_program=None):
    """The two installers of a version as the build leaves them: the staged program, an MSI that
    holds it (wixl) and an NSIS stand-in made after it."""
    stage = folder / f"stage-{version}"
    stage.mkdir(parents=True, exist_ok=True)
    msi_folder = folder / f"msi-{version}"
    msi_folder.mkdir(exist_ok=True)
    # The MSI's copy is the staged program with its package kind set to "msi", as the build makes it.
    if msi_program is None:
        msi_program = set_package_kind.with_package_kind(program, "msi")
    (msi_folder / "Quorvane.exe").write_bytes(msi_program)
    (msi_folder / "p.wxs").write_text(MSI_SOURCE)
    subprocess.run(["wixl", "-a", "x64", "-o", str(folder / f"Quorvane-{version}-x64.msi"), "p.wxs"],
                   cwd=msi_folder, check=True, capture_output=True)
    (stage / "Quorvane.exe").write_bytes(program)
    os.utime(stage / "Quorvane.exe", (1_000_000_000, 1_000_000_000))
    (folder / f"Quorvane-{version}-x64.exe").write_bytes(b"MZ" + bytes(range(256)) * 8)


def pubkey_setting(public):
    return base64.b64encode(public.read_bytes()).decode()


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
        make_installers(self.installers, "1.2.0",
                        stand_in_program("1.2.0", pubkey_setting(self.public)))

    def run_tool(self, *extra, version="1.2.0", out=None, secret=None, public=None, stdin=None,
                 previous=None, first_release=None, installers=None, unencrypted_ok=True):
        args = ["--version", version, "--secret-key", str(secret or self.secret),
                "--public-key", str(public or self.public),
                "--base-url", "https://downloads.example.com/desktop",
                "--installers", str(installers or self.installers),
                "--out", str(out or self.tmp / "out"), "--notes", "Faster start"]
        if unencrypted_ok:
            args.append("--allow-unencrypted-key")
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
        other_installers = self.tmp / "other-installers"
        make_installers(other_installers, "1.2.0",
                        stand_in_program("1.2.0", pubkey_setting(other_public)))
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
            # The program carries the public key given, which is not the secret key's.
            ("public key of another key", dict(public=other_public, installers=other_installers),
             "does not verify"),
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

    def test_refuses_to_sign_a_program_that_is_not_the_release(self):
        key = pubkey_setting(self.public)
        _, other_public = make_key(self.tmp / "other")
        release_program = stand_in_program("1.2.0", key)
        cases = [
            # (name, program, MSI's program or None, extra arguments, message fragment)
            ("another version", stand_in_program("1.1.0", key), None, [],
             "its version is '1.1.0', the release's '1.2.0'"),
            ("another version in the version resource",
             stand_in_program("1.2.0", key, resource_version="99.0.0"), None, [],
             "its version resource is '99.0.0'"),
            ("development flavour",
             stand_in_program("1.2.0", key, flavour="development", site="http://127.0.0.1:3000/"),
             None, [], "its flavour is 'development'"),
            ("development flavour asked, another site",
             stand_in_program("1.2.0", key, flavour="development"), None,
             ["--flavour", "development"], "its site is 'https://app.quorvane.co/'"),
            ("another site", stand_in_program("1.2.0", key, site="https://evil.example/"), None, [],
             "its site is 'https://evil.example/'"),
            ("no update key", stand_in_program("1.2.0", ""), None, [], "its update key is ''"),
            ("another update key", stand_in_program("1.2.0", pubkey_setting(other_public)), None,
             [], "its update key"),
            ("test trust", stand_in_program("1.2.0", key, test_trust="1"), None, [],
             "QUORVANE_TEST_TRUST"),
            ("plain http update endpoint",
             stand_in_program("1.2.0", key, endpoint="http://app.quorvane.co/latest.json"), None,
             [], "is not https"),
            ("no build settings", stand_in_program("1.2.0", key, settings=False), None, [],
             "no build settings"),
            ("the MSI holds another program", release_program,
             stand_in_program("1.2.0", key, site="https://evil.example/"), [],
             "is not the staged program"),
            ("a build asked for with a test flavour", None, None,
             ["--flavour", "development", "--installers", ""], "a release build is of the release"),
        ]
        for name, program, msi_program, extra, message in cases:
            with self.subTest(name):
                installers = self.tmp / ("installers-" + name.replace(" ", "-"))
                if program is not None:
                    make_installers(installers, "1.2.0", program, msi_program)
                out = self.tmp / ("out-" + name.replace(" ", "-"))
                result = self.run_tool(*extra, out=out, installers=installers)
                self.assertNotEqual(result.returncode, 0, name)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists(), "left files behind")

        other_cases = [
            ("no staged program", lambda d: (d / "stage-1.2.0" / "Quorvane.exe").unlink(),
             "missing the staged program"),
            ("NSIS installer older than the staged program",
             lambda d: os.utime(d / "Quorvane-1.2.0-x64.exe", (1, 1)), "is older than"),
        ]
        for name, spoil, message in other_cases:
            with self.subTest(name):
                installers = self.tmp / ("installers-" + name.replace(" ", "-"))
                make_installers(installers, "1.2.0", release_program)
                spoil(installers)
                result = self.run_tool(installers=installers, out=self.tmp / "out-spoilt")
                self.assertNotEqual(result.returncode, 0, name)
                self.assertIn(message, result.stderr)
        self.assertEqual([p.name for p in self.tmp.iterdir() if p.name.startswith(".release-")], [])

    def test_a_key_without_password_only_when_allowed(self):
        result = self.run_tool(unencrypted_ok=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("has no password", result.stderr)
        self.assertIn("--allow-unencrypted-key", result.stderr)
        self.assertFalse((self.tmp / "out").exists())

    def test_the_development_flavour_only_when_asked_for(self):
        installers = self.tmp / "development"
        make_installers(installers, "1.2.0", stand_in_program(
            "1.2.0", pubkey_setting(self.public), flavour="development",
            site="http://127.0.0.1:3000/", endpoint="https://localhost:47443/desktop/latest.json"))
        result = self.run_tool("--flavour", "development", installers=installers)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_newer_versions_are_accepted(self):
        for previous, version in [("1.1.9", "1.2.0"), ("1.2.0-beta.2", "1.2.0"),
                                  ("1.2.0-beta.2", "1.2.0-beta.10"), ("1.2.0", "1.2.0+1")]:
            with self.subTest(previous=previous, version=version):
                make_installers(self.installers, version,
                                stand_in_program(version, pubkey_setting(self.public)))
                out = self.tmp / ("out-" + version + "-" + previous)
                result = self.run_tool(version=version, previous=previous, out=out)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_password_goes_to_minisign_only(self):
        # A password-protected key (made once per build folder: unlocking one takes seconds).
        locked = pathlib.Path(os.environ["QUORVANE_INSTALL_TEST_DIR"]) / "key"
        installers = self.tmp / "locked-installers"
        make_installers(installers, "1.2.0",
                        stand_in_program("1.2.0", pubkey_setting(locked / "locked.pub")))
        result = self.run_tool("--password-stdin", secret=locked / "locked.key",
                               public=locked / "locked.pub", stdin=LOCKED_PASSWORD + "\n",
                               installers=installers, unencrypted_ok=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(LOCKED_PASSWORD, result.stdout + result.stderr)
        check = subprocess.run(["minisign", "-V", "-p", str(locked / "locked.pub"), "-m",
                                str(self.tmp / "out" / "Quorvane-1.2.0-x64.msi")])
        self.assertEqual(check.returncode, 0)


def minimal_pe(payload):
    """A small PE32+ image (headers and one data section holding the payload): enough for
    osslsigncode to sign and verify, as it does the real program."""
    raw = (len(payload) + 0x1FF) // 0x200 * 0x200
    coff = (0x8664).to_bytes(2, "little") + (1).to_bytes(2, "little") + bytes(12) + \
        (240).to_bytes(2, "little") + (0x22).to_bytes(2, "little")
    optional = bytearray(240)
    fields = [(0, 2, 0x20B), (4, 4, raw), (16, 4, 0x1000), (20, 4, 0x1000), (24, 8, 0x140000000),
              (32, 4, 0x1000), (36, 4, 0x200), (40, 2, 6), (48, 2, 6),
              (56, 4, 0x1000 + (raw + 0xFFF) // 0x1000 * 0x1000), (60, 4, 0x200), (68, 2, 2),
              (70, 2, 0x8160), (72, 8, 0x100000), (80, 8, 0x1000), (88, 8, 0x100000),
              (96, 8, 0x1000), (108, 4, 16)]
    for at, size, value in fields:
        optional[at:at + size] = value.to_bytes(size, "little")
    section = b".data\0\0\0" + len(payload).to_bytes(4, "little") + (0x1000).to_bytes(4, "little") + \
        raw.to_bytes(4, "little") + (0x200).to_bytes(4, "little") + bytes(12) + \
        (0xC0000040).to_bytes(4, "little")
    headers = b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" + coff + \
        bytes(optional) + section
    return headers.ljust(0x200, b"\0") + payload.ljust(raw, b"\0")


class AuthenticodeTest(unittest.TestCase):
    """A release given a code-signing certificate (a test authority and leaf made here, with
    osslsigncode's built-in timestamp authority): every shipped PE and the MSI must verify,
    signed by the leaf and timestamped, or nothing is released."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="release-authenticode-"))
        cls.codesign = cls.tmp / "codesign"
        subprocess.run(["bash", str(SOURCE_DIR / "tests/support/make_test_codesign.sh"),
                        str(cls.codesign)], check=True)
        cls.password = (cls.codesign / "leaf.password").read_text().strip()
        cls.secret, cls.public = make_key(cls.tmp / "key")
        cls.signed = cls.make_signed_installers(cls.tmp / "signed")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", str(cls.tmp)])

    @classmethod
    def certificate(cls, p12="leaf.p12"):
        c = cls.codesign
        return release.authenticode.Certificate(
            pkcs12=c / p12, ca=c / "ca.pem", test_tsa=(c / "tsa-chain.pem", c / "tsa.key"),
            password=cls.password)

    @classmethod
    def make_msi(cls, folder):
        msi = folder / "Quorvane-1.2.0-x64.msi"
        subprocess.run(["wixl", "-a", "x64", "-o", str(msi), "p.wxs"], cwd=folder / "msi-1.2.0",
                       check=True, capture_output=True)
        cls.certificate().sign(msi)

    @classmethod
    def make_signed_installers(cls, folder):
        """Installers as a signing build leaves them, with the staged program and uninstaller."""
        program = minimal_pe(stand_in_program("1.2.0", pubkey_setting(cls.public)))
        stage = folder / "stage-1.2.0"
        stage.mkdir(parents=True)
        (stage / "Quorvane.exe").write_bytes(program)
        msi_folder = folder / "msi-1.2.0"
        msi_folder.mkdir()
        (msi_folder / "Quorvane.exe").write_bytes(set_package_kind.with_package_kind(program, "msi"))
        (msi_folder / "p.wxs").write_text(MSI_SOURCE)
        (stage / "uninstaller.exe").write_bytes(minimal_pe(b"uninstaller"))
        nsis = folder / "Quorvane-1.2.0-x64.exe"
        nsis.write_bytes(minimal_pe(b"installer" * 100))
        for path in (stage / "Quorvane.exe", msi_folder / "Quorvane.exe",
                     stage / "uninstaller.exe", nsis):
            cls.certificate().sign(path)
        cls.make_msi(folder)
        return folder

    def run_tool(self, installers, out, *extra, password=None):
        c = self.codesign
        args = ["--version", "1.2.0", "--secret-key", str(self.secret), "--public-key",
                str(self.public), "--base-url", "https://downloads.example.com/desktop/",
                "--installers", str(installers), "--out", str(out), "--first-release",
                "--allow-unencrypted-key", *extra]
        if password is not False:
            args += ["--authenticode-pkcs12", str(c / "leaf.p12"), "--authenticode-ca",
                     str(c / "ca.pem"), "--password-stdin"]
        return subprocess.run([sys.executable, str(TOOL), *args],
                              input=(password or self.password) + "\n", capture_output=True,
                              text=True)

    def test_signed_release_is_checked_and_released(self):
        result = self.run_tool(self.signed, self.tmp / "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(self.password, result.stdout + result.stderr)
        self.assertNotIn("NOT Authenticode-signed", result.stderr)
        # What was checked is named: each file, its signer and its timestamp.
        for label in ("the program (NSIS)", "the program in Quorvane-1.2.0-x64.msi",
                      "the uninstaller", "Quorvane-1.2.0-x64.exe:", "Quorvane-1.2.0-x64.msi:"):
            line = [l for l in result.stdout.splitlines() if l.startswith("Authenticode: " + label)]
            self.assertEqual(len(line), 1, label)
            self.assertIn("signed by CN = Quorvane test publisher, timestamped ", line[0])
        # The released files are the signed ones, and minisign signed them as they are.
        for name in ("Quorvane-1.2.0-x64.exe", "Quorvane-1.2.0-x64.msi"):
            verify = subprocess.run(["osslsigncode", "verify", "-CAfile",
                                     str(self.codesign / "ca.pem"), "-in",
                                     str(self.tmp / "out" / name)], capture_output=True)
            self.assertEqual(verify.returncode, 0, name)

    def test_unsigned_or_wrongly_signed_files_are_refused(self):
        def unsign(path):
            subprocess.run(["osslsigncode", "remove-signature", "-in", str(path), "-out",
                            str(path) + ".tmp"], check=True, capture_output=True)
            os.replace(str(path) + ".tmp", path)

        def change_byte(path):
            data = bytearray(path.read_bytes())
            data[0x200 + 5 if path.suffix == ".exe" else len(data) // 3] ^= 0x01
            path.write_bytes(bytes(data))

        def other_leaf(path):
            unsign(path)
            self.certificate("other.p12").sign(path)

        targets = {"stage-1.2.0/Quorvane.exe": "the program (NSIS)",
                   "msi-1.2.0/Quorvane.exe": "the program in Quorvane-1.2.0-x64.msi",
                   "stage-1.2.0/uninstaller.exe": "the uninstaller",
                   "Quorvane-1.2.0-x64.exe": "Quorvane-1.2.0-x64.exe",
                   "Quorvane-1.2.0-x64.msi": "Quorvane-1.2.0-x64.msi"}
        faults = [("unsigned", unsign), ("changed after signing", change_byte),
                  ("signed by another leaf", other_leaf)]
        for target, label in targets.items():
            for fault, spoil in faults:
                with self.subTest(target=target, fault=fault):
                    name = f"{target.replace('/', '-')}-{fault.replace(' ', '-')}"
                    installers = self.tmp / name
                    shutil.copytree(self.signed, installers)
                    spoil(installers / target)
                    if target.startswith("msi-"):
                        self.make_msi(installers)
                    out = self.tmp / ("out-" + name)
                    result = self.run_tool(installers, out)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(f"refusing to release: {label}", result.stderr)
                    self.assertFalse(out.exists(), "left files behind")

    def test_a_wrong_password_is_refused_and_never_shown(self):
        result = self.run_tool(self.signed, self.tmp / "out-wrong", password="not the password")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("a wrong password", result.stderr)
        self.assertNotIn("not the password", result.stdout + result.stderr)
        self.assertFalse((self.tmp / "out-wrong").exists())

    def test_a_release_without_certificate_says_it_is_unsigned(self):
        result = self.run_tool(self.signed, self.tmp / "out-unsigned", password=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("NOT Authenticode-signed", result.stderr)


class SigningAgentTest(unittest.TestCase):
    """The build's signing steps sign through the agent that holds the password, never seeing it."""

    def test_build_steps_sign_through_the_agent_only(self):
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="authenticode-agent-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(tmp)])
        c = tmp / "codesign"
        subprocess.run(["bash", str(SOURCE_DIR / "tests/support/make_test_codesign.sh"), str(c)],
                       check=True)
        password = (c / "leaf.password").read_text()
        tool = [sys.executable, str(SOURCE_DIR / "packaging/windows/authenticode.py")]
        program = tmp / "program.exe"
        program.write_bytes(minimal_pe(b"program"))
        # What a build step sees: its environment and its arguments, then the signing request.
        step = (f"env > {tmp / 'env.txt'}; echo \"$@\" > {tmp / 'args.txt'}; "
                f"{' '.join(tool)} sign {program} --copy-to {tmp / 'copy.exe'}")
        result = subprocess.run(
            tool + ["--pkcs12", str(c / "leaf.p12"), "--ca", str(c / "ca.pem"),
                    "--test-tsa-certs", str(c / "tsa-chain.pem"), "--test-tsa-key", str(c / "tsa.key"),
                    "--password-stdin", "run", "--", "sh", "-c", step],
            input=password, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        for seen in ("env.txt", "args.txt"):
            self.assertNotIn(password.strip(), (tmp / seen).read_text(), seen)
        self.assertNotIn(password.strip(), result.stdout + result.stderr)
        for signed in (program, tmp / "copy.exe"):
            verify = subprocess.run(tool + ["--pkcs12", str(c / "leaf.p12"), "--ca", str(c / "ca.pem"),
                                            "--password-stdin", "verify", str(signed)],
                                    input=password, capture_output=True, text=True)
            self.assertEqual(verify.returncode, 0, verify.stderr)
            self.assertIn("signed by CN = Quorvane test publisher, timestamped", verify.stdout)

        # A signing build step without an agent stops with a clear message; the file is untouched.
        unsigned = tmp / "unsigned.exe"
        unsigned.write_bytes(minimal_pe(b"program"))
        env = {k: v for k, v in os.environ.items() if k != "QUORVANE_AUTHENTICODE_AGENT"}
        result = subprocess.run(tool + ["sign", str(unsigned)], env=env, capture_output=True,
                                text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no signing agent is running", result.stderr)
        self.assertEqual(unsigned.read_bytes(), minimal_pe(b"program"))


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
