#!/usr/bin/env bash
# tamberlo-cli.exe from the release under Wine with names that a console's code page
# lacks ("Éditeur — 日本語 ✓") and names that hold control characters, from the registry
# and from files: in a console (a terminal, code page 437) every character shows as it is
# and no name drives the terminal; sent to a file it is UTF-8; in JSON every name and path
# is exact. The PIN prompt reads the console's wide input and stays on the console when
# standard error is a file. A report that cannot be written (a full disk, a closed
# standard output, a reader gone) ends with status 1 and the cause on standard error, and
# a removal that fails is told with its path and reason. A security folder that others may
# change is refused.
#   cli_names.sh RELEASE_ZIP ARTIFACT_DIR
set -euo pipefail

ZIP=$(realpath "$1")
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" wine "${2:-}" wine-cli-names.png
CONSOLE_RUN=$ROOT/tests/e2e-wine/console_run.py

RELEASE=$(unpack_release "$ZIP" "$SANDBOX/unpacked")
wine_env_start

PROFILE=$SANDBOX/profile
mkdir -p "$PROFILE/local" "$PROFILE/temp" "$PROFILE/dupes"
PIN=$(PYTHONPATH="$ROOT/tests/cli" python3 -c '
import sys, cli_support
cli_support.write_security_file(sys.argv[1])
print(cli_support.PIN)' "$PROFILE/local")
printf '%s\n' "$PIN" >"$PROFILE/pin"
chmod 600 "$PROFILE/pin"
local_win=$(winepath -w "$PROFILE/local")
temp_win=$(winepath -w "$PROFILE/temp")
pin_win=$(winepath -w "$PROFILE/pin")
dupes_win=$(winepath -w "$PROFILE/dupes")

UNICODE_NAME="Éditeur — 日本語 ✓"
HOSTILE_SHOWN='Evil\x1b]0;PWNED\x07\x1b[31m'
# Two programs in the registry: one named beyond code page 437, one whose name would set
# the terminal's title and colour.
python3 - "$SANDBOX/programs.reg" "$UNICODE_NAME" <<'PY'
import sys
path, unicode_name = sys.argv[1], sys.argv[2]
def hex_sz(text):
    data = (text + "\0").encode("utf-16-le")
    return "hex(1):" + ",".join(f"{b:02x}" for b in data)
key = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall"
text = "\r\n".join([
    "Windows Registry Editor Version 5.00", "",
    f"[{key}\\TamberloTestUnicode]",
    f'"DisplayName"={hex_sz(unicode_name)}',
    '"UninstallString"="C:\\\\Tools\\\\Editeur\\\\uninstall.exe"', "",
    f"[{key}\\TamberloTestHostile]",
    f'"DisplayName"={hex_sz("Evil" + chr(27) + "]0;PWNED" + chr(7) + chr(27) + "[31m")}',
    '"UninstallString"="C:\\\\Tools\\\\Evil\\\\uninstall.exe"', ""])
open(path, "wb").write(b"\xff\xfe" + text.encode("utf-16-le"))
PY
wine regedit /S "$(winepath -w "$SANDBOX/programs.reg")" >/dev/null 2>&1 || fail "regedit failed"

# Three copies, two named beyond the code page.
for name in "plain.txt" "$UNICODE_NAME.txt" "copy ✓ 日本.txt"; do
  printf 'same bytes' >"$PROFILE/dupes/$name"
done

# The program started by Windows' own command shell with the profile's variables, from
# its folder; the console's code page set to 437 first.
command_line() {
  echo "chcp 437 >nul & set LOCALAPPDATA=$local_win& set TEMP=$temp_win& tamberlo-cli.exe $*"
}
cli() {
  (cd "$RELEASE" && exec wine cmd /d /c "$(command_line "$@")")
}
in_console() {
  local shown=$1
  shift
  (cd "$RELEASE" && exec python3 "$CONSOLE_RUN" "$shown" -- wine cmd /d /c "$(command_line "$@")")
}

# ---- In a console: every character as it is, no name obeyed --------------------------
status=0
in_console "$SANDBOX/programs.console" programs --pin-file "$pin_win" </dev/null || status=$?
((status == 0)) || fail "programs in a console ended with status $status: $(cat "$SANDBOX/programs.console")"
cp "$SANDBOX/programs.console" "$ARTIFACTS/wine-cli-programs-console.txt"
grep -qF "$UNICODE_NAME" "$SANDBOX/programs.console" ||
  fail "the console does not show '$UNICODE_NAME': $(cat -v "$SANDBOX/programs.console")"
grep -qE "├|Ã" "$SANDBOX/programs.console" && fail "the console shows UTF-8 read in another code page"
grep -qF "$HOSTILE_SHOWN" "$SANDBOX/programs.console" || fail "the hostile name is not shown escaped"
grep -qaF $'\e]0;PWNED' "$SANDBOX/programs.console" && fail "a program's name set the console's title"

status=0
in_console "$SANDBOX/dupes.console" duplicates "$dupes_win" --pin-file "$pin_win" </dev/null || status=$?
cp "$SANDBOX/dupes.console" "$ARTIFACTS/wine-cli-duplicates-console.txt"
((status == 0)) || fail "duplicates in a console ended with status $status"
for name in "$UNICODE_NAME.txt" "copy ✓ 日本.txt"; do
  grep -qF "$dupes_win\\$name" "$SANDBOX/dupes.console" || fail "the console lacks '$name'"
done

# ---- Sent to a file: UTF-8 --------------------------------------------------------------
cli programs --pin-file "$pin_win" >"$SANDBOX/programs.txt" 2>"$SANDBOX/programs.err" ||
  fail "programs to a file failed: $(cat "$SANDBOX/programs.err")"
grep -qF "$UNICODE_NAME" "$SANDBOX/programs.txt" || fail "the file is not UTF-8: $(cat -v "$SANDBOX/programs.txt")"
grep -qF "$HOSTILE_SHOWN" "$SANDBOX/programs.txt" || fail "the hostile name is not escaped in the file"
grep -qaF $'\e' "$SANDBOX/programs.txt" && fail "an escape character went into the text output"

# ---- JSON: ASCII, every name and path exact ------------------------------------------
cli programs --json --pin-file "$pin_win" >"$SANDBOX/programs.json"
cli duplicates "$dupes_win" --json --pin-file "$pin_win" >"$SANDBOX/dupes.json"
PYTHONPATH="$ROOT/tests/cli" python3 - "$SANDBOX" "$UNICODE_NAME" "$dupes_win" <<'PY' ||
import json, os, sys
import cli_support
sandbox, unicode_name, dupes = sys.argv[1:]
for name in ("programs.json", "dupes.json"):
    raw = open(os.path.join(sandbox, name), "rb").read()
    assert raw.isascii(), name
programs = cli_support.validate(json.loads(open(os.path.join(sandbox, "programs.json")).read()))
names = {p["name"] for p in programs["programs"]}
assert unicode_name in names, names
assert "Evil\x1b]0;PWNED\x07\x1b[31m" in names, names
dupes_doc = cli_support.validate(json.loads(open(os.path.join(sandbox, "dupes.json")).read()))
paths = {p for row in dupes_doc["duplicates"] for p in (row["original"], row["duplicate"])}
expected = {dupes + "\\" + n for n in ("plain.txt", unicode_name + ".txt", "copy \u2713 \u65e5\u672c.txt")}
assert paths == expected, (paths, expected)
assert not any(k.endswith("_bytes") for row in dupes_doc["duplicates"] for k in row), dupes_doc
PY
  fail "the JSON documents are not right"

# ---- The PIN prompt on the console ---------------------------------------------------
status=0
(cd "$RELEASE" && exec python3 "$CONSOLE_RUN" "$SANDBOX/prompt.console" --type "$PIN" --after "PIN:" \
  -- wine cmd /d /c "$(command_line scan) 2>$(winepath -w "$SANDBOX/prompt.err")") </dev/null || status=$?
((status == 0)) || fail "the PIN typed at the prompt ended with status $status: $(cat -v "$SANDBOX/prompt.console")"
# The console draws the prompt's space as a move of the cursor.
grep -qF "PIN:" "$SANDBOX/prompt.console" || fail "no prompt on the console"
grep -qF "$PIN" "$SANDBOX/prompt.console" && fail "the PIN typed was shown"
grep -qF "Temp Files: " "$SANDBOX/prompt.console" || fail "no report after the PIN"
[[ ! -s $SANDBOX/prompt.err ]] || fail "the prompt went into the file standard error was sent to"

# ---- A report that cannot be written -------------------------------------------------
expect_lost() {
  local what=$1 status=$2 err=$3
  ((status == 1)) || fail "$what: status $status"
  tr -d '\r' <"$err" | grep -q "^tamberlo-cli: the report was lost: standard output: ." ||
    fail "$what: no message naming the cause: $(cat "$err")"
}
status=0
cli scan --json --pin-file "$pin_win" >/dev/full 2>"$SANDBOX/full.err" || status=$?
expect_lost "a full disk" "$status" "$SANDBOX/full.err"
status=0
cli scan --pin-file "$pin_win" >&- 2>"$SANDBOX/closed.err" || status=$?
expect_lost "a closed standard output" "$status" "$SANDBOX/closed.err"
status=0
python3 - "$SANDBOX/gone.err" "$RELEASE" "$(command_line scan --json --pin-file "$pin_win")" <<'PY' || status=$?
import os, signal, subprocess, sys
err, folder, line = sys.argv[1:]
reader, writer = os.pipe()
os.close(reader)
with open(err, "wb") as e:
    sys.exit(subprocess.run(["wine", "cmd", "/d", "/c", line], cwd=folder, stdout=writer, stderr=e,
                            stdin=subprocess.DEVNULL,
                            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)).returncode)
