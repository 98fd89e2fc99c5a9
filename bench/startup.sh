#!/usr/bin/env bash
# Time from process start until the window titled "Tamberlo Application" is shown,
# against a minimal Tk window started and detected the same way in the same run, the two in
# alternating pairs (at least five); prints the medians, their spread and the load average.
#   startup.sh TAMBERLO_EXE [PAIRS]     (needs a display: run under xvfb-run)
set -euo pipefail

EXE=$1
ROUNDS=${2:-9}
((ROUNDS >= 5)) || ROUNDS=5
# In the benchmarks' scratch folder when scripts/dev gives one.
WORK=$(mktemp -d -p "${TAMBERLO_BENCH_DIR:-${TMPDIR:-/tmp}}")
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
  "$@" >>"$WORK/output.log" 2>&1 &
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
# "min A, max B ms, range C% of the median" of microsecond values.
spread() {
  sort -n | awk '{a[NR]=$1} END {m=a[int((NR+1)/2)];
    printf "min %.1f, max %.1f ms, range %.0f%% of the median", a[1]/1000, a[NR]/1000,
           (m > 0 ? (a[NR]-a[1])/m*100 : 0)}'
}

ours=()
reference=()
for _ in $(seq 1 "$ROUNDS"); do
  ours+=("$(measure "Tamberlo Application" "$EXE")")
  reference+=("$(measure "Reference Window" "$WISH" "$REFERENCE_SCRIPT")")
done
ref_us=$(printf '%s\n' "${reference[@]}" | median)
our_us=$(printf '%s\n' "${ours[@]}" | median)
read -r load1 load5 load15 _ </proc/loadavg
echo "startup, $ROUNDS alternating pairs, load average $load1 $load5 $load15:"
echo "  Tamberlo: median $(awk -v o="$our_us" 'BEGIN {printf "%.1f", o / 1000}') ms" \
  "($(printf '%s\n' "${ours[@]}" | spread))"
echo "  minimal Tk window: median $(awk -v r="$ref_us" 'BEGIN {printf "%.1f", r / 1000}') ms" \
  "($(printf '%s\n' "${reference[@]}" | spread))"
awk -v o="$our_us" -v r="$ref_us" 'BEGIN {
  printf "  ratio of the medians %.2f (goal <= 1.5) %s\n", o / r, (o / r <= 1.5 ? "OK" : "ABOVE GOAL") }'
