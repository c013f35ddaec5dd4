"""Dev-site pages that ask for permissions and report what the page saw.

/manager/permissions?ask=notifications,geolocation,clipboard-read,device-info[&notify=1][&via=child]
(also on the other origin as /permissions); with via=child the page asks through the functions of
a blank frame it makes for itself: reports {"kind": "permission-page"} once ready; on the first click, for each feature in turn, reports {"kind": "permission-before", ...} with what the
page knew before asking (Notification.permission, the permission query's state), then asks and
reports
{"kind": "permission-result", "feature": ..., "result": "granted"|"denied"|"error:..."}
(device-info: "granted" when the device list names a device, "denied" when it names none).
With notify=1 and notifications granted, it then shows one notification; its click is reported
as {"kind": "notification-click"}.

/manager/permissions-frame?ask=...[&via=child]: a site page with the other origin's asking page in a
frame, to which it hands every feature it asks for (the frame's allow attribute).
"""

import html
import json

ASK = r"""<p id='asking'>Asking for <b>%(asks)s</b>.</p>
<script>
(function () {
  var asks = %(asks_js)s, notify = %(notify)s, via = %(via)s;
  // A frame's own blank child has the frame's origin and a fresh copy of every built-in.
  var scope = window;
  if (via === 'child') {
    var child = document.createElement('iframe');
    child.style.display = 'none';
    document.documentElement.appendChild(child);
    scope = child.contentWindow;
  }
  var nav = scope.navigator;
  function report(ask, r) {
    r.url = location.href; r.origin = location.origin; r.feature = ask;
    var x = new XMLHttpRequest();
    x.open('POST', '/__report', true);
    x.setRequestHeader('Content-Type', 'application/json');
    x.send(JSON.stringify(r));
  }
  function state(ask) {
    if (!navigator.permissions || !navigator.permissions.query) return Promise.resolve('none');
    return navigator.permissions.query({name: ask}).then(function (s) { return s.state; },
                                                         function (e) { return 'error:' + e.name; });
  }
  function request(ask) {
    if (ask === 'notifications') {
      if (typeof Notification === 'undefined') return Promise.resolve('error:none');
      return Promise.resolve(Notification.requestPermission()).then(function (result) {
        if (notify && result === 'granted') {
          var n = new Notification('Quorvane', {body: 'A message from the site.'});
          n.onclick = function () { report(ask, {kind: 'notification-click'}); };
        }
        return result;
      }, function (e) { return 'error:' + e.name; });
    }
    if (ask === 'clipboard-read') {
      return nav.clipboard.readText().then(function () { return 'granted'; }, function (e) {
        return e.name === 'NotAllowedError' ? 'denied' : 'error:' + e.name;
      });
    }
    if (ask === 'device-info') {
      return nav.mediaDevices.enumerateDevices().then(function (devices) {
        return devices.some(function (d) { return d.label; }) ? 'granted' : 'denied';
      }, function (e) { return 'error:' + e.name; });
    }
    return new Promise(function (resolve) {
      nav.geolocation.getCurrentPosition(function () { resolve('granted'); }, function (e) {
        // Allowed without a position source is still an allowed request.
        resolve(e.code === 1 ? 'denied' : 'granted');
      });
    });
  }
  // The engine asks for notifications only in answer to the user: the questions start with the
  // first click on the page.
  var started = false;
  addEventListener('click', function () {
    if (started) return;
    started = true;
    run();
  });
  report('page', {kind: 'permission-page'});
  // One after the other, so each prompt is answered before the next question.
  function run() { asks.reduce(function (previous, ask) {
    return previous.then(function () { return state(ask); }).then(function (s) {
      report(ask, {kind: 'permission-before', state: s,
                   notification: typeof Notification === 'undefined' ? 'none' : Notification.permission});
      return request(ask);
    }).then(function (result) { report(ask, {kind: 'permission-result', result: result}); });
  }, Promise.resolve()); }
})();
</script>"""


FEATURES = ("notifications", "geolocation", "clipboard-read", "device-info")
# What an iframe's allow attribute calls each feature.
ALLOW = {"geolocation": "geolocation", "clipboard-read": "clipboard-read",
         "device-info": "camera; microphone"}


def ask_body(asks, notify=False, via=""):
    """The body of a page that asks for the features in asks (a list) after the first click."""
    return ASK % {"asks": html.escape(", ".join(asks)), "asks_js": json.dumps(asks),
                  "notify": "true" if notify else "false", "via": json.dumps(via)}


def asks_of(req):
    asks = [a for a in req.query.get("ask", ["notifications"])[0].split(",")
            if a in FEATURES]
    return asks or ["notifications"]


def register(site):
    def ask_page(req):
        return ask_body(asks_of(req), req.query.get("notify", ["0"])[0] == "1",
                        req.query.get("via", [""])[0])

    site.page("/manager/permissions", ask_page, title="Permissions")
    site.page("/permissions", ask_page, title="Permissions elsewhere", origin="other")

    def frame_page(req):
        asks = asks_of(req)
        src = "http://127.0.0.1:%d/permissions?ask=%s&via=%s" % (
            site.other_port, ",".join(asks), req.query.get("via", [""])[0])
        allow = "; ".join(ALLOW[a] for a in asks if a in ALLOW)
        # The frame covers the window, so a click anywhere is a click in the frame.
        return ("<p>A frame of another origin asks.</p><iframe src='%s' allow='%s' "
                "style='position:fixed;left:0;top:0;width:100%%;height:100%%;border:0;"
                "background:#eef'></iframe>" % (html.escape(src), html.escape(allow)))

    site.page("/manager/permissions-frame", frame_page, title="Permissions in a frame")
