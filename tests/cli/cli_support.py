"""What the command line's tests share: a fixture home with its security file, the
validator of the published JSON Schema, and the shortcut files of the fixtures."""

import hashlib
import json
import os
import struct
import sys
from pathlib import Path

try:
    import jsonschema
except ImportError:  # the project's set-up installs python3-jsonschema
    sys.exit("python3-jsonschema is missing: run scripts/dev deps")

ROOT = Path(__file__).resolve().parents[2]
SCHEMA_PATH = ROOT / "docs" / "tamberlo-cli.schema.json"

PIN = "2468"
RECOVERY = "ABCD-EFGH-JKLM"
# A low count keeps the tests quick; the store reads the count from the file.
ITERATIONS = 1000

# The seven cleanups of the one-click scan, in the Dashboard's order.
ONE_CLICK = [
    ("temp", "Temp Files"),
    ("recycle-bin", "Recycle Bin"),
    ("chrome", "Chrome Cache"),
    ("firefox", "Firefox Cache"),
    ("edge", "Edge Cache"),
    ("shortcuts", "Broken Shortcuts"),
    ("restore-points", "Old Restore Points"),
]


def validator():
    schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def validate(document):
    """Raises jsonschema.ValidationError naming the first place the document breaks the schema."""
    validator().validate(document)
    return document


def secret_record(secret, iterations=ITERATIONS):
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", secret.encode("utf-8"), salt, iterations)
    return {"salt": salt.hex(), "hash": digest.hex(), "iterations": iterations}


def write_security_file(local_app_data, pin=PIN):
    """The security file the window writes when a PIN is first set, under LOCALAPPDATA."""
    folder = Path(local_app_data) / "TamberloApp"
    folder.mkdir(parents=True, exist_ok=True)
    data = {
        "pin": secret_record(pin),
        "recovery": secret_record(RECOVERY),
        "created_at": "2026-01-01T00:00:00Z",
    }
    (folder / "security.json").write_text(json.dumps(data, indent=2), encoding="utf-8")
    # The fixtures state Undo's setting: off, so that a live cleanup deletes as the tests
    # written before Undo expect; the Undo tests turn it on.
    write_undo_setting(local_app_data, False)


def write_undo_setting(local_app_data, keep_undo):
    folder = Path(local_app_data) / "TamberloApp"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings.json").write_text(json.dumps({"keep_undo": keep_undo}), encoding="utf-8")


def lnk_bytes(target):
    """A minimal shortcut file whose local target path is `target`."""
    clsid = bytes([0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46])
    out = struct.pack("<I", 0x4C) + clsid
    out += struct.pack("<II", 0x2, 0x20) + bytes(24)  # HasLinkInfo; archive; three times
    out += struct.pack("<IIIHHII", 0, 0, 1, 0, 0, 0, 0)
    label = b"\0"
    volume = struct.pack("<IIII", 16 + len(label), 3, 0x12345678, 0x10) + label
    base = target.encode("latin-1") + b"\0"
    suffix = b"\0"
    header = 0x1C
    base_offset = header + len(volume)
    suffix_offset = base_offset + len(base)
    out += struct.pack("<IIIIIII", suffix_offset + len(suffix), header, 1, header, base_offset,
                       0, suffix_offset)
    out += volume + base + suffix
    return out + struct.pack("<I", 0)


class Home:
    """A user's folders under `root`: every variable the program reads points inside it."""

    def __init__(self, root):
        self.root = Path(root)
        self.home = self.root / "home"
        self.local = self.root / "local"
        self.temp = self.root / "temp"
        self.appdata = self.root / "appdata"
        self.data = self.home / ".local" / "share"
        self.cache = self.home / ".cache"
        self.config = self.home / ".config"
        self.bin = self.root / "bin"
        for folder in (self.home, self.local, self.temp, self.appdata, self.data, self.cache,
                       self.config, self.bin):
            folder.mkdir(parents=True, exist_ok=True)

    def env(self):
        env = {
            "PATH": f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}",
            "HOME": str(self.home),
            "LOCALAPPDATA": str(self.local),
            "TEMP": str(self.temp),
            "APPDATA": str(self.appdata),
            "USERPROFILE": str(self.home),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_CONFIG_HOME": str(self.config),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        return env

    def write(self, relative, content=b"x"):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return path


def snapshot(root):
    """Every entry below `root` with the bytes of its files, links not followed."""
    entries = {}
    root = Path(root)
    for path in sorted(root.rglob("*")):
        rel = str(path.relative_to(root))
        if path.is_symlink():
            entries[rel] = ("link", os.readlink(path))
        elif path.is_dir():
            entries[rel] = ("dir", None)
        else:
            entries[rel] = ("file", path.read_bytes())
    return entries
