#!/usr/bin/env bash
# Tamberlo's Windows build under Wine, each figure against a reference measured in the same
# run, the two sides alternating (A B A B ...) so that a change of the machine's load hits
# both alike:
#   - start-up: from starting tamberlo.exe (the release, unpacked) to the first dialog
#     ("First Launch Security"), against a minimal Tk window (wine_reference_window.exe,
#     the same toolkit and libraries) started the same way;
#   - unlock: from Return in "Unlock App" to the main window drawn (the program's own trace,
#     TAMBERLO_TRACE_TIMES), against the same reference, with the PIN check's own part;
#   - the one-click live pass over nearly empty folders (one_click_live_pass) under Wine,
#     against the same pass of the native build.
# Prints each figure's median and spread (lowest-highest) and the load average before and
# after, first with Wine as it comes (no window manager: every closed window waits two
# seconds for one), then with Wine told that none will come (Managed=N). Run by
# scripts/windows.sh bench, which builds both sides first.
#   wine.sh WINDOWS_BUILD NATIVE_BUILD [PAIRS]
# TAMBERLO_BENCH_ZIP measures another release zip; TAMBERLO_BENCH_MODES=as-is|managed-n only
# one of the two ways.
set -euo pipefail

WIN_BUILD=$(realpath "$1")
NATIVE_BUILD=$(realpath "$2")
PAIRS=${3:-5}
PIN=2580
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZIP=${TAMBERLO_BENCH_ZIP:-$(ls "$WIN_BUILD"/dist/tamberlo-*-windows.zip | head -n 1)}
REFERENCE=$WIN_BUILD/wine_reference_window.exe
LIVE_WIN=$WIN_BUILD/one_click_live_pass.exe
LIVE_NATIVE=$NATIVE_BUILD/bench/one_click_live_pass
for f in "$ZIP" "$REFERENCE" "$LIVE_WIN" "$LIVE_NATIVE"; do
  [[ -f $f ]] || { echo "bench: $f is missing (scripts/windows.sh bench builds it)" >&2; exit 1; }
done

SANDBOX=$(mktemp -d /tmp/tamberlo-bench-wine.XXXXXX)
# shellcheck source=../scripts/windows/wine-env.sh
source "$ROOT/scripts/windows/wine-env.sh" "$SANDBOX"
APP_PID=
cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null || true
  wine_env_stop
  rm -rf "$SANDBOX"
}
trap cleanup EXIT
fail() {
  echo "bench: $*" >&2
  exit 1
}
# shellcheck source=../tests/support/release.sh
source "$ROOT/tests/support/release.sh"
# shellcheck source=../tests/support/window_driver.sh
source "$ROOT/tests/support/window_driver.sh"

EXE=$(unpack_release "$ZIP" "$SANDBOX/unpacked")/tamberlo.exe
wine_env_start
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
cd "$SANDBOX"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Ends the program started last and waits for it.
stop_app() {
  [[ -n $APP_PID ]] || return 0
  kill "$APP_PID" 2>/dev/null || true
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=
  # Nothing of it may still hold the prefix when the next one starts.
  for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name "^(Tamberlo Application|Reference Window|Unlock App|First Launch Security)\$" \
      >/dev/null 2>&1 || break
    sleep 0.1
  done
}

# Milliseconds from starting a Windows program to a visible window with this title, in
# LAST_MS (not printed: the program must stay this shell's child, to be stopped).
#   time_to_window TITLE PROGRAM [ARGS...]
time_to_window() {
  local title=$1 start
  shift
  start=$(now_ms)
  wine "$@" >/dev/null 2>&1 &
  APP_PID=$!
  wait_window "$title" >/dev/null
  LAST_MS=$(($(now_ms) - start))
}

security_dir() {
  find "$WINEPREFIX/drive_c/users" -maxdepth 5 -path '*/AppData/Local/TamberloApp' -type d 2>/dev/null | head -n 1
}

# Once: a PIN set through the first launch, its security file kept for the unlock rounds.
wine "$EXE" >/dev/null 2>&1 &
APP_PID=$!
first_launch_to_main_window "$PIN" "$SANDBOX/main.png" 0 >/dev/null
stop_app
SECURITY=$(security_dir)
[[ -n $SECURITY && -f $SECURITY/security.json ]] || fail "no security file after the first launch"
cp "$SECURITY/security.json" "$SANDBOX/security.json"

