#!/usr/bin/env python3
"""Makes a Quorvane release: the release build of the Windows program, its NSIS installer and MSI
package, a ZIP of each, a Minisign signature of every artefact and the update manifest latest.json.

  packaging/release.py --version 1.4.0 --secret-key ~/keys/quorvane.key \\
      --public-key ~/keys/quorvane.pub --base-url https://downloads.example.com/desktop/ \\
      --previous-manifest https://app.example.com/desktop/latest.json --notes "What changed"

The secret key is read by minisign only: the tool asks for its password once (without echo, or
from standard input with --password-stdin) and hands it to minisign through a pipe; it is never
written anywhere, put on a command line or printed. A key file inside the source tree that git
would not ignore is refused. The public key must be the one the program was built with
(QUORVANE_UPDATE_PUBKEY); every signature is checked against it before anything is written.

The version must be greater than the one in the previous manifest (a file or an https URL), or
--first-release must be given. With --installers DIR the build is skipped and DIR's
Quorvane-<version>-x64.exe and Quorvane-<version>-x64.msi are released instead.

Nothing is signed before the program inside is checked against the release: the program the MSI
holds, and the staged program both installers were made from (DIR/stage-<version>/Quorvane.exe),
must be the same file, and its version resource and build settings must give this version, the
release flavour, the release site, the given public key as its update key and no test trust. The
release build starts from a fresh CMake cache, so no -D value of an earlier build carries over.
A key without a password is refused unless --allow-unencrypted-key is given; a flavour other than
the release flavour only with --flavour (and then its own site, or --site).

Authenticode: given a code-signing certificate (--authenticode-pkcs12 FILE, or a PKCS#11 token with
--authenticode-pkcs11-module, --authenticode-pkcs11-key and --authenticode-certs) and a timestamp
authority (--authenticode-timestamp-url), the release build signs the program before it is packed,
both copies of it, the NSIS installer, its uninstaller and the MSI, with osslsigncode. The
certificate's password (the token's PIN) is asked once without echo (with --password-stdin: the
line after the minisign key's password) and reaches osslsigncode through a pipe only. Before the
Minisign signatures are made, every one of those files must verify against --authenticode-ca (the
system's roots by default), be signed by exactly the certificate's leaf and carry a timestamp
that verifies; a release with a certificate never finishes with an unsigned or wrongly signed
file. Without a certificate the release is made unsigned, and the tool says so.
"""
import argparse
import base64
import datetime
import getpass
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "windows"))
import authenticode  # noqa: E402  (beside the installers' sources)
import set_package_kind  # noqa: E402

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent


def build_setting(name):
    """A setting of the product's identity as cmake/BuildSettings.cmake defines it."""
    text = (SOURCE_DIR / "cmake" / "BuildSettings.cmake").read_text(encoding="utf-8")
    match = re.search(r'^set\(' + re.escape(name) + r' "([^"]*)" CACHE STRING', text, re.MULTILINE)
    if not match:
        raise SystemExit(f"cmake/BuildSettings.cmake does not set {name}")
    return match.group(1)


PRODUCT = build_setting("QUORVANE_PRODUCT_NAME")
EXE = PRODUCT + ".exe"
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")


class ReleaseError(Exception):
    pass


def parse_version(text):
    """(major, minor, patch, pre-release ids, build ids) of a semantic version, or None."""
    match = SEMVER.match(text)
    if not match:
        return None
    pre = match.group(4).split(".") if match.group(4) else []
    build = match.group(5).split(".") if match.group(5) else []
    return int(match.group(1)), int(match.group(2)), int(match.group(3)), pre, build


def _compare_ids(a, b):
    # Dot-separated identifiers: numbers by value and before text; a prefix sorts first.
    for x, y in zip(a, b):
        if x == y:
            continue
        if x.isdigit() and y.isdigit():
            return -1 if int(x) < int(y) else 1
        if x.isdigit() != y.isdigit():
            return -1 if x.isdigit() else 1
        return -1 if x < y else 1
    return (len(a) > len(b)) - (len(a) < len(b))


