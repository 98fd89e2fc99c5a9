#!/usr/bin/env bash
# The duplicate finder as a person uses it, in the built program under the test's display:
# Preview Only switched off, Optimize Disks opened, "Find Duplicate Files...", the folder
# typed into the chooser, two rows picked with the mouse in the table window and processed.
# The duplicates must be gone and every original left byte for byte.
#   duplicates.sh TAMBERLO_EXE ARTIFACT_DIR
set -euo pipefail

EXE=$1
PIN=5173
# shellcheck source=../support/e2e_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_start.sh" native "${2:-}" e2e-duplicates-failure.png

# Three copies of one content (the first in the folder itself), and files that only look
# alike: the same size, or the same name.
DATA=$WORK/photos
mkdir -p "$DATA/2023" "$DATA/2024/trip"
head -c 300000 /dev/urandom >"$DATA/holiday.jpg"
cp "$DATA/holiday.jpg" "$DATA/2023/holiday copy.jpg"
cp "$DATA/holiday.jpg" "$DATA/2024/trip/IMG_0001.jpg"
head -c 300000 /dev/urandom >"$DATA/2024/same-size.jpg"
head -c 1000 /dev/urandom >"$DATA/2024/trip/holiday.jpg"
ORIGINALS=("$DATA/holiday.jpg" "$DATA/2024/same-size.jpg" "$DATA/2024/trip/holiday.jpg")
(cd "$DATA" && sha256sum holiday.jpg 2024/same-size.jpg 2024/trip/holiday.jpg) >"$WORK/originals.sha"

# Clicks at a point of a window, given in the window's own pixels.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

"$EXE" &
APP_PID=$!
MAIN=$(first_launch_to_main_window "$PIN" "$ARTIFACTS/duplicates-main.png" 1)
focus_window "$MAIN"

# The sidebar's "Preview Only (No Delete)" box, then the "Optimize Disks" page and its
# "Find Duplicate Files..." button.
click "$MAIN" 28 475
click "$MAIN" 131 311
import -window "$MAIN" "$ARTIFACTS/duplicates-page.png"
click "$MAIN" 686 286

# The folder chooser: the folder typed over what its entry holds opens that folder; Return
# on the then empty entry chooses it.
chooser=$(wait_window "Select Folder to Check for Duplicates")
sleep 0.5
focus_window "$chooser"
xdotool key ctrl+slash
xdotool type --delay 30 "$DATA"
xdotool key Return
sleep 0.5
xdotool key Return

table=$(wait_window "Duplicate Files")
sleep 1
focus_window "$table"
import -window "$table" "$ARTIFACTS/duplicates-table.png"
# The two rows: the first with a click, the second added with Control held.
click "$table" 300 46
xdotool keydown ctrl
click "$table" 300 66
xdotool keyup ctrl
import -window "$table" "$ARTIFACTS/duplicates-selected.png"
# "Process Selected Duplicates" at the foot of the window.
click "$table" 450 478
answer "Duplicates" ""

[[ -e "$DATA/2023/holiday copy.jpg" ]] && fail "the first duplicate is still there"
[[ -e "$DATA/2024/trip/IMG_0001.jpg" ]] && fail "the second duplicate is still there"
(cd "$DATA" && sha256sum --quiet -c "$WORK/originals.sha") || fail "an original changed"
for f in "${ORIGINALS[@]}"; do [[ -f $f ]] || fail "original $f is gone"; done

xdotool windowclose "$MAIN" 2>/dev/null || kill "$APP_PID"
wait "$APP_PID" || true
APP_PID=
echo "e2e: duplicates found, two deleted live, originals intact"
