#!/usr/bin/env bash
# Time from process start until the window titled "Tamberlo Application" is shown,
# against a minimal Tk window started and detected the same way in the same run.
#   startup.sh TAMBERLO_EXE [ROUNDS]     (needs a display: run under xvfb-run)
set -euo pipefail

EXE=$1
ROUNDS=${2:-9}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home LOCALAPPDATA=$WORK/local APPDATA=$WORK/roaming USERPROFILE=$WORK/profile
export TEMP=$WORK/temp XDG_DATA_HOME=$WORK/xdg
mkdir -p "$HOME" "$LOCALAPPDATA" "$APPDATA" "$USERPROFILE" "$TEMP" "$XDG_DATA_HOME"

WISH=$(command -v wish8.6 || command -v wish)
REFERENCE_SCRIPT=$WORK/reference.tcl
cat >"$REFERENCE_SCRIPT" <<'TCL'
wm title . "Reference Window"
wm geometry . 1120x760
TCL

# Milliseconds from starting the command until a visible window has the title.
measure() {
  local title=$1
  shift
  local start end pid
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $1 ended early" >&2; exit 1; }
  done
  end=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours=()
reference=()
for _ in $(seq 1 "$ROUNDS"); do
  reference+=("$(measure "Reference Window" "$WISH" "$REFERENCE_SCRIPT")")
  ours+=("$(measure "Tamberlo Application" "$EXE")")
done
ref_us=$(printf '%s\n' "${reference[@]}" | median)
our_us=$(printf '%s\n' "${ours[@]}" | median)
awk -v o="$our_us" -v r="$ref_us" 'BEGIN {
  printf "startup: Tamberlo %.1f ms, minimal Tk window %.1f ms (medians), ratio %.2f (goal <= 1.5)\n",
         o / 1000, r / 1000, o / r }'