def compare_versions(a, b):
    """-1, 0 or 1, in the order the program's updater uses: Semantic Versioning 2.0.0 precedence,
    then build metadata (none first), so an update is exactly a version this returns 1 for."""
    if a[:3] != b[:3]:
        return -1 if a[:3] < b[:3] else 1
    if a[3] != b[3]:
        if not a[3] or not b[3]:
            return 1 if not a[3] else -1
        return _compare_ids(a[3], b[3])
    if a[4] != b[4]:
        if not a[4] or not b[4]:
            return -1 if not a[4] else 1
        return _compare_ids(a[4], b[4])
    return 0


def previous_version(source):
    """The version of the previous manifest, from a file or an https URL."""
    try:
        if source.startswith("https://"):
            with urllib.request.urlopen(source, timeout=60) as answer:
                text = answer.read().decode("utf-8")
        elif "://" in source:
            raise ReleaseError(f"the previous manifest must be a file or an https URL: {source}")
        else:
            text = pathlib.Path(source).read_text(encoding="utf-8")
        manifest = json.loads(text)
    except ReleaseError:
        raise
    except Exception as error:  # network, file or JSON: nothing to compare with, so stop
        raise ReleaseError(f"cannot read the previous manifest {source}: {error}")
    version = manifest.get("version", manifest.get("name")) if isinstance(manifest, dict) else None
    if not isinstance(version, str) or parse_version(version.lstrip("v")) is None:
        raise ReleaseError(f"the previous manifest {source} has no valid version")
    return version.lstrip("v")


def check_key_outside_tree(key):
    key = key.resolve()
    try:
        relative = key.relative_to(SOURCE_DIR)
    except ValueError:
        return
    try:
        ignored = subprocess.run(["git", "-C", str(SOURCE_DIR), "check-ignore", "-q",
                                  str(relative)], capture_output=True).returncode == 0
    except OSError:  # no git: nothing says the file is kept out of the repository
        ignored = False
    if not ignored:
        raise ReleaseError(f"the secret key {key} is inside the source tree where git would pick it "
                           "up; keep it outside the tree")


def key_is_encrypted(secret_key):
    # A minisign secret key: comment line, then Base64 of signature algorithm (2 bytes) and key
    # derivation algorithm (2 bytes; zero for a key without a password).
    try:
        lines = secret_key.read_text(encoding="ascii").splitlines()
        record = base64.b64decode(lines[1], validate=True)
    except Exception:
        raise ReleaseError(f"{secret_key} is not a minisign secret key")
    if len(record) < 4 or record[:2] != b"Ed":
        raise ReleaseError(f"{secret_key} is not a minisign secret key")
    return record[2:4] != b"\0\0"


def public_key_text(public_key):
    try:
        text = public_key.read_text(encoding="ascii")
        record = base64.b64decode(text.splitlines()[1], validate=True)
    except Exception:
        raise ReleaseError(f"{public_key} is not a minisign public key")
    if len(record) != 42 or record[:2] != b"Ed":
        raise ReleaseError(f"{public_key} is not a minisign public key")
    return text


def pe_without_signature(data):
    """A PE file's bytes without its Authenticode signature: the certificate table cut off, its
    directory entry and the checksum zeroed, the padding before it dropped. Other data as it is."""
    try:
        header = int.from_bytes(data[0x3C:0x40], "little")
        if data[:2] != b"MZ" or data[header:header + 4] != b"PE\0\0":
            return data
        optional = header + 24
        magic = int.from_bytes(data[optional:optional + 2], "little")
        directories = optional + (112 if magic == 0x20B else 96)
        entry = directories + 4 * 8  # the certificate table
        offset = int.from_bytes(data[entry:entry + 4], "little")
        size = int.from_bytes(data[entry + 4:entry + 8], "little")
    except (IndexError, ValueError):
        return data
    if offset and size and offset + size == len(data):
        data = data[:offset]
    out = bytearray(data)
    out[entry:entry + 8] = bytes(8)
    out[optional + 64:optional + 68] = bytes(4)
    return bytes(out).rstrip(b"\0")


