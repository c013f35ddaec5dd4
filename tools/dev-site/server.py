#!/usr/bin/env python3
"""A small local stand-in for the site, for the development build and the end-to-end tests.

Serves the site's pages on http://127.0.0.1:3000/ and a page of another origin on port 3001 (same
host, other port). Every page runs a small probe script that reports what it saw (the desktop
marker object, its version, whether page script could tamper with it, the overscroll style) back
to the server. Tests read what the server observed:

    GET  /__observed        {"requests": [...], "reports": [...]}
    POST /__reset           forget everything observed so far
    POST /__report          (pages) one JSON report
    POST /__steer           {"urls": [...]}: where the window's pages go next, one per page load
    GET  /__steer           (pages) {"url": next or null}

Steering lets a test walk the window through pages without touching the mouse: each page, once
it has sent its report, asks for the next URL and goes there.

Adding pages: put a module named pages_<name>.py beside this file with a function
register(site) that calls site.page(path, handler) / site.raw(path, handler); see register() below
for the shape of a handler. Standard library only.
"""

import argparse
import html
import json
import pathlib
import runpy
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = pathlib.Path(__file__).resolve().parent

PROBE_SCRIPT = r"""
(function () {
  var r = { kind: 'load', url: location.href, origin: location.origin, title: document.title };
  var has = Object.prototype.hasOwnProperty.call(window, 'quorvaneDesktop');
  r.marker = has;
  if (has) {
    var m = window.quorvaneDesktop;
    r.version = m && m.version;
    r.frozen = Object.isFrozen(m);
    var d = Object.getOwnPropertyDescriptor(window, 'quorvaneDesktop');
    r.writable = d.writable; r.configurable = d.configurable; r.enumerable = d.enumerable;
    r.in_keys = Object.keys(window).indexOf('quorvaneDesktop') >= 0;
    var listed = false; for (var k in window) { if (k === 'quorvaneDesktop') listed = true; }
    r.in_for_in = listed;
    try { window.quorvaneDesktop = { version: 'forged' }; } catch (e) {}
    try { delete window.quorvaneDesktop; } catch (e) {}
    try { window.quorvaneDesktop.version = 'forged'; } catch (e) {}
    try { Object.defineProperty(window, 'quorvaneDesktop', { value: 1 }); } catch (e) {}
    r.after_tamper_present = Object.prototype.hasOwnProperty.call(window, 'quorvaneDesktop');
    r.after_tamper_version = window.quorvaneDesktop && window.quorvaneDesktop.version;
  }
  var styles = Array.prototype.slice.call(document.querySelectorAll('style'));
  r.overscroll_style = styles.some(function (s) {
    return s.textContent.indexOf('overscroll-behavior: none') >= 0;
  });
  try { r.overscroll_computed = getComputedStyle(document.documentElement).overscrollBehavior || ''; } catch (e) {}
  r.user_agent = navigator.userAgent;
  r.inner_width = window.innerWidth;
  var x = new XMLHttpRequest();
  x.open('POST', '/__report', true);
  x.setRequestHeader('Content-Type', 'application/json');
  x.onloadend = function () {
    var s = new XMLHttpRequest();
    s.open('GET', '/__steer', true);
    s.onload = function () {
      try { var next = JSON.parse(s.responseText).url; if (next) location.href = next; } catch (e) {}
    };
    s.send();
  };
  x.send(JSON.stringify(r));
  // A page shown again from the engine's back/forward cache runs none of the above again.
  window.addEventListener('pageshow', function (e) {
    if (!e.persisted) return;
    var y = new XMLHttpRequest();
    y.open('POST', '/__report', true);
    y.setRequestHeader('Content-Type', 'application/json');
    y.send(JSON.stringify({ kind: 'restored', url: location.href }));
  });
})();
"""


def page_html(title, body, probe=True):
    probe_tag = "<script>%s</script>" % PROBE_SCRIPT if probe else ""
    return (
        "<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
        "<style>body{font:15px system-ui,sans-serif;margin:2rem;color:#222}"
        "nav a{margin-right:1rem}h1{color:#3f38bf}</style></head>"
        "<body><h1>%s</h1>%s%s</body></html>"
        % (html.escape(title), html.escape(title), body, probe_tag)
    )


