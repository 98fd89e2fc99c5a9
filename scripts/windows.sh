#!/usr/bin/env bash
# The Windows build of Tamberlo: cross-compiled with mingw-w64, tested under Wine.
#
#   scripts/windows.sh deps   install the packages and build (or reuse) the cross-built
#                             Tcl/Tk, ICU and GoogleTest in $TAMBERLO_DEPS_CACHE
#   scripts/windows.sh build  cross-build the program and the test programs (build-win/)
#   scripts/windows.sh test   build, then run every test under Wine and Xvfb
#   scripts/windows.sh zip    build the release, dist/tamberlo-<version>-windows.zip
#   scripts/windows.sh guide-pictures  take the guide's pictures under Wine into docs/guide
#   scripts/windows.sh bench  the Wine benchmarks (bench/wine.sh): start-up and unlock against
#                             a minimal Tk window, the one-click live pass against native
#
# Runs on Debian 12 as root (or with sudo); nothing needs to be installed beforehand.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$ROOT/scripts/common.sh"
CACHE=${TAMBERLO_DEPS_CACHE:-/var/cache/tamberlo-deps}
BUILD=${TAMBERLO_WIN_BUILD:-$ROOT/build-win}
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
# Bumped whenever a recipe below changes, so a cached build made by an older recipe is
# rebuilt instead of reused.
RECIPE=5
# The DLLs carry no link time, so the same sources give the same release wherever and
# whenever they are built.
DLL_LDFLAGS=-Wl,--no-insert-timestamp

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine zip
  # The sources of the dependencies (apt-get source, dpkg-source) and their native build
  # tools: Tcl's build runs the native tclsh.
  g++ cmake make pkg-config dpkg-dev ca-certificates tcl
  # The tests' virtual display, window driver and screenshots, and the tracer that shows
  # which library files the program looks for.
  xvfb xauth xdotool imagemagick strace
  # The release tests read the security file as JSON, and check tamberlo-cli's JSON
  # against its schema.
  python3 python3-jsonschema
  # The native packages fix the versions that the Windows build mirrors.
  tcl8.6-dev tk8.6-dev libicu-dev libgtest-dev nlohmann-json3-dev
)

# ---- deps ---------------------------------------------------------------------------

SOURCE_LIST=/etc/apt/sources.list.d/tamberlo-src.sources

# The machine's own Debian entries (the main archive and the security archive of this
# release, from whichever mirror it uses) as deb-src entries of the main component, in
# deb822 form.
source_entries() {
  local codename f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  {
    # One-line entries: "deb [options] URI SUITE COMPONENT..."
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [[ -f $f ]] || continue
      awk '{ sub(/^[ \t]+/, "") }
        /^deb[ \t]/ {
          opts = ""
          if (match($0, /\[[^]]*\]/)) {
            opts = substr($0, RSTART + 1, RLENGTH - 2)
            $0 = substr($0, 1, RSTART - 1) substr($0, RSTART + RLENGTH)
          }
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n", $2, $3
          n = split(opts, o, /[ \t]+/)
          for (i = 1; i <= n; i++)
            if (o[i] ~ /^signed-by=/) printf "Signed-By: %s\n", substr(o[i], 11)
          printf "\n"
        }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f && $f != "$SOURCE_LIST" ]] || continue
      cat "$f"
      echo
    done
  } | awk -v codename="$codename" '
    BEGIN { RS = ""; FS = "\n" }
    {
      delete f
      key = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (line ~ /^[ \t]/) { if (key != "") f[key] = f[key] "\n" line; continue }
        p = index(line, ":")
        if (p == 0) continue
        key = tolower(substr(line, 1, p - 1))
        val = substr(line, p + 1)
        sub(/^[ \t]+/, "", val)
        sub(/[ \t]+$/, "", val)
        f[key] = val
      }
      if (tolower(f["enabled"]) == "no" || f["uris"] == "") next
      n = split(f["types"], types, /[ \t]+/)
      deb = 0
      for (i = 1; i <= n; i++) if (types[i] == "deb") deb = 1
      if (!deb) next
      n = split(f["suites"], suites, /[ \t]+/)
      keep = ""
      for (i = 1; i <= n; i++)
        if (suites[i] == codename || suites[i] == codename "-updates" ||
            suites[i] == codename "-security")
          keep = keep (keep == "" ? "" : " ") suites[i]
      if (keep == "") next
      out = "Types: deb-src\nURIs: " f["uris"] "\nSuites: " keep "\nComponents: main\n"
      if ("signed-by" in f) out = out "Signed-By: " f["signed-by"] "\n"
      if (!(out in seen)) { seen[out] = 1; printf "%s%s", (count++ ? "\n" : ""), out }
    }'
}