# One later start and unlock. Prints "prompt_ms unlock_ms pin_ms": from starting the program
# to the "Unlock App" prompt on the display, from Return in it to the main window drawn, and
# the PIN check's own part. The program's trace times its steps from its own start; the
# moment the prompt came up, seen both on the display and in the trace, puts the two clocks
# together.
unlock_once() {
  local trace=$SANDBOX/trace.txt launch shown id="" windows_trace
  rm -f "$trace"
  # winepath is a Wine program of its own: asked before the clock starts, not inside the time.
  windows_trace=$(winepath -w "$trace" 2>/dev/null)
  launch=$(now_ms)
  TAMBERLO_TRACE_TIMES=$windows_trace wine "$EXE" >/dev/null 2>&1 &
  APP_PID=$!
  for _ in $(seq 1 3000); do
    id=$(xdotool search --onlyvisible --name "^Unlock App\$" 2>/dev/null | head -n 1 || true)
    [[ -n $id ]] && break
    sleep 0.01
  done
  shown=$(now_ms)
  [[ -n $id ]] || fail "no Unlock App prompt"
  sleep 0.5
  focus_window "$id"
  xdotool type --delay 40 "$PIN"
  local pressed
  pressed=$(now_ms)
  xdotool key Return
  for _ in $(seq 1 300); do
    grep -q 'main window drawn' "$trace" 2>/dev/null && break
    sleep 0.1
  done
  stop_app
  tr -d '\r' <"$trace" | awk -v launch="$launch" -v shown="$shown" -v pressed="$pressed" '
    / prompt shown: Unlock App$/ { prompt = $2 }
    / PIN check starts$/ { pin_start = $2 }
    / PIN checked$/ { pin_end = $2 }
    / main window drawn$/ { drawn = $2 }
    END {
      if (!drawn || !prompt) { print "bench: no trace of the unlock" > "/dev/stderr"; exit 1 }
      printf "%d %d %d\n", shown - launch, drawn + (shown - prompt) - pressed, pin_end - pin_start
    }'
}

live_ms() { sed -n 's/^one-click live pass: \([0-9.]*\) ms.*/\1/p'; }

FAKE_BIN=$(winepath -w "$WIN_BUILD/fake-bin" 2>/dev/null)

# "median lowest highest" of the numbers given.
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END {
    printf "%.0f %.0f %.0f\n", (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2), a[1], a[NR] }'
}
line() {  # LABEL NUMBERS...
  local label=$1 median low high
  shift
  read -r median low high < <(stats "$@")
  printf '  %-58s %6s ms (%s-%s)\n' "$label" "$median" "$low" "$high"
}

# Every figure, PAIRS alternating pairs, then the table.
measure_all() {  # HEADING
  local ref_start=() first_dialog=() unlock_prompt=() unlock_main=() unlock_pin=()
  local live_native=() live_wine=() load_before load_after prompt unlock pin
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for pair in $(seq 1 "$PAIRS"); do
    time_to_window "Reference Window" "$REFERENCE"
    ref_start+=("$LAST_MS")
    stop_app
    rm -rf "$(security_dir)"
    time_to_window "First Launch Security" "$EXE"
    first_dialog+=("$LAST_MS")
    stop_app
    mkdir -p "$SECURITY"
    cp "$SANDBOX/security.json" "$SECURITY/security.json"
    read -r prompt unlock pin < <(unlock_once)
    unlock_prompt+=("$prompt")
    unlock_main+=("$unlock")
    unlock_pin+=("$pin")
    live_native+=("$("$LIVE_NATIVE" 1 | live_ms)")
    live_wine+=("$(wine "$LIVE_WIN" 1 "$FAKE_BIN" 2>/dev/null | tr -d '\r' | live_ms)")
    echo "bench: $1: pair $pair of $PAIRS done" >&2
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  local ref first winelive native
  read -r ref _ < <(stats "${ref_start[@]}")
  read -r first _ < <(stats "${first_dialog[@]}")
  read -r prompt _ < <(stats "${unlock_prompt[@]}")
  read -r unlock _ < <(stats "${unlock_main[@]}")
  read -r pin _ < <(stats "${unlock_pin[@]}")
  read -r native _ < <(stats "${live_native[@]}")
  read -r winelive _ < <(stats "${live_wine[@]}")
  echo "$1: $PAIRS alternating pairs; load average before $load_before, after $load_after"
  line "reference: minimal Tk window, start to window shown" "${ref_start[@]}"
  line "start to first dialog (First Launch Security)" "${first_dialog[@]}"
  line "later start to the Unlock App prompt" "${unlock_prompt[@]}"
  line "unlock: Return to the main window drawn" "${unlock_main[@]}"
  line "  of which the PIN check" "${unlock_pin[@]}"
  line "one-click live pass, native" "${live_native[@]}"
  line "one-click live pass, under Wine" "${live_wine[@]}"
  awk -v r="$ref" -v f="$first" -v q="$prompt" -v u="$unlock" -v p="$pin" -v n="$native" -v w="$winelive" 'BEGIN {
    printf "  ratio start to first dialog / reference: %.2f (goal <= 1.20) %s\n", f / r, (f / r <= 1.2 ? "OK" : "ABOVE GOAL")
    printf "  ratio later start to the Unlock App prompt / reference: %.2f (goal <= 1.20) %s\n", q / r, (q / r <= 1.2 ? "OK" : "ABOVE GOAL")
    printf "  ratio unlock to main window drawn / reference: %.2f (without the PIN check: %.2f)\n", u / r, (u - p) / r
    printf "  ratio one-click live pass Wine / native: %.2f\n", w / n }'
}

[[ ${TAMBERLO_BENCH_MODES:-both} == managed-n ]] || measure_all "Wine as it comes, no window manager"
[[ ${TAMBERLO_BENCH_MODES:-both} == as-is ]] && exit 0
# Wine told that no window manager will confirm a window's closing: what is left is the
# program's and Wine's own work.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
measure_all "Wine with Managed=N (no wait for a window manager)"
