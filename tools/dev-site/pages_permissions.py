"""Dev-site pages that ask for permissions and report what the page saw.

/manager/permissions?ask=notifications,geolocation[&notify=1] (also on the other origin as
/permissions): reports {"kind": "permission-page"} once ready; on the first click, for each feature in turn, reports {"kind": "permission-before", ...} with what the
page knew before asking (Notification.permission, the permission query's state), then asks and
reports
{"kind": "permission-result", "feature": ..., "result": "granted"|"denied"|"error:..."}.
With notify=1 and notifications granted, it then shows one notification; its click is reported
as {"kind": "notification-click"}.

/manager/permissions-frame?ask=...: a site page with the other origin's asking page in a frame.
"""

import html
import json

ASK = r"""<p id='asking'>Asking for <b>%(asks)s</b>.</p>
<script>
(function () {
  var asks = %(asks_js)s, notify = %(notify)s;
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
    return new Promise(function (resolve) {
      navigator.geolocation.getCurrentPosition(function () { resolve('granted'); }, function (e) {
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


def ask_body(asks, notify=False):
    """The body of a page that asks for the features in asks (a list) after the first click."""
    return ASK % {"asks": html.escape(", ".join(asks)), "asks_js": json.dumps(asks),
                  "notify": "true" if notify else "false"}


def asks_of(req):
    asks = [a for a in req.query.get("ask", ["notifications"])[0].split(",")
            if a in ("notifications", "geolocation")]
    return asks or ["notifications"]


def register(site):
    def ask_page(req):
        return ask_body(asks_of(req), req.query.get("notify", ["0"])[0] == "1")

    site.page("/manager/permissions", ask_page, title="Permissions")
    site.page("/permissions", ask_page, title="Permissions elsewhere", origin="other")

    def frame_page(req):
        src = "http://127.0.0.1:%d/permissions?ask=%s" % (site.other_port, ",".join(asks_of(req)))
        # The frame covers the window, so a click anywhere is a click in the frame.
        return ("<p>A frame of another origin asks.</p><iframe src='%s' style='position:fixed;"
                "left:0;top:0;width:100%%;height:100%%;border:0;background:#eef'></iframe>"
                % html.escape(src))

    site.page("/manager/permissions-frame", frame_page, title="Permissions in a frame")