# Lets apt-get source fetch from the mirror this machine already uses.
add_source_entry() {
  local entries
  entries=$(source_entries)
  if [[ -z $entries ]]; then
    log "no Debian archive among this machine's package sources: using deb.debian.org"
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    entries="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  fi
  if [[ ! -f $SOURCE_LIST || $(<"$SOURCE_LIST") != "$entries" ]]; then
    log "writing the deb-src entries $SOURCE_LIST"
    printf '%s\n' "$entries" | as_root tee "$SOURCE_LIST" >/dev/null
    as_root apt-get update
  elif ! apt-cache showsrc tcl8.6 2>/dev/null | grep -q '^Package:'; then
    as_root apt-get update
  fi
}

# The cache folder, made by root for this user when it is outside the user's reach.
make_cache() {
  mkdir -p "$CACHE" 2>/dev/null || as_root install -d -o "$(id -u)" -g "$(id -g)" "$CACHE"
}

# "<source package> <version>" of the source of an installed binary package.
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
}

# Downloads and unpacks a source package into $3; prints the unpacked folder. apt checks
# the .dsc against the archive's signed index, dpkg-source the tarballs against the .dsc.
fetch_source() {
  local pkg=$1 ver=$2 dest=$3
  mkdir -p "$CACHE/src" "$dest"
  (cd "$CACHE/src" && { ls "${pkg}_${ver#*:}.dsc" >/dev/null 2>&1 ||
    apt-get source --download-only "$pkg=$ver" >&2; })
  rm -rf "$dest/src"
  dpkg-source -x "$CACHE/src/${pkg}_${ver#*:}.dsc" "$dest/src" >&2
  echo "$dest/src"
}

prefix_of() { echo "$CACHE/$1-$2-mingw"; }

is_cached() { [[ -f $1/.complete ]] && grep -qx "recipe=$RECIPE" "$1/.complete"; }

mark_cached() { echo "recipe=$RECIPE" >"$1/.complete"; }

# Seconds of CPU used by this shell's finished children, from the builtin times (which
# must run in this shell, not in a pipe or a command substitution): FILE is scratch.
children_cpu() {
  times >"$1"
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                 printf "%d\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1"
}

# Builds one dependency once: its name, source package, version, the recipe and the
# recipe's own arguments. The recipe runs in a shell of its own (started so, and not as
# "( ... ) || ...", it keeps set -e: its first failing command ends it) with $prefix,
# $work and $src set. Its output, and the fetching of its source, go to a log that is
# shown when it fails; only a build that finished is marked as cached. Its CPU time
# against the time it took shows how well it used the cores.
build_dep() {
  local name=$1 pkg=$2 ver=$3 recipe=$4 prefix work log_file start=$SECONDS cpu
  shift 4
  prefix=$(prefix_of "$name" "$ver")
  is_cached "$prefix" && { log "$name $ver: cached"; return; }
  work=$(mktemp -d "$CACHE/work.XXXX")
  log_file=$work/build.log
  log "$name $ver: building (log: $log_file)"
  children_cpu "$work/times" >"$work/cpu"
  (
    src=$(fetch_source "$pkg" "$ver" "$work/$name")
    rm -rf "$prefix"
    "$recipe" "$@"
  ) >"$log_file" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$log_file" | sed "s/^/$name: /" >&2
    echo "$name $ver: failed; the whole log is $log_file" >&2
    return 1
  fi
  children_cpu "$work/times" >>"$work/cpu"
  cpu=$(awk 'NR == 1 { a = $1 } NR == 2 { print $1 - a }' "$work/cpu")
  mark_cached "$prefix"
  rm -rf "$work"
  log "$name $ver: built in $((SECONDS - start)) s, using $cpu s of CPU"
}

