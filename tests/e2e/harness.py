"""End-to-end harness: the real program, the real engine, a virtual display and the dev site.

Each test file runs through run_isolated.sh (its own network namespace and D-Bus session), so
the dev site always listens on 127.0.0.1:3000 without colliding with another run. Use it like:

    from harness import E2ETestCase

    class WindowTest(E2ETestCase):
        def test_opens_on_manager(self):
            self.start_program()
            report = self.wait_report(lambda r: r["url"].endswith("/manager"))
            ...

Per test: a fresh temporary HOME with XDG_* folders, a fresh Xvfb display with openbox, the dev
site on ports 3000/3001 (tools/dev-site). Everything started is ended in tearDown. Artifacts
(screenshots, program output) of a failed test are kept in $E2E_ARTIFACTS (default
build/e2e-artifacts/<test id>).

Environment: QUORVANE_BIN (the program to run; default build/src/quorvane), QUORVANE_SOURCE_DIR,
QUORVANE_BUILD_SETTINGS (the build's generated/build_settings.json; default beside the program's
build folder), whose product identity the tests read instead of typing it.
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

SOURCE_DIR = pathlib.Path(os.environ.get("QUORVANE_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
PROGRAM = pathlib.Path(os.environ.get("QUORVANE_BIN", SOURCE_DIR / "build" / "src" / "quorvane"))
DEV_SITE = SOURCE_DIR / "tools" / "dev-site" / "server.py"
BUILD_SETTINGS = json.loads(pathlib.Path(os.environ.get(
    "QUORVANE_BUILD_SETTINGS",
    PROGRAM.parent.parent / "generated" / "build_settings.json")).read_text(encoding="utf-8"))
# The product's identity as the build has it: the name of its data folders, its link scheme, the
# window's title.
IDENTIFIER = BUILD_SETTINGS["identifier"]
SCHEME = BUILD_SETTINGS["deep_link_scheme"]
PRODUCT_NAME = BUILD_SETTINGS["product_name"]
SITE = "http://127.0.0.1:3000"
OTHER_ORIGIN = "http://127.0.0.1:3001"


def wait_for(predicate, timeout=30.0, interval=0.1, what="condition"):
    """Polls predicate until it returns a truthy value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - a poll may fail while things start up
            last_error = e
        time.sleep(interval)
    raise AssertionError("timed out after %.0fs waiting for %s%s" % (
        timeout, what, " (last error: %r)" % last_error if last_error else ""))


def port_open(port, host="127.0.0.1"):
    import socket
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((host, port)) == 0


class VirtualDisplay:
    """An Xvfb server on a free display number, with openbox as window manager."""

    def __init__(self, width=1920, height=1080, window_manager=True):
        # Display numbers well away from the ones people and tools use by habit (:0, :99): the X
        # socket folder is shared by every namespace on the machine, and a program whose display
        # is taken over by someone else's server fails in confusing ways.
        import random
        candidates = random.sample(range(200, 2000), 40)
        self.xvfb = None
        for number in candidates:
            if os.path.exists("/tmp/.X%d-lock" % number) or \
                    os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            xvfb = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (width, height),
                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and xvfb.poll() is None and \
                    not os.path.exists("/tmp/.X11-unix/X%d" % number):
                time.sleep(0.05)
            if xvfb.poll() is None and os.path.exists("/tmp/.X11-unix/X%d" % number):
                self.xvfb = xvfb
                break
            if xvfb.poll() is None:
                xvfb.kill()
            xvfb.wait()
        if self.xvfb is None:
            raise RuntimeError("no Xvfb display could be started")
        self.display = ":%d" % number
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(os.environ),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.display
        return env

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class DevSite:
    """tools/dev-site on 127.0.0.1:3000 (site) and :3001 (another origin)."""

    def __init__(self, env, log_path, port=3000, other_port=3001):
        self.port = port
        self.base = "http://127.0.0.1:%d" % port
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["python3", str(DEV_SITE), "--port", str(port), "--other-port", str(other_port)],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: port_open(port) and port_open(other_port), timeout=15, what="the dev site")

    def observed(self):
        with urllib.request.urlopen(self.base + "/__observed", timeout=5) as r:
            return json.loads(r.read().decode("utf-8"))

    def reports(self):
        return self.observed()["reports"]

    def requests(self):
        return self.observed()["requests"]

    def reset(self):
        urllib.request.urlopen(urllib.request.Request(self.base + "/__reset", method="POST"),
                               timeout=5).read()

    def steer(self, *urls):
        """Queues where the window's pages go next: each page load takes the next URL."""
        body = json.dumps({"urls": list(urls)}).encode("utf-8")
        request = urllib.request.Request(self.base + "/__steer", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=5).read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Program:
    """The real program binary, with its output captured to a file."""

    def __init__(self, env, log_path, args=(), binary=None):
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.started = time.monotonic()
        self.process = subprocess.Popen([str(binary or PROGRAM), *args], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=30):
        """Waits for the process to end; returns its exit code (negative: killed by a signal)."""
        return self.process.wait(timeout)

    def output(self):
        self.log.flush()
        return pathlib.Path(self.log_path).read_text(errors="replace")

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.log.close()


