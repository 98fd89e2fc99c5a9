# The layers of the production code, checked on every build that changes a source (the
# libraries wait for it) and by the `layers` test:
#
#   app  sees  ui, tk, core, platform
#   ui   sees  tk, core, platform
#   tk   sees  platform                 (the toolkit binding: nothing of the core)
#   cli  sees  core, platform
#   core sees  platform
#   platform sees only itself
#
# as each folder's library links only those. Three kinds of header have one home each:
#   - the operating system's: platform/ alone;
#   - Tcl/Tk's and X11's (the toolkit's windowing system): tk/ alone;
#   - the platform layer's own: outside platform/ only its interface, the headers platform/*.h.
# A system's conditional compilation (#if on _WIN32, __linux__, ...) is platform/'s too: the
# build picks a system's files instead.
#
# Run as: cmake -DROOT=<source folder> [-DSTAMP=<file touched when the layers hold>]
#               -P check_layers.cmake
# Only C and C++ sources and headers are read: a resource script (app/windows/*.rc.in) is
# the resource compiler's, which needs <windows.h>. tests/ and bench/ are not layered.

cmake_minimum_required(VERSION 3.20)

# The operating systems' headers, matched on the lower-cased include line. Win32: the
# <win*.h> family (windows.h, winioctl.h, winreg.h, winsock2.h, ...), the shell's, COM's and
# the security and crypto APIs', and the C runtime's extras (io.h, direct.h, process.h).
# POSIX: the headers POSIX adds to the C library (unistd.h, fcntl.h, dirent.h, pwd.h,
# spawn.h, poll.h, ...) and every <sys/...>, <linux/...>, <arpa/...>, <netinet/...> and
# <net/...>, with <signal.h>, whose use here is POSIX's (kill, sigaction). The C++ standard
# headers (<csignal>, <ctime>, <cstdio>, ...) and C's own stay open to every layer.
set(_win32 "windows|win[a-z0-9_]*|sh[a-z0-9_]*|ole[a-z0-9_]*|objbase|objidl[a-z]*|unknwn|combaseapi|comdef|commctrl|commdlg|comutil|ntdef|ntstatus|ntsecapi|bcrypt|ncrypt|knownfolders|propkey|propvarutil|psapi|tlhelp32|aclapi|accctrl|sddl|userenv|lm[a-z]*|dbghelp|virtdisk|vss[a-z]*|wtypes[a-z]*|guiddef|initguid|rpc[a-z]*|ws2[a-z_]*|iphlpapi|setupapi|cfgmgr32|dwmapi|uxtheme|versionhelpers|wbemidl|taskschd|mmsystem|tchar|strsafe|pathcch|io|direct|process|conio")
set(_posix "unistd|fcntl|dirent|pwd|grp|signal|spawn|poll|termios|dlfcn|glob|fnmatch|ftw|fts|mntent|utime|utmpx?|syslog|sched|semaphore|pthread|netdb|libgen|wordexp|execinfo|err|paths|ucontext|aio|mqueue|langinfo|iconv|nl_types|regex|strings|ulimit|shadow|getopt|sys/[^>\"]*|linux/[^>\"]*|asm/[^>\"]*|arpa/[^>\"]*|netinet/[^>\"]*|net/[^>\"]*")
set(_os_header "[<\"](${_win32}|${_posix})\\.h[>\"]")
set(_toolkit_header "[<\"]((tcl|tk|ttk)[a-z0-9_]*\\.h|(tcl|tk)[0-9.]+/|x11/)")
set(_platform_inside "[<\"]platform/(common|posix|windows)/")
set(_system_condition "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(!].*(_win32|_win64|__mingw|_msc_ver|__linux|__unix|__apple__|__cygwin__|[^a-z0-9_]win32([^a-z0-9_]|$))")

# Each folder's rule: the layers it may not include, and the patterns it is held to (names
# of the variables above; the patterns never pass through a CMake list, where their "|" and
# brackets would not survive).
set(_folders platform core tk ui app cli)
set(_higher_platform "[<\"](core|tk|ui|app|cli)/")
set(_higher_core "[<\"](tk|ui|app|cli)/")
set(_higher_tk "[<\"](core|ui|app|cli)/")
set(_higher_ui "[<\"](app|cli)/")
set(_higher_app "[<\"]cli/")
set(_higher_cli "[<\"](tk|ui|app)/")
set(_why_platform "the platform layer sees only itself")
set(_why_core "the core sees the platform only")
set(_why_tk "the toolkit binding sees the platform only")
set(_why_ui "the pages see the core, the toolkit binding and the platform only")
set(_why_app "the application sees the pages and what they see only")
set(_why_cli "the command line sees the core and the platform only")
set(_checks_platform _toolkit_header)
set(_checks_tk _os_header _platform_inside _system_condition)
foreach(folder core ui app cli)
  set(_checks_${folder} _os_header _toolkit_header _platform_inside _system_condition)
endforeach()

set(_what__os_header "includes an operating system header, which only platform/ may")
set(_what__toolkit_header "includes a Tcl/Tk or X11 header, which only tk/ may")
set(_what__platform_inside
    "includes a header inside platform/: outside it, only the headers platform/*.h")
set(_what__system_condition
    "tests the operating system, which only platform/ may (the build picks a system's files)")

set(failures "")
foreach(folder ${_folders})
  file(GLOB_RECURSE files
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hh" "${ROOT}/${folder}/*.hpp"
    "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.cpp"
    "${ROOT}/${folder}/*.cxx" "${ROOT}/${folder}/*.inl" "${ROOT}/${folder}/*.ipp")
  foreach(file ${files})
    # The preprocessor's lines only: cheap enough to run on every build.
    file(STRINGS "${file}" directives REGEX "^[ \t]*#")
    foreach(line ${directives})
      string(TOLOWER "${line}" lower)
      # A relative include ("../cli/cli.h") compiles as well as a rooted one: it is judged
      # by the file it names, as if written from the root. One that leaves the tree is
      # left as written.
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\.?/[^>\"]*)[>\"]")
        get_filename_component(from "${file}" DIRECTORY)
        get_filename_component(named "${from}/${CMAKE_MATCH_1}" ABSOLUTE)
        file(RELATIVE_PATH named "${ROOT}" "${named}")
        if(NOT named MATCHES "^\\.\\./")
          string(TOLOWER "#include \"${named}\"" lower)
        endif()
      endif()
      set(broken "")
      if(lower MATCHES "^[ \t]*#[ \t]*include")
        if(lower MATCHES "${_higher_${folder}}")
          set(broken "includes a higher layer: ${_why_${folder}}")
        else()
          foreach(check ${_checks_${folder}})
            if(NOT check STREQUAL "_system_condition" AND lower MATCHES "${${check}}")
              set(broken "${_what_${check}}")
              break()
            endif()
          endforeach()
        endif()
      elseif("_system_condition" IN_LIST _checks_${folder} AND lower MATCHES "${_system_condition}")
        set(broken "${_what__system_condition}")
      endif()
      if(broken)
        # The line number, looked for only once the line is known to be wrong.
        file(READ "${file}" content)
        string(FIND "${content}" "${line}" at)
        string(SUBSTRING "${content}" 0 ${at} before)
        string(REGEX MATCHALL "\n" newlines "${before}")
        list(LENGTH newlines number)
        math(EXPR number "${number} + 1")
        file(RELATIVE_PATH rel "${ROOT}" "${file}")
        string(APPEND failures "  ${rel}:${number}: ${line}\n    ${broken}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "The layers do not hold:\n${failures}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
else()
  message(STATUS "layers hold")
endif()
