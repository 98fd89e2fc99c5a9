"""The fleet example as CI runs it: examples/fleet/playbook.yml by ansible-playbook against
two local hosts, with the example inventory's own variables set in the inventory (no -e),
over a fixture home: the host whose PIN is right gets its report, the one whose PIN is
refused fails by name and keeps its last good report.

    python3 fleet_test.py PATH/TO/tamberlo-cli
"""

import configparser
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
INVENTORY = support.ROOT / "examples" / "fleet" / "inventory.ini"


def example_group_vars():
    """The names the example inventory sets for all its hosts, in its order."""
    parser = configparser.ConfigParser(allow_no_value=True, delimiters=("=",),
                                       interpolation=None)
    parser.optionxform = str
    parser.read_string(INVENTORY.read_text(encoding="utf-8"))
    return list(parser["pcs:vars"])


class FleetTest(unittest.TestCase):
    def test_playbook_with_the_example_inventorys_variables(self):
        ansible = shutil.which("ansible-playbook")
        self.assertIsNotNone(ansible, "ansible-playbook is missing: run scripts/dev deps")
        names = example_group_vars()
        self.assertEqual(sorted(names), ["reports_dir", "tamberlo_cli", "tamberlo_pin_file"])
        with tempfile.TemporaryDirectory(prefix="tamberlo-fleet-") as tmp:
            home = support.Home(tmp)
            support.write_security_file(home.local)
            home.write("temp/old.tmp", "junk")
            pin_file = home.write("pins/good", support.PIN + "\n")
            pin_file.chmod(0o600)
            wrong_pin_file = home.write("pins/wrong", "1357\n")
            wrong_pin_file.chmod(0o600)
            reports = home.root / "reports"
            reports.mkdir()
            last_good = home.write("reports/pc-refused.json", '{"kept": true}\n').read_bytes()

            # The example inventory with its hosts swapped for two local ones and its own
            # variables given this fixture's values; one host's PIN file set on its line,
            # as the example shows for a host's user.
            values = {"tamberlo_cli": CLI, "tamberlo_pin_file": str(pin_file),
                      "reports_dir": str(reports)}
            local = f"ansible_connection=local ansible_python_interpreter={sys.executable}"
            inventory = home.write("inventory.ini", "\n".join([
                "[pcs]",
                f"pc-good {local}",
                f"pc-refused {local} tamberlo_pin_file={wrong_pin_file}",
                "",
                "[pcs:vars]",
                *(f"{name}={values[name]}" for name in names),
                ""]))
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
            result = subprocess.run([ansible, "-i", str(inventory), str(PLAYBOOK)],
                                    capture_output=True, text=True, env=env, timeout=600)
            output = result.stdout + result.stderr
            # 2: some host failed.
            self.assertEqual(result.returncode, 2, output)
            self.assertIn("pc-refused: no report, tamberlo-cli ended with status 3: "
                          "Incorrect PIN", output)
            self.assertRegex(output, r"pc-good\s*: ok=\d+\s+changed=\d+\s+unreachable=0\s+failed=0")
            self.assertRegex(output, r"pc-refused\s*: ok=\d+\s+changed=\d+\s+unreachable=0\s+failed=1")

            self.assertEqual(sorted(p.name for p in reports.iterdir()),
                             ["pc-good.json", "pc-refused.json"])
            self.assertEqual((reports / "pc-refused.json").read_bytes(), last_good)
            document = json.loads((reports / "pc-good.json").read_text(encoding="utf-8"))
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
