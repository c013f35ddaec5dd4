"""Dev-site page for the window's shortcuts: reports its requests, keys, selection and shows.

/manager/keys?page=NAME                  a page to reload, leave and come back to
/manager/keys?page=NAME&keep=ctrl+f      the page handles Ctrl+F itself (cancels it)
Reports: {"kind": "keys-request", cache_control, pragma, query} for every request of the page,
{"kind": "shown", url, persisted} whenever it is shown (also from the back/forward cache),
{"kind": "key", url, key, ctrl, shift, alt, prevented} for every key pressed in it and
{"kind": "selection", text, id} when the selected text changes (find in page selects matches).
"""

BODY = """
<p id="k1">The first kumquat.</p>
<p id="k2">A second Kumquat here.</p>
<p id="k3">And a third kumquat there.</p>
<p><input id="field" placeholder="A field of the page"></p>
<script>
(function () {
  function report(r) {
    var x = new XMLHttpRequest();
    x.open('POST', '/__report', true);
    x.setRequestHeader('Content-Type', 'application/json');
    r.url = location.href;
    x.send(JSON.stringify(r));
  }
  var keep = new URLSearchParams(location.search).get('keep') || '';
  function name(e) {
    return (e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + (e.altKey ? 'alt+' : '') +
      e.key.toLowerCase();
  }
  addEventListener('keydown', function (e) {
    var prevented = keep !== '' && name(e) === keep;
    if (prevented) e.preventDefault();
    report({kind: 'key', key: e.key, name: name(e), prevented: prevented});
  });
  addEventListener('pageshow', function (e) { report({kind: 'shown', persisted: e.persisted}); });
  document.addEventListener('selectionchange', function () {
    var s = getSelection();
    var text = s.toString();
    if (!text) return;
    var node = s.anchorNode && (s.anchorNode.nodeType === 1 ? s.anchorNode : s.anchorNode.parentNode);
    report({kind: 'selection', text: text, id: node ? node.id : ''});
  });
})();
</script>
"""


def register(site):
    site.page("/manager/keys", BODY, title="Keys")
    page = site.routes[("site", "/manager/keys")]

    def recorded(req):
        site.observe_report({
            "kind": "keys-request",
            "query": {k: v[0] for k, v in req.query.items()},
            "cache_control": req.headers.get("Cache-Control", ""),
            "pragma": req.headers.get("Pragma", ""),
        })
        return page(req)

    site.raw("/manager/keys", recorded)
