# Sourced by scripts/dev and scripts/windows.sh: logging, root rights, package installs,
# build steps whose output is kept, and virtual displays.

log() { printf '== %s\n' "$*" >&2; }

# Runs a command as root: directly when already root, through sudo otherwise.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "this needs root rights (and sudo is not installed): $*" >&2
    return 1
  fi
}

# Installs those of the Debian packages named that are not installed yet. The package
# lists are refreshed only when an install fails with the ones at hand (a fresh machine
# has none; old ones may name versions the mirror no longer has).
install_packages() {
  local missing=() p
  for p; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  log "installing ${missing[*]}"
  # sudo drops the caller's environment, so the setting goes on the command itself.
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends)
  as_root "${apt[@]}" install "${missing[@]}" 2>/dev/null ||
    { as_root "${apt[@]}" update && as_root "${apt[@]}" install "${missing[@]}"; }
}

# Runs a step with its whole output in LOG; when it fails, shows the end of that output
# (where the cause is) and where the rest is, and fails with the step's status.
#   run_logged LOG COMMAND...
run_logged() {
  local log_file=$1 status=0
  shift
  mkdir -p "$(dirname "$log_file")"
  "$@" >"$log_file" 2>&1 || status=$?
  if ((status != 0)); then
    echo "---- last lines of $log_file" >&2
    tail -n 40 "$log_file" >&2
    echo "---- failed ($*); the whole output is in $log_file" >&2
  fi
  return $status
}

# A virtual display takes the first free number from 99 on, as xvfb-run -a does, or from
# TAMBERLO_DISPLAY_FROM when set (on a machine where other people's displays use the low
# numbers, for example).
xvfb_run() {
  xvfb-run -a -n "${TAMBERLO_DISPLAY_FROM:-99}" "$@"
}