recipe_tcl() {
  cd "$src/win"
  ./configure --host=$HOST --prefix="$prefix" --enable-64bit --enable-threads \
    LDFLAGS="$DLL_LDFLAGS"
  # Compile zlib from its sources into tcl86.dll instead of shipping the prebuilt
  # zlib1.dll that the source package carries.
  sed -i -e 's|^\(SHARED_LIBRARIES[[:space:]]*=.*\)\${ZLIB_DLL_FILE}|\1|' \
    -e "s|\$(shell \$(CYGPATH) '\${ZLIB_DIR_NATIVE}/win64/libz.dll.a')||" \
    -e 's|^\(TCL_OBJS = .*\)$|\1 ${ZLIB_OBJS}|' Makefile
  # The DLL with its import and stub libraries, and the script library. Not tclsh.exe: the
  # program embeds Tcl.
  make -j"$JOBS" TCLSH= binaries libraries
  make TCLSH= install-binaries install-libraries
  [[ ! -e $prefix/bin/zlib1.dll ]]
}

recipe_tk() {
  local tcl_ver=$1 tcl_prefix tcl_src
  tcl_prefix=$(prefix_of tcl "$tcl_ver")
  # Tk compiles against Tcl's own source headers as well as the installed ones.
  tcl_src=$(fetch_source tcl8.6 "$tcl_ver" "$work/tcl")
  cd "$src/win"
  ./configure --host=$HOST --prefix="$prefix" --enable-64bit --enable-threads \
    --with-tcl="$tcl_prefix/lib" LDFLAGS="$DLL_LDFLAGS"
  local tcl_dirs=(TCL_SRC_DIR="$tcl_src" TCL_GENERIC_DIR="$tcl_src/generic"
    TCL_PLATFORM_DIR="$tcl_src/win")
  # As for Tcl: the DLL and the script library, not wish.exe, nor the demos and manuals.
  make -j"$JOBS" "${tcl_dirs[@]}" WISH= binaries libraries
  make "${tcl_dirs[@]}" WISH= install-binaries install-libraries
}

# ICU for Windows: only the common library, static, with the stub data library. The
# character properties and case mapping that Tamberlo uses (u_charType, u_isUWhiteSpace,
# u_getIntPropertyValue, ucasemap_utf8ToUpper) have their tables compiled into the common
# library; nothing loads a data file at run time, so no data archive is built.
recipe_icu() {
  local opts=(--disable-tests --disable-samples --disable-extras --disable-icuio
    --disable-layoutex --disable-tools --disable-dyload)
  # A cross build of ICU wants the build folder of a native ICU: only its generated
  # cross-build settings are used here, since no data is built.
  mkdir -p "$work/native" "$work/cross/lib" "$work/cross/bin"
  cd "$work/native"
  "$src/source/configure" "${opts[@]}"
  make config/icucross.mk config/icucross.inc
  cd "$work/cross"
  CPPFLAGS="-DU_STATIC_IMPLEMENTATION -DU_USING_ICU_NAMESPACE=0" CFLAGS="-O2" CXXFLAGS="-O2" \
    "$src/source/configure" "${opts[@]}" --host=$HOST --with-cross-build="$work/native" \
    --enable-static --disable-shared --with-data-packaging=static --prefix="$prefix"
  make -j"$JOBS" -C stubdata
  make -j"$JOBS" -C common
  make -C stubdata install
  make -C common install
}

