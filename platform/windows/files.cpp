// Files and folders on Windows, through the wide API. Symbolic links and directory
// junctions are links: listed as such, never entered by a walk or a removal.
#include "platform/common/final_path.h"
#include "platform/files.h"
#include "platform/guarded.h"
#include "platform/windows/win_util.h"

namespace platform {

namespace {

bool is_dot_or_dotdot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Other reparse points (cloud placeholders, deduplicated files) are ordinary files and
// folders to the user; only these two lead somewhere else.
bool is_link_tag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Opens the path itself (no_follow) or what it leads to, for reading its attributes only.
win::FileHandle open_for_query(const fs::path& path, bool no_follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return win::FileHandle(::CreateFileW(win::wpath(path), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, flags, nullptr));
}

// Attributes and size of what the path leads to.
std::optional<BY_HANDLE_FILE_INFORMATION> target_info(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  win::FileHandle h = open_for_query(path, false);
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return info;
}

// The entry itself: its attributes and, for a reparse point, its tag.
struct OwnInfo {
  DWORD attributes = 0;
  DWORD tag = 0;
};
std::optional<OwnInfo> own_info(const fs::path& path) {
  WIN32_FIND_DATAW data{};
  win::FindHandle h(::FindFirstFileExW(win::wpath(path), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0));
  if (!h) {
    const DWORD attributes = ::GetFileAttributesW(win::wpath(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return OwnInfo{attributes, 0};
  }
  return OwnInfo{data.dwFileAttributes, data.dwReserved0};
}

}  // namespace

namespace win {

std::optional<std::wstring> plain_final_path(const fs::path& path) {
  win::FileHandle h = open_for_query(path, false);
  if (!h) return std::nullopt;
  const auto text = win::final_path_of(h.get());
  if (!text) return std::nullopt;
  return plain_windows_path(*text);
}

bool opens_elsewhere(const std::optional<std::wstring>& parent_final, const fs::path& folder) {
  if (!parent_final) return false;
  std::wstring expected = *parent_final;
  if (expected.empty() || expected.back() != L'\\') expected.push_back(L'\\');
  expected += folder.filename().native();
  return leads_elsewhere(
      expected, [&]() -> std::optional<std::wstring> { return plain_final_path(folder); },
      win::upper_case);
}

}  // namespace win

namespace {

using win::opens_elsewhere;
using win::plain_final_path;

template <typename Entry, bool kWithSizes>
std::error_code list_impl(const fs::path& dir, std::vector<Entry>& out) {
  out.clear();
  if (dir.empty()) return win::error_code_of(ERROR_PATH_NOT_FOUND);
  std::wstring pattern = dir.native();
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data{};
  win::FindHandle h(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h) {
    const DWORD err = ::GetLastError();
    // The root of a drive has no "." entry, so an empty one finds nothing at all.
    if (err == ERROR_FILE_NOT_FOUND && platform::is_directory(dir)) return {};
    return win::error_code_of(err);
  }
  do {
    if (is_dot_or_dotdot(data.cFileName)) continue;
    Entry entry;
    entry.path = dir / data.cFileName;
    entry.is_link = is_link_tag(data.dwFileAttributes, data.dwReserved0);
    if (entry.is_link) {
      const auto target = target_info(entry.path);
      entry.is_dir = target && (target->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    } else {
      entry.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    if constexpr (kWithSizes) {
      if (!entry.is_dir)
        entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    out.push_back(std::move(entry));
  } while (::FindNextFileW(h.get(), &data));
  const DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) {
    out.clear();
    return win::error_code_of(err);
  }
  return {};
}

}  // namespace

std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out) {
  return list_impl<DirEntry, false>(dir, out);
}

std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out) {
  return list_impl<SizedDirEntry, true>(dir, out);
}

bool path_exists(const fs::path& path) noexcept {
  if (path.empty()) return false;
  if (open_for_query(path, false)) return true;
  // A file that another program holds without sharing is there all the same.
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// A drive letter or a share that does not exist names nothing either; a drive without its
// medium (ERROR_NOT_READY) may hold the path once the medium is back, so it is no answer.
bool path_missing(const fs::path& path) noexcept {
  if (path.empty() || open_for_query(path, false)) return false;
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return true;
    default: return false;
  }
}

bool entry_exists(const fs::path& path) noexcept {
  return !path.empty() && ::GetFileAttributesW(win::wpath(path)) != INVALID_FILE_ATTRIBUTES;
}

bool is_link(const fs::path& path) noexcept {
  try {
    if (path.empty()) return false;
    const auto info = own_info(path);
    return info && is_link_tag(info->attributes, info->tag);
  } catch (...) {
    return false;
  }
}

bool entry_missing(const fs::path& path) noexcept {
  if (path.empty() || ::GetFileAttributesW(win::wpath(path)) != INVALID_FILE_ATTRIBUTES)
    return false;
  const DWORD err = ::GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool is_regular_file(const fs::path& path) noexcept {
  const auto info = target_info(path);
  return info && !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const fs::path& path) noexcept {
  const auto info = target_info(path);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::uint64_t> file_size(const fs::path& path) noexcept {
  const auto info = target_info(path);
  if (!info) return std::nullopt;
  return (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
}

namespace {

bool parent_and_name(const fs::path& path, guarded::Folder& parent, std::wstring& name) {
  name = path.filename().native();
  if (name.empty() || is_dot_or_dotdot(name.c_str()) || !path.has_parent_path()) return false;
  return guarded::Folder::open_root(path.parent_path(), parent).done();
}

}  // namespace

std::error_code remove_file(const fs::path& path) noexcept {
  try {
    if (path.empty() || !path.is_absolute()) return win::error_code_of(ERROR_FILE_NOT_FOUND);
    guarded::Folder parent;
    std::wstring name;
    if (!parent_and_name(path, parent, name)) return win::error_code_of(ERROR_PATH_NOT_FOUND);
    guarded::Look look;
    if (auto r = guarded::look(parent, name.c_str(), look); !r.done()) return r.error;
    if (look.is_dir && !look.is_link) return win::error_code_of(ERROR_ACCESS_DENIED);
    const RemovalResult r = guarded::remove_file(parent, name.c_str(), look.identity);
    if (r.done()) return {};
    return r.error ? r.error : win::error_code_of(ERROR_FILE_NOT_FOUND);
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

void remove_tree(const fs::path& path) noexcept {
  try {
    guarded::Folder parent;
    std::wstring name;
    if (!path.empty() && path.is_absolute() && parent_and_name(path, parent, name))
      guarded::remove_tree(parent, name.c_str(), nullptr);
  } catch (...) {
  }
}

// Windows gives no handle-relative opening here: each entry on the way is looked at by its
// full path, the entry itself (a link is not followed) before anything under it.
ReachedEntry reach_beneath(const fs::path& base, const fs::path& path) noexcept {
  ReachedEntry out;
  try {
    const fs::path rel = path.lexically_relative(base);
    std::vector<fs::path> parts;
    for (const auto& part : rel) {
      if (part.empty()) continue;
      if (part == L"." || part == L"..") return out;
      parts.push_back(part);
    }
    if (parts.empty() || !platform::is_directory(base)) return out;
    fs::path at = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      at /= parts[i];
      const bool last = i + 1 == parts.size();
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (!::GetFileAttributesExW(win::wpath(at), GetFileExInfoStandard, &data)) return out;
      // Junctions and volume mount points are links here, as in every walk.
      if (is_link(at)) {
        out.kind = ReachedEntry::Kind::link;
        out.at = at;
        return out;
      }
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (last) {
          out.kind = ReachedEntry::Kind::folder;
          out.at = at;
        }
        continue;
      }
      if (!last) return out;
      out.kind = ReachedEntry::Kind::file;
      out.at = at;
      out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      win::FileHandle h(::CreateFileW(win::wpath(at), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
      BY_HANDLE_FILE_INFORMATION info{};
      if (h && ::GetFileInformationByHandle(h.get(), &info)) out.shared = info.nNumberOfLinks > 1;
      return out;
    }
  } catch (...) {
    out = ReachedEntry{};
  }
  return out;
}

}  // namespace platform
