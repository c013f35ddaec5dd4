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
    "alert": "alert('Saved.'); report('done');",
    "confirm": "report(confirm('Delete the draft?'));",
    "prompt": "report(prompt('Name of the copy?', 'Copy of plan'));",

}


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

    for kind, script in DIALOG_SCRIPTS.items():
        site.page("/manager/dialog/" + kind, (
            "<p>A page dialog.</p><script>"
            "function report(answer) { var x = new XMLHttpRequest();"
            " x.open('POST', '/__report', true);"
            " x.setRequestHeader('Content-Type', 'application/json');"
            " x.send(JSON.stringify({kind: 'dialog', dialog: '%s', answer: answer})); }"
            "</script><button onclick=\"%s\" style='position:fixed;left:0;top:0;"
            "width:100vw;height:100vh'>Open</button>") % (kind, script),
            title="Dialog")
