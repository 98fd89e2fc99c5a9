// The disk and data tools' file services on Windows: files read in blocks and compared only
// while they are the files listed, and the removal of a proven copy.
#include "platform/disk_tools.h"
#include "platform/windows/entries.h"
#include "platform/windows/win_util.h"

#include "platform/common/block_reads.h"
#include "platform/common/side_by_side.h"
#include "platform/guarded.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

using win::is_link;
using win::size_of;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the path leads to, opened for its attributes only.
win::FileHandle open_target(const fs::path& path) {
  return win::FileHandle(::CreateFileW(win::wpath(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> target_info(const fs::path& path) {
  return win::target_info(path);
}

using win::identity_of;

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) noexcept {
  if (path.empty()) return std::nullopt;
  const auto info = target_info(path);
  if (!info) return std::nullopt;
  return FileIdentity{info->dwVolumeSerialNumber,
                      size_of(info->nFileIndexHigh, info->nFileIndexLow)};
}

std::error_code inspect_file(const fs::path::value_type* path, FileFacts& facts) noexcept {
  facts = FileFacts{};
  if (!path || !*path) return win::error_code_of(ERROR_FILE_NOT_FOUND);
  WIN32_FIND_DATAW data{};
  {
    win::FindHandle h(::FindFirstFileExW(path, FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0));
    if (!h) return win::last_error_code();
  }
  const bool link = is_link(data);
  // Opened for its attributes only: no data is read, and a link leads to its target.
  const auto info = target_info(fs::path(path));
  if (!info) return win::last_error_code();
  const bool file = !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  facts.kind = !file ? EntryKind::other : link ? EntryKind::link_to_regular : EntryKind::regular;
  facts.size = size_of(info->nFileSizeHigh, info->nFileSizeLow);
  facts.identity = FileIdentity{info->dwVolumeSerialNumber,
                                size_of(info->nFileIndexHigh, info->nFileIndexLow)};
  return {};
}

namespace {

// Opens the regular file at `path` only as the file `expected` describes: a path that names
// anything else by now (another identity or size, not a file on a disk) fails unread.
std::error_code open_expected(const fs::path::value_type* path, const FileFacts& expected,
                              bool sequential, win::FileHandle& h) {
  if (!path || !*path || expected.kind == EntryKind::other)
    return win::error_code_of(ERROR_INVALID_PARAMETER);
  h = win::FileHandle(::CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0, nullptr));
  if (!h) return win::last_error_code();
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return win::error_code_of(ERROR_INVALID_FUNCTION);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::last_error_code();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      info.dwVolumeSerialNumber != expected.identity.device ||
      size_of(info.nFileIndexHigh, info.nFileIndexLow) != expected.identity.index ||
      size_of(info.nFileSizeHigh, info.nFileSizeLow) != expected.size)
    return win::error_code_of(ERROR_FILE_NOT_FOUND);
  return {};
}

// Up to `want` bytes at `offset` into `buffer`; `got` 0 at the file's end.
std::error_code read_at(HANDLE h, std::uint8_t* buffer, DWORD want, std::uint64_t offset,
                        DWORD& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (!::ReadFile(h, buffer, want, &got, &at)) return win::last_error_code();
  return {};
}

// Fills `buffer` from `offset`; a file that ends first fails.
std::error_code read_exactly(HANDLE h, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const DWORD want = static_cast<DWORD>(
        std::min<std::size_t>(buffer.size() - done, static_cast<std::size_t>(MAXDWORD)));
    DWORD got = 0;
    if (auto ec = read_at(h, buffer.data() + done, want, offset + done, got)) return ec;
    if (got == 0) return win::error_code_of(ERROR_HANDLE_EOF);
    done += got;
  }
  return {};
}

}  // namespace

std::error_code read_file_range(const fs::path::value_type* path, const FileFacts& expected,
                                std::uint64_t offset, std::uint64_t length,
                                std::span<std::uint8_t> buffer,
                                const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  if (buffer.empty()) return win::error_code_of(ERROR_INVALID_PARAMETER);
  win::FileHandle h;
  if (auto ec = open_expected(path, expected, length > buffer.size(), h)) return ec;
  return read_in_blocks(
      [&](std::span<std::uint8_t> into, std::uint64_t at) { return read_exactly(h.get(), into, at); },
      offset, length, buffer, consume);
}

