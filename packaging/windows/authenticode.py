#!/usr/bin/env python3
"""Authenticode signatures for what the Windows build ships, made with osslsigncode.

The certificate is a PKCS#12 file or a key on a PKCS#11 token. Its password (or the token's PIN)
is asked once, without echo, by the process that holds it: the release tool, or this script's
"run" command for a local build. That process serves signing requests on a Unix socket in a
private folder (QUORVANE_AUTHENTICODE_AGENT); the build's signing steps ("sign") send it the path of
a file, never see the password, and the password goes to osslsigncode through a pipe only.

  # A local signed build: asks the password once, signs every file the build ships.
  cmake -S . -B build-windows ... -DQUORVANE_AUTHENTICODE=ON
  packaging/windows/authenticode.py --pkcs12 ~/keys/code.p12 --ca ~/keys/root.pem \\
      --timestamp-url http://timestamp.example.com run -- cmake --build build-windows --target installers

  # What the build runs for each file (fails unless an agent is serving):
  packaging/windows/authenticode.py sign FILE [--copy-to PATH]

  # Check signatures against the certificate:
  packaging/windows/authenticode.py --pkcs12 ~/keys/code.p12 --ca ~/keys/root.pem verify FILE...

Every signed file is checked before it replaces the unsigned one: osslsigncode verify against the
configured certificate authority, signed by exactly the configured leaf, with an RFC 3161
timestamp that verifies.
"""
import argparse
import getpass
import hashlib
import json
import os
import pathlib
import re
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading

AGENT_VARIABLE = "QUORVANE_AUTHENTICODE_AGENT"
SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"


class SigningError(Exception):
    pass


def _run(command, stdin=b""):
    try:
        return subprocess.run(command, input=stdin, capture_output=True)
    except OSError as error:
        raise SigningError(f"cannot run {command[0]} ({error}); the Debian package is "
                           f"{'osslsigncode' if command[0] == 'osslsigncode' else 'openssl'}")


