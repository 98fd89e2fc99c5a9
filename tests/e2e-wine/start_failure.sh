#!/usr/bin/env bash
# The release under Wine when it cannot start: a partly unpacked folder (no lib folder), then
# no folder for the security file. Each time the reason must come in a message box of
# Windows' own, since a program with windows has no console there, and the program must end
# with a failure status once the box is closed. Screenshots of the boxes are kept.
#   start_failure.sh RELEASE_ZIP ARTIFACT_DIR
set -euo pipefail

ZIP=$(realpath "$1")
TITLE="Tamberlo Cannot Start"
unset TAMBERLO_KEEP_DISPLAY
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" wine "${2:-}" wine-start-failure.png

# Waits for the box, keeps its screenshot, checks that the text the program also wrote to
# standard error holds each of the expected pieces, closes the box as a person does (Return
# on its OK button) and checks that the program then ends with a failure status.
expect_start_failure() {
  local screenshot=$1 log=$2 box status=0 piece
  shift 2
  box=$(wait_window "$TITLE")
  sleep 0.5
  import -window root "$screenshot" || fail "no screenshot"
  # Nothing else may have come up: no toolkit window, no first-launch dialog.
  xdotool search --onlyvisible --name "^(Tamberlo Application|First Launch Security)\$" \
    >/dev/null 2>&1 && fail "a window came up beside the box"
  for piece in "$@"; do
    tr -d '\r' <"$log" | grep -qF -- "$piece" || fail "the reason lacks '$piece': $(cat "$log")"
  done
  focus_window "$box"
  xdotool key Return
  for _ in $(seq 1 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$APP_PID" 2>/dev/null && fail "the program did not end when its box was closed"
  wait "$APP_PID" || status=$?
  APP_PID=
  ((status != 0)) || fail "the program ended with status 0"
}

RELEASE=$(unpack_release "$ZIP" "$SANDBOX/unpacked")
wine_env_start
cd "$SANDBOX"

# A folder unpacked without its lib folder.
mv "$RELEASE/lib" "$SANDBOX/lib-aside"
lib_path=$(winepath -w "$RELEASE/lib")
wine "$RELEASE/tamberlo.exe" >"$SANDBOX/no-lib.log" 2>&1 &
APP_PID=$!
expect_start_failure "$ARTIFACTS/wine-start-failure-no-lib.png" "$SANDBOX/no-lib.log" \
  "libraries are missing" "$lib_path"
mv "$SANDBOX/lib-aside" "$RELEASE/lib"

# No LOCALAPPDATA and no profile folder: Windows' own command shell clears the variables
# (an empty "set" removes one) and starts the program, from its folder, with what is left.
(cd "$RELEASE" &&
  exec wine cmd /c "set LOCALAPPDATA=& set USERPROFILE=& set HOMEDRIVE=& set HOMEPATH=& tamberlo.exe") \
  >"$SANDBOX/no-folder.log" 2>&1 &
APP_PID=$!
expect_start_failure "$ARTIFACTS/wine-start-failure-no-folder.png" "$SANDBOX/no-folder.log" \
  "security file cannot be determined" "LOCALAPPDATA"
[[ -z $(find "$WINEPREFIX/drive_c" -name TamberloApp 2>/dev/null) ]] ||
  fail "a TamberloApp folder was made"
echo "e2e-wine: start-up failures shown in a message box passed"
