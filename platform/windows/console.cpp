// The console and secret files on Windows.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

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

// Puts the console's echo back however the read ends.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    if (!::GetConsoleMode(input_, &saved_))
      throw Error("cannot read the console: " + win::system_message(::GetLastError()));
    ::SetConsoleMode(input_, (saved_ | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  ~EchoOff() { ::SetConsoleMode(input_, saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
};

}  // namespace

bool is_terminal(StdStream stream) noexcept {
  const HANDLE handle = std_handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

std::optional<std::string> read_masked_line(std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  const HANDLE input = std_handle(StdStream::input);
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
      line.push_back(c);
    }
  }
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (ended && line.empty()) return std::nullopt;
  return win::narrow(line);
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

}  // namespace platform
