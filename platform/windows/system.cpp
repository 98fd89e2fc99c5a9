// Rights, elevation, the last word and the protected folders on Windows.
#include "platform/windows/win_util.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/common/protected_path.h"
#include "platform/common/windows_quote.h"
#include "platform/system.h"

namespace platform {

namespace {

}  // namespace

bool is_user_admin() noexcept {
  // Looked up at run time: where the shell does not offer it, the answer is no.
  HMODULE shell = ::LoadLibraryW(L"shell32.dll");
  if (!shell) return false;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  bool admin = false;
  if (auto fn = reinterpret_cast<IsUserAnAdminFn>(
          reinterpret_cast<void*>(::GetProcAddress(shell, "IsUserAnAdmin"))))
    admin = fn() != FALSE;
  ::FreeLibrary(shell);
  return admin;
}

// Each argument is quoted by the command-line rules: joined bare, an argument with a
// blank would split in two and one with a quote could add arguments of its own.
void shell_execute_runas(const fs::path& exe, const std::vector<std::string>& args) noexcept {
  try {
    const std::wstring params = win::widen(join_windows_arguments(args));
    ::ShellExecuteW(nullptr, L"runas", exe.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
  } catch (...) {
  }
}

void exit_process(int status) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(status));
}

double ms_since_process_start() noexcept {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // Both count 100-nanosecond units.
  return static_cast<double>(ticks(now) - ticks(created)) / 1e4;
}

void show_fatal_error(std::string_view title, std::string_view text) noexcept {
  // Also on standard error, for whoever started the program from a console or a script.
  std::fprintf(stderr, "tamberlo: %.*s\n%.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  try {
    const std::wstring wide_title = win::widen(title), wide_text = win::widen(text);
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
  } catch (...) {
    // Out of memory for the two texts: standard error has had them.
  }
}

bool is_protected_path(const fs::path& path) {
  std::string text;
  try {
    text = path_to_utf8(path);
  } catch (...) {
    return true;
  }
  std::string cwd;
  try {
    cwd = path_to_utf8(current_dir());
  } catch (...) {
    if (!path.is_absolute()) return true;
  }
  return is_protected_windows(text, env_lookup("SystemRoot"), env_lookup("SystemDrive"), cwd);
}

}  // namespace platform
