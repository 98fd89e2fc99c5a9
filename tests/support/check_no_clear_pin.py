#!/usr/bin/env python3
"""Checks that no member of the security file holds the PIN itself.

   check_no_clear_pin.py SECURITY_FILE PIN

Exits 0 when the file is JSON and none does; otherwise says why and exits 1. Only whole
values are compared: the salts and hashes are random hexadecimal digits, in which any
short PIN turns up now and then.
"""
import json
import sys


def members(node, path="$"):
    if isinstance(node, dict):
        for key, value in node.items():
            yield from members(value, f"{path}.{key}")
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from members(value, f"{path}[{index}]")
    else:
        yield path, node


def holds(value, pin):
    if isinstance(value, str):
        return value.strip() == pin
    return isinstance(value, int) and not isinstance(value, bool) and str(value) == pin


def main():
    path, pin = sys.argv[1], sys.argv[2]
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        sys.exit(f"{path}: not readable as JSON: {e}")
    clear = [name for name, value in members(data) if holds(value, pin)]
    if clear:
        sys.exit(f"{path}: the PIN is in the clear in {', '.join(clear)}")


if __name__ == "__main__":
    main()
