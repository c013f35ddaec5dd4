"""Pages for the navigation-policy and page-bridge tests.

A test queues a lab with POST /__policy/lab?q=<the lab page's query string, URL-encoded>; the next load of
/manager is then redirected to /manager/lab?<that query>, a page that performs the queued steps and
reports what it saw. Steps, in the order given:

    link=URL        follow a link to URL (a script click on an anchor); 800 ms apart
    gesture=open    a full-window button: a real click calls window.open(url=URL)
    iframe=URL      embed URL in an iframe
    frame-to=URL    embed a frame of the other origin that, once loaded, sets its own location
                    to URL
    frame-top=URL   embed a frame of the site's own origin that, once loaded, sets the top
                    document's location to URL (the engine lets a cross-origin frame do that only
                    after a user's click in it)
    frame-top-link=URL
                    embed a frame of the other origin over the whole window: one link with
                    target=_top to URL, for a real click; reports {"kind": "lab-ready"} once
                    the frame has loaded
    invoke=1        call the page bridge and report the answers

After the steps the page waits a moment and reports {"kind": "lab-done", "url": location.href}:
if the window had left the page, that report never comes.
"""

import html
import threading

PLAIN_HOST = "192.0.2.10"

LAB_SCRIPT = r"""
(function () {
  var q = new URLSearchParams(location.search);
  function report(r) {
    r.url = location.href;
    var x = new XMLHttpRequest();
    x.open('POST', '/__report', true);
    x.setRequestHeader('Content-Type', 'application/json');
    x.send(JSON.stringify(r));
  }
  function later(ms, f) { setTimeout(f, ms); }
  report({ kind: 'load' });
  var links = q.getAll('link');
  var frames = q.getAll('iframe');
  var other = '__OTHER_ORIGIN__';
  q.getAll('frame-to').forEach(function (u) {
    frames.push(other + '/framed/navigate?to=' + encodeURIComponent(u));
  });
  q.getAll('frame-top').forEach(function (u) {
    frames.push('/framed/navigate?top=1&to=' + encodeURIComponent(u));
  });
  q.getAll('frame-top-link').forEach(function (u) {
    var f = document.createElement('iframe');
    f.src = other + '/framed/top-link?to=' + encodeURIComponent(u);
    f.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:9';
    f.addEventListener('load', function () { report({ kind: 'lab-ready' }); });
    document.body.appendChild(f);
  });
  frames.forEach(function (u) {
    var f = document.createElement('iframe');
    f.src = u; f.width = 300; f.height = 120;
    document.body.appendChild(f);
  });
  if (q.get('invoke')) {
    var b = window.__QUORVANE_BRIDGE__;
    var calls = [['plugin:opener|open_url', { url: 'https://example.com/' }], ['greet', {}],
                 ['plugin:window-state|save_window_state', {}], ['plugin:__channel|fetch', { id: 1 }]];
    Promise.all(calls.map(function (c) {
      if (!b) return Promise.resolve(['missing', null]);
      return b.invoke(c[0], c[1]).then(function (v) { return ['ok', v]; },
                                         function (e) { return ['err', e]; });
    })).then(function (answers) {
      report({ kind: 'lab-invoke', answers: answers,
               page_world_handler: !!(window.webkit && window.webkit.messageHandlers &&
                                      window.webkit.messageHandlers.quorvaneBridge) });
    });
  }
  if (q.get('gesture') === 'open') {
    var button = document.createElement('button');
    button.id = 'gesture';
    button.textContent = 'open';
    button.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;z-index:9;opacity:0.2';
    button.addEventListener('click', function () {
      window.open(q.get('url'));
      report({ kind: 'lab-clicked' });
      later(1500, function () { report({ kind: 'lab-done' }); });
    });
    document.body.appendChild(button);
    report({ kind: 'lab-ready' });
    return;
  }
  var i = 0;
  function next() {
    if (i >= links.length) {
      later(1500, function () { report({ kind: 'lab-done' }); });
      return;
    }
    var a = document.createElement('a');
    a.href = links[i++];
    document.body.appendChild(a);
    a.click();
    later(800, next);
  }
  // After the load has finished, so the program has heard of this page before the first step.
  if (document.readyState === 'complete') later(1000, next);
  else window.addEventListener('load', function () { later(1000, next); });
})();
"""