class Certificate:
    """A code-signing certificate and how its signatures are made and checked.

    pkcs12: a PKCS#12 file holding the key and its certificate chain; or pkcs11_module, pkcs11_key
    (a PKCS#11 URI of the key) and certs (the PEM chain, leaf first). ca: the PEM roots the
    signatures must chain to; tsa_ca: those of the timestamp authority. timestamp_urls: RFC 3161
    authorities; test_tsa: (certificate chain, key) of osslsigncode's built-in authority, for
    tests that may not reach a real one."""

    def __init__(self, pkcs12=None, pkcs11_module=None, pkcs11_key=None, certs=None, ca=None,
                 tsa_ca=None, timestamp_urls=(), test_tsa=None, password=None):
        if bool(pkcs12) == bool(pkcs11_module):
            raise SigningError("give either a PKCS#12 file or a PKCS#11 module and key")
        if pkcs11_module and not (pkcs11_key and certs):
            raise SigningError("a PKCS#11 key needs its URI and its certificate chain (PEM)")
        self.pkcs12 = pkcs12
        self.pkcs11_module = pkcs11_module
        self.pkcs11_key = pkcs11_key
        self.certs = certs
        self.ca = ca or SYSTEM_CA
        self.tsa_ca = tsa_ca or self.ca
        self.timestamp_urls = list(timestamp_urls)
        self.test_tsa = test_tsa
        self.password = password
        for path in [p for p in (pkcs12, certs, ca, tsa_ca) if p] + list(test_tsa or ()):
            if not pathlib.Path(path).is_file():
                raise SigningError(f"no such file: {path}")
        self.leaf_pem = self._leaf()
        der = _run(["openssl", "x509", "-outform", "DER"], self.leaf_pem)
        self.leaf_sha256 = hashlib.sha256(der.stdout).hexdigest().upper()
        subject = _run(["openssl", "x509", "-noout", "-subject", "-nameopt", "oneline"],
                       self.leaf_pem)
        self.leaf_subject = subject.stdout.decode(errors="replace").strip().removeprefix("subject=")

    def _secret(self):
        return (self.password + "\n").encode() if self.password is not None else b"\n"

    def _leaf(self):
        if self.pkcs12:
            result = _run(["openssl", "pkcs12", "-in", str(self.pkcs12), "-nokeys", "-clcerts",
                           "-passin", "stdin"], self._secret())
            if result.returncode != 0:
                # A legacy (RC2) file needs OpenSSL 3's legacy provider.
                result = _run(["openssl", "pkcs12", "-legacy", "-in", str(self.pkcs12), "-nokeys",
                               "-clcerts", "-passin", "stdin"], self._secret())
            if result.returncode != 0:
                raise SigningError(f"cannot open {self.pkcs12}: a wrong password, or not a "
                                   "PKCS#12 file")
            text = result.stdout
        else:
            text = pathlib.Path(self.certs).read_bytes()
        match = re.search(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S)
        if not match:
            raise SigningError("the certificate holds no leaf certificate")
        return match.group(0) + b"\n"

    def sign(self, path):
        """Signs a PE file or an MSI package in place; the file is replaced only by a signed copy
        that verifies."""
        if not self.timestamp_urls and not self.test_tsa:
            raise SigningError("give a timestamp authority (an RFC 3161 URL): a signature without "
                               "a timestamp stops being valid when the certificate expires")
        path = pathlib.Path(path)
        signed = path.with_name(path.name + ".signing")
        command = ["osslsigncode", "sign", "-h", "sha256", "-n", "Quorvane"]
        if self.pkcs12:
            command += ["-pkcs12", str(self.pkcs12)]
        else:
            command += ["-pkcs11module", str(self.pkcs11_module), "-key", self.pkcs11_key,
                        "-certs", str(self.certs)]
        command += ["-readpass", "-"]
        for url in self.timestamp_urls:
            command += ["-ts", url]
        if self.test_tsa:
            command += ["-TSA-certs", str(self.test_tsa[0]), "-TSA-key", str(self.test_tsa[1])]
        signed.unlink(missing_ok=True)
        result = _run(command + ["-in", str(path), "-out", str(signed)], self._secret())
        try:
            if result.returncode != 0:
                message = result.stderr.decode(errors="replace").strip().splitlines()
                raise SigningError(f"osslsigncode could not sign {path.name}: "
                                   f"{message[-1] if message else 'no message'}")
            self.verify(signed, name=path.name)
            shutil.copymode(path, signed)
            os.replace(signed, path)
        finally:
            signed.unlink(missing_ok=True)

    def verify(self, path, name=None):
        """Checks a file's signature: it verifies against the configured authority, its signer is
        the configured leaf and it carries a timestamp that verifies. Returns (signer, time)."""
        name = name or pathlib.Path(path).name
        result = _run(["osslsigncode", "verify", "-CAfile", str(self.ca), "-TSA-CAfile",
                       str(self.tsa_ca), "-require-leaf-hash", f"sha256:{self.leaf_sha256}",
                       "-in", str(path)])
        output = result.stdout.decode(errors="replace")
        if result.returncode != 0:
            lines = [line for line in (output + result.stderr.decode(errors="replace")).splitlines()
                     if re.search(r"fail|error|mismatch|no signature|unsupported", line, re.I)]
            raise SigningError(f"{name} is not signed by {self.leaf_subject} "
                               f"({'; '.join(lines[:3]) or 'osslsigncode verify failed'})")
        if not re.search(r"^Number of verified signatures: 1$", output, re.M):
            raise SigningError(f"{name} carries more than one signature")
        if "Timestamp Server Signature verification: ok" not in output:
            raise SigningError(f"{name} is signed by {self.leaf_subject} but has no timestamp "
                               "that verifies")
        stamp = re.search(r"^\s*Timestamp time: (.+)$", output, re.M)
        return self.leaf_subject, stamp.group(1).strip() if stamp else "?"


def add_certificate_arguments(parser, prefix=""):
    """The options that name a certificate (the release tool uses them with prefix
    "authenticode-")."""
    p = "--" + prefix
    parser.add_argument(p + "pkcs12", help="PKCS#12 file of the code-signing key and its chain")
    parser.add_argument(p + "pkcs11-module", help="PKCS#11 module of a token holding the key")
    parser.add_argument(p + "pkcs11-key", help="PKCS#11 URI of the key on the token")
    parser.add_argument(p + "certs", help="PEM certificate chain of the token's key, leaf first")
    parser.add_argument(p + "ca", help=f"PEM roots the signatures must chain to (default {SYSTEM_CA})")
    parser.add_argument(p + "tsa-ca", help="PEM roots of the timestamp authority (default: --ca's)")
    parser.add_argument(p + "timestamp-url", action="append", default=[],
                        help="RFC 3161 timestamp authority (repeat for fall-backs)")
    parser.add_argument(p + "test-tsa-certs", help=argparse.SUPPRESS)
    parser.add_argument(p + "test-tsa-key", help=argparse.SUPPRESS)


def certificate_given(args, prefix=""):
    get = lambda name: getattr(args, (prefix + name).replace("-", "_"))  # noqa: E731
    return bool(get("pkcs12") or get("pkcs11-module"))