class Signer:
    def __init__(self, secret_key, public_key, password):
        self.secret_key = secret_key
        self.public_key = public_key
        self.password = password

    def sign(self, paths, version, timestamp):
        """Signs every file in one run of minisign, so the key is unlocked once; returns each
        file's signature text."""
        comment = f"timestamp:{timestamp}\tversion:{version}"
        # The password goes through a pipe; minisign reads it from standard input.
        stdin = (self.password + "\n").encode() if self.password is not None else b""
        result = subprocess.run(
            ["minisign", "-S", "-s", str(self.secret_key), "-t", comment, "-m"] +
            [str(path) for path in paths], input=stdin, capture_output=True)
        if result.returncode != 0:
            # minisign's own message names the problem (a wrong password, an unreadable key).
            message = result.stderr.decode(errors="replace").replace("Password:", "").strip()
            raise ReleaseError(f"minisign could not sign: {message}")
        signatures = {}
        for path in paths:
            check = subprocess.run(["minisign", "-V", "-q", "-p", str(self.public_key), "-m",
                                    str(path)], capture_output=True)
            if check.returncode != 0:
                raise ReleaseError(f"the signature of {path.name} does not verify with "
                                   f"{self.public_key}: the public key is not the secret key's")
            signatures[path.name] = pathlib.Path(f"{path}.minisig").read_text(encoding="utf-8")
        return signatures


def build_installers(version, public_key_b64, build_dir, cmake_args, jobs, certificate=None):
    # A fresh cache: no -D value of an earlier build in this folder carries over.
    configure = ["cmake", "--fresh", "-S", str(SOURCE_DIR), "-B", str(build_dir),
                 f"-DCMAKE_TOOLCHAIN_FILE={SOURCE_DIR / 'cmake/mingw-w64.cmake'}",
                 "-DCMAKE_BUILD_TYPE=Release", "-DQUORVANE_FLAVOUR=release",
                 "-DQUORVANE_BUILD_TESTS=OFF", "-DQUORVANE_TEST_TRUST=OFF",
                 f"-DQUORVANE_VERSION={version}",
                 f"-DQUORVANE_UPDATE_PUBKEY={public_key_b64}",
                 f"-DQUORVANE_AUTHENTICODE={'ON' if certificate else 'OFF'}"] + cmake_args
    build = ["cmake", "--build", str(build_dir), "--target", "installers", f"-j{jobs}"]
    if subprocess.run(configure).returncode != 0:
        raise ReleaseError("the release build failed: " + " ".join(configure[:4]) + " ...")
    if certificate:
        # The build's signing steps ask this process's agent, which holds the password.
        with authenticode.Agent(certificate) as agent:
            env = dict(os.environ, **{authenticode.AGENT_VARIABLE: agent.address})
            code = subprocess.run(build, env=env).returncode
    else:
        code = subprocess.run(build).returncode
    if code != 0:
        raise ReleaseError("the release build failed: " + " ".join(build[:4]) + " ...")
    return build_dir / "installers"


BUILD_SETTINGS_MARK = b"quorvane-build-settings\n"


def flavour_site(flavour):
    """The site a flavour builds with by default, as cmake/BuildSettings.cmake sets it."""
    text = (SOURCE_DIR / "cmake" / "BuildSettings.cmake").read_text(encoding="utf-8")
    match = re.search(r'QUORVANE_FLAVOUR STREQUAL "' + re.escape(flavour) +
                      r'"\)\s*\n\s*set\(_site "([^"]*)"\)', text)
    if not match:
        raise ReleaseError(f"unknown flavour {flavour}")
    return match.group(1)


def version_resource_strings(program):
    """The StringFileInfo values of a program's version resource (UTF-16 key, padding, value)."""
    values = {}
    for key in ("FileVersion", "ProductVersion"):
        needle = (key + "\0").encode("utf-16-le")
        at = program.find(needle)
        if at < 0 or at % 2:
            continue
        at += len(needle)
        while program[at:at + 2] == b"\0\0":  # the padding to the value's 32-bit boundary
            at += 2
        end = at
        while end + 1 < len(program) and program[end:end + 2] != b"\0\0":
            end += 2
        values[key] = program[at:end].decode("utf-16-le", errors="replace")
    return values