class E2ETestCase(unittest.TestCase):
    """Base class: one display, one HOME and one dev site per test."""

    start_dev_site = True
    window_manager = True

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-e2e-"))
        home = self.tmp / "home"
        self.xdg = {
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local" / "share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local" / "state",
            "XDG_RUNTIME_DIR": self.tmp / "runtime",
        }
        for path in self.xdg.values():
            path.mkdir(parents=True, exist_ok=True)
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)
        (home / "Downloads").mkdir(parents=True, exist_ok=True)
        self.home = home
        base = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        base.update({k: str(v) for k, v in self.xdg.items()})
        base["HOME"] = str(home)
        base["NO_AT_BRIDGE"] = "1"  # no accessibility bus to look for
        base.pop("DISPLAY", None)
        self.display = VirtualDisplay(window_manager=self.window_manager)
        self.addCleanup(self.display.stop)
        self.env = self.display.env(base)
        self.programs = []
        self.site = None
        if self.start_dev_site:
            self.site = DevSite(self.env, self.tmp / "dev-site.log")
            self.addCleanup(self.site.stop)
        self.addCleanup(self._end_programs)

    def tearDown(self):
        failed = any(err for _, err in getattr(self._outcome, "errors", []) if err) or \
            (hasattr(self._outcome, "result") and self._has_failure())
        if failed:
            keep = pathlib.Path(os.environ.get("E2E_ARTIFACTS", SOURCE_DIR / "build" / "e2e-artifacts")) / self.id()
            keep.mkdir(parents=True, exist_ok=True)
            try:
                self.screenshot(keep / "screen.png")
            except Exception:  # noqa: BLE001
                pass
            for p in self.programs:
                p.log.flush()
            for f in self.tmp.glob("*.log"):
                shutil.copy(f, keep / f.name)
            print("e2e: artifacts of the failed test are in %s" % keep)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _has_failure(self):
        result = self._outcome.result
        for test, _ in list(getattr(result, "failures", [])) + list(getattr(result, "errors", [])):
            if test is self:
                return True
        return False

    def _end_programs(self):
        for p in self.programs:
            p.kill()

    # The program ---------------------------------------------------------------------------
    def start_program(self, args=(), binary=None, env=None):
        log = self.tmp / ("program-%d.log" % len(self.programs))
        program = Program(env or self.env, log, args=args, binary=binary)
        self.programs.append(program)
        return program

    # The dev site --------------------------------------------------------------------------
    def wait_report(self, predicate, timeout=30, what="a page report"):
        """Waits for a page report (a dict the probe script sent) that matches predicate."""
        def find():
            for r in self.site.reports():
                if predicate(r):
                    return r
            return None
        return wait_for(find, timeout=timeout, what=what)

    def wait_request(self, predicate, timeout=30, what="a request"):
        def find():
            for r in self.site.requests():
                if predicate(r):
                    return r
            return None
        return wait_for(find, timeout=timeout, what=what)

    # The display ---------------------------------------------------------------------------
    def x(self, *args, check=True):
        """Runs an X client (xdotool, xwininfo, ...) on the test's display; returns its stdout."""
        out = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)
        if check and out.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout

    def windows(self, name=None, pid=None):
        """Visible top-level window ids (as strings), optionally by title or owning process."""
        args = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", str(pid)]
        args += ["--name", name if name is not None else "."]
        out = self.x(*args, check=False)
        return [w for w in out.split() if w]

    def window_title(self, window_id):
        return self.x("xdotool", "getwindowname", window_id).strip()

    def window_geometry(self, window_id):
        """(x, y, width, height) of a window, from xwininfo."""
        info = self.x("xwininfo", "-id", window_id)
        values = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def close_window(self, window_id):
        """Closes a window the way a user does: the window manager's Alt+F4."""
        self.x("xdotool", "windowactivate", "--sync", window_id, check=False)
        self.x("xdotool", "key", "--clearmodifiers", "alt+F4")

    def key(self, window_id, *keys):
        self.x("xdotool", "windowactivate", "--sync", window_id, check=False)
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       timeout=30, capture_output=True)
        return path
