// Rights, elevation and the shell on Windows.
#include "platform/windows/win_util.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/common/windows_quote.h"

namespace platform {

namespace {

// The full path of cmd.exe in the system folder, so that no cmd.exe planted on the search
// path or in the working folder is started instead.
std::wstring system_cmd() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw Error("cannot find the system folder");
  return std::wstring(dir, n) + L"\\cmd.exe";
}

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

void open_url(std::string_view url) {
  const std::wstring target = win::widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the shell's own: the failure goes to the caller. The call returns once
  // the program is started, without waiting for it.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info))
    throw Error("cannot open " + std::string(url) + ": " + win::system_message(::GetLastError()));
}

void start_shell_command(std::string_view command_line) {
  const std::wstring cmd = system_cmd();
  // With /s cmd.exe strips exactly the outer pair of quotes and runs the rest as typed,
  // whatever quotes the command line holds itself.
  std::wstring line = L"\"" + cmd + L"\" /s /c \"" + win::widen(command_line) + L"\"";
  // The system's limit for a command line; some implementations cut a longer one instead of
  // refusing it, which would run another command than the one asked for.
  if (line.size() > 32766)
    throw Error("cannot start the command shell: the command line is too long");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi))
    throw Error("cannot start the command shell: " + win::system_message(::GetLastError()));
  // Not waited for: the handles are let go at once.
  win::KernelHandle process(pi.hProcess);
  win::KernelHandle thread(pi.hThread);
}

}  // namespace platform