FRAME_SCRIPT = r"""
(function () {
  var r = { kind: 'framed', url: location.href, top: window.top === window ? 'self' : 'framed',
            handler: !!(window.webkit && window.webkit.messageHandlers &&
                        window.webkit.messageHandlers.quorvaneBridge) };
  var q = new URLSearchParams(location.search);
  var x = new XMLHttpRequest();
  x.open('POST', '/__report', true);
  x.setRequestHeader('Content-Type', 'application/json');
  // A navigating frame moves on once its report is in, so the report is never lost.
  x.onloadend = function () {
    var to = q.get('to');
    if (!to) return;
    if (!q.get('top')) { location.href = to; return; }
    // The top document is moved only once it has loaded: a top-level navigation started earlier
    // would stop its remaining loads, and the lab would never see its own load event.
    var top = window.top;
    var go = function () { top.location.href = to; };
    if (top.document.readyState === 'complete') go();
    else top.addEventListener('load', go);
  };
  x.send(JSON.stringify(r));
})();
"""


def register(site):
    queued = {"lab": None}
    lock = threading.Lock()
    manager = site.routes.get(("site", "/manager"))

    def queue_lab(req):
        # POST /__policy/lab?q=<the lab page's query string, URL-encoded>
        with lock:
            queued["lab"] = req.query.get("q", [""])[0]
        return 204, {}, b""

    def manager_or_lab(req):
        with lock:
            lab, queued["lab"] = queued["lab"], None
        if lab is not None:
            return 302, {"Location": "/manager/lab?" + lab}, ""
        return manager(req) if manager else (404, {"Content-Type": "text/plain"}, "")

    def lab(req):
        return (200, {"Content-Type": "text/html; charset=utf-8"},
                "<!doctype html><html><head><meta charset='utf-8'><title>Lab</title></head>"
                "<body><p id='lab'>Policy lab.</p><script>%s</script></body></html>"
                % LAB_SCRIPT.replace("__OTHER_ORIGIN__", "http://127.0.0.1:%d" % site.other_port))

    def framed(req):
        return (200, {"Content-Type": "text/html; charset=utf-8"},
                "<!doctype html><html><body><p>framed</p><script>%s</script></body></html>"
                % FRAME_SCRIPT)

    def top_link(req):
        # The whole frame is the link, so a click anywhere in the window follows it.
        to = req.query.get("to", ["/"])[0]
        return (200, {"Content-Type": "text/html; charset=utf-8"},
                "<!doctype html><html><body style='margin:0'><a target='_top' href='%s' "
                "style='display:block;width:100vw;height:100vh'>leave</a></body></html>"
                % html.escape(to, quote=True))

    def redirect_plain(req):
        # To a plain-http host that is not loopback (TEST-NET-1; a test adds the address), where
        # the engine marks requests with nothing that tells a navigation from a frame's.
        port = req.query.get("port", [""])[0]
        if not port.isdigit():
            return 400, {"Content-Type": "text/plain"}, "port?"
        return 302, {"Location": "http://%s:%s/hop?via=redirect" % (PLAIN_HOST, port)}, ""

    def redirect_out(req):
        # To another origin: the window must stay where it was.
        return 302, {"Location": "http://127.0.0.1:%d/elsewhere?via=redirect" % site.other_port}, ""

    # Goes back in the window's history once it has loaded, then says where it is.
    site.page("/manager/go-back",
              "<p>Going back.</p><script>setTimeout(function () { history.back(); }, 1500);"
              "setTimeout(function () { var x = new XMLHttpRequest();"
              " x.open('POST', '/__report', true);"
              " x.setRequestHeader('Content-Type', 'application/json');"
              " x.send(JSON.stringify({ kind: 'after-back', url: location.href })); }, 4000);"
              "</script>", title="Going back")
    site.raw("/manager", manager_or_lab)
    site.raw("/manager/lab", lab)
    site.raw("/__policy/lab", queue_lab)
    site.raw("/framed", framed, origin="other")
    site.raw("/framed", framed)
    site.raw("/framed/navigate", framed, origin="other")
    site.raw("/framed/navigate", framed)
    site.raw("/framed/top-link", top_link, origin="other")
    site.raw("/manager/redirect-out", redirect_out)
    site.raw("/manager/redirect-plain", redirect_plain)