std::error_code compare_file_ranges(const fs::path::value_type* first,
                                    const FileFacts& first_facts,
                                    const fs::path::value_type* second,
                                    const FileFacts& second_facts, std::uint64_t offset,
                                    std::uint64_t length, std::span<std::uint8_t> first_buffer,
                                    std::span<std::uint8_t> second_buffer, bool& same,
                                    const std::function<bool(std::size_t)>& read) {
  same = false;
  if (first_buffer.empty() || second_buffer.empty())
    return win::error_code_of(ERROR_INVALID_PARAMETER);
  const std::size_t block = std::min(first_buffer.size(), second_buffer.size());
  win::FileHandle a, b;
  if (auto ec = open_expected(first, first_facts, length > block, a)) return ec;
  if (auto ec = open_expected(second, second_facts, length > block, b)) return ec;
  using Block = std::span<std::uint8_t>;
  return compare_side_by_side(
      [&](Block into, std::uint64_t at) { return read_exactly(a.get(), into, at); },
      [&](Block into, std::uint64_t at) { return read_exactly(b.get(), into, at); }, offset,
      length, first_buffer, second_buffer, same, read);
}

namespace {

bool unchanged(const BY_HANDLE_FILE_INFORMATION& now, const BY_HANDLE_FILE_INFORMATION& seen) {
  return !(now.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         identity_of(now) == identity_of(seen) && now.nFileSizeHigh == seen.nFileSizeHigh &&
         now.nFileSizeLow == seen.nFileSizeLow &&
         now.ftLastWriteTime.dwLowDateTime == seen.ftLastWriteTime.dwLowDateTime &&
         now.ftLastWriteTime.dwHighDateTime == seen.ftLastWriteTime.dwHighDateTime;
}

bool is_link_handle(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// A step of the guarded layer that did not happen, as an error: a name that came to name
// something else, or a folder that moved, is no copy of what was judged.
std::error_code failure_of(const guarded::Result& r) {
  if (r.outcome == guarded::Outcome::changed || r.outcome == guarded::Outcome::moved || !r.error)
    return std::make_error_code(std::errc::operation_canceled);
  return r.error;
}

// The folder that holds `target`, held from `root` one folder at a time: `root` itself is
// followed (the user chose it), no folder below it is a link, a junction or a folder that
// opens under another path.
std::error_code hold_holding_folder(const fs::path& root, const fs::path& target,
                                    guarded::Folder& folder, std::wstring& name) {
  const fs::path rel = target.lexically_normal().lexically_relative(root.lexically_normal());
  std::vector<std::wstring> parts;
  for (const auto& part : rel) {
    if (part.empty()) continue;
    if (part == L"." || part == L"..") return win::error_code_of(ERROR_BAD_PATHNAME);
    parts.push_back(part.native());
  }
  if (parts.empty()) return win::error_code_of(ERROR_BAD_PATHNAME);
  guarded::Folder at;
  if (auto r = guarded::Folder::open_root(root, at); !r.done()) return failure_of(r);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    guarded::Folder next;
    if (auto r = guarded::Folder::open_in(at, parts[i].c_str(), nullptr, next); !r.done())
      return r.error ? r.error : win::error_code_of(ERROR_CANT_ACCESS_FILE);
    at = std::move(next);
  }
  folder = std::move(at);
  name = parts.back();
  return {};
}

}  // namespace

// Windows keeps a file's name while it is open without sharing deletion: the original is
// held so from before the comparison until the duplicate is gone, and no one can write,
// rename, replace or delete it meanwhile. The duplicate is removed through the handle it was
// compared by, which likewise keeps it from being swapped.
std::error_code remove_duplicate(const fs::path& root, const fs::path::value_type* original,
                                 const fs::path::value_type* duplicate, std::uint64_t size,
                                 std::span<std::uint8_t> first_buffer,
                                 std::span<std::uint8_t> second_buffer,
                                 const std::function<void()>& before_remove,
                                 const TakeDuplicate& take) {
  const auto changed = [] { return std::make_error_code(std::errc::operation_canceled); };
  if (!original || !*original || !duplicate || !*duplicate || first_buffer.empty() ||
      second_buffer.empty())
    return win::error_code_of(ERROR_INVALID_PARAMETER);
  guarded::Folder folder;
  std::wstring name;
  if (auto ec = hold_holding_folder(root, fs::path(duplicate), folder, name)) return ec;
  const fs::path held_path = folder.path() / name;

  win::FileHandle kept(::CreateFileW(original, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!kept) return win::last_error_code();
  // Deletion is shared: the layer removes the name through a handle of its own.
  win::FileHandle entry(::CreateFileW(held_path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return win::last_error_code();
  BY_HANDLE_FILE_INFORMATION kept_seen{}, entry_info{};
  if (!::GetFileInformationByHandle(kept.get(), &kept_seen) ||
      !::GetFileInformationByHandle(entry.get(), &entry_info))
    return win::last_error_code();
  if (::GetFileType(kept.get()) != FILE_TYPE_DISK ||
      (kept_seen.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      is_link_handle(kept.get(), kept_seen) ||
      (entry_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return changed();
  const bool entry_is_link = is_link_handle(entry.get(), entry_info);
  // A link is removed as itself once what it leads to is compared.
  win::FileHandle target;
  if (entry_is_link) {
    target = win::FileHandle(::CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!target) return win::last_error_code();
  }
  const HANDLE copy = entry_is_link ? target.get() : entry.get();
  BY_HANDLE_FILE_INFORMATION copy_seen{};
  if (!::GetFileInformationByHandle(copy, &copy_seen)) return win::last_error_code();
  if (::GetFileType(copy) != FILE_TYPE_DISK || (copy_seen.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      size_of(copy_seen.nFileSizeHigh, copy_seen.nFileSizeLow) != size ||
      size_of(kept_seen.nFileSizeHigh, kept_seen.nFileSizeLow) != size ||
      identity_of(copy_seen) == identity_of(kept_seen))
    return changed();

  bool same = false;
  using Block = std::span<std::uint8_t>;
  if (auto ec = compare_side_by_side(
          [&](Block into, std::uint64_t at) { return read_exactly(kept.get(), into, at); },
          [&](Block into, std::uint64_t at) { return read_exactly(copy, into, at); }, 0, size,
          first_buffer, second_buffer, same, [](std::size_t) { return true; }))
    return ec;
  if (!same) return changed();
  if (before_remove) before_remove();

  // The original's name still names the file held and compared, unchanged.
  BY_HANDLE_FILE_INFORMATION kept_now{}, named{};
  win::FileHandle by_name(::CreateFileW(original, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!by_name || !::GetFileInformationByHandle(by_name.get(), &named) ||
      !::GetFileInformationByHandle(kept.get(), &kept_now) || !unchanged(named, kept_seen) ||
      !unchanged(kept_now, kept_seen))
    return changed();
  by_name.reset();
  if (take) {
    // A move takes the name while no handle of ours holds the file: the layer checks the
    // identity again right before it.
    target.reset();
    entry.reset();
    const auto taken = take(folder, name.c_str(), identity_of(entry_info));
    if (taken.done()) return {};
    return failure_of(taken);
  }
  const auto removed = guarded::remove_file(folder, name.c_str(), identity_of(entry_info));
  // The name goes when the last handle on the file closes.
  target.reset();
  entry.reset();
  if (removed.done()) return {};
  return failure_of(removed);
}

std::optional<fs::path> resolve_path(const fs::path& path) noexcept {
  try {
    if (!path.is_absolute()) return std::nullopt;
    win::FileHandle h = open_target(path);
    if (!h) return std::nullopt;
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          ::GetFinalPathNameByHandleW(h.get(), text.data(), static_cast<DWORD>(text.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return std::nullopt;
      if (n < text.size()) {
        text.resize(n);
        break;
      }
      text.assign(n + 1, L'\0');
    }
    // The system answers in its own namespace: "\\?\C:\..." or "\\?\UNC\server\share\...".
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + text.substr(8));
    if (text.rfind(L"\\\\?\\", 0) == 0) return fs::path(text.substr(4));
    return fs::path(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace platform