class Site:
    """What the server serves and what it has observed."""

    def __init__(self, port, other_port):
        self.port = port
        self.other_port = other_port
        self.lock = threading.Lock()
        self.requests = []
        self.reports = []
        self.routes = {}  # (origin key, path) -> handler; origin key "site" or "other"
        self.steer = []

    # Registration -----------------------------------------------------------------------------
    def page(self, path, make_body, title=None, origin="site"):
        """An HTML page with the probe script. make_body(request) returns HTML for the body."""

        def handler(req):
            body = make_body(req) if callable(make_body) else make_body
            return 200, {"Content-Type": "text/html; charset=utf-8"}, page_html(title or path, body)

        self.routes[(origin, path)] = handler

    def raw(self, path, handler, origin="site"):
        """handler(request) returns (status, headers dict, body str|bytes|writer). A writer is
        called with the response stream after the headers, which then must name the length."""
        self.routes[(origin, path)] = handler

    # Observation -------------------------------------------------------------------------------
    def observe_request(self, entry):
        with self.lock:
            self.requests.append(entry)

    def observe_report(self, entry):
        with self.lock:
            self.reports.append(entry)

    def snapshot(self):
        with self.lock:
            return {"requests": list(self.requests), "reports": list(self.reports)}

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.reports.clear()
            self.steer.clear()

    def add_steer(self, urls):
        with self.lock:
            self.steer.extend(urls)

    def next_steer(self):
        with self.lock:
            return self.steer.pop(0) if self.steer else None


def nav_links(site):
    other = "http://127.0.0.1:%d/elsewhere" % site.other_port
    return (
        "<nav>"
        "<a id='to-manager' href='/manager'>Manager</a>"
        "<a id='to-sign-in' href='/sign-in'>Sign in</a>"
        "<a id='to-signout' href='/signout'>Sign out</a>"
        "<a id='to-redirect' href='/redirect?to=/manager'>Redirect to manager</a>"
        "<a id='to-other-origin' href='%s'>Other origin</a>"
        "<a id='to-external' href='https://example.com/'>External web</a>"
        "<a id='to-mailto' href='mailto:support@quorvane.co'>Mail</a>"
        "<a id='to-tel' href='tel:+15551234567'>Phone</a>"
        "<a id='to-blank' href='/join' target='_blank'>New tab</a>"
        "<a id='to-download' href='/manager/download/report.txt'>Download</a>"
        "<a id='to-root' href='/'>Root</a>"
        "</nav>" % html.escape(other)
    )


def register(site):
    links = lambda req: nav_links(site)  # noqa: E731
    site.page("/", lambda req: "<p>The site's root. The desktop program goes to /manager instead.</p>"
              + nav_links(site), title="Quorvane")
    site.page("/manager", lambda req: "<p id='manager'>Your projects.</p>" + nav_links(site),
              title="Manager")
    site.page("/sign-in", lambda req: "<form action='/callback'><input name='code' value='dev'>"
              "<button>Sign in</button></form>" + nav_links(site), title="Sign in")
    site.page("/callback", lambda req: "<p>Signed in with code <b>%s</b>.</p>%s"
              % (html.escape(req.query.get("code", [""])[0]), nav_links(site)), title="Callback")
    site.page("/signout", lambda req: "<p>Signed out.</p>" + nav_links(site), title="Signed out")
    site.page("/start", links, title="Start")
    site.page("/join", links, title="Join")
    site.page("/desktop-callback", links, title="Desktop callback")
    site.page("/elsewhere", "<p>A page of another origin.</p>", title="Elsewhere", origin="other")

    def redirect(req):
        target = req.query.get("to", ["/manager"])[0]
        # Only paths on this site: the stand-in is no open redirector.
        if not target.startswith("/") or target.startswith("//"):
            target = "/manager"
        return 302, {"Location": target}, ""

    site.raw("/redirect", redirect)
    # The same from an application path: the window follows this one.
    site.raw("/manager/redirect", redirect)

    def download(req):
        name = req.path.rsplit("/", 1)[-1] or "download.txt"
        return (200, {"Content-Type": "application/octet-stream",
                      "Content-Disposition": "attachment; filename=\"%s\"" % name.replace('"', "")},
                "A report from the development site.\n")

    site.raw("/manager/download/report.txt", download)

    def set_cookie(req):
        value = req.query.get("value", ["dev-session"])[0]
        value = "".join(c for c in value if c.isalnum() or c in "-_.") or "dev-session"
        return (200, {"Content-Type": "text/html; charset=utf-8",
                      "Set-Cookie": "session=%s; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax" % value},
                page_html("Cookie set", "<p>The session cookie is set.</p>"))

    site.raw("/manager/cookie/set", set_cookie)

    # Reports the layout viewport's width whenever it changes (page zoom changes it too).
    site.page("/manager/zoom-probe", "<p>Zoom me.</p><script>"
              "addEventListener('resize', function () {"
              " var x = new XMLHttpRequest(); x.open('POST', '/__report', true);"
              " x.setRequestHeader('Content-Type', 'application/json');"
              " x.send(JSON.stringify({kind: 'resize', url: location.href, inner_width: innerWidth,"
              " device_pixel_ratio: devicePixelRatio})); });"
              "</script>", title="Zoom probe")