def certificate_from(args, password, prefix=""):
    get = lambda name: getattr(args, (prefix + name).replace("-", "_"))  # noqa: E731
    test_tsa = None
    if get("test-tsa-certs") or get("test-tsa-key"):
        test_tsa = (get("test-tsa-certs"), get("test-tsa-key"))
    return Certificate(pkcs12=get("pkcs12"), pkcs11_module=get("pkcs11-module"),
                       pkcs11_key=get("pkcs11-key"), certs=get("certs"), ca=get("ca"),
                       tsa_ca=get("tsa-ca"), timestamp_urls=get("timestamp-url"),
                       test_tsa=test_tsa, password=password)


def ask_password(args, prefix="", from_stdin=False):
    get = lambda name: getattr(args, (prefix + name).replace("-", "_"))  # noqa: E731
    what = get("pkcs12") or f"the token's key {get('pkcs11-key')}"
    if from_stdin:
        return sys.stdin.readline().rstrip("\r\n")
    return getpass.getpass(f"Password (PIN) of {what}: ")


class Agent:
    """Signs files for the build's signing steps while it runs: a Unix socket in a folder only
    this user can enter, one request (a JSON object with "path") and one answer per connection."""

    def __init__(self, certificate):
        self.certificate = certificate
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-authenticode-"))
        self.address = str(self.folder / "agent")
        self.signed = []
        self.lock = threading.Lock()
        agent = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                try:
                    request = json.loads(self.rfile.readline(65536))
                    path = pathlib.Path(request["path"])
                    if not path.is_absolute() or not path.is_file():
                        raise SigningError(f"no such file to sign: {path}")
                    with agent.lock:  # osslsigncode runs one at a time; a token allows no more
                        agent.certificate.sign(path)
                        agent.signed.append(path)
                    answer = {"ok": True}
                except (SigningError, ValueError, KeyError, TypeError) as error:
                    answer = {"ok": False, "error": str(error)}
                self.wfile.write((json.dumps(answer) + "\n").encode())

        self.server = socketserver.ThreadingUnixStreamServer(self.address, Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)


def request_signature(path):
    """Asks the running agent to sign a file; the build step that calls it fails otherwise."""
    address = os.environ.get(AGENT_VARIABLE)
    if not address:
        raise SigningError(
            "this build signs what it ships (QUORVANE_AUTHENTICODE=ON) but no signing agent is "
            "running: build through packaging/windows/authenticode.py ... run -- cmake --build ..., "
            "or through packaging/release.py")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        try:
            connection.connect(address)
        except OSError as error:
            raise SigningError(f"cannot reach the signing agent at {address}: {error}")
        connection.sendall((json.dumps({"path": str(pathlib.Path(path).resolve())}) + "\n").encode())
        answer = json.loads(connection.makefile("rb").readline() or b'{"ok": false}')
    if not answer.get("ok"):
        raise SigningError(answer.get("error") or "the signing agent gave no answer")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_certificate_arguments(parser)
    parser.add_argument("--password-stdin", action="store_true",
                        help="read the password (PIN) from the first line of standard input")
    parser.add_argument("--password-file", help=argparse.SUPPRESS)  # test certificates only
    commands = parser.add_subparsers(dest="command", required=True)
    sign = commands.add_parser("sign", help="have the running agent sign a file in place")
    sign.add_argument("file")
    sign.add_argument("--copy-to", help="then copy the signed file here as well")
    run = commands.add_parser("run", help="run a command (a build) with a signing agent")
    run.add_argument("program", nargs=argparse.REMAINDER)
    verify = commands.add_parser("verify", help="check files' signatures")
    verify.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    try:
        if args.command == "sign":
            if certificate_given(args):
                # Signing without an agent: the tests' certificate, its password in a file.
                password = None
                if args.password_file:
                    password = pathlib.Path(args.password_file).read_text().rstrip("\r\n")
                certificate_from(args, password).sign(args.file)
            else:
                request_signature(args.file)
            if args.copy_to:
                shutil.copyfile(args.file, args.copy_to)
            return 0
        if not certificate_given(args):
            raise SigningError("give the certificate: --pkcs12 FILE, or --pkcs11-module, "
                               "--pkcs11-key and --certs")
        certificate = certificate_from(args, ask_password(args, from_stdin=args.password_stdin))
        if args.command == "verify":
            for path in args.files:
                signer, stamp = certificate.verify(path)
                print(f"{path}: signed by {signer}, timestamped {stamp}")
            return 0
        program = args.program[1:] if args.program[:1] == ["--"] else args.program
        if not program:
            raise SigningError("give the command to run after --")
        with Agent(certificate) as agent:
            environment = dict(os.environ, **{AGENT_VARIABLE: agent.address})
            code = subprocess.run(program, env=environment).returncode
            for path in agent.signed:
                print(f"signed {path}")
        return code
    except SigningError as error:
        print(f"authenticode: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
