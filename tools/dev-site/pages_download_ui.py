"""Dev-site pages for what the window shows around downloads and page dialogs: a download that
stalls half-way until a test lets it finish, a page with an image to save, and page dialogs."""

import html
import threading

SLOW_NAME = "quarterly-figures.csv"
SLOW_SIZE = 1 << 20
# A stalled download waits at most this long for its release, so no thread outlives a test.
STALL_LIMIT = 120

LOGO_SVG = """<svg xmlns='http://www.w3.org/2000/svg' width='160' height='160' viewBox='0 0 16 16'>
<rect width='16' height='16' rx='3' fill='#1f6b5c'/><circle cx='8' cy='7.7' r='4' fill='none'
stroke='#fff' stroke-width='1.8'/></svg>"""

DIALOG_SCRIPTS = {
    "alert": "alert(%(mark)s'Saved.'); report('done');",
    "confirm": "report(confirm(%(mark)s'Delete the draft?'));",
    "prompt": "report(prompt(%(mark)s'Name of the copy?', 'Copy of plan'));",
}
# What a page would write to pass its dialog off as the site's: the mark the program's extension
# puts before the text of a frame of another origin, naming the site.
FORGED_MARK = "'\\uE000http://127.0.0.1:3000\\uE001' + "
REPORT_SCRIPT = ("function report(r) { var x = new XMLHttpRequest();"
                 " x.open('POST', '/__report', true);"
                 " x.setRequestHeader('Content-Type', 'application/json');"
                 " x.send(JSON.stringify(r)); }")
LOOP_DIALOGS = 50


def dialog_body(kind, forged=False):
    """A page that is one button: a click opens the dialog of that kind and reports the answer
    ({"kind": "dialog", "dialog": kind, "answer": ...}) to its own server."""
    script = DIALOG_SCRIPTS[kind] % {"mark": FORGED_MARK if forged else ""}
    return ("<p>A page dialog.</p><script>"
            "function report(answer) { var x = new XMLHttpRequest();"
            " x.open('POST', '/__report', true);"
            " x.setRequestHeader('Content-Type', 'application/json');"
            " x.send(JSON.stringify({kind: 'dialog', dialog: '%s', answer: answer})); }"
            "</script><button onclick=\"%s\" style='position:fixed;left:0;top:0;"
            "width:100vw;height:100vh'>Open</button>") % (kind, html.escape(script))


def framed_dialog(site, kind, origin, forged):
    """A site page covered by a frame of the given origin ("site" or "other") with the dialog page."""
    src = ("/manager/dialog-framed/%s" % kind if origin == "site" else
           "http://127.0.0.1:%d/dialog-framed/%s?forged=%s" % (site.other_port, kind, forged))
    return ("<iframe src='%s' style='position:fixed;left:0;top:0;width:100%%;height:100%%;"
            "border:0'></iframe>" % html.escape(src))


def register(site):
    release = threading.Event()

    def slow(req):
        release.clear()
        half = SLOW_SIZE // 2

        def write(out):
            try:
                out.write(b"x" * half)
                out.flush()
                release.wait(STALL_LIMIT)
                out.write(b"y" * (SLOW_SIZE - half))
                out.flush()
            except OSError:
                pass  # the program cancelled it

        return (200, {"Content-Type": "text/csv",
                      "Content-Disposition": "attachment; filename=\"%s\"" % SLOW_NAME,
                      "Content-Length": str(SLOW_SIZE)}, write)

    def finish(req):
        release.set()
        return 204, {}, b""

    site.raw("/manager/download/slow", slow)
    site.raw("/manager/download/slow/finish", finish)
    site.page("/manager/slow-download",
              "<p>A large export.</p><a id='go' href='/manager/download/slow'>Export</a>"
              "<script>setTimeout(function () { location.href = '/manager/download/slow'; }, 200);"
              "</script>", title="Export")

    site.raw("/manager/images/plan-logo.svg",
             lambda req: (200, {"Content-Type": "image/svg+xml"}, LOGO_SVG))
    # The image covers the whole page, so a right-click anywhere lands on it.
    site.raw("/manager/images/avatar",
             lambda req: (200, {"Content-Type": "image/svg+xml"}, LOGO_SVG))
    site.page("/manager/image", lambda req: (
        "<img id='logo' src='%s' alt='Plan logo'"
        " style='position:fixed;left:0;top:0;width:100vw;height:100vh'>"
        % html.escape(req.query.get("src", ["/manager/images/plan-logo.svg"])[0], quote=True)),
        title="Image")

    # A file field that covers the page: any click opens the file chooser.
    site.page("/manager/upload", "<input id='file' type='file' "
              "style='position:fixed;left:0;top:0;width:100vw;height:100vh'><script>"
              "document.getElementById('file').addEventListener('change', function (e) {"
              " var x = new XMLHttpRequest(); x.open('POST', '/__report', true);"
              " x.setRequestHeader('Content-Type', 'application/json');"
              " x.send(JSON.stringify({kind: 'upload', names: Array.prototype.map.call("
              "e.target.files, function (f) { return f.name; })})); });</script>", title="Upload")
    # A link that downloads inline data under a name of the page's choosing.
    site.page("/manager/data-link", "<a id='save' download='chart.svg' href=\"data:image/svg+xml,"
              "%3Csvg xmlns='http://www.w3.org/2000/svg'/%3E\">Save</a>"
              "<script>setTimeout(function () { document.getElementById('save').click(); }, 200);"
              "</script>", title="Data link")

    for kind in DIALOG_SCRIPTS:
        site.page("/manager/dialog/" + kind, dialog_body(kind), title="Dialog")
        # The same dialog from a frame that covers a site page: of the site's origin or another.
        site.page("/manager/dialog-framed/" + kind, dialog_body(kind), title="Dialog in a frame")
        site.page("/dialog-framed/" + kind, lambda req, kind=kind: dialog_body(
            kind, forged=req.query.get("forged", ["0"])[0] == "1"), title="Dialog in a frame",
            origin="other")
        site.page("/manager/dialog-frame/" + kind, lambda req, kind=kind: framed_dialog(
            site, kind, req.query.get("from", ["other"])[0], req.query.get("forged", ["0"])[0]),
            title="Dialog")

    # A page that opens dialog after dialog; it reports how far it got.
    site.page("/manager/dialog-loop", (
        "<p>Dialogs without end.</p><script>" + REPORT_SCRIPT + "</script>"
        "<button onclick=\"for (var i = 1; i <= %d; i++) { alert('Dialog ' + i + '.'); }"
        " report({kind: 'dialog-loop', shown: i - 1});\" style='position:fixed;left:0;top:0;"
        "width:100vw;height:100vh'>Open</button>") % LOOP_DIALOGS, title="Dialog loop")
