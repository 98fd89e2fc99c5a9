"""The fleet example as CI runs it: examples/fleet/playbook.yml by ansible-playbook against
localhost over a local connection, on a fixture home, and the report it gathers.

    python3 fleet_test.py PATH/TO/tamberlo-cli
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import cli_support as support

CLI = None
PLAYBOOK = support.ROOT / "examples" / "fleet" / "playbook.yml"


class FleetTest(unittest.TestCase):
    def test_playbook_gathers_one_valid_report_per_host(self):
        ansible = shutil.which("ansible-playbook")
        self.assertIsNotNone(ansible, "ansible-playbook is missing: run scripts/dev deps")
        with tempfile.TemporaryDirectory(prefix="tamberlo-fleet-") as tmp:
            home = support.Home(tmp)
            support.write_security_file(home.local)
            home.write("temp/old.tmp", "junk")
            pin_file = home.write("home/.config/tamberlo/pin", support.PIN + "\n")
            pin_file.chmod(0o600)
            inventory = home.write(
                "inventory.ini",
                "[pcs]\nlocalhost ansible_connection=local "
                f"ansible_python_interpreter={sys.executable}\n")
            reports = home.root / "reports"
            (home.root / "ansible-tmp").mkdir()

            env = home.env()
            env.update({
                "ANSIBLE_LOCAL_TEMP": str(home.root / "ansible-local"),
                "ANSIBLE_REMOTE_TEMP": str(home.root / "ansible-remote"),
                # Ansible's own files go where Python's tempfile looks first, not into the
                # TEMP folder the scan counts.
                "TMPDIR": str(home.root / "ansible-tmp"),
                "ANSIBLE_NOCOLOR": "1",
                "ANSIBLE_RETRY_FILES_ENABLED": "0",
                # Its own settings alone, whatever lies around the folder it runs in.
                "ANSIBLE_CONFIG": str(home.write("ansible.cfg", "[defaults]\n")),
            })
            result = subprocess.run(
                [ansible, "-i", str(inventory), str(PLAYBOOK),
                 "-e", json.dumps({"tamberlo_cli": CLI, "reports_dir": str(reports)})],
                capture_output=True, text=True, env=env, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

            self.assertEqual(sorted(p.name for p in reports.iterdir()), ["localhost.json"])
            document = json.loads((reports / "localhost.json").read_text(encoding="utf-8"))
            support.validate(document)
            self.assertEqual(document["command"], "scan")
            self.assertEqual([(r["task"], r["label"]) for r in document["results"]],
                             support.ONE_CLICK)
            self.assertEqual(document["results"][0]["text"],
                             "Would clean 1 temp items from 1 location(s). "
                             "Estimated space: 4.00 B.")
            # A scan previews: the fixture's junk is still there.
            self.assertTrue((home.temp / "old.tmp").exists())


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
