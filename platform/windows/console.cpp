// The console and secret files on Windows.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "platform/windows/win_util.h"

namespace platform {

namespace {

// The largest secret file read: a PIN is a few digits, and a file of megabytes is no PIN.
constexpr DWORD MAX_SECRET_FILE = 4096;

// What may let an account read the file's data.
constexpr ACCESS_MASK READ_RIGHTS = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

HANDLE std_handle(StdStream stream) {
  return ::GetStdHandle(stream == StdStream::input    ? STD_INPUT_HANDLE
                        : stream == StdStream::output ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE);
}

std::string fail_text(const fs::path& path, DWORD code) {
  return path_to_utf8(path) + ": " + win::system_message(code);
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  win::LocalMemory owner(text);
  return win::narrow(text);
}

// The account's name as the system knows it ("DOMAIN\name"), else its SID.
std::string account_name(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    std::wstring full = domain_size > 0 ? std::wstring(domain) + L"\\" + name : name;
    return win::narrow(full);
  }
  return sid_text(sid);
}

class WellKnownSid {
 public:
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    ok_ = ::CreateWellKnownSid(type, nullptr, buffer_, &size) != 0;
  }
  bool matches(PSID sid) const { return ok_ && ::EqualSid(const_cast<unsigned char*>(buffer_), sid); }

 private:
  unsigned char buffer_[SECURITY_MAX_SID_SIZE]{};
  bool ok_ = false;
};

// The user the program runs as.
std::vector<unsigned char> current_user() {
  win::KernelHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out()))
    throw Error("cannot read the user's identity: " + win::system_message(::GetLastError()));
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    throw Error("cannot read the user's identity: " + win::system_message(::GetLastError()));
  return buffer;
}

// The console input whose echo is off and its mode before, for the handler that puts it
// back when Ctrl+C or a closed console ends the program at the prompt: the mode belongs to
// the console, which outlives the program.
HANDLE echo_input = nullptr;
DWORD echo_saved = 0;

BOOL WINAPI restore_echo_on_exit(DWORD) {
  if (echo_input) ::SetConsoleMode(echo_input, echo_saved);
  return FALSE;  // the ending goes on as it would have
}

