// The child-process runner on Windows: CreateProcessW without a shell, standard output and
// standard error through one pipe, the child in a job object so that a time-out stops it
// together with anything it started.
#include "platform/process.h"
#include "platform/windows/win_util.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "platform/common/windows_quote.h"

namespace platform {

namespace {

bool has_separator(std::wstring_view name) {
  return name.find_first_of(L"\\/:") != std::wstring_view::npos;
}

bool has_extension(std::wstring_view name) {
  const auto dot = name.rfind(L'.');
  return dot != std::wstring_view::npos && dot + 1 < name.size();
}

bool is_file(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> split_list(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring part = text.substr(start, end - start);
    // Entries of PATH may be quoted.
    part.erase(std::remove(part.begin(), part.end(), L'"'), part.end());
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The program as the search path finds it, trying the extensions of PATHEXT when the name
// has none. Only the folders of PATH are searched: CreateProcessW on its own would look in
// this program's folder and the working folder first.
std::wstring find_program(const std::string& program) {
  const std::wstring name = win::widen(program);
  if (name.empty()) throw Error("cannot start an unnamed program");
  if (has_separator(name)) return name;
  std::vector<std::wstring> extensions{L""};
  if (!has_extension(name)) {
    auto pathext = env_lookup("PATHEXT");
    extensions =
        split_list(win::widen(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD"));
  }
  for (const auto& dir : split_list(win::widen(env("PATH")))) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    for (const auto& ext : extensions) {
      std::wstring candidate = base + name + ext;
      if (is_file(candidate)) return candidate;
    }
  }
  throw Error("cannot find " + program + " on the search path");
}

bool is_batch_file(const std::wstring& path) {
  if (path.size() < 4) return false;
  std::wstring ext = path.substr(path.size() - 4);
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".bat" || ext == L".cmd";
}

// How long output may still come once the child has ended, from what it started.
constexpr std::chrono::milliseconds kOutputGrace{300};

void keep_output(std::string& raw, ProcessResult& result, const char* data, DWORD got) {
  const std::size_t room = PROCESS_OUTPUT_LIMIT - raw.size();
  if (got > room) result.output_cut = true;
  raw.append(data, std::min<std::size_t>(got, room));
}

// Reads what is left in the pipe once every writer has been stopped, for a short while at
// most: the system may take a moment to close what the stopped processes held.
void drain_after_stop(HANDLE pipe, std::string& raw, ProcessResult& result) {
  char buffer[65536];
  const auto end = std::chrono::steady_clock::now() + kOutputGrace;
  while (std::chrono::steady_clock::now() < end) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return;
    if (available == 0) {
      ::Sleep(10);
      continue;
    }
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
      return;
    keep_output(raw, result, buffer, got);
  }
}

// The full path of cmd.exe in the system folder, so that no cmd.exe planted on the search
// path or in the working folder is started instead.
std::wstring system_cmd() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw Error("cannot find the system folder");
  return std::wstring(dir, n) + L"\\cmd.exe";
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
  const std::wstring exe = find_program(program);
  // A batch file would run through cmd.exe, whose parsing of the arguments follows other
  // rules than the quoting below; only programs are started.
  if (is_batch_file(exe)) throw Error("cannot start " + program + ": not a program");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring command_line = win::widen(join_windows_arguments(argv));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::KernelHandle read_end;
  win::KernelHandle write_end;
  {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    // The child writes while this side sleeps between looks: a pipe of the default size
    // (4 KiB under Wine) would let through no more than that per look.
    if (!::CreatePipe(&r, &w, &inherit, 1 << 20))
      throw Error("cannot make a pipe: " + win::system_message(::GetLastError()));
    read_end.reset(r);
    write_end.reset(w);
  }
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  win::FileHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.valid() ? null_in.get() : nullptr;
  si.hStdOutput = write_end.get();
  si.hStdError = write_end.get();

  win::KernelHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        nullptr, &si, &pi))
    throw Error("cannot start " + program + ": " + win::system_message(::GetLastError()));
  win::KernelHandle process(pi.hProcess);
  win::KernelHandle thread(pi.hThread);
  if (job) ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  // Only the child holds the write end now, so the pipe ends when the child does.
  write_end.reset();
  null_in.reset();

  ProcessResult result;
  std::string raw;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool pipe_open = true;
  bool exited = false;
  char buffer[65536];
  while (pipe_open || !exited) {
    // Looked at before every read: a child that never stops talking always has data waiting,
    // and must still be stopped when its time is up.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (!exited) {
        result.timed_out = true;
        if (job) ::TerminateJobObject(job.get(), 1);
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 10'000);
      } else if (pipe_open && job) {
        // The child has ended, but something it started still holds the output open: it
        // is stopped, and what it wrote before is still taken.
        ::TerminateJobObject(job.get(), 1);
        drain_after_stop(read_end.get(), raw, result);
      }
      break;
    }
    if (pipe_open) {
      DWORD available = 0;
      if (!::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr)) {
        pipe_open = false;  // broken: every writer has gone
      } else if (available > 0) {
        DWORD got = 0;
        if (::ReadFile(read_end.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got,
                       nullptr) &&
            got > 0)
          keep_output(raw, result, buffer, got);
        continue;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Short waits while output may still come; the child's end wakes the wait at once.
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left, pipe_open ? 10 : 100));
    if (!exited && ::WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) {
      exited = true;
      deadline = std::min(deadline, std::chrono::steady_clock::now() + kOutputGrace);
    }
    else if (exited)
      ::Sleep(wait);
  }
  if (!result.timed_out) {
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
  }
  result.output = win::ansi_to_utf8(raw);
  return result;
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
