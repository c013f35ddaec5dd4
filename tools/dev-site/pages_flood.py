"""A page that asks for new windows on its own, from a timer, with no click or key behind them.

/manager/flood?url=URL&count=N&every=MS
    once loaded (and a second later, so the program has heard of the page), calls
    window.open(URL + "&n=" + i) for i = 0 .. N-1, one every MS milliseconds, then reports
    {"kind": "flood-done", "url": location.href, "opened": N}.
"""

BODY = r"""
<p>Opening windows from a timer.</p>
<script>
(function () {
  var q = new URLSearchParams(location.search);
  var target = q.get('url') || '';
  var count = parseInt(q.get('count') || '10', 10);
  var every = parseInt(q.get('every') || '20', 10);
  function report(r) {
    r.url = location.href;
    var x = new XMLHttpRequest();
    x.open('POST', '/__report', true);
    x.setRequestHeader('Content-Type', 'application/json');
    x.send(JSON.stringify(r));
  }
  function flood() {
    var i = 0;
    var timer = setInterval(function () {
      window.open(target + (target.indexOf('?') >= 0 ? '&' : '?') + 'n=' + i);
      i += 1;
      if (i >= count) {
        clearInterval(timer);
        report({ kind: 'flood-done', opened: count });
      }
    }, every);
  }
  window.addEventListener('load', function () { setTimeout(flood, 1000); });
})();
</script>
"""


def register(site):
    site.page("/manager/flood", BODY, title="Flood")
