#!/usr/bin/env bash
# The release under Wine when it cannot start: a partly unpacked folder (no lib folder, no
# tcl86.dll or tk86.dll, then only lib\tk8.6\ttk missing), a damaged script of the right
# size, then no folder for the security file. Each time the reason must come in a message
# box of Windows' own, since a program with windows has no console there, and the program
# must end with a failure status once the box is closed. Screenshots of the boxes are kept.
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

# A folder unpacked without one of the toolkit's DLLs: the program loads them itself, so its
# own box names the one that is missing instead of the system ending it before it starts.
for dll in tcl86.dll tk86.dll; do
  mv "$RELEASE/$dll" "$SANDBOX/$dll-aside"
  wine "$RELEASE/tamberlo.exe" >"$SANDBOX/no-$dll.log" 2>&1 &
  APP_PID=$!
  expect_start_failure "$ARTIFACTS/wine-start-failure-no-$dll.png" "$SANDBOX/no-$dll.log" \
    "A file of Tamberlo's Tcl/Tk libraries is missing:" "$(winepath -w "$RELEASE/$dll")" \
    "Extract the whole zip file again"
  mv "$SANDBOX/$dll-aside" "$RELEASE/$dll"
done

# Only one folder of it missing: the box names that folder in one sentence, with the advice,
# and holds no trace of Tcl's.
mv "$RELEASE/lib/tk8.6/ttk" "$SANDBOX/ttk-aside"
wine "$RELEASE/tamberlo.exe" >"$SANDBOX/no-ttk.log" 2>&1 &
APP_PID=$!
expect_start_failure "$ARTIFACTS/wine-start-failure-no-ttk.png" "$SANDBOX/no-ttk.log" \
  "A folder of Tamberlo's Tcl/Tk libraries is missing:" "$(winepath -w "$RELEASE/lib/tk8.6/ttk")" \
  "Extract the whole zip file again"
grep -qE 'while executing|invoked from within' "$SANDBOX/no-ttk.log" && fail "the box holds Tcl's trace"
mv "$SANDBOX/ttk-aside" "$RELEASE/lib/tk8.6/ttk"

# A script damaged inside but of the size it should have: Tk fails while loading it. The
# box gives the advice and names a log file, which holds Tcl's trace; the box does not.
tk_tcl=$RELEASE/lib/tk8.6/tk.tcl
cp "$tk_tcl" "$SANDBOX/tk.tcl-aside"
size=$(stat -c %s "$tk_tcl")
{ printf 'error "damaged on purpose"\n'; head -c $((size - 27)) /dev/zero | tr '\0' '#'; } >"$tk_tcl"
[[ $(stat -c %s "$tk_tcl") == "$size" ]] || fail "the damaged copy has another size"
wine "$RELEASE/tamberlo.exe" >"$SANDBOX/damaged.log" 2>&1 &
APP_PID=$!
expect_start_failure "$ARTIFACTS/wine-start-failure-damaged.png" "$SANDBOX/damaged.log" \
  "could not be loaded" "$(winepath -w "$RELEASE/lib")" "Extract the whole zip file again" \
  "What Tcl/Tk reported is in the file"
grep -qE 'while executing|invoked from within' "$SANDBOX/damaged.log" && fail "the box holds Tcl's trace"
start_log=$(tr -d '\r' <"$SANDBOX/damaged.log" | grep -A1 'What Tcl/Tk reported is in the file' | tail -n 1)
start_log_unix=$(winepath -u "$start_log" 2>/dev/null)
[[ -f $start_log_unix ]] || fail "the log file named in the box ($start_log) is not there"
grep -q 'damaged on purpose' "$start_log_unix" || fail "the log lacks Tcl's report: $(cat "$start_log_unix")"
grep -qE 'while executing|invoked from within' "$start_log_unix" || fail "the log lacks Tcl's trace"
cp "$SANDBOX/tk.tcl-aside" "$tk_tcl"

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
