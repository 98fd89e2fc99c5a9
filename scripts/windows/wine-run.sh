#!/usr/bin/env bash
# Runs a Windows program of the build under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# scripts/windows.sh test provides the sandboxed WINEPREFIX, home and display; run alone,
# this makes a throw-away sandbox for the one program.
set -euo pipefail
if [[ -z ${WINEPREFIX:-} ]]; then
  sandbox=$(mktemp -d /tmp/tamberlo-wine.XXXXXX)
  source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" "$sandbox"
  trap 'wine_env_stop; rm -rf "$sandbox"' EXIT
  wine_env_start
  rc=0
  wine "$@" || rc=$?
  exit $rc
fi
exec wine "$@"
