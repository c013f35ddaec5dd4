"""Dev-site pages for downloads: one page that downloads the same file name twice."""

TWICE = """<p>Two downloads of one file name.</p>
<script>
setTimeout(function () { location.href = '/manager/download/report.txt?first'; }, 200);
setTimeout(function () { location.href = '/manager/download/report.txt?second'; }, 1500);
</script>"""


def register(site):
    site.page("/manager/downloads-twice", lambda req: TWICE, title="Downloads")