# GoogleTest without GoogleMock: the tests use no mocks.
recipe_gtest() {
  cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF
  cmake --build "$work/build" -j"$JOBS"
  cmake --install "$work/build"
}

# Prefixes of the cached builds, one per line (the order is the link search order).
dep_prefixes() {
  local name
  for name in tcl tk icu googletest; do
    local pkg
    case $name in
      tcl) pkg=tcl8.6-dev ;; tk) pkg=tk8.6-dev ;; icu) pkg=libicu-dev ;; googletest) pkg=libgtest-dev ;;
    esac
    read -r _ ver < <(source_of "$pkg")
    prefix_of "$name" "$ver"
  done
}

cmd_deps() {
  local start=$SECONDS
  install_packages "${PACKAGES[@]}"
  add_source_entry
  make_cache
  local tcl_ver tk_ver icu_ver gtest_ver
  read -r _ tcl_ver < <(source_of tcl8.6-dev)
  read -r _ tk_ver < <(source_of tk8.6-dev)
  read -r _ icu_ver < <(source_of libicu-dev)
  read -r _ gtest_ver < <(source_of libgtest-dev)
  # Two lines of builds side by side, Tcl then Tk (which needs Tcl) beside GoogleTest then
  # ICU: the single-threaded steps of one (configure scripts, unpacking, linking) leave
  # the cores to the compiling of the other.
  {
    build_dep tcl tcl8.6 "$tcl_ver" recipe_tcl
    build_dep tk tk8.6 "$tk_ver" recipe_tk "$tcl_ver"
  } &
  local tcl_tk=$! status=0
  {
    build_dep googletest googletest "$gtest_ver" recipe_gtest
    build_dep icu icu "$icu_ver" recipe_icu
  } &
  wait $! || status=1
  wait $tcl_tk || status=1
  ((status == 0)) || { echo "the Windows dependencies could not be built" >&2; return 1; }
  log "dependencies ready in $((SECONDS - start)) s"
}

# ---- build, test, zip -----------------------------------------------------------------

# The guide's pictures, the Windows build's own as taken under Wine: kept in docs/guide, which
# the release ships and docs/guide.html shows (scripts/windows.sh guide-pictures takes them).
GUIDE_PICTURES=$ROOT/docs/guide

