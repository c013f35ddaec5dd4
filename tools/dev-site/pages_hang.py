"""A page whose script hangs its web process, once.

/manager/hang?token=T   the first time a token is served, the page's script enters an endless
                        loop two seconds after the page has loaded (after its load report); every
                        later load of the same token is an ordinary page.
"""

import threading

HANG = "<p>Hanging soon.</p><script>setTimeout(function () { for (;;) {} }, 2000);</script>"
CALM = "<p>Calm now.</p>"


def register(site):
    served = set()
    lock = threading.Lock()

    def body(req):
        token = (req.query.get("token") or [""])[0]
        with lock:
            first = token not in served
            served.add(token)
        return HANG if first else CALM

    site.page("/manager/hang", body, title="Hang")
