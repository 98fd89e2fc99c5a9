# Drives a program's windows by title with xdotool, as a person at the keyboard would.
# Sourced by the end-to-end scripts, which define APP_PID (the program) and fail MESSAGE.

# Waits for a visible window with exactly this title and prints its id.
wait_window() {
  local title=$1 id
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    if [[ -n $id ]]; then
      echo "$id"
      return 0
    fi
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended while waiting for '$title'"
    sleep 0.2
  done
  fail "no window '$title'"
}

# Brings the window forward (a window manager may be absent: then focus is enough).
focus_window() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true
}

# Types TEXT (if any) into the window titled TITLE, presses Return, waits for it to close.
answer() {
  local title=$1 text=$2 id
  id=$(wait_window "$title")
  sleep 0.5
  focus_window "$id"
  [[ -n $text ]] && xdotool type --delay 60 "$text"
  xdotool key Return
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window '$title' did not close"
}

# The first launch as a person goes through it: the greeting, the PIN twice, the recovery
# code, the unlock prompt. Then checks the main window's size, keeps its screenshot in
# SCREENSHOT and prints its id.
first_launch_to_main_window() {
  local pin=$1 screenshot=$2 settle=${3:-1} main geometry
  answer "First Launch Security" ""
  answer "Set PIN" "$pin"
  answer "Confirm PIN" "$pin"
  answer "Recovery Code" ""
  answer "Unlock App" "$pin"
  main=$(wait_window "Tamberlo Application")
  sleep "$settle"
  geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: //p')
  [[ $geometry == 1120x760 ]] || fail "main window is $geometry, not 1120x760"
  import -window "$main" "$screenshot" || fail "no screenshot"
  echo "$main"
}

# Closes the main window as a person does (Alt+F4, which Wine turns into the window's close
# request too) and waits for the program to end.
close_main_window() {
  focus_window "$1"
  xdotool key --window "$1" alt+F4
  for _ in $(seq 1 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$APP_PID" 2>/dev/null && fail "the program did not end when its window was closed"
  APP_PID=
}