class Request:
    def __init__(self, handler, origin_key):
        parts = urllib.parse.urlsplit(handler.path)
        self.method = handler.command
        self.path = parts.path
        self.query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        self.headers = handler.headers
        self.origin_key = origin_key


def make_handler(site, origin_key):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "QuorvaneDevSite/1"

        def log_message(self, fmt, *args):  # quiet: tests read /__observed instead
            pass

        def _send(self, status, headers, body):
            if callable(body):
                # A streamed body: the handler's headers carry its length; it writes itself.
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    body(self.wfile)
                return
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def _observe(self):
            site.observe_request({
                "time": time.time(), "method": self.command, "path": self.path,
                "port": self.server.server_address[1], "origin": origin_key,
                "cookie": self.headers.get("Cookie", ""),
                "user_agent": self.headers.get("User-Agent", ""),
            })

        def do_GET(self):
            parts = urllib.parse.urlsplit(self.path)
            if parts.path == "/__observed":
                return self._send(200, {"Content-Type": "application/json"}, json.dumps(site.snapshot()))
            if parts.path == "/__steer":
                return self._send(200, {"Content-Type": "application/json"},
                                  json.dumps({"url": site.next_steer()}))
            if parts.path == "/favicon.ico":
                return self._send(404, {"Content-Type": "text/plain"}, "")
            self._observe()
            handler = site.routes.get((origin_key, parts.path))
            if handler is None:
                return self._send(404, {"Content-Type": "text/html; charset=utf-8"},
                                  page_html("Not found", "<p>No page at %s.</p>" % html.escape(parts.path)))
            status, headers, body = handler(Request(self, origin_key))
            return self._send(status, headers, body)

        do_HEAD = do_GET

        def do_POST(self):
            parts = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(min(length, 1 << 20)) if length > 0 else b""
            if parts.path == "/__reset":
                site.reset()
                return self._send(204, {}, b"")
            if parts.path == "/__steer":
                try:
                    urls = json.loads(raw.decode("utf-8")).get("urls", [])
                    if not all(isinstance(u, str) for u in urls):
                        raise ValueError("urls must be strings")
                except (ValueError, AttributeError):
                    return self._send(400, {"Content-Type": "text/plain"}, "bad steer")
                site.add_steer(urls)
                return self._send(204, {}, b"")
            if parts.path == "/__report":
                try:
                    report = json.loads(raw.decode("utf-8"))
                    if not isinstance(report, dict):
                        raise ValueError("not an object")
                except ValueError:
                    return self._send(400, {"Content-Type": "text/plain"}, "bad report")
                report["time"] = time.time()
                report["server_origin"] = origin_key
                site.observe_report(report)
                return self._send(204, {}, b"")
            self._observe()
            handler = site.routes.get((origin_key, parts.path))
            if handler is None:
                return self._send(404, {"Content-Type": "text/plain"}, "not found")
            status, headers, body = handler(Request(self, origin_key))
            return self._send(status, headers, body)

    return Handler


def load_extensions(site):
    for path in sorted(HERE.glob("pages_*.py")):
        runpy.run_path(str(path))["register"](site)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--other-port", type=int, default=3001)
    args = parser.parse_args(argv)

    site = Site(args.port, args.other_port)
    register(site)
    load_extensions(site)

    servers = [ThreadingHTTPServer((args.host, args.port), make_handler(site, "site")),
               ThreadingHTTPServer((args.host, args.other_port), make_handler(site, "other"))]
    for s in servers:
        s.daemon_threads = True
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("dev-site: serving http://%s:%d/ (other origin on port %d)" % (args.host, args.port, args.other_port),
          flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
