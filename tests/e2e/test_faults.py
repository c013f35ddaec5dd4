"""Faults from the world around the program: a configuration folder that turns read-only or fills
up before the exit save, hand-over messages that are huge or not UTF-8, and a browser-engine module
that is missing or broken. Nothing saved is lost, the program ends normally or goes on serving, or
it says why it cannot start."""

import os
import pathlib
import shutil
import socket
import struct
import subprocess
import time
import unittest

from harness import E2ETestCase, IDENTIFIER, PRODUCT_NAME, PROGRAM, SCHEME, SITE, wait_for

HANDOVER_KIND = 1543
ENGINE_MODULE = PROGRAM.parents[1] / "lib" / "quorvane" / "libquorvane-engine-gtk.so"
FOREIGN_MODULE = pathlib.Path(os.environ["QUORVANE_FOREIGN_MODULE"])


class ConfigurationFolderAtExit(E2ETestCase):
    """The configuration folder is a small file system of its own (a tmpfs in a private mount
    namespace), so it can be made read-only or full while the program runs."""

    def config_dir(self):
        return self.xdg["XDG_CONFIG_HOME"] / IDENTIFIER

    def first_run_saves(self):
        program = self.start_program()
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                          what="the Quorvane window")[0]
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        self.x("xdotool", "windowsize", "--sync", window, "1100", "700")
        time.sleep(0.5)
        self.close_window(window)
        self.assertEqual(program.wait(30), 0, program.output())
        return (self.config_dir() / ".window-state.json").read_bytes()

    def run_in_small_folder(self, spoil):
        saved = self.first_run_saves()
        seed = self.tmp / "seed.json"
        seed.write_bytes(saved)
        run = len(self.programs)
        pid_file = self.tmp / ("program-%d.pid" % run)
        out = self.tmp / ("after-%d" % run)
        script = ('mount -t tmpfs -o size=256k tmpfs "$1" && cp "$2" "$1/.window-state.json" || exit 90\n'
                  '"$3" & pid=$!\n'
                  'echo "$pid" > "$4"\n'
                  'wait "$pid"; code=$?\n'
                  'mkdir -p "$5" && cp -a "$1/." "$5/"\n'
                  'exit "$code"\n')
        wrapper = self.start_program(
            ["-m", "--", "sh", "-c", script, "_", str(self.config_dir()), str(seed),
             str(PROGRAM),
             str(pid_file), str(out)], binary=shutil.which("unshare"))
        pid = int(wait_for(lambda: pid_file.exists() and pid_file.read_text().strip(),
                           what="the program's pid"))
        window = wait_for(lambda: self.windows(name="^Quorvane$", pid=pid),
                          what="the Quorvane window")[0]
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        # A new size the exit save would like to keep.
        self.x("xdotool", "windowsize", "--sync", window, "900", "600")
        time.sleep(0.5)
        subprocess.run(["nsenter", "-t", str(pid), "-m", "--", "sh", "-c", spoil,
                        "_", str(self.config_dir())], check=True, timeout=30)
        self.close_window(window)
        self.assertEqual(wrapper.wait(60), 0, wrapper.output())
        return saved, out

    def test_a_read_only_or_full_folder_at_exit_keeps_the_saved_file_and_exits_normally(self):
        cases = [
            ("read-only", 'mount -o remount,ro "$1"'),
            ("full", 'dd if=/dev/zero of="$1/filler" bs=4096 2>/dev/null; true'),
        ]
        for case, spoil in cases:
            with self.subTest(case):
                shutil.rmtree(self.config_dir(), ignore_errors=True)
                saved, out = self.run_in_small_folder(spoil)
                self.assertEqual((out / ".window-state.json").read_bytes(), saved, case)
                leftovers = sorted(p.name for p in out.iterdir()
                                   if p.name not in (".window-state.json", "filler"))
                self.assertEqual(leftovers, [], case)


