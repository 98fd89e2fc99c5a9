// Private folders and files on Windows: made with a protected access list that grants the
// current user (and the system account) alone, and a file replaced by writing a new one
// beside it, flushing it and moving it over the old one in one step.
#include "platform/guarded.h"
#include "platform/secure_file.h"
#include "platform/windows/win_util.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace platform {

namespace {

// The security descriptor "only the current user and SYSTEM, nothing inherited", or none
// when the user's identity cannot be read (the folder then inherits as usual).
class PrivateSecurity {
 public:
  PrivateSecurity() {
    win::KernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out())) return;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* sid_text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &sid_text)) return;
    win::LocalMemory sid_owner(sid_text);
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr))
      return;
    descriptor_.reset(sd);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = sd;
    attributes_.bInheritHandle = FALSE;
  }
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  win::LocalMemory descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD code) {
  throw fs::filesystem_error(what, path, win::error_code_of(code));
}

// Windows has no code of its own for "that is a folder" (it answers "access denied" or
// "invalid name"); the portable one tells the caller what is wrong, as on POSIX.
[[noreturn]] void fail_is_folder(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::make_error_code(std::errc::is_a_directory));
}

bool is_folder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win::wpath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Failures name `requested`, the folder the caller asked for.
void make_dirs(const fs::path& dir, const fs::path& requested, PrivateSecurity& security) {
  if (::CreateDirectoryW(win::wpath(dir), security.get())) return;
  DWORD err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      make_dirs(parent, requested, security);
      if (::CreateDirectoryW(win::wpath(dir), security.get())) return;
      err = ::GetLastError();
    }
  }
  // The root of a drive cannot be created and is reported as denied; it exists all the same.
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(win::wpath(dir));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (attributes != INVALID_FILE_ATTRIBUTES) err = ERROR_DIRECTORY;
  }
  fail("cannot create folder", requested, err);
}

bool write_all(HANDLE h, std::string_view data, DWORD& err) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      err = ::GetLastError();
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

std::wstring random_suffix() {
  const auto bytes = random_bytes(4);
  wchar_t text[16];
  std::swprintf(text, 16, L"%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace

void create_private_dirs(const fs::path& dir) {
  if (dir.empty()) fail("cannot create folder", dir, ERROR_PATH_NOT_FOUND);
  PrivateSecurity security;
  make_dirs(dir, dir, security);
}

std::string read_file(const fs::path& path) {
  win::FileHandle h(::CreateFileW(win::wpath(path), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) fail("cannot open file", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info))
    fail("cannot read file", path, ::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fail_is_folder("not a regular file", path);
  if (::GetFileType(h.get()) != FILE_TYPE_DISK)
    fail("not a regular file", path, ERROR_INVALID_PARAMETER);
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr))
      fail("cannot read file", path, ::GetLastError());
    if (got == 0) break;
    text.append(buffer, got);
  }
  return text;
}

fs::path write_file_atomic_prepare(const fs::path& path, std::string_view data) {
  if (path.filename().empty()) fail_is_folder("cannot write file", path);
  const fs::path dir = path.parent_path().empty() ? fs::path(L".") : path.parent_path();
  PrivateSecurity security;
  fs::path temp;
  win::FileHandle h;
  for (int attempt = 0; attempt < 16 && !h; ++attempt) {
    // Hidden, and never named like the file itself, so a leftover after a crash cannot be
    // taken for it.
    temp = dir / (L"." + path.filename().native() + L"." + random_suffix());
    h.reset(::CreateFileW(win::wpath(temp), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                          FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!h && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!h) fail("cannot create file", path, ::GetLastError());
  DWORD err = 0;
  bool ok = write_all(h.get(), data, err);
  if (ok && !::FlushFileBuffers(h.get())) {
    err = ::GetLastError();
    ok = false;
  }
  if (ok && !::CloseHandle(h.release())) {
    err = ::GetLastError();
    ok = false;
  }
  if (!ok) {
    h.reset();
    guarded::remove_own_file(temp);
    throw fs::filesystem_error("cannot write file", path, temp, win::error_code_of(err));
  }
  return temp;
}

void write_file_atomic_commit(const fs::path& written, const fs::path& path) {
  // One step, and written through to the disk before it returns: a crash leaves the old
  // or the new file, whole.
  if (const RemovalResult r = guarded::move_own_file(written, path, true); !r.done()) {
    guarded::remove_own_file(written);
    const std::error_code code =
        is_folder(path) ? std::make_error_code(std::errc::is_a_directory) : r.error;
    throw fs::filesystem_error("cannot replace file", path, written, code);
  }
  // Hidden only while it was not yet the file; a failure here leaves a saved file hidden.
  const DWORD attributes = ::GetFileAttributesW(win::wpath(path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
    ::SetFileAttributesW(win::wpath(path), attributes & ~FILE_ATTRIBUTE_HIDDEN);
}

bool write_file_atomic_create(const fs::path& written, const fs::path& path) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at `path`.
  if (const RemovalResult r = guarded::move_own_file(written, path, false); !r.done()) {
    guarded::remove_own_file(written);
    const DWORD err = static_cast<DWORD>(r.error.value());
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    throw fs::filesystem_error("cannot create file", path, written, r.error);
  }
  const DWORD attributes = ::GetFileAttributesW(win::wpath(path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
    ::SetFileAttributesW(win::wpath(path), attributes & ~FILE_ATTRIBUTE_HIDDEN);
  return true;
}

void remove_stale_atomic_writes(const fs::path& path) noexcept {
  try {
    const std::wstring prefix = L"." + path.filename().native() + L".";
    const fs::path dir = path.parent_path().empty() ? fs::path(L".") : path.parent_path();
    WIN32_FIND_DATAW data{};
    std::vector<fs::path> stale;
    {
      win::FindHandle h(::FindFirstFileExW((dir / (prefix + L"*")).c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0));
      if (!h) return;
      do {
        const std::wstring_view name = data.cFileName;
        // Only the names prepare makes: the prefix and eight hexadecimal digits.
        if (name.size() != prefix.size() + 8 || name.substr(0, prefix.size()) != prefix) continue;
        const std::wstring_view tail = name.substr(prefix.size());
        const bool hex = std::all_of(tail.begin(), tail.end(), [](wchar_t c) {
          return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
        });
        if (hex && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          stale.push_back(dir / data.cFileName);
      } while (::FindNextFileW(h.get(), &data));
    }
    for (const auto& file : stale) guarded::remove_own_file(file);
  } catch (...) {
  }
}

struct FileLock::State {
  win::FileHandle file;
};

FileLock::FileLock(const fs::path& lock_file) : state_(std::make_unique<State>()) {
  PrivateSecurity security;
  state_->file.reset(::CreateFileW(win::wpath(lock_file), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   security.get(), OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!state_->file) fail("cannot open lock file", lock_file, ::GetLastError());
  OVERLAPPED whole{};
  // Waits while another process holds it; the lock goes with the handle.
  if (!::LockFileEx(state_->file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD err = ::GetLastError();
    // A file system without locks: nothing to wait for.
    if (err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION)
      fail("cannot lock file", lock_file, err);
  }
}

FileLock::~FileLock() = default;

void write_file_atomic(const fs::path& path, std::string_view data) {
  write_file_atomic_commit(write_file_atomic_prepare(path, data), path);
}

}  // namespace platform
