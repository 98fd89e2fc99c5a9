#!/usr/bin/env bash
# The Windows build of Tamberlo: cross-compiled with mingw-w64, tested under Wine.
#
#   scripts/windows.sh deps   install the packages and build (or reuse) the cross-built
#                             Tcl/Tk, ICU and GoogleTest in $TAMBERLO_DEPS_CACHE
#   scripts/windows.sh build  cross-build the program and the test programs (build-win/)
#   scripts/windows.sh test   build, then run every test under Wine and Xvfb
#   scripts/windows.sh zip    build the release, dist/tamberlo-<version>-windows.zip
#
# Runs as root on Debian 12; nothing needs to be installed beforehand.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${TAMBERLO_DEPS_CACHE:-/var/cache/tamberlo-deps}
BUILD=${TAMBERLO_WIN_BUILD:-$ROOT/build-win}
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
# Bumped whenever a recipe below changes, so a cached build made by an older recipe is
# rebuilt instead of reused.
RECIPE=3

PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine xvfb xauth xdotool zip
  g++ cmake make pkg-config dpkg-dev ca-certificates imagemagick python3
  # The native packages fix the versions that the Windows build mirrors.
  tcl8.6-dev tk8.6-dev libicu-dev libgtest-dev nlohmann-json3-dev
)

log() { printf '== %s\n' "$*" >&2; }

# ---- deps ---------------------------------------------------------------------------

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" ||
      { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
  fi
}

add_source_entry() {
  local list=/etc/apt/sources.list.d/tamberlo-src.sources
  if [[ ! -f $list ]]; then
    log "adding the deb-src entry $list"
    cat >"$list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  if ! apt-cache showsrc tcl8.6 2>/dev/null | grep -q '^Package:'; then
    apt-get update
  fi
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

# Waits for a build step run in the background. Run so, and not as "( ... ) || ...", the
# step keeps set -e: its first failing command ends it.
wait_step() {
  if ! wait "$1"; then
    tail -40 "$2" >&2
    echo "failed; the whole log is $2" >&2
    return 1
  fi
}

prefix_of() { echo "$CACHE/$1-$2-mingw"; }

is_cached() { [[ -f $1/.complete ]] && grep -qx "recipe=$RECIPE" "$1/.complete"; }

mark_cached() { echo "recipe=$RECIPE" >"$1/.complete"; }

# Builds one dependency once: its name, source package, version, the recipe and the
# recipe's own arguments. The recipe runs in a shell of its own (so set -e ends it at its
# first failing command) with $prefix, $work and $src set, its output in a log that is
# shown when it fails; only a build that finished is marked as cached.
build_dep() {
  local name=$1 pkg=$2 ver=$3 recipe=$4 prefix work src
  shift 4
  prefix=$(prefix_of "$name" "$ver")
  is_cached "$prefix" && { log "$name $ver: cached"; return; }
  log "$name $ver: building"
  work=$(mktemp -d "$CACHE/work.XXXX")
  src=$(fetch_source "$pkg" "$ver" "$work/$name")
  rm -rf "$prefix"
  ("$recipe" "$@") >"$work/build.log" 2>&1 &
  wait_step $! "$work/build.log"
  mark_cached "$prefix"
  rm -rf "$work"
}

recipe_tcl() {
  cd "$src/win"
  ./configure --host=$HOST --prefix="$prefix" --enable-64bit --enable-threads
  # Compile zlib from its sources into tcl86.dll instead of shipping the prebuilt
  # zlib1.dll that the source package carries.
  sed -i -e 's|^\(SHARED_LIBRARIES[[:space:]]*=.*\)\${ZLIB_DLL_FILE}|\1|' \
    -e "s|\$(shell \$(CYGPATH) '\${ZLIB_DIR_NATIVE}/win64/libz.dll.a')||" \
    -e 's|^\(TCL_OBJS = .*\)$|\1 ${ZLIB_OBJS}|' Makefile
  make -j"$JOBS" binaries libraries
  make install-binaries install-libraries
  [[ ! -e $prefix/bin/zlib1.dll ]]
}

recipe_tk() {
  local tcl_ver=$1 tcl_prefix tcl_src
  tcl_prefix=$(prefix_of tcl "$tcl_ver")
  # Tk compiles against Tcl's own source headers as well as the installed ones.
  tcl_src=$(fetch_source tcl8.6 "$tcl_ver" "$work/tcl")
  cd "$src/win"
  ./configure --host=$HOST --prefix="$prefix" --enable-64bit --enable-threads \
    --with-tcl="$tcl_prefix/lib"
  local tcl_dirs=(TCL_SRC_DIR="$tcl_src" TCL_GENERIC_DIR="$tcl_src/generic"
    TCL_PLATFORM_DIR="$tcl_src/win")
  make -j"$JOBS" "${tcl_dirs[@]}" binaries libraries
  make "${tcl_dirs[@]}" install-binaries install-libraries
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

recipe_gtest() {
  cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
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
  install_packages
  add_source_entry
  mkdir -p "$CACHE"
  local tcl_ver tk_ver icu_ver gtest_ver
  read -r _ tcl_ver < <(source_of tcl8.6-dev)
  read -r _ tk_ver < <(source_of tk8.6-dev)
  read -r _ icu_ver < <(source_of libicu-dev)
  read -r _ gtest_ver < <(source_of libgtest-dev)
  build_dep googletest googletest "$gtest_ver" recipe_gtest
  build_dep tcl tcl8.6 "$tcl_ver" recipe_tcl
  build_dep tk tk8.6 "$tk_ver" recipe_tk "$tcl_ver"
  build_dep icu icu "$icu_ver" recipe_icu
  log "dependencies ready in $((SECONDS - start)) s"
}

# ---- build, test, zip -----------------------------------------------------------------

cmd_build() {
  # CI builds with warnings as errors, as the native build does there.
  if [[ ${CI:-} == true ]]; then : "${TAMBERLO_WERROR:=ON}"; fi
  local prefixes
  prefixes=$(dep_prefixes | paste -sd';')
  for p in ${prefixes//;/ }; do
    is_cached "$p" || { echo "missing $p: run scripts/windows.sh deps first" >&2; exit 1; }
  done
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw.cmake" \
    -DTAMBERLO_DEPS_PREFIXES="$prefixes" -DCMAKE_BUILD_TYPE=Release \
    -DTAMBERLO_WERROR="${TAMBERLO_WERROR:-OFF}" >/dev/null
  # The program and what its tests run (or the targets given); the benchmarks measure the
  # native build.
  local targets=("$@")
  if ((${#targets[@]} == 0)); then
    targets=(tamberlo unit_tests fake_vssadmin)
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

case ${1:-} in
  deps) cmd_deps ;;
  build) cmd_build ;;
  test) shift; cmd_test "$@" ;;
  zip) cmd_zip ;;
  prefixes) dep_prefixes ;;
  *) echo "usage: $0 deps|build|test|zip" >&2; exit 2 ;;
esac