cmd_build() {
  # Warnings as errors under CI, as in the native build (TAMBERLO_WERROR=ON asks for them here).
  local werror=${TAMBERLO_WERROR:-OFF}
  [[ ${CI:-} == true ]] && werror=ON
  local prefixes
  prefixes=$(dep_prefixes | paste -sd';')
  for p in ${prefixes//;/ }; do
    is_cached "$p" || { echo "missing $p: run scripts/windows.sh deps first" >&2; exit 1; }
  done
  log "configuring $BUILD"
  run_logged "$BUILD/configure.log" cmake -S "$ROOT" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw.cmake" \
    -DTAMBERLO_DEPS_PREFIXES="$prefixes" -DCMAKE_BUILD_TYPE=Release \
    -DTAMBERLO_GUIDE_PICTURES="$GUIDE_PICTURES" \
    -DTAMBERLO_WERROR="$werror"
  # The program and what its tests run (or the targets given); the benchmarks measure the
  # native build.
  local targets=("$@")
  if ((${#targets[@]} == 0)); then
    targets=(tamberlo tamberlo-cli unit_tests fake_vssadmin)
    [[ -f $ROOT/tests/support/gui_support.cpp ]] && targets+=(gui_tests)
  fi
  cmake --build "$BUILD" -j"$JOBS" --target "${targets[@]}"
}

cmd_test() {
  cmd_deps
  cmd_build
  # One Wine prefix, home and display for the whole run, all in a fresh temporary folder,
  # so nothing of the machine's own (home folder, Trash, registry) is touched. The
  # end-to-end test makes a fresh prefix of its own.
  WINE_SANDBOX=$(mktemp -d /tmp/tamberlo-wine.XXXXXX)
  # shellcheck source=windows/wine-env.sh
  source "$ROOT/scripts/windows/wine-env.sh" "$WINE_SANDBOX"
  trap 'wine_env_stop; rm -rf "$WINE_SANDBOX"' EXIT
  log "starting Wine in $WINE_SANDBOX"
  wine_env_start
  mkdir -p "$BUILD/artifacts"
  log "Windows tests under Wine"
  ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -j1 "$@"
}

# The guide's pictures taken anew under Wine by the GUI test (tests/windows/guide_pictures.sh
# photographs each page it opens), then put in docs/guide: each one the guide shows.
cmd_guide_pictures() {
  cmd_deps
  cmd_build gui_tests
  WINE_SANDBOX=$(mktemp -d /tmp/tamberlo-wine.XXXXXX)
  # shellcheck source=windows/wine-env.sh
  source "$ROOT/scripts/windows/wine-env.sh" "$WINE_SANDBOX"
  trap 'wine_env_stop; rm -rf "$WINE_SANDBOX"' EXIT
  wine_env_start
  bash "$ROOT/tests/windows/guide_pictures.sh" "$BUILD/gui_tests.exe" "$BUILD/guide"
  local picture
  mkdir -p "$GUIDE_PICTURES"
  for picture in $(sed -n 's/.*src="guide\/\([^"]*\)".*/\1/p' "$ROOT/docs/guide.html"); do
    cp "$BUILD/guide/$picture" "$GUIDE_PICTURES/$picture"
  done
  log "the guide's pictures are in $GUIDE_PICTURES"
}

# The release as dist/tamberlo-<version>-windows.zip, made by the build's windows_release
# target: stripped binaries, the libraries the program loads, the guide, a README and the
# notices of the parts others wrote. The binaries' debugging information stays beside the
# build, in $BUILD/dist/debug.
cmd_zip() {
  cmd_deps
  cmd_build windows_release
  local version name dist=$ROOT/dist
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  name=tamberlo-$version-windows
  [[ -n $version && -f $BUILD/dist/$name.zip ]] || { echo "no $name.zip in $BUILD/dist" >&2; exit 1; }
  mkdir -p "$dist"
  rm -rf "${dist:?}/$name" "$dist/$name.zip"
  cp "$BUILD/dist/$name.zip" "$dist/"
  cp -r "$BUILD/dist/$name" "$dist/"
  log "$name.zip: $(stat -c %s "$dist/$name.zip") bytes; debugging information in $BUILD/dist/debug"
  echo "$dist/$name.zip"
}

# Start-up, unlock and the one-click live pass under Wine, each against its reference in
# the same run (bench/wine.sh); the native side is the optimised build of scripts/dev bench.
cmd_bench() {
  cmd_deps
  cmd_build tamberlo windows_release wine_reference_window one_click_live_pass fake_vssadmin
  local native=$ROOT/build-release
  log "configuring $native"
  run_logged "$native/configure.log" cmake -S "$ROOT" -B "$native" -DCMAKE_BUILD_TYPE=Release \
    -DTAMBERLO_TESTS=OFF
  cmake --build "$native" -j"$JOBS" --target one_click_live_pass
  bash "$ROOT/bench/wine.sh" "$BUILD" "$native" "${1:-5}"
}

case ${1:-} in
  deps) cmd_deps ;;
  bench) shift; cmd_bench "$@" ;;
  build) cmd_build ;;
  test) shift; cmd_test "$@" ;;
  zip) cmd_zip ;;
  guide-pictures) cmd_guide_pictures ;;
  prefixes) dep_prefixes ;;
  *) echo "usage: $0 deps|build|test|zip|bench|guide-pictures" >&2; exit 2 ;;
esac
