"""The README's schedule examples, as a user copies them: the Task Scheduler task parsed as
XML with its command line checked against the documented one, and the systemd service's
command and the cron line run as written, with only the variables their scheduler sets,
over a new fixture account that has no ~/.local/state: the first run writes a report that
validates, and a run whose PIN is refused keeps it.

    python3 schedules_test.py PATH/TO/tamberlo-cli
"""

import configparser
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import cli_support as support

CLI = None
README = support.ROOT / "README.md"
TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
LINUX_CLI = "/usr/local/bin/tamberlo-cli"


def code_blocks(language):
    text = README.read_text(encoding="utf-8")
    return re.findall(r"^```" + re.escape(language) + r"\n(.*?)^```$", text, re.S | re.M)


def documented_command():
    """The command line every example runs, with its two placeholders."""
    (block,) = [b for b in code_blocks("text") if "PIN_FILE" in b]
    return block.strip().split()


def matches_documented(test, words, program_suffix):
    """`words`: an example's command line, split into words; variables set before the
    program are left out."""
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words = words[1:]
    documented = documented_command()
    test.assertEqual(len(words), len(documented), words)
    for word, expected in zip(words, documented):
        if expected == "tamberlo-cli":
            test.assertTrue(word.endswith(program_suffix), word)
        elif expected in ("PIN_FILE", "REPORT"):
            test.assertTrue(word, expected)
        else:
            test.assertEqual(word, expected)


def windows_split(command_line):
    """Words of a command line after cmd.exe's /c as cmd and the C runtime read it: quotes
    group, and are dropped."""
    return [w.replace('"', "") for w in re.findall(r'(?:"[^"]*"|[^\s"])+', command_line)]


def unit(block):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read_string(block)
    return parser


class SchedulesTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tamberlo-schedules-")
        self.home = support.Home(self._tmp.name)
        self.user_home = self.home.home
        # Neither LOCALAPPDATA nor TEMP is set by a scheduler: the security file is where
        # the program looks without them, the junk in the TMPDIR the examples set.
        support.write_security_file(self.user_home)
        self.home.write("home/tmp/old.tmp", "junk")
        self.pin = self.home.write("home/.config/tamberlo/pin", support.PIN + "\n")
        self.pin.chmod(0o600)
        self.assertFalse((self.user_home / ".local" / "state").exists())
        self.report = self.user_home / ".local" / "state" / "tamberlo" / "scan.json"

    def tearDown(self):
        self._tmp.cleanup()

    def scheduler_env(self):
        """What cron and systemd give a job: no TEMP, TMPDIR, LOCALAPPDATA or XDG folders."""
        return {"HOME": str(self.user_home), "PATH": "/usr/bin:/bin", "SHELL": "/bin/sh",
                "LOGNAME": "tamberlo-test"}

    def check_report(self):
        document = json.loads(self.report.read_text(encoding="utf-8"))
        support.validate(document)
        self.assertEqual(document["command"], "scan")
        self.assertEqual(len(document["results"]), 7)
        self.assertEqual(document["results"][0]["text"],
                         "Would clean 1 temp items from 1 location(s). Estimated space: 4.00 B.")
        self.assertTrue((self.user_home / "tmp" / "old.tmp").exists(), "a scan only previews")

    def run_twice(self, run):
        """The first run on the new account, then one with a refused PIN."""
        result = run()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, "", "a good run is silent")
        self.check_report()
        good = self.report.read_bytes()
        self.pin.write_text("1357\n")
        result = run()
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, "Incorrect PIN\n", "the scheduler mails or logs it")
        self.assertEqual(self.report.read_bytes(), good, "the last good report is kept")
        self.assertEqual(sorted(p.name for p in self.report.parent.iterdir()), ["scan.json"])

    def test_task_scheduler_xml(self):
        (block,) = code_blocks("xml")
        # Saved as the README says: UTF-16, as its declaration names.
        task = ET.fromstring(block.encode("utf-16"))
        self.assertEqual(task.tag, TASK_NS + "Task")
        trigger = task.find(f"{TASK_NS}Triggers/{TASK_NS}CalendarTrigger")
        self.assertEqual(trigger.findtext(f"{TASK_NS}ScheduleByDay/{TASK_NS}DaysInterval"), "1")
        (action,) = task.findall(f"{TASK_NS}Actions/{TASK_NS}Exec")
        self.assertEqual(action.findtext(f"{TASK_NS}Command"), r"%SystemRoot%\System32\cmd.exe")
        arguments = action.findtext(f"{TASK_NS}Arguments")
        prefix = '/d /c "'
        self.assertTrue(arguments.startswith(prefix) and arguments.endswith('"'), arguments)
        inner = arguments[len(prefix):-1]
        matches_documented(self, windows_split(inner), r"\tamberlo-cli.exe")
        words = windows_split(inner)
        self.assertTrue(words[4].startswith("%LOCALAPPDATA%\\TamberloApp\\"), words[4])

    def test_systemd_units_run_the_documented_command(self):
        service_block, timer_block = code_blocks("ini")
        self.assertTrue(service_block.startswith("# ~/.config/systemd/user/tamberlo-scan.service"))
        self.assertTrue(timer_block.startswith("# ~/.config/systemd/user/tamberlo-scan.timer"))
        timer = unit(timer_block)
        self.assertEqual(timer["Timer"]["OnCalendar"], "daily")
        self.assertEqual(timer["Install"]["WantedBy"], "timers.target")
        service = unit(service_block)
        self.assertEqual(service["Service"]["Type"], "oneshot")
        exec_start = shlex.split(service["Service"]["ExecStart"])
        matches_documented(self, exec_start, LINUX_CLI)
        env = self.scheduler_env()
        for assignment in service["Service"].get("Environment", "").split():
            name, value = assignment.split("=", 1)
            env[name] = value.replace("%h", str(self.user_home))
        self.assertIn("TMPDIR", env)
        # %h is the user's home folder in a user unit; systemd runs the words, no shell.
        command = [word.replace("%h", str(self.user_home)) for word in exec_start]
        self.assertEqual(command[0], LINUX_CLI)
        command[0] = CLI
        self.run_twice(lambda: subprocess.run(command, env=env, capture_output=True, text=True,
                                              timeout=120))

    def test_cron_line_runs_the_documented_command(self):
        (block,) = code_blocks("crontab")
        (line,) = block.strip().splitlines()
        fields = line.split(None, 5)
        self.assertEqual(fields[:5], ["0", "3", "*", "*", "*"])
        matches_documented(self, shlex.split(fields[5]), LINUX_CLI)
        command = fields[5].replace(LINUX_CLI, CLI)
        self.run_twice(lambda: subprocess.run(["/bin/sh", "-c", command],
                                              env=self.scheduler_env(), capture_output=True,
                                              text=True, timeout=120))

if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
