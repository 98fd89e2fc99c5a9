#!/usr/bin/env bash
# Runs a Windows program of the build under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# scripts/windows.sh test provides the sandboxed WINEPREFIX, home and display; run alone,
# this makes a throw-away sandbox for the one program.
set -euo pipefail

run() {
  # Test discovery parses the list of tests line by line; Windows ends lines with CR LF.
  local arg
  for arg in "$@"; do
    if [[ $arg == --gtest_list_tests ]]; then
      wine "$@" | tr -d '\r'
      return "${PIPESTATUS[0]}"
    fi
  done
  wine "$@"
}

# File names beyond ASCII need a UTF-8 locale, whatever the caller's is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
if [[ -z ${WINEPREFIX:-} ]]; then
  sandbox=$(mktemp -d /tmp/tamberlo-wine.XXXXXX)
  # shellcheck source=wine-env.sh
  source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" "$sandbox"
  trap 'wine_env_stop; rm -rf "$sandbox"' EXIT
  wine_env_start
fi
rc=0
run "$@" || rc=$?
exit $rc
