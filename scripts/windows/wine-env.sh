# Sourced with one argument, an empty folder: puts Wine, its home folder, its Trash and a
# virtual display inside it, so nothing of the machine's own is touched by a test run.
# Wine maps the Recycle Bin onto $XDG_DATA_HOME/Trash and the profile folders onto $HOME.
_wine_sandbox=$1
export HOME=$_wine_sandbox/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export WINEPREFIX=$_wine_sandbox/prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# Wine converts file names with the locale's character set: without a UTF-8 locale (none
# may be set for a service, a container or CI) a name beyond ASCII cannot be created.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Debian's wineserver keeps its socket folder in $TMPDIR/wine-XXXXXX: inside the sandbox,
# it goes with it.
export TMPDIR=$_wine_sandbox/tmp
# No Mono or Gecko install prompts, no menu entries written into the (sandbox) home, and
# no debugger waiting on a program that crashed: it ends and its test fails.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
_wine_xvfb_pid=

wine_env_start() {
  if [[ -z ${TAMBERLO_KEEP_DISPLAY:-} || -z ${DISPLAY:-} ]]; then
    local fifo=$_wine_sandbox/display display=()
    mkfifo "$fifo"
    # The first free display number, or the first free one from TAMBERLO_DISPLAY_FROM on.
    if [[ -n ${TAMBERLO_DISPLAY_FROM:-} ]]; then
      local free=$TAMBERLO_DISPLAY_FROM
      while [[ -e /tmp/.X$free-lock || -e /tmp/.X11-unix/X$free ]]; do free=$((free + 1)); done
      display=(":$free")
    fi
    Xvfb "${display[@]}" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" \
      >/dev/null 2>&1 &
    _wine_xvfb_pid=$!
    local n
    read -r n <"$fifo"
    export DISPLAY=:$n
  fi
  # One server for the whole run, started before anything else uses the prefix: every
  # program then starts in a fraction of a second.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i >/dev/null 2>&1
}

wine_env_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [[ -n $_wine_xvfb_pid ]]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
  fi
}
