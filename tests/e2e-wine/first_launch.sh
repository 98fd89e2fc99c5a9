#!/usr/bin/env bash
# The release under Wine, on a fresh prefix and a virtual display of its own: unpacked as a
# user does, its tamberlo.exe is driven by window title from the first launch to the main
# window; a screenshot is kept.
#   first_launch.sh RELEASE_ZIP ARTIFACT_DIR
set -euo pipefail

ZIP=$(realpath "$1")
PIN=4826
unset TAMBERLO_KEEP_DISPLAY
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" wine "${2:-}" wine-e2e-failure.png

EXE=$(unpack_release "$ZIP" "$SANDBOX/unpacked")/tamberlo.exe
wine_env_start
# Started from an unrelated folder: the program finds its Tcl/Tk libraries beside itself.
cd "$SANDBOX"
wine "$EXE" >"$SANDBOX/wine.log" 2>&1 &
APP_PID=$!
MAIN=$(first_launch_to_main_window "$PIN" "$ARTIFACTS/wine-main-window.png" 2)
echo "e2e-wine: screenshot in $ARTIFACTS/wine-main-window.png"

security=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/TamberloApp/security.json' | head -n 1)
[[ -n $security ]] || fail "no security file in the prefix"
python3 "$ROOT/tests/support/check_no_clear_pin.py" "$security" "$PIN" ||
  fail "the PIN is in the security file in clear, or the file is not JSON"

close_main_window "$MAIN"
echo "e2e-wine: first launch to the main window passed"
