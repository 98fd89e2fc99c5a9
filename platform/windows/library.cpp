// Tcl's and Tk's DLLs, loaded at run time from the program's own folder: bound at load time,
// a missing DLL would stop the process before main, with no word to the user.
#include "platform/windows/win_util.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/library.h"

namespace platform {

namespace {

fs::path bundled_library(const wchar_t* name) {
  const fs::path lib = bundled_library_dir();
  if (lib.empty()) return {};
  fs::path dir = lib / name;
  return platform::is_directory(dir) ? dir : fs::path();
}

}  // namespace

fs::path bundled_library_dir() {
  const fs::path exe = executable_path();
  return exe.empty() ? fs::path() : exe.parent_path() / L"lib";
}
fs::path bundled_tcl_library() {
  return bundled_library(L"tcl8.6");
}
fs::path bundled_tk_library() {
  return bundled_library(L"tk8.6");
}

std::vector<fs::path> bundled_toolkit_libraries() {
  const fs::path exe = executable_path();
  if (exe.empty()) return {};
  return {exe.parent_path() / TAMBERLO_TCL_DLL, exe.parent_path() / TAMBERLO_TK_DLL};
}

void* load_library(const fs::path& file) {
  if (!file.is_absolute()) throw Error("cannot load " + path_to_utf8(file) + ": not a full path");
  // The DLL's own imports from its folder or the system's, never the current folder nor PATH.
  HMODULE module = ::LoadLibraryExW(win::wpath(file), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Windows 7 without its 2011 loader update knows neither flag; a full path still names the
  // one file, and the altered search starts from its folder.
  if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER)
    module = ::LoadLibraryExW(win::wpath(file), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    throw Error("cannot load " + path_to_utf8(file) + ": " + win::system_message(::GetLastError()));
  return module;
}

LibraryFunction library_function(void* library, const char* name) {
  return reinterpret_cast<LibraryFunction>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform
