#!/usr/bin/env bash
# The user's guide's pictures of the Windows build, as it looks under Wine: its GUI test opens
# each page and asks for a picture with a file "<picture>.ready" in the folder; this script
# photographs the window on the X display and removes the file once the picture is in place.
# Runs in the Wine session that scripts/windows.sh test (or guide-pictures) set up.
#   guide_pictures.sh GUI_TESTS_EXE OUT_DIR
set -euo pipefail

EXE=$1
OUT=$(realpath -m "$2")
mkdir -p "$OUT"
rm -f "$OUT"/*.ready
TAMBERLO_GUIDE_PICTURES=$(winepath -w "$OUT" 2>/dev/null)
export TAMBERLO_GUIDE_PICTURES TAMBERLO_GUIDE_PHOTOGRAPHER=1
wine "$EXE" --gtest_filter='GuidePictures.*' &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
while kill -0 "$pid" 2>/dev/null; do
  for ready in "$OUT"/*.ready; do
    [[ -e $ready ]] || continue
    picture=${ready%.ready}
    id=$(xdotool search --onlyvisible --name '^Tamberlo Application$' 2>/dev/null | head -n 1 || true)
    [[ -n $id ]] || continue
    # Drawn by now: the test updated the window before it asked.
    sleep 0.3
    # No dates in the file: the same window gives the same bytes.
    import -window "$id" -strip -define png:exclude-chunks=date,time "$picture.part.png"
    mv "$picture.part.png" "$picture"
    rm -f "$ready"
  done
  sleep 0.1
done
trap - EXIT
wait "$pid"
