// Files and folders on Windows, through the wide API. Symbolic links and directory
// junctions are links: listed as such, never entered by a walk or a removal.
#include "platform/common/final_path.h"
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

// The plain final path of what `path` leads to; nullopt when the system cannot tell.
std::optional<std::wstring> plain_final_path(const fs::path& path) {
  win::FileHandle h = open_for_query(path, false);
  if (!h) return std::nullopt;
  const auto text = win::final_path_of(h.get());
  if (!text) return std::nullopt;
  return plain_windows_path(*text);
}

// Whether the folder `folder`, listed as a plain one in a folder whose final path is
// `parent_final`, opens under another path: a link the system did not report as one (Wine
// lists a Unix symbolic link so). Where the parent's own path is not known, nothing can be
// told and the listing is taken at its word.
bool opens_elsewhere(const std::optional<std::wstring>& parent_final, const fs::path& folder) {
  if (!parent_final) return false;
  std::wstring expected = *parent_final;
  if (expected.empty() || expected.back() != L'\\') expected.push_back(L'\\');
  expected += folder.filename().native();
  return leads_elsewhere(
      expected, [&]() -> std::optional<std::wstring> { return plain_final_path(folder); },
      win::upper_case);
}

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

void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit) {
  std::vector<DirEntry> entries;
  if (list_dir(root, entries)) return;
  for (const auto& entry : entries) visit(entry);
  for (const auto& entry : entries) {
    if (entry.is_dir && !entry.is_link) walk_top_down(entry.path, visit);
  }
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

// Built on the listing by full path: Windows gives no handle-relative opening here, and its
// paths stop at the same length for the listing and the removal alike.
namespace {

void walk_deepest_first_from(
    const fs::path& folder, const std::optional<std::wstring>& folder_final,
    const std::function<void(const fs::path&, std::vector<SizedDirEntry>&)>& visit) {
  std::vector<SizedDirEntry> entries;
  if (list_dir_sized(folder, entries)) return;
  for (auto& entry : entries) {
    if (!entry.is_dir || entry.is_link) continue;
    // A folder that opens under another path is a link the listing did not report: neither
    // entered nor removed, like a mount point, so a preview counts nothing of it either.
    if (opens_elsewhere(folder_final, entry.path)) {
      entry.is_link = true;
      entry.is_mount = true;
      continue;
    }
    std::optional<std::wstring> sub_final;
    if (folder_final) {
      sub_final = *folder_final;
      if (sub_final->back() != L'\\') sub_final->push_back(L'\\');
      *sub_final += entry.path.filename().native();
    }
    walk_deepest_first_from(entry.path, sub_final, visit);
  }
  visit(folder, entries);
}

// Everything under `root`, deepest first: each folder's subfolders (neither links nor mount
// points) walked completely, in listing order, before `visit` gets the folder and its listing.
// A folder that cannot be listed is skipped with everything under it.
void walk_deepest_first(
    const fs::path& root,
    const std::function<void(const fs::path&, std::vector<SizedDirEntry>&)>& visit) {
  // The root is the folder the caller named: a link there is followed, as the user meant.
  walk_deepest_first_from(root, plain_final_path(root), visit);
}

}  // namespace

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const fs::path::string_type&, const WalkedFolder&,
                             std::span<const NamedDirEntry>)>& visit,
    WalkShortfall*, bool, bool look_at_files) {
  std::vector<NamedDirEntry> named;
  fs::path::string_type prefix;
  const WalkedFolder folder;  // its identity is taken when it is removed
  walk_deepest_first(root, [&](const fs::path&, std::vector<SizedDirEntry>& entries) {
    named.clear();
    for (const auto& e : entries) {
      // Each entry's path is its folder's joined with its name: the name follows the last
      // separator, and everything up to it is the folder's prefix.
      const auto& text = e.path.native();
      const std::size_t cut = text.find_last_of(L"\\/") + 1;
      prefix.assign(text, 0, cut);
      NamedDirEntry entry;
      entry.name = std::wstring_view(text).substr(cut);
      entry.is_dir = e.is_dir;
      entry.is_link = e.is_link;
      entry.is_mount = e.is_mount;
      entry.size = e.size;
      entry.shared = e.shared;
      // The space the disk gives back: compressed or sparse files hold less than their size,
      // a link none of its target's.
      entry.allocated = 0;
      if (look_at_files && !e.is_dir && !e.is_link) {
        DWORD high = 0;
        const DWORD low = ::GetCompressedFileSizeW(win::wpath(e.path), &high);
        entry.allocated = low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR
                              ? e.size
                              : (static_cast<std::uint64_t>(high) << 32) | low;
      }
      named.push_back(entry);
    }
    visit(prefix, folder, named);
  });
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const fs::path::string_type&, std::span<const NamedDirEntry>)>& visit) {
  walk_deepest_names(
      root,
      [&](const fs::path::string_type& prefix, const WalkedFolder&,
          std::span<const NamedDirEntry> named) { visit(prefix, named); },
      nullptr);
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

}  // namespace platform
