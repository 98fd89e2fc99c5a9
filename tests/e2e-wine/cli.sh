#!/usr/bin/env bash
# tamberlo-cli.exe from the release under Wine, over a fixture profile: the PIN from
# standard input, a preview scan as one JSON document that validates against the published
# schema and holds the seven results, nothing deleted; then a wrong PIN refused with status
# 3, the usage error with status 2, and PIN files judged by their access lists (Wine makes
# them from the file's mode: 0644 lets Everyone read).
#   cli.sh RELEASE_ZIP ARTIFACT_DIR
set -euo pipefail

ZIP=$(realpath "$1")
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" wine "${2:-}" wine-cli.png

RELEASE=$(unpack_release "$ZIP" "$SANDBOX/unpacked")
wine_env_start

# The fixture profile: the security file the window writes, and a temporary folder with junk.
PROFILE=$SANDBOX/profile
mkdir -p "$PROFILE/local" "$PROFILE/temp/sub"
printf 'junk' >"$PROFILE/temp/old.tmp"
printf 'more' >"$PROFILE/temp/sub/older.tmp"
PIN=$(PYTHONPATH="$ROOT/tests/cli" python3 -c '
import sys, cli_support
cli_support.write_security_file(sys.argv[1])
print(cli_support.PIN)' "$PROFILE/local")
local_win=$(winepath -w "$PROFILE/local")
temp_win=$(winepath -w "$PROFILE/temp")

# Windows' own command shell sets the profile's variables and starts the program from its
# folder; standard input and output pass through it.
cli() {
  (cd "$RELEASE" && exec wine cmd /d /c \
    "set LOCALAPPDATA=$local_win& set TEMP=$temp_win& tamberlo-cli.exe $*")
}

status=0
printf '%s\r\n' "$PIN" | cli scan --json --pin-stdin >"$SANDBOX/scan.json" 2>"$SANDBOX/scan.err" ||
  status=$?
((status == 0)) || fail "scan ended with status $status: $(cat "$SANDBOX/scan.err")"
cp "$SANDBOX/scan.json" "$ARTIFACTS/wine-cli-scan.json"
PYTHONPATH="$ROOT/tests/cli" python3 - "$SANDBOX/scan.json" <<'PY' || fail "the scan's document is not right"
import json, sys
import cli_support
document = json.loads(open(sys.argv[1], encoding="utf-8").read())
cli_support.validate(document)
assert [(r["task"], r["label"]) for r in document["results"]] == cli_support.ONE_CLICK, document
temp = document["results"][0]
assert temp["text"] == "Would clean 3 temp items from 1 location(s). Estimated space: 8.00 B.", temp
assert temp["items"] == 3 and temp["bytes"] == 8, temp
PY
[[ -f $PROFILE/temp/old.tmp && -f $PROFILE/temp/sub/older.tmp ]] || fail "the scan deleted something"

status=0
printf '0000\r\n' | cli clean temp --live --pin-stdin >"$SANDBOX/wrong.out" 2>"$SANDBOX/wrong.err" ||
  status=$?
((status == 3)) || fail "a wrong PIN ended with status $status"
tr -d '\r' <"$SANDBOX/wrong.err" | grep -qx "Incorrect PIN" || fail "no 'Incorrect PIN': $(cat "$SANDBOX/wrong.err")"
[[ ! -s $SANDBOX/wrong.out ]] || fail "a wrong PIN printed: $(cat "$SANDBOX/wrong.out")"
[[ -f $PROFILE/temp/old.tmp ]] || fail "a wrong PIN deleted something"

status=0
cli clean nosuch --pin-stdin </dev/null >/dev/null 2>"$SANDBOX/usage.err" || status=$?
((status == 2)) || fail "an unknown task ended with status $status"
grep -qF "clean: unknown task: nosuch" "$SANDBOX/usage.err" || fail "the usage error lacks its reason"
printf '%s\n' "$PIN" >"$PROFILE/private-pin"
chmod 600 "$PROFILE/private-pin"
printf '%s\n' "$PIN" >"$PROFILE/open-pin"
chmod 644 "$PROFILE/open-pin"
status=0
cli junk-size --pin-file "$(winepath -w "$PROFILE/private-pin")" >/dev/null 2>"$SANDBOX/private.err" ||
  status=$?
((status == 0)) || fail "a private PIN file ended with status $status: $(cat "$SANDBOX/private.err")"
status=0
cli clean temp --live --pin-file "$(winepath -w "$PROFILE/open-pin")" >/dev/null 2>"$SANDBOX/open.err" ||
  status=$?
((status == 3)) || fail "a PIN file Everyone may read ended with status $status"
grep -qF "Everyone may read it" "$SANDBOX/open.err" || fail "the refusal lacks its reason: $(cat "$SANDBOX/open.err")"
[[ -f $PROFILE/temp/old.tmp ]] || fail "a refused PIN file let something be deleted"
echo "e2e-wine: tamberlo-cli.exe scan --json --pin-stdin, a wrong PIN, a usage error and PIN files passed"
