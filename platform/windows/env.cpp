#include "platform/windows/win_util.h"
#include "platform/env.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>


namespace platform {

namespace {

std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

// The argument vector that main receives is in the ANSI code page and loses every
// character outside it; the wide command line has them all.
void set_program_args(int argc, char** argv) {
  auto& args = args_store();
  args.clear();
  int count = 0;
  win::LocalMemory list(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (list) {
    auto** wide = static_cast<wchar_t**>(list.get());
    for (int i = 0; i < count; ++i) args.push_back(win::narrow(wide[i]));
    return;
  }
  for (int i = 0; i < argc; ++i) args.push_back(win::ansi_to_utf8(argv[i]));
}

const std::vector<std::string>& program_args() {
  return args_store();
}

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> env_lookup(std::string_view name) {
  const std::wstring wname = win::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is also the length of a variable that is set but empty.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::narrow(value);
    }
    value.resize(n);
  }
}

std::string env(std::string_view name) {
  return env_lookup(name).value_or(std::string());
}

// The C runtime keeps its own copy of the environment, which Tcl reads for its env
// array; both are kept in step. The runtime cannot hold an empty value, the system can.
void env_set(std::string_view name, std::string_view value) {
  const std::wstring wname = win::widen(name);
  const std::wstring wvalue = win::widen(value);
  ::_wputenv((wname + L"=" + wvalue).c_str());
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
}

void env_unset(std::string_view name) {
  const std::wstring wname = win::widen(name);
  ::_wputenv((wname + L"=").c_str());
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
}

fs::path current_dir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  if (ec) throw std::system_error(ec, "current folder");
  return p;
}

// As the C runtime and Python do: the profile folder named by the environment.
fs::path home_dir() {
  if (auto profile = env_lookup("USERPROFILE"); profile && !profile->empty())
    return path_from_utf8(*profile);
  const std::string drive = env("HOMEDRIVE");
  const std::string path = env("HOMEPATH");
  if (!path.empty()) return path_from_utf8(drive + path);
  return {};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(win::widen(text));
}
std::string path_to_utf8(const fs::path& path) {
  return win::narrow(path.native());
}

std::wstring_view native_file_name(std::wstring_view path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

DateTime local_now() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return DateTime{
      st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds * 1000};
}

DateTime utc_now() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME st{};
  ::FileTimeToSystemTime(&ft, &st);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns steps; SYSTEMTIME stops at milliseconds.
  const int micro = static_cast<int>((ticks % 10'000'000ULL) / 10);
  return DateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, micro};
}

}  // namespace platform
