# The start every end-to-end script shares, sourced as
#   source e2e_start.sh native|wine ARTIFACT_DIR FAILURE_SCREENSHOT
# It makes ARTIFACTS, ROOT (the project), a sandbox removed on exit together with the program
# the script started (APP_PID), `fail MESSAGE` that keeps a screenshot of the whole screen as
# FAILURE_SCREENSHOT, and the window driver.
#   native: the sandbox is WORK, and every folder the program may look at (home, profile,
#     temporary and data folders) is inside it.
#   wine: the sandbox is SANDBOX, holding Wine's prefix, home and display
#     (scripts/windows/wine-env.sh; the display starts with wine_env_start and stops on
#     exit), and unpack_release is defined.

_e2e_kind=$1
_e2e_tag=e2e
[[ $_e2e_kind == wine ]] && _e2e_tag=e2e-wine
ARTIFACTS=$(realpath -m "${2:-$PWD/artifacts}")
_e2e_failure_shot=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$ARTIFACTS"
APP_PID=

if [[ $_e2e_kind == wine ]]; then
  SANDBOX=$(mktemp -d /tmp/tamberlo-e2e-wine.XXXXXX)
  # shellcheck source=../../scripts/windows/wine-env.sh
  source "$ROOT/scripts/windows/wine-env.sh" "$SANDBOX"
  # shellcheck source=release.sh
  source "$ROOT/tests/support/release.sh"
  _e2e_sandbox=$SANDBOX
else
  WORK=$(mktemp -d)
  export HOME=$WORK/home LOCALAPPDATA=$WORK/local APPDATA=$WORK/roaming USERPROFILE=$WORK/profile
  export TEMP=$WORK/temp XDG_DATA_HOME=$WORK/xdg
  mkdir -p "$HOME" "$LOCALAPPDATA" "$APPDATA" "$USERPROFILE" "$TEMP" "$XDG_DATA_HOME"
  _e2e_sandbox=$WORK
fi

_e2e_cleanup() {
  [[ -n $APP_PID ]] && kill "$APP_PID" 2>/dev/null || true
  [[ $_e2e_kind == wine ]] && wine_env_stop
  rm -rf "$_e2e_sandbox"
}
trap _e2e_cleanup EXIT
# A command that fails outside `fail` ends the script silently under `set -e`: name it, and
# where it stood, so that a failure on a machine nobody can look at afterwards says what it was.
set -E
trap 'echo "$_e2e_tag: \"$BASH_COMMAND\" failed (status $?) at ${BASH_SOURCE[0]##*/}:$LINENO" >&2' ERR

fail() {
  echo "$_e2e_tag: $*" >&2
  import -window root "$ARTIFACTS/$_e2e_failure_shot" 2>/dev/null || true
  exit 1
}

# shellcheck source=window_driver.sh
source "$ROOT/tests/support/window_driver.sh"
