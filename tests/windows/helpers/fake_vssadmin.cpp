// A stand-in for the system's vssadmin, put first on the search path by the tests: what it
// prints and how it ends depend on its arguments. It writes in the ANSI code page, as
// console programs do.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void print_ansi(const std::wstring& text, FILE* out = stdout) {
  if (text.empty()) return;
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fflush(out);
}

bool write_file(const wchar_t* path, const std::string& content) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  return true;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 100;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) print_ansi(L"<" + std::wstring(argv[i]) + L">\n");
    return 0;
  }
  if (mode == L"exit" && argc >= 3) {
    print_ansi(L"exiting\n");
    return _wtoi(argv[2]);
  }
  if (mode == L"sleep" && argc >= 4) {
    write_file(argv[3], std::to_string(GetCurrentProcessId()));
    Sleep(static_cast<DWORD>(_wtoi(argv[2])) * 1000);
    print_ansi(L"woke\n");
    return 0;
  }
  if (mode == L"ansi") {
    print_ansi(L"caf\u00e9\n");
    return 0;
  }
  if (mode == L"stderr") {
    print_ansi(L"out\n");
    print_ansi(L"err\n", stderr);
    return 0;
  }
  if (mode == L"touch" && argc >= 3) return write_file(argv[2], "done") ? 0 : 1;
  return 100;
}