PY
expect_lost "a reader gone" "$status" "$SANDBOX/gone.err"

# ---- A removal that fails, told with its path and reason -----------------------------
# A file marked read-only (Wine's form of the mark: no write permission) is not removed, as
# on Windows.
printf 'junk' >"$PROFILE/temp/locked.tmp"
printf 'junk' >"$PROFILE/temp/free.tmp"
chmod 444 "$PROFILE/temp/locked.tmp"
status=0
cli clean temp --live --pin-file "$pin_win" >"$SANDBOX/clean.out" 2>"$SANDBOX/clean.err" || status=$?
cp "$SANDBOX/clean.err" "$ARTIFACTS/wine-cli-failure.err"
((status == 1)) || fail "a failed removal ended with status $status: $(cat "$SANDBOX/clean.err")"
tr -d '\r' <"$SANDBOX/clean.err" | grep -qE "^tamberlo-cli: Temp Files: .*locked\.tmp: .+" ||
  fail "the failure is not told with its path and reason: $(cat "$SANDBOX/clean.err")"
tr -d '\r' <"$SANDBOX/clean.err" | grep -qF "tamberlo-cli: Temp Files: $temp_win\locked.tmp: " ||
  fail "the failure does not name the path as Windows spells it: $(cat "$SANDBOX/clean.err")"
