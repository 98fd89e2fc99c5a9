#!/usr/bin/env bash
# One-click maintenance in the built program, at the keyboard as a person does it: first
# launch, Preview Only off, "Run One-Click Maintenance" over fixture folders, one result
# unticked, "Delete Selected Results". The ticked work is done, the unticked result's files
# remain, and the summary box appears. Screenshots of the Dashboard, the selection dialog
# over the main window and the summary are kept.
#   one_click.sh TAMBERLO_EXE ARTIFACT_DIR
set -euo pipefail

EXE=$1
PIN=5173
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" native "${2:-}" one-click-failure.png

# The browsers' cache and settings folders and the search path for vssadmin belong to this
# test too.
export TMPDIR=$TEMP XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config
BIN=$WORK/bin
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$BIN"

# Temporary files, a Trash item, a shortcut whose target is gone, a browser cache entry.
printf 'aaa' >"$TEMP/a.tmp"
mkdir -p "$TEMP/sub" "$XDG_DATA_HOME/Trash/files" "$XDG_DATA_HOME/Trash/info"
printf 'bbbbb' >"$TEMP/sub/b.tmp"
printf 'old' >"$XDG_DATA_HOME/Trash/files/old.txt"
printf '[Trash Info]\nPath=/old.txt\n' >"$XDG_DATA_HOME/Trash/info/old.txt.trashinfo"
mkdir -p "$XDG_CACHE_HOME/google-chrome/Default/Cache"
printf 'cache' >"$XDG_CACHE_HOME/google-chrome/Default/Cache/data_0"
mkdir -p "$USERPROFILE/Desktop"
# A shortcut file ([MS-SHLLINK]): a header and a LinkInfo whose local base path is the target.
python3 - "$USERPROFILE/Desktop/Gone.lnk" "$WORK/uninstalled/app.exe" <<'PY'
import struct, sys
path, target = sys.argv[1], sys.argv[2].encode() + b"\0"
clsid = bytes([0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46])
header = struct.pack("<I", 0x4C) + clsid + struct.pack("<II", 0x2, 0x20) + bytes(24)
header += struct.pack("<IIIHHII", 0, 0, 1, 0, 0, 0, 0)
volume = struct.pack("<IIII", 17, 3, 0x12345678, 0x10) + b"\0"
base = 0x1C + len(volume)
info = struct.pack("<IIIIIII", base + len(target) + 1, 0x1C, 1, 0x1C, base, 0, base + len(target))
with open(path, "wb") as f:
    f.write(header + info + volume + target + b"\0" + struct.pack("<I", 0))
PY

# The stand-in for vssadmin lists two restore points and notes every call.
cat >"$BIN/vssadmin" <<'SH'
#!/bin/sh
PATH=/usr/bin:/bin
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/calls.txt"
case $1 in
  list)
    printf '%s\n' \
      'Contents of shadow copy set ID: {s1}' \
      '   Contained 1 shadow copies at creation time: 10/2/2023 8:00:00 AM' \
      '      Shadow Copy ID: {newest}' \
      'Contents of shadow copy set ID: {s2}' \
      '   Contained 1 shadow copies at creation time: 9/30/2023 8:00:00 AM' \
      '      Shadow Copy ID: {older}' ;;
esac
exit 0
SH
chmod 700 "$BIN/vssadmin"

PATH=$BIN "$EXE" &
APP_PID=$!
MAIN=$(first_launch_to_main_window "$PIN" "$ARTIFACTS/dashboard.png" 1)
echo "e2e: screenshot in $ARTIFACTS/dashboard.png"

# The keyboard goes from the window through the header's guide link and the sidebar: five
# page buttons, then the safety check boxes (Safe Mode, Preview Only). Space turns Preview
# Only off.
focus_window "$MAIN"
sleep 0.3
for _ in 1 2 3 4 5 6 7 8; do xdotool key Tab; done
xdotool key space
# On past "Allow Program Uninstall" and "Keep Undo" to the page's first button, "Run
# One-Click Maintenance", before the activity log below it; Return presses it.
xdotool key Tab Tab Tab
sleep 0.3
xdotool key Return

DIALOG=$(wait_window "One-Click Scan Results")
sleep 1
import -window root "$ARTIFACTS/one-click-dialog.png" || fail "no screenshot of the dialog"
echo "e2e: screenshot in $ARTIFACTS/one-click-dialog.png"
[[ -f $TEMP/a.tmp && -f $USERPROFILE/Desktop/Gone.lnk ]] || fail "the scan deleted something"

# Every row promises work here. Untick the second, "Recycle Bin", then go past the five
# rows after it and "Select All", "Deselect All" to "Delete Selected Results".
focus_window "$DIALOG"
sleep 0.3
xdotool key Tab Tab space
# Return, away from any button, is the dialog's default: "Delete Selected Results".
sleep 0.3
xdotool key Return

SUMMARY=$(wait_window "One-Click Maintenance")
sleep 1
import -window root "$ARTIFACTS/one-click-summary.png" || fail "no screenshot of the summary"
echo "e2e: screenshot in $ARTIFACTS/one-click-summary.png"
xdotool search --onlyvisible --name "^One-Click Scan Results\$" >/dev/null 2>&1 &&
  fail "the selection dialog is still open"

# The ticked work is done; the unticked Recycle Bin keeps its item; Safe Mode kept every
# restore point.
[[ -e $TEMP/a.tmp || -e $TEMP/sub ]] && fail "temporary files remain: $(ls -A "$TEMP")"
[[ -d $TEMP ]] || fail "the temporary folder itself was removed"
[[ -e $USERPROFILE/Desktop/Gone.lnk ]] && fail "the broken shortcut remains"
[[ -e $XDG_CACHE_HOME/google-chrome/Default/Cache/data_0 ]] && fail "the Chrome cache remains"
[[ -d $XDG_CACHE_HOME/google-chrome/Default/Cache ]] || fail "the cache folder itself was removed"
[[ -f $XDG_DATA_HOME/Trash/files/old.txt ]] || fail "the unticked Recycle Bin was emptied"
grep -q '^delete' "$BIN/calls.txt" && fail "a restore point was deleted in Safe Mode"
[[ $(grep -c '^list shadows$' "$BIN/calls.txt") -eq 2 ]] || fail "vssadmin calls: $(cat "$BIN/calls.txt")"

focus_window "$SUMMARY"
xdotool key Return
sleep 1
import -window "$MAIN" "$ARTIFACTS/dashboard-after-one-click.png" || fail "no screenshot"

xdotool windowclose "$MAIN" 2>/dev/null || kill "$APP_PID"
wait "$APP_PID" || true
APP_PID=
echo "e2e: one-click maintenance passed"
