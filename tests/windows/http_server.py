#!/usr/bin/env python3
"""Local HTTP and HTTPS servers for the WinHTTP tests, on loopback ports chosen by the system.

Usage: http_server.py FOLDER
Makes a test CA and a server certificate for "localhost" (openssl), starts both servers and
writes "HTTP_PORT HTTPS_PORT" to FOLDER/http-ports once they listen. Runs until killed.

  /body?size=N   N bytes of the pattern i % 251
  /redirect      302 to /body?size=1000
  /to-plain      302 to /body?size=1000 on the plain HTTP server
  /status/CODE   an empty answer with that status
  /echo          the request's User-Agent and Accept headers"""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    plain_port = 0  # set once the plain server listens

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/body":
            size = int(query.get("size", ["0"])[0])
            self.send(200, bytes(i % 251 for i in range(size)))
        elif url.path == "/redirect":
            self.send(302, headers=[("Location", "/body?size=1000")])
        elif url.path == "/to-plain":
            location = "http://127.0.0.1:%d/body?size=1000" % Handler.plain_port
            self.send(302, headers=[("Location", location)])
        elif url.path.startswith("/status/"):
            self.send(int(url.path.split("/")[2]))
        elif url.path == "/echo":
            text = f"UA={self.headers.get('User-Agent')}\nAccept={self.headers.get('Accept')}\n"
            self.send(200, text.encode())
        else:
            self.send(404)


def make_certificates(folder):
    ca_key, ca_crt = f"{folder}/ca.key", f"{folder}/ca.crt"
    key, csr, crt = f"{folder}/server.key", f"{folder}/server.csr", f"{folder}/server.crt"
    ext = f"{folder}/server.ext"
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out",
        ca_crt, "-days", "2", "-subj", "/CN=Quorvane Test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
        "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "2", "-extfile", ext)
    run("openssl", "x509", "-in", ca_crt, "-outform", "DER", "-out", f"{folder}/ca.der")
    return crt, key


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    crt, key = make_certificates(folder)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    Handler.plain_port = plain.server_address[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(f"{folder}/http-ports.tmp", "w") as f:
        f.write(f"{plain.server_address[1]} {secure.server_address[1]}\n")
    os.replace(f"{folder}/http-ports.tmp", f"{folder}/http-ports")
    threading.Event().wait()


main()
