"""tamberlo-cli run as a user runs it, over fixture homes: every command, the switches, the
PIN's paths, the exit statuses, and every JSON document checked against the published
schema.

    python3 cli_test.py PATH/TO/tamberlo-cli
"""

import base64
import json
import os
import pty
import re
import select
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

import cli_support as support

CLI = None  # set from the command line
EM_DASH = "\u2014"


def run_cli(home, args, stdin_text=None, env_extra=None):
    env = home.env()
    env.update(env_extra or {})
    return subprocess.run([CLI, *args], input=stdin_text, capture_output=True, text=True,
                          env=env, timeout=120)


def with_pin(home, args, **kwargs):
    return run_cli(home, [*args, "--pin-stdin"], stdin_text=support.PIN + "\n", **kwargs)


def json_of(test, result, quiet=True):
    """The run's JSON document, validated against the schema; `quiet`: standard error must
    hold nothing (when no result failed and it is no terminal)."""
    if quiet:
        test.assertEqual(result.stderr, "", "nothing on standard error when it is no terminal")
    document = json.loads(result.stdout)
    support.validate(document)
    test.assertEqual(document["exit_status"], result.returncode)
    return document


class Fixture(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tamberlo-cli-")
        self.home = support.Home(self._tmp.name)
        support.write_security_file(self.home.local)
        # Kept outside every folder a command may reach, and compared byte for byte.
        self.precious = self.home.root / "precious"
        self.home.write("precious/keep.txt", "precious")
        self.home.write("precious/sub/keep2.txt", "precious too")
        self.precious_before = support.snapshot(self.precious)

    def tearDown(self):
        self.assertEqual(support.snapshot(self.precious), self.precious_before,
                         "the precious fixture changed")
        self._tmp.cleanup()

    def junk(self):
        h = self.home
        h.write("temp/a.tmp", "12345")
        h.write("temp/sub/b.tmp", "678")
        h.write("home/.cache/google-chrome/Default/Cache/data_1", "chrome-cache")
        h.write("home/.config/google-chrome/Default/Cookies", "cookie-db")
        h.write("home/.local/share/Trash/files/old.txt", "trash")
        h.write("home/.local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n")
        h.write("home/Desktop/broken.lnk", support.lnk_bytes(str(h.root / "gone.exe")))
        h.write("home/Desktop/fine.lnk", support.lnk_bytes(str(h.root / "precious/keep.txt")))

    def fake_vssadmin(self, listing):
        bin_dir = self.home.bin
        (bin_dir / "listing.txt").write_text(listing)
        script = bin_dir / "vssadmin"
        script.write_text(
            "#!/bin/sh\n"
            'here=$(dirname "$0")\n'
            'printf "%s\\n" "$*" >> "$here/calls.txt"\n'
            'case $1 in list) cat "$here/listing.txt" ;; delete) exit 0 ;; esac\n')
        script.chmod(0o755)
        return bin_dir / "calls.txt"


class UsageTest(Fixture):
    CASES = [
        ([], "missing command"),
        (["bogus"], "unknown command: bogus"),
        (["scan", "--bogus"], "unknown option: --bogus"),
        (["scan", "extra"], "scan: unexpected argument: extra"),
        (["clean"], "clean: missing TASK"),
        (["clean", "temp", "nosuch"], "clean: unknown task: nosuch"),
        (["duplicates"], "duplicates: missing FOLDER"),
        (["duplicates", "/a", "/b"], "duplicates: unexpected argument: /b"),
        (["duplicates", "photos"], "duplicates: FOLDER must be an absolute path: photos"),
        (["scan", "--pin-file"], "option --pin-file needs a PATH"),
        (["scan", "--pin-file", "x", "--pin-stdin"], "cannot be used together"),
        (["clean", "--live", "temp", "--pin"], "unknown option: --pin"),
    ]

    def test_usage_errors_name_the_fault_and_do_nothing(self):
        self.junk()
        before = support.snapshot(self.home.root)
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = run_cli(self.home, ["--live", *args], stdin_text=support.PIN + "\n")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                first = result.stderr.splitlines()[0]
                self.assertTrue(first.startswith("tamberlo-cli: "), first)
                self.assertIn(message, first)
                self.assertIn("Usage: tamberlo-cli", result.stderr)
        self.assertEqual(support.snapshot(self.home.root), before)

    def test_help_and_version_need_no_pin(self):
        (self.home.local / "TamberloApp" / "security.json").unlink()
        result = run_cli(self.home, ["--help"])
        self.assertEqual(result.returncode, 0)
        for command in ("scan", "clean TASK...", "junk-size", "duplicates FOLDER", "programs"):
            lines = [line for line in result.stdout.splitlines()
                     if line.startswith("  " + command + " ")]
            self.assertEqual(len(lines), 1, command)
        version = run_cli(self.home, ["--version"])
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^tamberlo-cli \d+\.\d+\.\d+\n$")


class LinkTest(unittest.TestCase):
    def test_no_toolkit_is_linked(self):
        libraries = subprocess.run(["ldd", CLI], capture_output=True, text=True, check=True).stdout
        names = [line.split()[0] for line in libraries.splitlines() if line.strip()]
        # A listing of the program's own libraries, not an error text.
        self.assertTrue(any(n.startswith("libc.so") for n in names), libraries)
        for name in names:
            self.assertNotRegex(name, r"^lib(tcl|tk|X11|xcb)", libraries)


class PinTest(Fixture):
    def live_clean(self, extra, stdin_text=None):
        return run_cli(self.home, ["clean", "temp", "--live", "--json", *extra],
                       stdin_text=stdin_text)

    def pin_file(self, mode, content=support.PIN + "\n"):
        path = self.home.root / "pin.txt"
        path.write_text(content)
        path.chmod(mode)
        return path

    def test_refusals_touch_nothing(self):
        self.junk()
        before = support.snapshot(self.home.root / "temp")
        cases = [
            ("wrong PIN on stdin", ["--pin-stdin"], "1357\n", 3, "Incorrect PIN"),
            ("empty stdin", ["--pin-stdin"], "", 3, "Incorrect PIN"),
            ("PIN file readable by all", ["--pin-file", str(self.pin_file(0o644))], None, 3,
             "mode 0644"),
            ("missing PIN file", ["--pin-file", str(self.home.root / "none")], None, 3,
             "PIN file refused"),
            ("PIN file that is a folder", ["--pin-file", str(self.home.temp)], None, 3,
             "not a regular file"),
            ("no PIN source and no terminal", [], "", 2, "no PIN given"),
        ]
        for name, extra, stdin_text, status, message in cases:
            with self.subTest(name):
                result = self.live_clean(extra, stdin_text)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)
                self.assertEqual(support.snapshot(self.home.root / "temp"), before)

    def test_group_readable_and_foreign_pin_files_are_refused(self):
        for mode in (0o640, 0o604, 0o660):
            with self.subTest(mode=oct(mode)):
                result = self.live_clean(["--pin-file", str(self.pin_file(mode))])
                self.assertEqual(result.returncode, 3)
                self.assertIn("chmod 600", result.stderr)
        if os.geteuid() == 0:
            path = self.pin_file(0o600)
            os.chown(path, 65534, 65534)
            result = self.live_clean(["--pin-file", str(path)])
            self.assertEqual(result.returncode, 3)
            self.assertIn("belongs to another user", result.stderr)

    def test_each_way_in_with_the_right_pin(self):
        self.junk()
        for mode in (0o600, 0o400):
            with self.subTest(pin_file=oct(mode)):
                self.home.write("temp/again.tmp", "1")
                result = self.live_clean(["--pin-file", str(self.pin_file(mode, support.PIN))])
                self.assertEqual(result.returncode, 0, result.stderr)
                json_of(self, result)
                self.assertEqual(list(self.home.temp.iterdir()), [])
        with self.subTest("stdin with a Windows line end"):
            self.home.write("temp/again.tmp", "1")
            result = self.live_clean(["--pin-stdin"], support.PIN + "\r\n")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(list(self.home.temp.iterdir()), [])

    def test_no_security_file(self):
        (self.home.local / "TamberloApp" / "security.json").unlink()
        result = self.live_clean(["--pin-stdin"], support.PIN + "\n")
        self.assertEqual(result.returncode, 4)
        self.assertEqual(result.stderr, "No PIN is set; start Tamberlo once to set one.\n")

    def run_on_terminal(self, args, typed):
        """Runs with standard input and standard error on a terminal; returns (status, what
        the terminal showed, standard output)."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen([CLI, *args], stdin=terminal, stderr=terminal,
                                   stdout=subprocess.PIPE, env=self.home.env())
        os.close(terminal)
        shown = b""
        deadline = time.time() + 60
        sent = False
        while time.time() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            if not sent and b"PIN: " in shown:
                time.sleep(0.2)  # the echo is off by the time the prompt is read
                os.write(controller, typed.encode() + b"\n")
                sent = True
            if process.poll() is not None and not ready:
                break
        out = process.stdout.read().decode()
        process.stdout.close()
        status = process.wait(timeout=30)
        os.close(controller)
        return status, shown.decode(errors="replace"), out

    def test_masked_prompt_on_a_terminal(self):
        self.junk()
        status, shown, out = self.run_on_terminal(["scan"], support.PIN)
        self.assertEqual(status, 0, shown)
        self.assertIn("PIN: ", shown)
        self.assertNotIn(support.PIN, shown)
        self.assertIn("Temp Files: Would clean 3 temp items", out)
        # Standard error is a terminal here: progress is drawn on one line, then cleared.
        self.assertIn("\r", shown)

        status, shown, out = self.run_on_terminal(["clean", "temp", "--live"], "9999")
        self.assertEqual(status, 3)
        self.assertIn("Incorrect PIN", shown)
        self.assertNotIn("9999", shown)
        self.assertEqual(out, "")
        self.assertTrue((self.home.temp / "a.tmp").exists())


class ScanTest(Fixture):
    def test_scan_previews_the_seven_in_the_dashboards_order(self):
        self.junk()
        before = support.snapshot(self.home.root)
        # --live does not make a scan delete, as the Dashboard's scan pass never does.
        result = with_pin(self.home, ["scan", "--json", "--live"])
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json_of(self, result)
        self.assertEqual(support.snapshot(self.home.root), before)
        self.assertEqual(document["switches"], {"preview": True, "safe_mode": True})
        self.assertEqual([(r["task"], r["label"]) for r in document["results"]], support.ONE_CLICK)
        texts = {r["task"]: r for r in document["results"]}
        self.assertEqual(texts["temp"]["text"],
                         "Would clean 3 temp items from 1 location(s). Estimated space: 8.00 B.")
        self.assertEqual((texts["temp"]["items"], texts["temp"]["bytes"]), (3, 8))
        self.assertEqual(texts["recycle-bin"]["text"], "Would empty Recycle Bin (1 item(s)).")
        self.assertEqual(texts["chrome"]["text"],
                         "Would clean Chrome cache items: 1. Estimated space: 12.00 B."
                         " Safe Mode skipped cookie DB cleanup.")
        self.assertEqual(texts["shortcuts"]["text"],
                         "Would remove 1 broken shortcut(s) out of 2 checked.")
        self.assertEqual(texts["restore-points"]["text"], "No restore points found.")
        # Firefox and Edge have nothing here ("... cache items: 0."): nothing to tick.
        self.assertEqual({r["task"]: r["actionable"] for r in document["results"]},
                         {"temp": True, "recycle-bin": True, "chrome": True, "firefox": False,
                          "edge": False, "shortcuts": True, "restore-points": False})

    def test_text_output_is_label_and_details_per_line(self):
        result = with_pin(self.home, ["scan"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        self.assertEqual([line.split(": ", 1)[0] for line in lines],
                         [label for _, label in support.ONE_CLICK])
        self.assertEqual(lines[0],
                         "Temp Files: Would clean 0 temp items from 1 location(s). "
                         "Estimated space: 0.00 B.")

    def test_a_failing_result_gives_status_one(self):
        # A Trash whose files/ is no folder cannot be read: the Recycle Bin's own failure text.
        self.home.write("home/.local/share/Trash/files", "not a folder")
        result = with_pin(self.home, ["scan", "--json"])
        self.assertEqual(result.returncode, 1)
        document = json_of(self, result, quiet=False)
        recycle = document["results"][1]
        self.assertTrue(recycle["failed"])
        self.assertTrue(recycle["text"].startswith("Could not empty Recycle Bin: "), recycle)
        self.assertFalse(any(r["failed"] for i, r in enumerate(document["results"]) if i != 1))


class CleanTest(Fixture):
    def test_preview_counts_and_touches_nothing(self):
        self.junk()
        before = support.snapshot(self.home.root)
        result = with_pin(self.home, ["clean", "all", "--json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json_of(self, result)
        self.assertEqual(support.snapshot(self.home.root), before)
        self.assertEqual(document["switches"]["preview"], True)
        self.assertEqual([r["task"] for r in document["results"]],
                         [task for task, _ in support.ONE_CLICK])

    def test_live_in_safe_mode(self):
        self.junk()
        calls = self.fake_vssadmin(
            "Shadow Copy ID: {id-old}\nCreation time: 2024-01-01 10:00:00\n"
            "Shadow Copy ID: {id-new}\nCreation time: 2025-01-01 10:00:00\n")
        result = with_pin(self.home, ["clean", "temp", "chrome", "recycle-bin", "shortcuts",
                                      "restore-points", "temp", "--live", "--json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json_of(self, result)
        self.assertEqual([r["task"] for r in document["results"]],
                         ["temp", "chrome", "recycle-bin", "shortcuts", "restore-points"])
        by_task = {r["task"]: r for r in document["results"]}
        self.assertEqual(by_task["temp"]["text"],
                         "Cleaned 3 temp items from 1 location(s). Estimated space: 8.00 B.")
        self.assertEqual(list(self.home.temp.iterdir()), [])
        # Safe Mode keeps the cookie store and refuses to delete restore points.
        self.assertTrue((self.home.config / "google-chrome/Default/Cookies").exists())
        self.assertFalse((self.home.cache / "google-chrome/Default/Cache/data_1").exists())
        self.assertTrue(by_task["chrome"]["text"].endswith("Safe Mode skipped cookie DB cleanup."))
        self.assertEqual(by_task["recycle-bin"]["text"], "Recycle Bin has been emptied.")
        self.assertEqual(list((self.home.data / "Trash/files").iterdir()), [])
        self.assertEqual(by_task["shortcuts"]["text"],
                         "Removed 1 broken shortcut(s) out of 2 checked.")
        self.assertFalse((self.home.home / "Desktop/broken.lnk").exists())
        self.assertTrue((self.home.home / "Desktop/fine.lnk").exists())
        self.assertEqual(by_task["restore-points"]["text"],
                         f"Restore point deletion blocked {EM_DASH} Safe Mode is enabled.")
        self.assertTrue(by_task["restore-points"]["blocked"])
        self.assertNotIn("delete", calls.read_text())

    def test_live_without_safe_mode(self):
        self.junk()
        calls = self.fake_vssadmin(
            "Shadow Copy ID: {id-old}\nCreation time: 2024-01-01 10:00:00\n"
            "Shadow Copy ID: {id-new}\nCreation time: 2025-01-01 10:00:00\n")
        result = with_pin(self.home, ["clean", "chrome", "restore-points", "--live",
                                      "--no-safe-mode"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "Chrome Cache: Cleaned Chrome cache items: 2. Estimated space: 21.00 B.",
            "Old Restore Points: Deleted 1 old restore point(s) out of 1 attempted. "
            "Most recent restore point was kept.",
        ])
        self.assertFalse((self.home.config / "google-chrome/Default/Cookies").exists())
        self.assertIn("delete shadows /shadow={id-old} /quiet", calls.read_text())
        self.assertNotIn("id-new", calls.read_text())

    def test_failed_deletions_give_status_one(self):
        calls = self.fake_vssadmin(
            "Shadow Copy ID: {id-old}\nCreation time: 2024-01-01 10:00:00\n"
            "Shadow Copy ID: {id-new}\nCreation time: 2025-01-01 10:00:00\n")
        script = self.home.bin / "vssadmin"
        script.write_text(script.read_text().replace("delete) exit 0", "delete) exit 2"))
        result = with_pin(self.home, ["clean", "restore-points", "--live", "--no-safe-mode",
                                      "--json"])
        self.assertEqual(result.returncode, 1)
        document = json_of(self, result, quiet=False)
        self.assertEqual(document["results"][0]["text"],
                         "Deleted 0 old restore point(s) out of 1 attempted. "
                         "Most recent restore point was kept.")
        self.assertEqual((document["results"][0]["items"], document["results"][0]["failures"]),
                         (0, 1))
        self.assertIn("delete shadows /shadow={id-old} /quiet", calls.read_text())


class DiskToolsTest(Fixture):
    def test_junk_size(self):
        self.home.write("temp/a.tmp", "12345")
        self.home.write("local/Temp/b.tmp", "123")
        result = with_pin(self.home, ["junk-size", "--json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json_of(self, result)
        self.assertEqual(document["results"][0]["text"],
                         f"Potential junk: 8.00 B\n\n{self.home.temp}: 5.00 B\n"
                         f"{self.home.local / 'Temp'}: 3.00 B")
        self.assertEqual([(l["path"], l["bytes"]) for l in document["junk"]["locations"]],
                         [(str(self.home.temp), 5), (str(self.home.local / "Temp"), 3)])
        self.assertEqual(document["junk"]["total"], 8)
        text = with_pin(self.home, ["junk-size"])
        self.assertEqual(text.stdout, document["results"][0]["text"] + "\n")

    def test_duplicates_lists_and_never_deletes(self):
        folder = self.home.root / "photos"
        self.home.write("photos/a.jpg", "same bytes")
        self.home.write("photos/sub/b.jpg", "same bytes")
        self.home.write("photos/c.jpg", "other")
        before = support.snapshot(folder)
        result = with_pin(self.home, ["duplicates", str(folder), "--json", "--live"])
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json_of(self, result)
        self.assertEqual(support.snapshot(folder), before)
        self.assertEqual(document["results"][0]["text"],
                         f"Scanned {folder} - found 1 duplicate file(s).")
        self.assertEqual(document["duplicates"], [{
            "original": str(folder / "a.jpg"), "duplicate": str(folder / "sub/b.jpg"),
            "bytes": 10, "size": "10.00 B"}])
        text = with_pin(self.home, ["duplicates", str(folder)])
        self.assertEqual(text.stdout.splitlines(), [
            f"Scanned {folder} - found 1 duplicate file(s).",
            f"{folder / 'a.jpg'}\t{folder / 'sub/b.jpg'}\t10.00 B"])

    def test_duplicates_refusals(self):
        cases = [("/usr", "Scanning protected system directories is blocked for safety."),
                 (str(self.home.root / "missing"), "Not a folder: ")]
        for folder, text in cases:
            with self.subTest(folder=folder):
                result = with_pin(self.home, ["duplicates", folder, "--json"])
                self.assertEqual(result.returncode, 1)
                document = json_of(self, result, quiet=False)
                self.assertTrue(document["results"][0]["text"].startswith(text))
                self.assertTrue(document["results"][0]["failed"])
                self.assertEqual(document["duplicates"], [])

    def test_duplicates_through_a_link_into_a_protected_folder(self):
        # The folder a link leads to is the one judged: nothing of it is listed.
        (self.home.root / "settings").symlink_to("/etc")
        (self.home.root / "everything").symlink_to("/")
        for folder in (self.home.root / "settings", self.home.root / "everything" / "opt",
                       self.home.root / "everything"):
            with self.subTest(folder=str(folder)):
                result = with_pin(self.home, ["duplicates", str(folder), "--json"])
                self.assertEqual(result.returncode, 1)
                document = json_of(self, result, quiet=False)
                self.assertEqual(document["results"][0]["text"],
                                 "Scanning protected system directories is blocked for safety.")
                self.assertTrue(document["results"][0]["failed"])
                self.assertEqual(document["duplicates"], [])

    def test_programs(self):
        # No registry on this system: the inventory is empty, as on the page.
        result = with_pin(self.home, ["programs", "--json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json_of(self, result)
        self.assertEqual(document["programs"], [])
        self.assertEqual(with_pin(self.home, ["programs"]).stdout, "")


def run_bytes(home, args, **kwargs):
    """Runs with arguments given as bytes (names need not be UTF-8); output as bytes."""
    return subprocess.run([os.fsencode(CLI), *args], env=home.env(), capture_output=True,
                          timeout=120, **kwargs)


class LostReportTest(Fixture):
    """A report that cannot be written is a failure, said on standard error."""

    def run_to(self, args, stdout, preexec_fn=None, shell_prefix=None):
        command = [CLI, *args, "--pin-stdin"]
        if shell_prefix:
            command = ["/bin/sh", "-c", shell_prefix + ' "$0" "$@"', *command]
        return subprocess.run(command, input=(support.PIN + "\n").encode(), stdout=stdout,
                              stderr=subprocess.PIPE, env=self.home.env(), timeout=120,
                              preexec_fn=preexec_fn)

    def check_lost(self, result, reason):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^tamberlo-cli: the report was lost: standard output: ")
        self.assertIn(reason, lines[0])

    def test_full_disk_closed_stream_and_gone_reader(self):
        self.junk()
        for mode in (["--json"], []):
            with self.subTest("full disk", mode=mode), open("/dev/full", "wb") as full:
                self.check_lost(self.run_to(["scan", *mode], full), "No space left on device")
            with self.subTest("standard output closed", mode=mode):
                self.check_lost(self.run_to(["scan", *mode], None, shell_prefix="exec >&-"),
                                "Bad file descriptor")
            with self.subTest("reader gone, SIGPIPE ignored", mode=mode):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    result = self.run_to(
                        ["scan", *mode], writer,
                        preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
                finally:
                    os.close(writer)
                self.check_lost(result, "Broken pipe")

    def test_live_clean_with_a_lost_report_says_so_and_the_deletion_stays_done(self):
        self.junk()
        with open("/dev/full", "wb") as full:
            result = self.run_to(["clean", "temp", "--live", "--json"], full)
        self.check_lost(result, "No space left on device")
        self.assertEqual(list(self.home.temp.iterdir()), [], "what was done stays done")

    def test_a_full_disk_fails_help_too(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([CLI, "--help"], stdout=full, stderr=subprocess.PIPE,
                                    env=self.home.env(), timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("No space left on device", result.stderr.decode())


class HostileNameTest(Fixture):
    """Names never drive the terminal, never break a line, and are never lost."""

    HOSTILE = b"b\x1b]0;PWNED\x07\x1b[31m"

    def test_control_characters_in_names_show_escaped(self):
        folder = self.home.root / "names"
        folder.mkdir()
        content = b"same bytes"
        (folder / "a").write_bytes(content)
        names = [self.HOSTILE, b"line\nbreak", b"tab\there", b"\xe2\x80\xaeevil"]
        for name in names:
            (folder / os.fsdecode(name)).write_bytes(content)
        result = run_bytes(self.home, [b"duplicates", os.fsencode(folder), b"--pin-stdin"],
                           input=(support.PIN + "\n").encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"\x1b", result.stdout)
        self.assertNotIn(b"\x07", result.stdout)
        self.assertNotIn("\u202e".encode(), result.stdout)
        rows = result.stdout.decode().splitlines()[1:]
        self.assertEqual(len(rows), len(names), rows)
        shown = {name for row in rows for name in
                 (p[len(str(folder)) + 1:] for p in row.split("\t")[:2])}
        self.assertEqual(shown, {"a", r"b\x1b]0;PWNED\x07\x1b[31m", r"line\nbreak",
                                 r"tab\there", r"\u202eevil"})
        for row in rows:
            self.assertEqual(len(row.split("\t")), 3, row)

    def test_progress_line_shows_names_escaped(self):
        folder = self.home.root / "names"
        folder.mkdir()
        # Both names hostile: the progress line names whichever file it is at when it is
        # drawn, and a quick machine may draw only one of them.
        (folder / os.fsdecode(self.HOSTILE)).write_bytes(b"x" * 100)
        (folder / os.fsdecode(self.HOSTILE + b"2")).write_bytes(b"x" * 100)
        status, shown, _ = PinTest.run_on_terminal(self, ["duplicates", str(folder)],
                                                   support.PIN)
        self.assertEqual(status, 0, shown)
        self.assertIn("Hashing: ", shown)
        self.assertNotIn("\x1b", shown)
        self.assertIn(r"b\x1b]0;PWNED\x07\x1b[31m", shown)

    def test_help_says_how_names_show(self):
        text = run_cli(self.home, ["--help"]).stdout
        self.assertIn(r"escaped (\n, \t, \x1b", text)


class UndoTest(Fixture):
    """A live clean moves its items into Undo; runs, undo and empty-undo take them back or
    free them, never over anything."""

    def setUp(self):
        super().setUp()
        support.write_undo_setting(self.home.local, True)

    def hostile_tree(self):
        temp = os.fsencode(self.home.temp)
        os.makedirs(temp + b"/d1/d2")
        os.makedirs(temp + b"/empty")
        files = {b"/a.tmp": b"alpha", b"/d1/b.tmp": b"b" * 70000, b"/d1/d2/c.tmp": b"gamma",
                 b"/-rf": b"dash", b"/new\nline $(x)": b"hostile", b"/d1/bad\xff\xfe": b"raw",
                 "/\u00f9n\u00efc\u00f8d\u00e9".encode(): b"unicode"}
        for name, content in files.items():
            with open(temp + name, "wb") as f:
                f.write(content)
        os.symlink(self.precious / "keep.txt", temp + b"/to-precious")
        os.symlink(self.precious, temp + b"/d1/to-folder")
        t = time.time() - 30 * 86400
        for dirpath, dirnames, filenames in os.walk(temp, topdown=False):
            for name in filenames + dirnames:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path):
                    t += 420
                    os.utime(path, ns=(int(t * 1e9), int(t * 1e9)))

    def times(self):
        out = {}
        for dirpath, dirnames, filenames in os.walk(os.fsencode(self.home.temp)):
            for name in filenames + dirnames:
                path = os.path.join(dirpath, name)
                out[path] = os.lstat(path).st_mtime_ns if not os.path.islink(path) else None
        return out

    def live(self, *extra):
        return json_of(self, with_pin(self.home, ["clean", "temp", "--live", "--json", *extra]))

    def test_live_clean_then_undo_restores_every_item_with_its_time(self):
        self.hostile_tree()
        before, times = support.snapshot(self.home.temp), self.times()
        document = self.live()
        (result,) = document["results"]
        self.assertTrue(result["undoable"])
        self.assertEqual(result["moved_to_undo"], 9)
        # The result's own wording, then a line of its own for Undo.
        self.assertIn(".\nMoved to Undo: 9 items, ", result["text"])
        self.assertTrue(result["text"].endswith("; freed in 7 days or with Empty Undo Now."))
        self.assertEqual(list(self.home.temp.iterdir()), [])

        runs = json_of(self, with_pin(self.home, ["runs", "--json"]))["runs"]
        self.assertEqual([(r["run"], r["task"], r["items"], r["days_left"]) for r in runs],
                         [(result["run"], "temp", 9, 7)])
        text = with_pin(self.home, ["runs"])
        self.assertRegex(text.stdout, r"^%s  temp  9 items  [0-9.]+ KB  7 day\(s\) left\n$"
                         % result["run"])
        # The journal's every line as its schema says.
        journal = self.home.local / "TamberloApp" / "journal" / (result["run"] + ".jsonl")
        schema = json.loads((support.ROOT / "docs" / "tamberlo-journal.schema.json").read_text())
        checker = support.jsonschema.Draft202012Validator(schema)
        lines = [json.loads(line) for line in journal.read_text().splitlines()]
        for line in lines:
            checker.validate(line)
        raw = [line for line in lines if "path_bytes" in line]
        self.assertEqual([base64.b64decode(line["path_bytes"]) for line in raw],
                         [os.fsencode(self.home.temp) + b"/d1/bad\xff\xfe"])

        undone = json_of(self, with_pin(self.home, ["undo", result["run"], "--json"]))
        self.assertEqual(undone["results"][0]["items"], 9)
        self.assertEqual(undone["exit_status"], 0)
        self.assertEqual(support.snapshot(self.home.temp), before)
        self.assertEqual(self.times(), times)
        self.assertEqual(json_of(self, with_pin(self.home, ["runs", "--json"]))["runs"], [])

    def test_a_place_taken_stays_in_undo_and_is_said(self):
        self.home.write("temp/first.tmp", "first")
        self.live()
        self.home.write("temp/one.tmp", "second run")
        self.home.write("temp/two.tmp", "second run too")
        second = self.live()["results"][0]["run"]
        self.home.write("temp/one.tmp", "newer")
        result = with_pin(self.home, ["undo", second])
        self.assertEqual(result.returncode, 1)
        self.assertIn("not restored: %s exists" % (self.home.temp / "one.tmp"), result.stdout)
        self.assertEqual((self.home.temp / "one.tmp").read_text(), "newer")
        self.assertEqual((self.home.temp / "two.tmp").read_text(), "second run too")
        self.assertFalse((self.home.temp / "first.tmp").exists())
        runs = json_of(self, with_pin(self.home, ["runs", "--json"]))["runs"]
        self.assertEqual([(r["run"] == second, r["items"]) for r in runs], [(False, 1), (True, 1)])

    def test_empty_undo_and_no_undo(self):
        self.home.write("temp/a.tmp", "a")
        self.live()
        # The junk size scan shows what Undo holds on a line of its own, out of its total.
        junk = json_of(self, with_pin(self.home, ["junk-size", "--json"]))
        self.assertGreater(junk["junk"]["undo_bytes"], 0)
        self.assertRegex(junk["results"][0]["text"], r"\nUndo: [0-9.]+ [KM]?B \(1 items; freed in 7 "
                                                     r"days or with Empty Undo Now\)$")
        kept = json_of(self, with_pin(self.home, ["empty-undo", "--older-than", "7", "--json"]))
        self.assertEqual(kept["results"][0]["items"], 0)
        self.assertEqual(len(json_of(self, with_pin(self.home, ["runs", "--json"]))["runs"]), 1)
        freed = json_of(self, with_pin(self.home, ["empty-undo", "--json"]))
        self.assertEqual(freed["results"][0]["items"], 1)
        self.assertEqual(json_of(self, with_pin(self.home, ["runs", "--json"]))["runs"], [])
        self.assertEqual(list((self.home.local / "TamberloApp" / "undo").iterdir()), [])
        # --no-undo deletes for good; the Recycle Bin says it is never undoable.
        self.home.write("temp/b.tmp", "b")
        document = json_of(self, with_pin(self.home, ["clean", "temp", "recycle-bin", "--live",
                                                      "--no-undo", "--json"]))
        self.assertEqual(document["switches"]["keep_undo"], False)
        self.assertNotIn("Moved to Undo", document["results"][0]["text"])
        self.assertEqual(json_of(self, with_pin(self.home, ["runs", "--json"]))["runs"], [])
        document = json_of(self, with_pin(self.home, ["clean", "recycle-bin", "--live", "--json"]))
        self.assertEqual(document["results"][0]["text"], "Recycle Bin has been emptied.\nNot undoable.")
        self.assertFalse(document["results"][0]["undoable"])
        # In text the added line stands on its own; a result's own text stays one line.
        self.home.write("temp/c.tmp", "c")
        text = with_pin(self.home, ["clean", "temp", "recycle-bin", "--live"]).stdout
        self.assertRegex(text, r"(^|\n)Temp Files: [^\n]+\.\nMoved to Undo: 1 items, [^\n]+; freed in 7 "
                               r"days or with Empty Undo Now\.\n")
        self.assertIn("\nRecycle Bin: Recycle Bin has been emptied.\nNot undoable.\n", text)

    def test_list_shows_each_item(self):
        self.junk()
        document = json_of(self, with_pin(self.home, ["clean", "temp", "--list", "--json"]))
        items = document["results"][0]["items_list"]
        self.assertEqual(sorted((i["path"], i["kind"], i["bytes"]) for i in items),
                         sorted([(str(self.home.temp / "a.tmp"), "file", 5),
                                 (str(self.home.temp / "sub/b.tmp"), "file", 3),
                                 (str(self.home.temp / "sub"), "folder", 0)]))
        lines = with_pin(self.home, ["clean", "temp", "--list"]).stdout.splitlines()
        self.assertEqual(len(lines), 4)
        self.assertIn("  %s\t5.00 B" % (self.home.temp / "a.tmp"), lines)

    def test_usage_errors(self):
        for args in (["undo"], ["undo", "a", "b"], ["runs", "--older-than", "3"],
                     ["empty-undo", "--older-than", "x"], ["empty-undo", "--older-than", "-1"]):
            with self.subTest(args=args):
                self.assertEqual(with_pin(self.home, args).returncode, 2)
        self.assertEqual(with_pin(self.home, ["undo", "20990101-000000-1"]).returncode, 1)


class ExactPathTest(Fixture):
    def test_names_that_are_not_utf8_keep_their_bytes(self):
        folder = os.fsencode(self.home.root / "raw") + b"\xff"
        os.mkdir(folder)
        content = b"same bytes"
        for name in (b"orig", b"a\xfe", b"a\xfd"):
            with open(folder + b"/" + name, "wb") as f:
                f.write(content)
        before = support.snapshot(self.home.root / "precious")
        result = run_bytes(self.home, [b"duplicates", folder, b"--json", b"--pin-stdin"],
                           input=(support.PIN + "\n").encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(result.stdout)
        support.validate(document)
        self.assertEqual(base64.b64decode(document["arguments_bytes"][0]), folder)
        rows = document["duplicates"]
        self.assertEqual(len(rows), 2)
        exact = [(base64.b64decode(row["original_bytes"]), base64.b64decode(row["duplicate_bytes"]))
                 for row in rows]
        # One original for both copies, whichever the listing gave first.
        self.assertEqual(len({original for original, _ in exact}), 1)
        self.assertEqual(sorted({path for pair in exact for path in pair}),
                         [folder + b"/a\xfd", folder + b"/a\xfe", folder + b"/orig"])
        for row in rows:
            for key in ("original", "duplicate"):
                self.assertEqual(row[key].encode(), os.fsdecode(base64.b64decode(
                    row[key + "_bytes"])).encode("utf-8", "surrogateescape").decode(
                    "utf-8", "replace").encode())
        self.assertEqual(support.snapshot(self.home.root / "precious"), before)
        text = run_bytes(self.home, [b"duplicates", folder, b"--pin-stdin"],
                         input=(support.PIN + "\n").encode())
        rows = text.stdout.decode("utf-8").splitlines()[1:]
        self.assertEqual({name for r in rows for name in
                          (p.rsplit("/", 1)[1] for p in r.split("\t")[:2])},
                         {r"a\xfd", r"a\xfe", "orig"})
        self.assertTrue(all(r"raw\xff/" in r for r in rows), rows)

    def test_utf8_names_carry_no_second_form(self):
        folder = self.home.root / "utf8"
        self.home.write("utf8/\u00c9diteur \u2014 \u65e5\u672c\u8a9e.txt", "same")
        self.home.write("utf8/copy \u2713.txt", "same")
        document = json_of(self, with_pin(self.home, ["duplicates", str(folder), "--json"]))
        (row,) = document["duplicates"]
        self.assertNotIn("duplicate_bytes", row)
        self.assertNotIn("arguments_bytes", document)
        self.assertEqual({row["original"], row["duplicate"]},
                         {str(folder / "\u00c9diteur \u2014 \u65e5\u672c\u8a9e.txt"),
                          str(folder / "copy \u2713.txt")})

    def deep_folder(self, root, depth, name_length):
        """A chain of folders `depth` deep under `root`, made through descriptors (its path
        is longer than the system takes by name); returns the innermost's descriptor."""
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        for i in range(depth):
            name = (f"{i:02d}" + "d" * name_length)[:name_length]
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        return fd

    def write_at(self, fd, name, content):
        out = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, content)
        os.close(out)

    def test_copies_deeper_than_the_longest_path_are_failures_with_the_reason(self):
        folder = self.home.root / "deep"
        folder.mkdir()
        self.home.write("deep/near1", "near pair")
        self.home.write("deep/near2", "near pair")
        # 17 folders of 250 characters: every path in there is over 4,250 bytes long.
        fd = self.deep_folder(folder, 17, 250)
        try:
            self.write_at(fd, "far1", b"far pair")
            self.write_at(fd, "far2", b"far pair")
        finally:
            os.close(fd)
        result = with_pin(self.home, ["duplicates", str(folder), "--json"])
        self.assertEqual(result.returncode, 1, result.stderr)
        document = json_of(self, result, quiet=False)
        self.assertEqual(len(document["duplicates"]), 1)
        self.assertEqual(document["results"][0]["failures"], 2)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 3, lines)
        for line, name in zip(sorted(lines[:2]), ("far1", "far2")):
            self.assertRegex(line, r"^tamberlo-cli: Find Duplicates: " + re.escape(str(folder)))
            self.assertTrue(line.endswith(f"/{name}: File name too long; not compared"), line)
        self.assertEqual(lines[2], "tamberlo-cli: 2 failure(s) in 1 result(s)")