// Puts the console's echo back however the read ends.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    if (!::GetConsoleMode(input_, &saved_))
      throw Error("cannot read the console: " + win::system_message(::GetLastError()));
    echo_saved = saved_;
    echo_input = input_;
    ::SetConsoleCtrlHandler(restore_echo_on_exit, TRUE);
    ::SetConsoleMode(input_, (saved_ | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  ~EchoOff() {
    ::SetConsoleMode(input_, saved_);
    echo_input = nullptr;
    ::SetConsoleCtrlHandler(restore_echo_on_exit, FALSE);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
};

bool is_console(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

// Writes UTF-16 text to a console whole.
bool write_console(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    // Kept to pieces the console takes at once on every version.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), piece, &written, nullptr) || written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

// Where the prompt goes: standard error when it is the console, else the console itself
// (CONOUT$), never a file standard error was sent to.
class PromptTarget {
 public:
  PromptTarget() {
    const HANDLE error = std_handle(StdStream::error);
    if (is_console(error)) {
      handle_ = error;
      return;
    }
    owned_ = win::FileHandle(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (owned_ && is_console(owned_.get())) handle_ = owned_.get();
  }
  void write(std::string_view text) const {
    if (handle_) write_console(handle_, win::widen(text));
  }

 private:
  win::FileHandle owned_;
  HANDLE handle_ = nullptr;
};

}  // namespace

bool is_terminal(StdStream stream) noexcept {
  return is_console(std_handle(stream));
}

std::optional<std::string> read_masked_line(std::string_view prompt) {
  const PromptTarget console;
  console.write(prompt);
  HANDLE input = std_handle(StdStream::input);
  // Standard input may be the console while a redirection points elsewhere for the
  // others; the wide read needs the console's own input.
  win::FileHandle console_input;
  if (!is_console(input)) {
    console_input = win::FileHandle(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    if (!console_input) throw Error("cannot read the console: " + win::system_message(::GetLastError()));
    input = console_input.get();
  }
  std::wstring line;
  bool ended = false;
  {
    EchoOff echo_off(input);
    for (;;) {
      wchar_t c = 0;
      DWORD read = 0;
      if (!::ReadConsoleW(input, &c, 1, &read, nullptr))
        throw Error("cannot read the console: " + win::system_message(::GetLastError()));
      if (read == 0 || c == 0x1A) {  // Ctrl+Z ends the input
        ended = true;
        break;
      }
      if (c == L'\r') continue;
      if (c == L'\n') break;
      // A PIN is a few characters: a line without end is no PIN.
      if (line.size() >= MAX_SECRET_FILE) throw Error("the line typed is too long for a PIN");
      line.push_back(c);
    }
  }
  console.write("\n");
  if (ended && line.empty()) return std::nullopt;
  return win::narrow(line);
}

void guard_std_streams() noexcept {
  // Output goes through the standard handles, which the system never hands to a file the
  // program opens later: a closed one stays closed and every write to it fails.
}

std::error_code write_std(StdStream stream, std::string_view text) noexcept {
  const HANDLE handle = std_handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return win::error_code_of(ERROR_INVALID_HANDLE);
  try {
    if (is_console(handle)) {
      if (!write_console(handle, win::widen(text))) return win::last_error_code();
      return {};
    }
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  while (!text.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), piece, &written, nullptr)) return win::last_error_code();
    if (written == 0) return win::error_code_of(ERROR_WRITE_FAULT);
    text.remove_prefix(written);
  }
  return {};
}

std::string read_private_file(const fs::path& path) {
  win::FileHandle file(::CreateFileW(win::wpath(path), GENERIC_READ | READ_CONTROL,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Error(fail_text(path, ::GetLastError()));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw Error(path_to_utf8(path) + ": not a file");

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) throw Error(fail_text(path, status));
  win::LocalMemory descriptor_owner(descriptor);

  const std::vector<unsigned char> user_buffer = current_user();
  const PSID user = reinterpret_cast<const TOKEN_USER*>(user_buffer.data())->User.Sid;
  const WellKnownSid system(WinLocalSystemSid);
  const WellKnownSid administrators(WinBuiltinAdministratorsSid);
  // A file an elevated administrator makes may belong to the Administrators group, which
  // may take any file anyway.
  if (owner == nullptr || !(::EqualSid(owner, user) || administrators.matches(owner))) {
    throw Error(path_to_utf8(path) + ": belongs to " +
                (owner ? account_name(owner) : std::string("no one")) + ", not to you");
  }
  if (dacl == nullptr)
    throw Error(path_to_utf8(path) + ": everyone may read it (it has no access list)");

  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) throw Error(fail_text(path, ::GetLastError()));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies to what a folder holds
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // Denials only narrow; any other kind of grant cannot be judged here.
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      throw Error(path_to_utf8(path) + ": its access list holds entries that cannot be checked");
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & READ_RIGHTS) == 0) continue;
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, user) || system.matches(sid) || administrators.matches(sid)) continue;
    throw Error(path_to_utf8(path) + ": " + account_name(sid) +
                " may read it; allow reading to yourself, SYSTEM and Administrators only");
  }

  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) throw Error(fail_text(path, ::GetLastError()));
  if (size.QuadPart > MAX_SECRET_FILE) throw Error(path_to_utf8(path) + ": too large for a PIN file");
  std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!content.empty() &&
      !::ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr))
    throw Error(fail_text(path, ::GetLastError()));
  content.resize(read);
  return content;
}

std::optional<std::string> untrusted_reason(const fs::path& path) {
  // Opened for its security alone, whatever it is; a folder needs backup semantics.
  win::FileHandle handle(::CreateFileW(win::wpath(path), READ_CONTROL,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return fail_text(path, code);
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return fail_text(path, status);
  win::LocalMemory descriptor_owner(descriptor);

  const std::vector<unsigned char> user_buffer = current_user();
  const PSID user = reinterpret_cast<const TOKEN_USER*>(user_buffer.data())->User.Sid;
  const WellKnownSid system(WinLocalSystemSid);
  const WellKnownSid administrators(WinBuiltinAdministratorsSid);
  const auto trusted = [&](PSID sid) {
    return ::EqualSid(sid, user) || system.matches(sid) || administrators.matches(sid);
  };
  if (owner == nullptr || !trusted(owner)) {
    return path_to_utf8(path) + " belongs to " +
           (owner ? account_name(owner) : std::string("no one")) + ", not to you";
  }
  if (dacl == nullptr) return path_to_utf8(path) + " may be changed by everyone (it has no access list)";
  // What lets an account change the file or what a folder holds.
  constexpr ACCESS_MASK WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                       DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                       GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return fail_text(path, ::GetLastError());
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return path_to_utf8(path) + ": its access list holds entries that cannot be checked";
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & WRITE_RIGHTS) == 0) continue;
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (trusted(sid)) continue;
    return path_to_utf8(path) + " may be changed by " + account_name(sid) +
           "; let only yourself, SYSTEM and Administrators change it";
  }
  return std::nullopt;
}

}  // namespace platform
