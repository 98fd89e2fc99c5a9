"""tamberlo-cli run as a user runs it, over fixture homes: every command, the switches, the
PIN's paths, the exit statuses, and every JSON document checked against the published
schema.

    python3 cli_test.py PATH/TO/tamberlo-cli
"""

import json
import os
import pty
import select
import stat
import subprocess
import sys
import tempfile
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


def json_of(test, result):
    """The run's JSON document, validated against the schema."""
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
        self.assertEqual({r["task"]: r["actionable"] for r in document["results"]},
                         {"temp": True, "recycle-bin": True, "chrome": True, "firefox": True,
                          "edge": True, "shortcuts": True, "restore-points": False})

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
        document = json_of(self, result)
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
        document = json_of(self, result)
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
                document = json_of(self, result)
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
                document = json_of(self, result)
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


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
