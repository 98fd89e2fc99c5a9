#!/usr/bin/env bash
# The program with a security file that another local user could have written: a folder
# others may change, then a file others may change. Each time it must say why at start
# (the box of the system's own, standard error here) and end with a failure status, with
# no window and no PIN asked for; the file stays as it was.
#   untrusted_security_file.sh TAMBERLO_EXE ARTIFACT_DIR
set -euo pipefail

EXE=$1
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" native "${2:-}" e2e-untrusted.png
FOLDER=$LOCALAPPDATA/TamberloApp
SECURITY_FILE=$FOLDER/security.json
PYTHONPATH="$ROOT/tests/cli" python3 -c '
import sys, cli_support
cli_support.write_security_file(sys.argv[1])' "$LOCALAPPDATA"
chmod 700 "$FOLDER"
chmod 600 "$SECURITY_FILE"
before=$(sha256sum "$SECURITY_FILE")

expect_refused() {
  local what=$1 reason=$2 status=0
  timeout 30 "$EXE" >"$WORK/start.log" 2>&1 || status=$?
  ((status == 1)) || fail "$what: the program ended with status $status: $(cat "$WORK/start.log")"
  grep -qF "The security file is not used: $3" "$WORK/start.log" ||
    fail "$what: the reason does not name the path: $(cat "$WORK/start.log")"
  grep -qF "$reason" "$WORK/start.log" || fail "$what: no '$reason': $(cat "$WORK/start.log")"
  grep -qF "Someone else could have set the PIN" "$WORK/start.log" ||
    fail "$what: the text does not say what it means"
}

chmod 777 "$FOLDER"
expect_refused "a folder of mode 0777" "may be changed by other users (mode 0777)" "$FOLDER"
chmod 700 "$FOLDER"
chmod 666 "$SECURITY_FILE"
expect_refused "a file of mode 0666" "may be changed by other users (mode 0666)" "$SECURITY_FILE"
[[ $(sha256sum "$SECURITY_FILE") == "$before" ]] || fail "the security file changed"
echo "e2e: a security file others may change is refused at start with the reason"
