"""HTTPS stand-ins for the payment provider's two hosts of the development flavour, 127.0.0.2 and
127.0.0.3 (each test file runs in its own network namespace, so both answer on loopback). Their
certificate comes from the tests' certificate authority, which test builds of the program trust.

Every page carries the dev site's probe script: it reports what it saw (the desktop marker among
it) to the stand-in, then asks the stand-in where to go next, one queued URL per page load, as
the dev site's steering does. "/redirect?to=URL" answers with a server redirect to URL.
"""

import json
import os
import pathlib
import runpy
import ssl
import subprocess
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import DEV_SITE, SOURCE_DIR

CA_DIR = pathlib.Path(os.environ.get("QUORVANE_TEST_CA_DIR", SOURCE_DIR / "build" / "test-ca"))
PAYMENT_HOSTS = ("127.0.0.2", "127.0.0.3")
PORT = 4443

_dev_site = runpy.run_path(str(DEV_SITE))


class PaymentStandIn:
    def __init__(self, port=PORT):
        subprocess.run(["bash", str(SOURCE_DIR / "tests/support/make_test_ca.sh"), str(CA_DIR)],
                       check=True)
        self.port = port
        self.lock = threading.Lock()
        self.reports = []
        self.queue = []
        self.pages = {}  # path -> body HTML of a page served instead of the payment page
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(CA_DIR / "payment.pem"), str(CA_DIR / "payment.key"))
        self.servers = []
        for host in PAYMENT_HOSTS:
            server = ThreadingHTTPServer((host, port), self._handler())
            server.daemon_threads = True
            server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)

    def url(self, host, path):
        return "https://%s:%d%s" % (host, self.port, path)

    def steer(self, *urls):
        with self.lock:
            self.queue.extend(urls)

    def observed_reports(self):
        with self.lock:
            return list(self.reports)

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def _handler(self):
        standin = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def _send(self, status, headers, body):
                data = body.encode("utf-8")
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                if parts.path == "/__steer":
                    with standin.lock:
                        nxt = standin.queue.pop(0) if standin.queue else None
                    return self._send(200, {"Content-Type": "application/json"},
                                      json.dumps({"url": nxt}))
                if parts.path == "/redirect":
                    to = urllib.parse.parse_qs(parts.query).get("to", ["/"])[0]
                    return self._send(302, {"Location": to}, "")
                if parts.path == "/favicon.ico":
                    return self._send(404, {"Content-Type": "text/plain"}, "")
                body = standin.pages.get(parts.path, "<p>Pay here.</p>")
                return self._send(200, {"Content-Type": "text/html; charset=utf-8"},
                                  _dev_site["page_html"]("Payment", body))

            do_HEAD = do_GET

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(min(length, 1 << 20)) if length > 0 else b""
                if urllib.parse.urlsplit(self.path).path == "/__report":
                    try:
                        report = json.loads(raw.decode("utf-8"))
                    except ValueError:
                        return self._send(400, {"Content-Type": "text/plain"}, "bad report")
                    with standin.lock:
                        standin.reports.append(report)
                return self._send(204, {}, "")

        return Handler
