#!/usr/bin/env python3
"""A local update server for the tests: HTTPS (or plain HTTP) on 127.0.0.1, answering each path
from a routes file that the test may rewrite between requests, and logging every request.

Routes file: {"/path": {"status": 200, "body": "text" | "file": "/abs/path",
                        "headers": {"Name": "value"}, "chunk": 65536, "delay": 0.0,
                        "location": "https://...", "length": announced Content-Length,
                        "cut_after": bytes sent before the connection is dropped,
                        "unannounced": true (no Content-Length: the body ends when the
                                         connection closes),
                        "endless": true (the body repeats until the client gives up)}}
Prints "PORT <n>" once listening. Each request is appended to the log as one JSON line.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "accept": self.headers.get("Accept"),
                                      "user_agent": self.headers.get("User-Agent")}) + "\n")
            with open(args.routes) as f:
                routes = json.load(f)
            route = routes.get(self.path, {"status": 404, "body": "not found"})
            status = route.get("status", 200)
            if "file" in route:
                size = os.path.getsize(route["file"])
                source = open(route["file"], "rb")
            else:
                data = route.get("body", "").encode()
                size = len(data)
                source = None
            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in route:
                self.send_header("Location", route["location"])
            unannounced = route.get("unannounced") or route.get("endless")
            if unannounced:
                self.close_connection = True
                self.send_header("Connection", "close")
            elif status not in (204, 304):
                self.send_header("Content-Length", str(route.get("length", size)))
            self.end_headers()
            if status in (204, 304):
                return
            chunk = route.get("chunk", 1 << 16)
            delay = route.get("delay", 0.0)
            if "cut_after" in route:
                # A connection that breaks mid-body: part of it, then nothing more.
                self.close_connection = True
                if source is not None:
                    with source:
                        data = source.read()
                    source = None
                size = min(size, route["cut_after"])
            try:
                if route.get("endless"):
                    piece = (data or b" ") * max(1, chunk // max(1, len(data)))
                    while True:
                        self.wfile.write(piece)
                if source is None:
                    for at in range(0, size, chunk):
                        self.wfile.write(data[at:min(at + chunk, size)])
                        if delay:
                            self.wfile.flush()
                            time.sleep(delay)
                else:
                    with source:
                        while True:
                            piece = source.read(chunk)
                            if not piece:
                                break
                            self.wfile.write(piece)
                            if delay:
                                self.wfile.flush()
                                time.sleep(delay)
            except OSError:  # the client went away (TLS errors included)
                pass

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
