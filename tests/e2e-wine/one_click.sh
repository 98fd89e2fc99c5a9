#!/usr/bin/env bash
# The release's tamberlo.exe under Wine, unpacked as a user does: the Dashboard after the
# first launch, then "Run One-Click Maintenance" clicked over a few temporary files,
# the scan results window over the main window, and "Cancel", which leaves every file in
# place. Screenshots are kept.
#   one_click.sh RELEASE_ZIP ARTIFACT_DIR
# A display already set up for the run is used when TAMBERLO_KEEP_DISPLAY is set.
set -euo pipefail

ZIP=$(realpath "$1")
PIN=6392
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" wine "${2:-}" wine-one-click-failure.png

EXE=$(unpack_release "$ZIP" "$SANDBOX/unpacked")/tamberlo.exe
wine_env_start
# The user's temporary folder inside the fresh prefix, as Wine names it: what the temp
# files row scans.
TEMP_WIN=$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
TEMP_DIR=$(winepath -u "$TEMP_WIN" 2>/dev/null)
[[ -n $TEMP_DIR && $TEMP_DIR == "$WINEPREFIX"/* ]] || fail "no temporary folder in the prefix"
mkdir -p "$TEMP_DIR/setup-leftovers"
printf 'aaaa' >"$TEMP_DIR/setup-leftovers/a.tmp"
printf 'bbbbbbbb' >"$TEMP_DIR/b.tmp"

cd "$SANDBOX"
wine "$EXE" >"$SANDBOX/wine.log" 2>&1 &
APP_PID=$!
MAIN=$(first_launch_to_main_window "$PIN" "$ARTIFACTS/wine-dashboard.png" 2)
echo "e2e-wine: screenshot in $ARTIFACTS/wine-dashboard.png"

# A click on "Run One-Click Maintenance", at its place in the fixed-size window. (Keys sent
# while Wine is still drawing the window can land before the focus does, in the log.)
focus_window "$MAIN"
xdotool mousemove --window "$MAIN" 616 292 click 1

DIALOG=$(wait_window "One-Click Scan Results")
sleep 2
import -window root "$ARTIFACTS/wine-one-click-dialog.png" || fail "no screenshot of the dialog"
echo "e2e-wine: screenshot in $ARTIFACTS/wine-one-click-dialog.png"

# Backwards from the dialog's window onto "Cancel".
focus_window "$DIALOG"
sleep 0.3
xdotool key shift+Tab
sleep 0.3
xdotool key space
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name "^One-Click Scan Results\$" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "^One-Click Scan Results\$" >/dev/null 2>&1 &&
  fail "Cancel did not close the dialog"
[[ -f $TEMP_DIR/b.tmp && -f $TEMP_DIR/setup-leftovers/a.tmp ]] ||
  fail "a scan followed by Cancel deleted files"

close_main_window "$MAIN"
echo "e2e-wine: one-click scan and cancel passed"