class BoundsTest(Fixture):
    def test_endless_standard_input_is_refused_after_4096_bytes(self):
        self.junk()
        before = support.snapshot(self.home.temp)
        with subprocess.Popen(["cat", "/dev/zero"], stdout=subprocess.PIPE) as endless:
            try:
                result = subprocess.run([CLI, "clean", "temp", "--live", "--pin-stdin"],
                                        stdin=endless.stdout, capture_output=True, text=True,
                                        env=self.home.env(), timeout=20)
            finally:
                endless.kill()
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr,
                         "PIN refused: the first line of standard input is longer than 4096 "
                         "bytes\n")
        self.assertEqual(support.snapshot(self.home.temp), before)

    def test_a_pin_line_of_4096_bytes_is_read(self):
        result = run_cli(self.home, ["scan", "--pin-stdin"], stdin_text="1" * 4096 + "\n")
        self.assertEqual((result.returncode, result.stderr), (3, "Incorrect PIN\n"))

    def open_terminal(self, args, stderr=None):
        """Standard input on a new terminal, standard error there too unless given."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen([CLI, *args], stdin=terminal,
                                   stderr=terminal if stderr is None else stderr,
                                   stdout=subprocess.PIPE, env=self.home.env())
        return process, controller, terminal

    def read_until(self, controller, wanted, seconds=30):
        shown = b""
        deadline = time.time() + seconds
        while wanted not in shown and time.time() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                shown += os.read(controller, 4096)
        return shown

    def test_interrupt_at_the_prompt_puts_the_echo_back(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                process, controller, terminal = self.open_terminal(["scan"])
                try:
                    shown = self.read_until(controller, b"PIN: ")
                    self.assertIn(b"PIN: ", shown)
                    deadline = time.time() + 10
                    while termios.tcgetattr(terminal)[3] & termios.ECHO and time.time() < deadline:
                        time.sleep(0.05)
                    self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO)
                    process.send_signal(signal_number)
                    self.assertEqual(process.wait(timeout=30), -signal_number)
                    self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO,
                                    "the echo is still off")
                finally:
                    if process.poll() is None:
                        process.kill()
                    process.stdout.close()
                    os.close(controller)
                    os.close(terminal)

    def test_prompt_goes_to_the_terminal_when_standard_error_is_a_file(self):
        errors = self.home.root / "errors.txt"
        with open(errors, "wb") as err_file:
            process, controller, terminal = self.open_terminal(["scan"], err_file)
            try:
                shown = self.read_until(controller, b"PIN: ")
                time.sleep(0.2)
                os.write(controller, support.PIN.encode() + b"\n")
                out = process.stdout.read().decode()
                self.assertEqual(process.wait(timeout=60), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                process.stdout.close()
                os.close(controller)
                os.close(terminal)
        self.assertIn(b"PIN: ", shown)
        self.assertEqual(errors.read_text(), "", "the prompt went into the file")
        self.assertIn("Temp Files: ", out)


class SecurityFileTest(Fixture):
    def test_a_security_file_others_may_change_is_refused(self):
        self.junk()
        folder = self.home.local / "TamberloApp"
        file = folder / "security.json"
        cases = [("folder 0777", folder, 0o777, None, "may be changed by other users (mode 0777)"),
                 ("folder 0775", folder, 0o775, None, "chmod 700"),
                 ("file 0666", file, 0o666, None, "may be changed by other users (mode 0666)"),
                 ("file 0620", file, 0o620, None, "chmod 600")]
        if os.geteuid() == 0:
            cases.append(("file of another user", file, 0o600, 65534,
                          "belongs to another user (uid 65534)"))
            cases.append(("folder of another user", folder, 0o700, 65534,
                          "belongs to another user (uid 65534)"))
        before = support.snapshot(self.home.temp)
        for name, path, mode, owner, reason in cases:
            with self.subTest(name):
                folder.chmod(0o700)
                file.chmod(0o600)
                os.chown(folder, os.geteuid(), os.getegid())
                os.chown(file, os.geteuid(), os.getegid())
                path.chmod(mode)
                if owner is not None:
                    os.chown(path, owner, owner)
                result = with_pin(self.home, ["clean", "temp", "--live", "--json"])
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stdout, "")
                self.assertIn("The security file is not used: " + str(path), result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(support.snapshot(self.home.temp), before)
        folder.chmod(0o700)
        file.chmod(0o644)  # others may read it, not change it: as the window writes it
        os.chown(folder, os.geteuid(), os.getegid())
        os.chown(file, os.geteuid(), os.getegid())
        self.assertEqual(with_pin(self.home, ["scan"]).returncode, 0)


class ConventionsTest(Fixture):
    def test_tasks_lists_one_task_a_line_without_a_pin(self):
        (self.home.local / "TamberloApp" / "security.json").unlink()
        result = run_cli(self.home, ["tasks"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([line.split(None, 1) for line in result.stdout.splitlines()],
                         [[task, label] for task, label in support.ONE_CLICK])
        document = json.loads(run_cli(self.home, ["tasks", "--json"]).stdout)
        support.validate(document)
        self.assertEqual([(t["task"], t["label"]) for t in document["tasks"]], support.ONE_CLICK)
        # Every name listed is one that clean takes.
        support.write_security_file(self.home.local)
        for task, _ in support.ONE_CLICK:
            self.assertEqual(with_pin(self.home, ["clean", task]).returncode, 0)

    def test_the_schemas_task_names_are_the_programs(self):
        # The schema is published beside the program, so it is checked against the program's
        # own table rather than made from it: a cleanup added to one is missed in the other.
        schema = json.loads(support.SCHEMA_PATH.read_text(encoding="utf-8"))
        document = json.loads(run_cli(self.home, ["tasks", "--json"]).stdout)
        self.assertEqual(schema["$defs"]["cleanup_task"]["enum"],
                         [t["task"] for t in document["tasks"]])

    def test_quiet_prints_only_failures(self):
        result = with_pin(self.home, ["scan", "--quiet"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.home.write("home/.local/share/Trash/files", "not a folder")
        result = with_pin(self.home, ["scan", "--quiet"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.splitlines()[-1], "tamberlo-cli: 1 failure(s) in 1 result(s)")

    def test_help_documents_every_exit_status(self):
        text = run_cli(self.home, ["--help"]).stdout
        for status in ("0 everything went", "1 some result failed", "2 usage error",
                       "3 PIN refused", "4 no PIN set"):
            self.assertIn(status, " ".join(text.split()))
        for option in ("--quiet", "--output PATH", "tasks"):
            self.assertIn(option, text)


class FailureReportTest(Fixture):
    def test_failures_named_on_standard_error_in_both_modes(self):
        # A file in a folder that cannot be written: its removal fails.
        self.home.write("temp/locked/keep.tmp", "x")
        self.home.write("temp/free.tmp", "x")
        locked = self.home.temp / "locked"
        # An immutable flag stops even root; a read-only folder stops anyone else.
        immutable = subprocess.run(["chattr", "+i", str(locked)], capture_output=True).returncode == 0
        if not immutable:
            if os.geteuid() == 0:
                self.skipTest("no chattr here, and root removes from read-only folders")
            locked.chmod(0o555)
        try:
            for mode in ([], ["--json"]):
                with self.subTest(mode=mode):
                    result = with_pin(self.home, ["clean", "temp", "--live", *mode])
                    self.assertEqual(result.returncode, 1)
                    lines = result.stderr.splitlines()
                    self.assertIn(f"tamberlo-cli: Temp Files: {locked / 'keep.tmp'}: ", lines[0])
                    self.assertRegex(lines[0], r"(Permission denied|Operation not permitted)$")
                    self.assertRegex(lines[-1], r"^tamberlo-cli: \d+ failure\(s\) in 1 result\(s\)$")
        finally:
            if immutable:
                subprocess.run(["chattr", "-i", str(locked)], check=True)
            locked.chmod(0o755)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
