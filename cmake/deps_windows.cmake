# Dependencies of the Windows build: Tcl/Tk, ICU and GoogleTest cross-built from Debian's
# source packages by scripts/windows.sh (their prefixes come in TAMBERLO_DEPS_PREFIXES),
# nlohmann-json's headers from the build machine, and the system's own libraries.
set(TAMBERLO_DEPS_PREFIXES "" CACHE STRING "Prefixes of the cross-built dependencies")

function(_tamberlo_find_prefix out file)
  foreach(prefix ${TAMBERLO_DEPS_PREFIXES})
    if(EXISTS "${prefix}/${file}")
      set(${out} "${prefix}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${file} not found in TAMBERLO_DEPS_PREFIXES (run scripts/windows.sh deps)")
endfunction()

_tamberlo_find_prefix(TCL_PREFIX include/tcl.h)
_tamberlo_find_prefix(TK_PREFIX include/tk.h)
_tamberlo_find_prefix(ICU_PREFIX include/unicode/uchar.h)
list(APPEND CMAKE_PREFIX_PATH ${TAMBERLO_DEPS_PREFIXES})

# The programs load Tcl's and Tk's DLLs themselves, from their own folder, and call them
# through the stub tables: they import neither DLL.
find_library(TCL_STUB_LIB NAMES tclstub86 PATHS ${TCL_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(TK_STUB_LIB NAMES tkstub86 PATHS ${TK_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
file(GLOB TCL_DLL ${TCL_PREFIX}/bin/tcl86*.dll)
file(GLOB TK_DLL ${TK_PREFIX}/bin/tk86*.dll)
get_filename_component(TCL_DLL_NAME "${TCL_DLL}" NAME)
get_filename_component(TK_DLL_NAME "${TK_DLL}" NAME)
find_library(ICU_UC NAMES sicuuc icuuc PATHS ${ICU_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(ICU_DT NAMES sicudt icudt PATHS ${ICU_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)

# What the platform layer and the core use; the toolkit is the UI's alone.
add_library(tamberlo_deps INTERFACE)
target_include_directories(tamberlo_deps SYSTEM INTERFACE ${ICU_PREFIX}/include)
add_library(tamberlo_tk_deps INTERFACE)
target_include_directories(tamberlo_tk_deps SYSTEM INTERFACE ${TCL_PREFIX}/include ${TK_PREFIX}/include)
target_compile_definitions(tamberlo_tk_deps INTERFACE USE_TCL_STUBS USE_TK_STUBS)
target_link_libraries(tamberlo_tk_deps INTERFACE ${TK_STUB_LIB} ${TCL_STUB_LIB})
# nlohmann-json is headers only; its own folder, not all of /usr/include, goes on the path.
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json3-dev is needed (run scripts/windows.sh deps)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-include)
file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/json-include/nlohmann SYMBOLIC)
target_include_directories(tamberlo_deps SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-include)
# ICU's common library is linked statically, with its stub data library: the tables of
# what Tamberlo uses are compiled in.
target_compile_definitions(tamberlo_deps INTERFACE U_STATIC_IMPLEMENTATION UNICODE _UNICODE
  _WIN32_WINNT=0x0601 WINVER=0x0601
  TAMBERLO_TCL_DLL=L"${TCL_DLL_NAME}" TAMBERLO_TK_DLL=L"${TK_DLL_NAME}")
target_link_libraries(tamberlo_deps INTERFACE
  ${ICU_UC} ${ICU_DT}
  bcrypt shell32 ole32 oleaut32 advapi32 uuid)
# Nothing but the system's own DLLs and Tcl/Tk's beside the program: the C and C++
# runtimes of the compiler are linked in.
target_link_options(tamberlo_deps INTERFACE -static -static-libgcc -static-libstdc++)

# The Tcl/Tk DLLs and script libraries beside every program of the build, as in the
# shipped folder: the program finds its libraries relative to itself.
file(COPY ${TCL_DLL} ${TK_DLL} DESTINATION ${CMAKE_BINARY_DIR})
# lib/tcl8 holds the Tcl modules (msgcat among them, which Tk needs, and with it Tk's message
# catalogs, which it loads at start for the user's language). What the program never loads
# stays out, here already, so that every test under Wine runs with the folder the release
# ships: the time zone data and the month names of the `clock` command (which it does not
# use; without the registry package, which is not shipped either, Tcl takes the zone from the
# system), the packages nothing requires (tcltest, http, platform, opt), Tk's logos, demos and
# C example, and Tk's scripts for other systems and for what the program does not do: the
# X11 file choosers (xmfbox, tkfbox), the macOS theme, PostScript encodings, the console
# window and safe interpreters.
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/lib)
file(COPY ${TCL_PREFIX}/lib/tcl8.6 ${TCL_PREFIX}/lib/tcl8 ${TK_PREFIX}/lib/tk8.6
     DESTINATION ${CMAKE_BINARY_DIR}/lib
     REGEX "/tcl8\\.6/(tzdata|msgs|http1\\.0|opt0\\.4)$" EXCLUDE
     REGEX "/tcl8/8\\.[0-9]/(tcltest|http|platform)[-0-9.]*(\\.tm)?$" EXCLUDE
     REGEX "/tk8\\.6/(images|demos|tkAppInit\\.c)$" EXCLUDE
     REGEX "/tk8\\.6/(xmfbox|tkfbox|mkpsenc|console|safetk)\\.tcl$" EXCLUDE
     REGEX "/tk8\\.6/ttk/aquaTheme\\.tcl$" EXCLUDE)
# Of the encodings, the ANSI code pages of Windows: Tcl loads the one of the system's code
# page for the system's own texts, whichever that is. Everything else the program reads and
# writes is Unicode, which Tcl converts without a file; and Tk on Windows draws and copies
# Unicode text, through the symbol fonts' own encoding where it falls back on one.
set(_kept_encodings cp874 cp932 cp936 cp949 cp950 cp1250 cp1251 cp1252 cp1253 cp1254 cp1255
    cp1256 cp1257 cp1258 symbol dingbats)
file(GLOB _encodings ${CMAKE_BINARY_DIR}/lib/tcl8.6/encoding/*.enc)
foreach(_encoding ${_encodings})
  get_filename_component(_name ${_encoding} NAME_WE)
  if(NOT _name IN_LIST _kept_encodings)
    file(REMOVE ${_encoding})
  endif()
endforeach()

# Every program of the build beside those DLLs and lib/ (test programs included).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The list of what lib/ holds, compiled into the platform layer: at start the program names
# the first file or folder of it that a partly extracted or damaged copy lacks, instead of
# letting the toolkit fail halfway through its scripts.
file(GLOB_RECURSE _bundled_files RELATIVE ${CMAKE_BINARY_DIR}/lib ${CMAKE_BINARY_DIR}/lib/*)
list(SORT _bundled_files)
set(_bundled_entries "")
foreach(_file ${_bundled_files})
  file(SIZE ${CMAKE_BINARY_DIR}/lib/${_file} _size)
  string(APPEND _bundled_entries "    {\"${_file}\", ${_size}},\n")
endforeach()
set(TAMBERLO_BUNDLED_FILES_SOURCE ${CMAKE_BINARY_DIR}/generated/bundled_files.cpp)
file(CONFIGURE OUTPUT ${TAMBERLO_BUNDLED_FILES_SOURCE} CONTENT
"// Made by cmake/deps_windows.cmake from the build's lib folder.
#include \"platform/platform.h\"

namespace platform {
namespace {
constexpr BundledFile kFiles[] = {
@_bundled_entries@};
}  // namespace
std::span<const BundledFile> bundled_library_files() {
  return kFiles;
}
}  // namespace platform
" @ONLY)