[[ $(tr -d '\r' <"$SANDBOX/clean.err" | tail -n 1) == "tamberlo-cli: 1 failure(s) in 1 result(s)" ]] ||
  fail "no line summing the failures: $(cat "$SANDBOX/clean.err")"
[[ ! -e $PROFILE/temp/free.tmp ]] || fail "the removable file stayed"
rm -f "$PROFILE/temp/locked.tmp"

# ---- A security folder that others may change --------------------------------------
chmod 777 "$PROFILE/local/TamberloApp"
printf 'junk' >"$PROFILE/temp/again.tmp"
status=0
cli clean temp --live --pin-file "$pin_win" >"$SANDBOX/open.out" 2>"$SANDBOX/open.err" || status=$?
chmod 755 "$PROFILE/local/TamberloApp"
((status == 3)) || fail "a security folder Everyone may change ended with status $status"
tr -d '\r' <"$SANDBOX/open.err" | grep -qF "The security file is not used: $local_win\TamberloApp may be changed by " ||
  fail "the refusal lacks its reason: $(cat "$SANDBOX/open.err")"
grep -qF "Everyone" "$SANDBOX/open.err" || fail "the refusal does not name who may change it"
[[ -f $PROFILE/temp/again.tmp ]] || fail "a refused security file let something be deleted"

echo "e2e-wine: tamberlo-cli.exe names in a console, in files and in JSON, the PIN prompt, lost reports and failures passed"
