#!/usr/bin/env bash
# The built program under the test's display, driven by window title from the first
# launch to the main window, then started again to see that it asks for the PIN.
#   first_launch.sh TAMBERLO_EXE ARTIFACT_DIR
set -euo pipefail

EXE=$1
PIN=4826
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" native "${2:-}" e2e-failure.png
SECURITY_FILE=$LOCALAPPDATA/TamberloApp/security.json

"$EXE" &
APP_PID=$!
MAIN=$(first_launch_to_main_window "$PIN" "$ARTIFACTS/main-window.png" 1)
echo "e2e: screenshot in $ARTIFACTS/main-window.png"

[[ -f $SECURITY_FILE ]] || fail "no security file"
[[ $(stat -c %a "$SECURITY_FILE") == 600 ]] || fail "security file mode $(stat -c %a "$SECURITY_FILE")"
[[ $(stat -c %a "$(dirname "$SECURITY_FILE")") == 700 ]] || fail "security folder is not private"
python3 "$ROOT/tests/support/check_no_clear_pin.py" "$SECURITY_FILE" "$PIN" ||
  fail "the PIN is in the security file in clear, or the file is not JSON"

xdotool windowclose "$MAIN" 2>/dev/null || kill "$APP_PID"
wait "$APP_PID" || true
APP_PID=

# A second start asks for the PIN at once; Escape cancels and the program ends cleanly.
"$EXE" &
APP_PID=$!
id=$(wait_window "Unlock App")
xdotool search --onlyvisible --name "^First Launch Security\$" >/dev/null 2>&1 &&
  fail "second start offered a first launch"
sleep 0.3
focus_window "$id"
xdotool key Escape
status=0
wait "$APP_PID" || status=$?
APP_PID=
[[ $status -eq 0 ]] || fail "refused start ended with status $status"
echo "e2e: first launch, unlock and second start passed"