def program_settings(program):
    """The build settings of a program (its QUORVANE_BUILD_SETTINGS resource) and the version of
    its version resource."""
    at = program.find(BUILD_SETTINGS_MARK)
    if at < 0 or program.find(BUILD_SETTINGS_MARK, at + 1) >= 0:
        raise ReleaseError("the program has no build settings to check (or more than one)")
    end = program.find(b"\0", at)
    settings = {}
    for line in program[at + len(BUILD_SETTINGS_MARK):end].decode("utf-8", "replace").splitlines():
        key, _, value = line.partition("=")
        settings[key] = value
    resource = version_resource_strings(program)
    if len(set(resource.values())) != 1 or len(resource) != 2:
        raise ReleaseError("the program's version resource has no single version: "
                           f"{resource or 'none found'}")
    settings["version_resource"] = next(iter(resource.values()))
    return settings


def check_program(program, expected):
    """Every way the program differs from the release's settings, as one refusal."""
    settings = program_settings(program)
    problems = []
    for key, label in (("version", "version"), ("version_resource", "version resource"),
                       ("flavour", "flavour"), ("site", "site"), ("update_pubkey", "update key")):
        want = expected["version" if key == "version_resource" else key]
        if settings.get(key) != want:
            problems.append(f"its {label} is {settings.get(key)!r}, the release's {want!r}")
    if settings.get("test_trust") != "0":
        problems.append("it trusts the tests' certificate authority (QUORVANE_TEST_TRUST)")
    if not settings.get("update_endpoint", "").startswith("https://"):
        problems.append(f"its update endpoint {settings.get('update_endpoint')!r} is not https")
    if problems:
        raise ReleaseError("the program in the installers does not match the release: " +
                           "; ".join(problems))
    return settings


def program_in_msi(msi, work):
    """The bytes of Quorvane.exe as the MSI package installs it."""
    target = work / "msi-contents"
    target.mkdir()
    try:
        result = subprocess.run(["msiextract", "-C", str(target), str(msi)], capture_output=True)
    except OSError:
        raise ReleaseError("msiextract (Debian package msitools) is needed to check the MSI")
    found = [p for p in target.rglob("*") if p.name.lower() == EXE.lower() and p.is_file()]
    if result.returncode != 0 or len(found) != 1:
        raise ReleaseError(f"cannot read the program out of {msi.name}: "
                           f"{result.stderr.decode(errors='replace').strip() or 'no ' + EXE}")
    return found[0].read_bytes()


def check_installers(nsis, msi, stage, expected, work, certificate=None):
    """Checks the program the installers were made from: the staged program is what the NSIS
    installer holds, and the MSI holds the same with its package kind set to "msi". With a
    certificate, every shipped PE and the MSI must carry its verified, timestamped signature."""
    staged = stage / EXE
    if not staged.is_file():
        raise ReleaseError(f"missing the staged program {staged} the installers were made from")
    checked = check_signatures(nsis, msi, stage, work, certificate) if certificate else []
    program = staged.read_bytes()
    if set_package_kind.package_kind(program) != "nsis":
        raise ReleaseError(f"the staged program {staged} is not packaged as \"nsis\"")
    msi_program = program_in_msi(msi, work)
    # Each copy carries a signature of its own (the package kind is inside what it covers).
    if pe_without_signature(msi_program) != pe_without_signature(
            set_package_kind.with_package_kind(program, "msi")):
        raise ReleaseError(f"the program in {msi.name} is not the staged program {staged}")
    if nsis.stat().st_mtime < staged.stat().st_mtime:
        raise ReleaseError(f"{nsis.name} is older than the staged program {staged}")
    check_program(program, expected)
    return checked


def check_signatures(nsis, msi, stage, work, certificate):
    """Every shipped PE and the MSI verified against the certificate; a line on each."""
    msi_copy = work / "msi-program.exe"
    checked = []
    for path, label in ((nsis, nsis.name), (msi, msi.name),
                        (stage / EXE, "the program (NSIS)"),
                        (stage / "uninstaller.exe", "the uninstaller"),
                        (msi_copy, f"the program in {msi.name}")):
        if path == msi_copy:  # read out of the MSI once the package itself has verified
            msi_copy.write_bytes(program_in_msi(msi, work))
            shutil.rmtree(work / "msi-contents")
        if not path.is_file():
            raise ReleaseError(f"refusing to release: {label}: no signed copy at {path} "
                               "(was the build made with the certificate?)")
        try:
            signer, stamp = certificate.verify(path, name=label)
        except authenticode.SigningError as error:
            raise ReleaseError(f"refusing to release: {error}")
        checked.append(f"{label}: signed by {signer}, timestamped {stamp}")
    return checked


