// A stand-in for the system's vssadmin, put first on the search path by the tests: what it
// prints and how it ends depend on its arguments. It writes in the ANSI code page, as
// console programs do. As the tool itself ("list shadows", "delete shadows ...") it
// behaves as tests/support/fake_vssadmin.h describes, from files beside it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The first conversion call only measures and the second fills the buffer. Lengths are passed
// explicitly, so no terminator is counted or printed; a length of zero would be an error for the
// call, hence the early return. The flush sends the text out before the program goes on to sleep
// or is stopped.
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

// Sharing is refused while the handle is open, so another program cannot open the file and read it
// before the content is in. An existing file is emptied first.
bool write_file(const wchar_t* path, const std::string& content) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  return true;
}

// The found flag separates a missing file from an empty one, which matters for marker files such
// as hang-list, whose presence alone counts.
std::string read_file(const std::wstring& path, bool& found) {
  found = false;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  found = true;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(h);
  return content;
}

// The file is created on the first call, and append access puts each later line at its end. The
// text is stored as UTF-8, so arguments outside the ANSI code page are kept as well.
void append_file(const std::wstring& path, const std::wstring& line) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), n,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// The last separator is kept, so callers can add a file name directly: C:\t\vssadmin.exe gives
// C:\t\.
std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Writes without end, as a tool stuck in a loop would.
void chatter() {
  // Whole lines of 28 bytes are added until 65536 is reached, which gives 2341 lines or 65548
  // bytes, so a block never ends inside a line.
  std::string block;
  while (block.size() < 65536) block += "Shadow Copy ID: {deadbeef}\r\n";
  for (;;) {
    // A short write, as when the reader has closed its end of the pipe, is the only way out of the
    // loop.
    if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) return;
    std::fflush(stdout);
  }
}

// Parsing stops at the first character that is no digit, so "3" with a line end gives 3, while
// "hang" or an empty text gives 0.
int exit_code_from(const std::string& text) {
  return std::atoi(text.c_str());
}

// "list shadows" and "delete shadows /shadow={id} /quiet", as the tests have arranged.
int act_as_the_tool(int argc, wchar_t** argv) {
  const std::wstring here = own_folder();
  std::wstring line;
  // The brackets show where each argument begins and ends, as in <list><shadows>. The line is
  // written before anything else, so a call that later hangs is recorded too.
  for (int i = 1; i < argc; ++i) line += L"<" + std::wstring(argv[i]) + L">";
  append_file(here + L"calls.txt", line + L"\n");
  bool found = false;
  if (std::wstring(argv[1]) == L"list") {
    read_file(here + L"hang-list", found);
    // After the minute the call goes on and answers as usual, unless the caller has stopped it by
    // then.
    if (found) Sleep(60'000);
    read_file(here + L"chatter-list", found);
    if (found) chatter();
    const std::string listing = read_file(here + L"listing.txt", found);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    std::fflush(stdout);
    // The code is read after the listing has been printed, so a failing call can still have
    // output. Without the file the call succeeds.
    const std::string code = read_file(here + L"list-exit", found);
    return found ? exit_code_from(code) : 0;
  }
  if (argc < 4) return 100;
  std::wstring id = argv[3];
  const std::wstring prefix = L"/shadow={";
  // Takes /shadow={ab12} down to ab12, which selects the file exit-ab12 beside the program. An
  // argument without this wrapping is used as it stands.
  if (id.rfind(prefix, 0) == 0) id = id.substr(prefix.size());
  if (!id.empty() && id.back() == L'}') id.pop_back();
  const std::string code = read_file(here + L"exit-" + id, found);
  if (!found) return 0;
  if (code == "hang") Sleep(60'000);
  return exit_code_from(code);
}

}  // namespace

// The arguments are taken from the wide command line, so they do not pass through the ANSI code
// page. The first one picks the behaviour; an unknown word, or too few arguments for a known one,
// ends with 100.
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 100;
  const std::wstring mode = argv[1];
  if (mode == L"list" || mode == L"delete") return act_as_the_tool(argc, argv);
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) print_ansi(L"<" + std::wstring(argv[i]) + L">\n");
    return 0;
  }
  if (mode == L"exit" && argc >= 3) {
    print_ansi(L"exiting\n");
    return _wtoi(argv[2]);
  }
  if (mode == L"sleep" && argc >= 4) {
    // The process id is written before the sleep, so a test that sees the file can look for this
    // very process while it runs.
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
  if (mode == L"chatter") {
    chatter();
    return 0;
  }
  if (mode == L"bulk" && argc >= 3) {
    const std::string block(65536, 'x');
    // The last block is cut to what is left: 100000 bytes go out as 65536 and then 34464, after
    // which left is negative and the loop ends.
    for (long long left = _wtoi64(argv[2]); left > 0; left -= static_cast<long long>(block.size()))
      std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<long long>(left, 65536)),
                  stdout);
    std::fflush(stdout);
    return 0;
  }
  if (mode == L"family" && argc >= 3) {
    // A grandchild that would sleep on for long after this program is stopped.
    std::wstring command = L"vssadmin.exe sleep 999 \"" + std::wstring(argv[2]) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The command is passed from a buffer of its own because CreateProcessW may write to it.
    // Closing the two handles afterwards does not end the new process.
    if (!CreateProcessW((own_folder() + L"vssadmin.exe").c_str(), command.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(60'000);
    return 0;
  }
  if (mode == L"orphan" && argc >= 3) {
    // A grandchild that inherits the output and sleeps on after this program has ended.
    std::wstring command = L"vssadmin.exe sleep 999 \"" + std::wstring(argv[2]) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Unlike in the family mode, handles are inherited here: the sleeper keeps the output pipe
    // open, so a reader waiting for its end would wait on after this program has left with 7.
    if (!CreateProcessW((own_folder() + L"vssadmin.exe").c_str(), command.data(), nullptr,
                        nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
      return 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    print_ansi(L"leaving\n");
    return 7;
  }
  return 100;
}