class HandoverFaults(E2ETestCase):
    def start_first(self):
        program = self.start_program()
        wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                 what="the Quorvane window")
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        return program

    def send(self, payload, kind=HANDOVER_KIND, announced=None, cut=False):
        """One raw hand-over on the program's socket, as a second instance would send it."""
        path = str(self.xdg["XDG_RUNTIME_DIR"] / (IDENTIFIER + "-sic"))
        header = (IDENTIFIER + "-siw").encode() + b"\0" + struct.pack(
            "<QI", kind, len(payload) if announced is None else announced)
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(30)
            s.connect(path)
            s.sendall(header + (payload[:len(payload) // 2] if cut else payload))
            if cut:
                return b""
            return s.recv(1)

    def callback_urls(self):
        return [r["url"] for r in self.site.reports() if r["url"].startswith(SITE + "/callback")]

    def test_huge_and_broken_messages_are_handled_or_ignored_and_the_service_goes_on(self):
        program = self.start_first()
        big = b"x" * (6 << 20)
        cases = [
            ("6 MiB of arguments", b"/home\0/usr/bin/quorvane\0" + b"\0".join([big[:1 << 20]] * 6)),
            ("a 6 MiB link", b"/home\0/usr/bin/quorvane\0" + SCHEME.encode() + b"://open/" + big),
            ("over the size limit", None),
            ("cut off mid-payload", b"/home\0/usr/bin/quorvane\0" + big),
            ("not UTF-8", b"/h\xffme\0/usr/bin/quor\xc3\0" + SCHEME.encode() + b"://callback?code=\xff"),
        ]
        for case, payload in cases:
            with self.subTest(case):
                if payload is None:
                    self.send(b"", announced=17 << 20)
                else:
                    self.send(payload, cut=case.startswith("cut"))
                time.sleep(0.5)
                self.assertTrue(program.running(), "%s: %s" % (case, program.output()))
        # The invalid bytes became U+FFFD and the callback was still delivered.
        wait_for(lambda: self.callback_urls(), what="the callback from the non-UTF-8 message")
        self.assertIn(SITE + "/callback?code=%EF%BF%BD", self.callback_urls())
        # And a good message afterwards is served as usual.
        self.assertEqual(self.send(b"/home\0/usr/bin/quorvane\0" + SCHEME.encode() + b"://callback?code=after"),
                         b"\x01")
        wait_for(lambda: SITE + "/callback?code=after" in self.callback_urls(),
                 what="the callback after the faults")
        self.assertTrue(program.running(), program.output())



class EngineModule(E2ETestCase):
    """The browser engine is a module in the program's library folder, opened only by a first
    instance and only when it carries the program's own build identity."""

    def copy_program(self, folder, module_bytes=None, beside=None):
        """A copy of the program with its library folder at the same place relative to it; the
        module there is module_bytes (none if None), and beside, if given, lies next to the copy
        under the module's name."""
        copy = self.tmp / folder / PROGRAM.parent.name / "quorvane"
        copy.parent.mkdir(parents=True)
        shutil.copy2(PROGRAM, copy)
        library = pathlib.Path(os.path.normpath(
            copy.parent / os.path.relpath(ENGINE_MODULE.parent, PROGRAM.parent)))
        library.mkdir(parents=True)
        if module_bytes is not None:
            (library / ENGINE_MODULE.name).write_bytes(module_bytes)
        if beside is not None:
            (copy.parent / ENGINE_MODULE.name).write_bytes(beside)
        return copy, library / ENGINE_MODULE.name

    def test_a_missing_broken_or_foreign_module_stops_the_start_but_not_a_hand_over(self):
        foreign = FOREIGN_MODULE.read_bytes()
        mark = self.tmp / "foreign-module-ran"
        alone, in_alone = self.copy_program("alone", beside=ENGINE_MODULE.read_bytes())
        broken, in_broken = self.copy_program("broken", b"not a library\n")
        other, in_other = self.copy_program("other", foreign)
        for binary, message in (
                # The program's own folder is never searched, even for the right module.
                (alone, "Quorvane failed to start: the browser engine module %s is missing: "
                 "looked in %s" % (ENGINE_MODULE.name, in_alone.parent)),
                (broken, "Quorvane failed to start: cannot load the browser engine module %s"
                 % in_broken),
                (other, "Quorvane failed to start: the browser engine module %s belongs to "
                 "another build of the program" % in_other)):
            program = self.start_program(binary=binary,
                                         env=dict(self.env, QUORVANE_TEST_MODULE_MARK=str(mark)))
            self.assertNotEqual(program.wait(30), 0, program.output())
            self.assertIn(message, program.output())
        self.assertFalse(mark.exists(), "the foreign module's code ran")
        self.assertEqual(self.windows(name="^Quorvane$"), [])
        # A second instance needs no engine: the same copy hands over and ends with 0.
        first = self.start_program()
        wait_for(lambda: self.windows(name="^Quorvane$", pid=first.pid),
                 what="the Quorvane window")
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        second = self.start_program([SCHEME + "://callback?code=alone"], binary=alone)
        self.assertEqual(second.wait(30), 0, second.output())
        self.wait_report(lambda r: r["url"] == SITE + "/callback?code=alone",
                         what="/callback loaded")
        self.assertTrue(first.running(), first.output())

    def test_a_module_beside_the_program_is_never_opened(self):
        mark = self.tmp / "foreign-module-ran"
        copy, _ = self.copy_program("beside", ENGINE_MODULE.read_bytes(),
                                    beside=FOREIGN_MODULE.read_bytes())
        program = self.start_program(binary=copy,
                                     env=dict(self.env, QUORVANE_TEST_MODULE_MARK=str(mark)))
        wait_for(lambda: self.windows(name="^Quorvane$", pid=program.pid),
                 what="the Quorvane window")
        self.wait_report(lambda r: r["url"] == SITE + "/manager", what="/manager loaded")
        self.assertFalse(mark.exists(), "the module beside the program ran")


if __name__ == "__main__":
    unittest.main()