def warn_unsigned():
    print("release: WARNING: this release is NOT Authenticode-signed: Windows SmartScreen warns on "
          "its installers and Smart App Control blocks them. Give --authenticode-pkcs12 (or a "
          "PKCS#11 token) and --authenticode-timestamp-url to sign it.", file=sys.stderr)


def make_zip(source, target):
    with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        archive.write(source, source.name)


def release(args):
    version = args.version.lstrip("v")
    if parse_version(version) is None:
        raise ReleaseError(f"not a semantic version: {args.version}")
    base_url = args.base_url if args.base_url.endswith("/") else args.base_url + "/"
    if not base_url.startswith("https://"):
        raise ReleaseError("the base URL must be https: the program downloads only over https")

    if args.first_release == bool(args.previous_manifest):
        raise ReleaseError("give either --previous-manifest (the manifest now published) or "
                           "--first-release")
    if args.previous_manifest:
        previous = previous_version(args.previous_manifest)
        if compare_versions(parse_version(version), parse_version(previous)) <= 0:
            raise ReleaseError(f"version {version} is not greater than the published {previous}")

    notes = args.notes
    if args.notes_file:
        try:
            notes = pathlib.Path(args.notes_file).read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError) as error:
            raise ReleaseError(f"cannot read the release notes {args.notes_file}: {error}")

    secret_key = pathlib.Path(args.secret_key).expanduser()
    public_key = pathlib.Path(args.public_key).expanduser()
    if not secret_key.is_file():
        raise ReleaseError(f"no secret key at {secret_key}")
    check_key_outside_tree(secret_key)
    public_text = public_key_text(public_key)

    out = pathlib.Path(args.out or SOURCE_DIR / "build-release" / f"release-{version}")
    if out.exists() and any(out.iterdir()):
        raise ReleaseError(f"{out} is not empty: a release is written into a new folder")

    if not args.installers and (args.flavour != "release" or args.site):
        raise ReleaseError("--flavour and --site check given installers; a release build is of the "
                           "release flavour, its site set with --cmake-arg=-DQUORVANE_SITE_URL=...")
    site = args.site
    for setting in args.cmake_arg or []:
        match = re.fullmatch(r"-DQUORVANE_SITE_URL(?::[A-Z]+)?=(.*)", setting)
        if match and not args.installers:
            site = match.group(1)
    expected = {"version": version, "flavour": args.flavour,
                "site": site or flavour_site(args.flavour),
                "update_pubkey": base64.b64encode(public_text.encode()).decode()}

    password = None
    encrypted = key_is_encrypted(secret_key)
    if not encrypted and not args.allow_unencrypted_key:
        raise ReleaseError(f"the secret key {secret_key} has no password; protect it "
                           "(minisign -C) or give --allow-unencrypted-key")
    if encrypted:
        if args.password_stdin:
            password = sys.stdin.readline().rstrip("\r\n")
        else:
            password = getpass.getpass(f"Password of {secret_key}: ")
    signer = Signer(secret_key, public_key, password)

    certificate = None
    if authenticode.certificate_given(args, "authenticode_"):
        try:
            certificate = authenticode.certificate_from(
                args, authenticode.ask_password(args, "authenticode_", args.password_stdin),
                "authenticode_")
        except authenticode.SigningError as error:
            raise ReleaseError(str(error))
    else:
        warn_unsigned()

    if args.installers:
        installers = pathlib.Path(args.installers)
    else:
        public_b64 = base64.b64encode(public_text.encode()).decode()
        installers = build_installers(version, public_b64,
                                      pathlib.Path(args.build_dir or SOURCE_DIR / "build-release-windows"),
                                      args.cmake_arg or [], args.jobs, certificate)
    nsis = installers / f"{PRODUCT}-{version}-x64.exe"
    msi = installers / f"{PRODUCT}-{version}-x64.msi"
    for path in (nsis, msi):
        if not path.is_file():
            raise ReleaseError(f"missing installer {path}")

    # Written into a temporary folder first, so a failure leaves no half-made release behind.
    out.parent.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix=".release-", dir=out.parent))
    try:
        checked = check_installers(nsis, msi, installers / f"stage-{version}", expected, work,
                                   certificate)
        shutil.rmtree(work / "msi-contents")
        (work / "msi-program.exe").unlink(missing_ok=True)
        shutil.copyfile(nsis, work / nsis.name)
        shutil.copyfile(msi, work / msi.name)
        make_zip(work / nsis.name, work / f"{nsis.name}.zip")
        make_zip(work / msi.name, work / f"{msi.name}.zip")
        timestamp = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
        names = [nsis.name, msi.name, f"{nsis.name}.zip", f"{msi.name}.zip"]
        signatures = signer.sign([work / name for name in names], version, timestamp)

        def entry(name):
            return {"url": base_url + name,
                    "signature": base64.b64encode(signatures[name].encode()).decode()}

        zip_suffix = ".zip" if args.zip_in_manifest else ""
        manifest = {
            "version": version,
            "notes": notes,
            "pub_date": datetime.datetime.fromtimestamp(timestamp, datetime.timezone.utc)
                        .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "platforms": {
                "windows-x86_64-nsis": entry(nsis.name + zip_suffix),
                "windows-x86_64-msi": entry(msi.name + zip_suffix),
                # Builds that do not know how they were installed take the NSIS installer.
                "windows-x86_64": entry(nsis.name + zip_suffix),
            },
        }
        (work / "latest.json").write_text(json.dumps(manifest, indent=2) + "\n", encoding="utf-8")
        if out.exists():
            out.rmdir()
        work.rename(out)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise

    for line in checked:
        print(f"Authenticode: {line}")
    if certificate is None:
        warn_unsigned()
    print(f"Release {version} is in {out}. Upload, in this order:")
    for name in names:
        print(f"  {out / name}  ->  {base_url}{name}")
        print(f"  {out / name}.minisig  ->  {base_url}{name}.minisig")
    print(f"and last, once the files above are reachable, the manifest:\n"
          f"  {out / 'latest.json'}  ->  the update endpoint (QUORVANE_UPDATE_ENDPOINT)")
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True, help="the new version, e.g. 1.4.0")
    parser.add_argument("--secret-key", required=True, help="minisign secret key (kept outside the tree)")
    parser.add_argument("--public-key", required=True, help="its public key, as built into the program")
    parser.add_argument("--base-url", required=True, help="public https folder the artefacts are served from")
    parser.add_argument("--previous-manifest", help="the published latest.json (file or https URL)")
    parser.add_argument("--first-release", action="store_true", help="no manifest has been published yet")
    parser.add_argument("--notes", default="", help="release notes")
    parser.add_argument("--notes-file", help="release notes from a UTF-8 file")
    parser.add_argument("--out", help="new folder for the release (default build-release/release-VERSION)")
    parser.add_argument("--installers", help="release these installers instead of building them")
    parser.add_argument("--build-dir", help="the release build folder (default build-release-windows)")
    parser.add_argument("--cmake-arg", action="append", help="extra -D setting for the release build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--zip-in-manifest", action="store_true", help="point the manifest at the ZIPs")
    parser.add_argument("--flavour", default="release", choices=["release", "development"],
                        help="the flavour the installers' program must be (tests only: development)")
    parser.add_argument("--site", help="the site the program must have (default: the flavour's)")
    parser.add_argument("--allow-unencrypted-key", action="store_true",
                        help="sign with a secret key that has no password (test keys only)")
    parser.add_argument("--password-stdin", action="store_true",
                        help="read the key's password from the first line of standard input "
                             "(then the certificate's from the next one)")
    authenticode.add_certificate_arguments(parser, "authenticode-")
    args = parser.parse_args(argv)
    try:
        release(args)
    except ReleaseError as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
