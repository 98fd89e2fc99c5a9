#!/usr/bin/env bash
# The lib folder ships only what the program loads: the GUI tests under Wine (every page,
# the dialogs and the Manage Programs list) run under strace, and no file that the build
# left out of lib/ (cmake/deps_windows.cmake) may be looked for there. Tcl looks for some
# files that no installation has (a pkgIndex.tcl in each folder, say): only the names of the
# full Tcl/Tk libraries count.
# Runs in the Wine session that scripts/windows.sh test sets up.
#   lib_requests.sh GUI_TESTS_EXE FULL_LIBRARY_FOLDER... (the cross-built Tcl's and Tk's lib)
set -euo pipefail

EXE=$(realpath "$1")
shift
LIB=$(dirname "$EXE")/lib
WORK=$(mktemp -d /tmp/tamberlo-lib-requests.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Every file of the full libraries, below lib/ as the build lays it out.
for full in "$@"; do
  (cd "$full" && find tcl8.6 tcl8 tk8.6 -type f 2>/dev/null) || true
done | sort -u >"$WORK/full"
(cd "$LIB" && find . -type f | sed 's|^\./||') | sort -u >"$WORK/shipped"
comm -23 "$WORK/full" "$WORK/shipped" >"$WORK/left-out"
[[ -s $WORK/left-out ]] || { echo "lib-requests: nothing is left out of $LIB" >&2; exit 1; }

filter=${TAMBERLO_LIB_REQUESTS_FILTER:-*}
status=0
strace -f -qq --seccomp-bpf -e trace=%file -o "$WORK/trace" wine "$EXE" --gtest_filter="$filter" \
  >"$WORK/tests.log" 2>&1 || status=$?
((status == 0)) || { tail -n 40 "$WORK/tests.log" >&2; echo "lib-requests: the tests failed" >&2; exit 1; }
# The paths below lib/ that the processes asked for, found or not (Wine reaches them through
# the drive it maps the folder to: "dosdevices/z:/...").
grep -oE "\"[^\"]*$LIB/[^\"]+\"" "$WORK/trace" | tr -d '"' | sed "s|^.*$LIB/||" | sort -u >"$WORK/asked"
[[ -s $WORK/asked ]] || { echo "lib-requests: no look into $LIB was traced" >&2; exit 1; }
missing=$(comm -12 "$WORK/asked" "$WORK/left-out")
if [[ -n $missing ]]; then
  echo "lib-requests: files left out of lib/ are asked for:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "lib-requests: $(wc -l <"$WORK/asked") paths of lib/ looked at, none of the $(wc -l <"$WORK/left-out") files left out"
