# Every destructive system call of the program goes through the guarded layer
# (platform/guarded.h, platform/<system>/guarded.cpp), which checks, just before each, that
# the name still names what was judged. This check, run by the `destroy_calls` test, refuses
# any other source of the production code (app, cli, core, platform, tk, ui) that removes,
# renames, truncates, or opens an existing file for writing. Creating a new file (O_CREAT |
# O_EXCL, mkostemp, CREATE_NEW) is no destruction and passes. tests/ and bench/ are not held
# to it: they make and remove their own fixtures.
#
# Run as: cmake -DROOT=<source folder> -P check_destroy_calls.cmake
cmake_minimum_required(VERSION 3.20)

# The calls refused, matched on a line without its comment.
set(_calls
  "(^|[^A-Za-z0-9_])(unlink|unlinkat|rmdir|rename|renameat|renameat2|truncate|ftruncate|truncate64|ftruncate64)[ \t]*\\("
  "(fs|filesystem)::(remove|remove_all|rename|resize_file)[ \t]*\\("
  "(^|[^A-Za-z0-9_:.>])::remove[ \t]*\\("
  "std::remove[ \t]*\\([ \t]*[^ \t]*(c_str|\\.data|\")"
  "(DeleteFile|RemoveDirectory|MoveFile|MoveFileEx|MoveFileWithProgress|ReplaceFile|CopyFile|CopyFileEx|SetEndOfFile)[AW]?[ \t]*\\("
  "(SHFileOperation|IFileOperation|NtSetInformationFile|ZwSetInformationFile)"
  "File(Disposition|DispositionEx|Rename|RenameEx|EndOfFile|Allocation)Info"
  "std::ofstream|std::fstream|std::wofstream|fopen[ \t]*\\(|_wfopen[ \t]*\\(|freopen[ \t]*\\("
)
# Opening for writing: refused unless the same line creates the file anew.
set(_write_open "O_WRONLY|O_RDWR|O_TRUNC|GENERIC_WRITE|FILE_GENERIC_WRITE|FILE_WRITE_DATA|FILE_APPEND_DATA|GENERIC_ALL|TRUNCATE_EXISTING|CREATE_ALWAYS|OPEN_ALWAYS")
set(_creates "O_EXCL|CREATE_NEW")

# The files of the guarded layer itself.
set(_guarded_files "platform/guarded.h" "platform/posix/guarded.cpp" "platform/windows/guarded.cpp")

# Lines allowed elsewhere, each with the reason: "<file>|<regular expression on the line>".
set(_allowed
  # The store's lock file is opened (made when missing) only to hold a lock on it; nothing is
  # ever written to it.
  "platform/posix/secure_file.cpp|O_RDWR \\| O_CREAT \\| O_NOFOLLOW"
  "platform/windows/secure_file.cpp|lock_file.*GENERIC_READ \\| GENERIC_WRITE"
  "platform/windows/secure_file.cpp|security.get\\(\\), OPEN_ALWAYS"
  # The rights a console's security grants, looked at, not asked for: nothing is opened.
  "platform/windows/console.cpp|constexpr ACCESS_MASK READ_RIGHTS ="
  # The same for the rights that let others change the security file: read in its access
  # list, never asked for.
  "platform/windows/console.cpp|constexpr ACCESS_MASK WRITE_RIGHTS ="
  "platform/windows/console.cpp|DELETE \\| WRITE_DAC \\| WRITE_OWNER \\| GENERIC_WRITE"
  "platform/windows/console.cpp|GENERIC_ALL \\| MAXIMUM_ALLOWED;"
  # The terminal is a device, not a file: the PIN prompt is written to it.
  "platform/posix/console.cpp|\"/dev/tty\", O_WRONLY \\| O_NOCTTY"
  "platform/windows/console.cpp|CreateFileW\\(L\"CONOUT\\$\", GENERIC_READ \\| GENERIC_WRITE"
  "platform/windows/console.cpp|CreateFileW\\(L\"CONIN\\$\", GENERIC_READ \\| GENERIC_WRITE"
  # A standard stream closed at start is held by the system's sink, so that it stays taken.
  "platform/posix/console.cpp|::open\\(\"/dev/null\", \\(fd == STDIN_FILENO \\? O_WRONLY"
  # A child's standard output goes to /dev/null, the system's sink.
  "platform/posix/process.cpp|\"/dev/null\", O_WRONLY"
  # The timing trace is appended to the file TAMBERLO_TRACE_TIMES names, never truncated.
  "platform/common/trace_times.cpp|std::ofstream out\\(target.file, std::ios::app"
  # The algorithm, not the C library's file removal.
  "platform/windows/process.cpp|std::remove\\(part.begin\\(\\)"
)

set(_folders app cli core platform tk ui)
set(failures "")
foreach(folder ${_folders})
  file(GLOB_RECURSE files
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hh" "${ROOT}/${folder}/*.hpp"
    "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.cpp"
    "${ROOT}/${folder}/*.cxx" "${ROOT}/${folder}/*.inl" "${ROOT}/${folder}/*.ipp")
  foreach(file ${files})
    file(RELATIVE_PATH rel "${ROOT}" "${file}")
    if(rel IN_LIST _guarded_files)
      continue()
    endif()
    file(STRINGS "${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      # Comments say what a call does; only code counts.
      string(REGEX REPLACE "^[ \t]*//.*$" "" code "${line}")
      string(REGEX REPLACE "[ \t]//[^\"]*$" "" code "${code}")
      if(code STREQUAL "")
        continue()
      endif()
      set(broken "")
      foreach(call IN LISTS _calls)
        if(code MATCHES "${call}")
          set(broken "destroys outside the guarded layer (${CMAKE_MATCH_0})")
          break()
        endif()
      endforeach()
      if(NOT broken AND code MATCHES "${_write_open}")
        set(flag "${CMAKE_MATCH_0}")
        if(NOT code MATCHES "${_creates}")
          set(broken "opens an existing file for writing outside the guarded layer (${flag})")
        endif()
      endif()
      if(broken)
        foreach(allowed IN LISTS _allowed)
          string(FIND "${allowed}" "|" bar)
          string(SUBSTRING "${allowed}" 0 ${bar} allowed_file)
          math(EXPR start "${bar} + 1")
          string(SUBSTRING "${allowed}" ${start} -1 allowed_line)
          if(rel STREQUAL allowed_file AND code MATCHES "${allowed_line}")
            set(broken "")
            break()
          endif()
        endforeach()
      endif()
      if(broken)
        string(APPEND failures "  ${rel}:${number}: ${line}\n    ${broken}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Destructive calls outside platform/guarded.h's layer:\n${failures}")
endif()
message(STATUS "every destructive call goes through the guarded layer")
