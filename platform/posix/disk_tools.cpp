// The disk and data tools' file services on POSIX: the walk of collection (which stays on
// one file system), whole-file reading in blocks, and the in-place overwrite of the shredder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/common/block_reads.h"
#include "platform/common/side_by_side.h"
#include "platform/disk_tools.h"
#include "platform/guarded.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace platform {

namespace {

using posix::FolderEntry;
using posix::FolderWalk;
using posix::last_errno_code;
using posix::UniqueFd;

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::error_code inspect_file(const fs::path::value_type* path, FileFacts& facts) noexcept {
  facts = FileFacts{};
  if (!path || !*path) return std::make_error_code(std::errc::no_such_file_or_directory);
  struct stat st {};
  if (::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_errno_code();
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path, &st) != 0) return last_errno_code();
    facts.kind = S_ISREG(st.st_mode) ? EntryKind::link_to_regular : EntryKind::other;
  } else {
    facts.kind = S_ISREG(st.st_mode) ? EntryKind::regular : EntryKind::other;
  }
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.identity =
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

namespace {

// Opens the regular file at `path` only as the file `expected` describes: a path that names
// anything else by now (another identity or size, not a regular file, a link where
// `expected` saw none) fails unopened.
std::error_code open_expected(const char* path, const FileFacts& expected, UniqueFd& fd) {
  if (!path || !*path) return std::make_error_code(std::errc::invalid_argument);
  if (expected.kind == EntryKind::other) return std::make_error_code(std::errc::invalid_argument);
  // A regular entry is opened only as itself: a link put in its place is refused. Should
  // the entry have become a pipe or a device since it was looked at, the open neither waits
  // nor takes a terminal, and the check below refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (expected.kind == EntryKind::regular) flags |= O_NOFOLLOW;
  fd = UniqueFd(::open(path, flags));
  if (!fd) return last_errno_code();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_errno_code();
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != expected.identity.device ||
      static_cast<std::uint64_t>(st.st_ino) != expected.identity.index ||
      static_cast<std::uint64_t>(st.st_size) != expected.size)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  return {};
}

void read_ahead(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_SEQUENTIAL);
#else
  (void)fd, (void)offset, (void)length;
#endif
}

// Fills `buffer` from `offset`; a file that ends first fails with std::errc::io_error.
std::error_code read_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_errno_code();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::error_code read_file_range(const fs::path::value_type* path, const FileFacts& expected,
                                std::uint64_t offset, std::uint64_t length,
                                std::span<std::uint8_t> buffer,
                                const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  if (buffer.empty()) return std::make_error_code(std::errc::invalid_argument);
  UniqueFd fd;
  if (auto ec = open_expected(path, expected, fd)) return ec;
  if (length > buffer.size()) read_ahead(fd.get(), offset, length);
  return read_in_blocks(
      [&](std::span<std::uint8_t> into, std::uint64_t at) { return read_exactly(fd.get(), into, at); },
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
    return std::make_error_code(std::errc::invalid_argument);
  UniqueFd a, b;
  if (auto ec = open_expected(first, first_facts, a)) return ec;
  if (auto ec = open_expected(second, second_facts, b)) return ec;
  const std::size_t block = std::min(first_buffer.size(), second_buffer.size());
  if (length > block) {
    read_ahead(a.get(), offset, length);
    read_ahead(b.get(), offset, length);
  }
  using Block = std::span<std::uint8_t>;
  return compare_side_by_side(
      [&](Block into, std::uint64_t at) { return read_exactly(a.get(), into, at); },
      [&](Block into, std::uint64_t at) { return read_exactly(b.get(), into, at); }, offset,
      length, first_buffer, second_buffer, same, read);
}

namespace {

bool same_moment(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The regular file, unchanged: the same identity, size and modification time as `seen`.
bool still_as_seen(const struct stat& now, const struct stat& seen) {
  return S_ISREG(now.st_mode) && same_file(now, seen) && now.st_size == seen.st_size &&
         same_moment(now, seen);
}

// A step of the guarded layer that did not happen, as an error: a name that came to name
// something else, or a folder that moved, is no copy of what was judged.
std::error_code failure_of(const guarded::Result& r) {
  if (r.outcome == guarded::Outcome::changed || r.outcome == guarded::Outcome::moved || !r.error)
    return std::make_error_code(std::errc::operation_canceled);
  return r.error;
}

// The folder that holds `target`, held from `root` one folder at a time: `root` itself is
// followed (the user chose it), no folder below it is a link or the root of a mount.
std::error_code hold_holding_folder(const fs::path& root, const fs::path& target,
                                    guarded::Folder& folder, std::string& name) {
  if (!root.is_absolute() || !target.is_absolute())
    return std::make_error_code(std::errc::invalid_argument);
  const fs::path rel = target.lexically_normal().lexically_relative(root.lexically_normal());
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::make_error_code(std::errc::invalid_argument);
    parts.push_back(part.string());
  }
  if (parts.empty()) return std::make_error_code(std::errc::invalid_argument);
  guarded::Folder at;
  if (auto r = guarded::Folder::open_root(root, at); !r.done()) return failure_of(r);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    guarded::Folder next;
    if (auto r = guarded::Folder::open_in(at, parts[i].c_str(), nullptr, next); !r.done())
      return r.error ? r.error : std::make_error_code(std::errc::operation_canceled);
    at = std::move(next);
  }
  folder = std::move(at);
  name = parts.back();
  return {};
}

// A name of its own in the duplicate's folder, for the moment between taking the duplicate
// away from its name and removing it.
std::string aside_name() {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = ".tamberlo-removing-";
  for (const std::uint8_t byte : random_bytes(12)) {
    name.push_back(digits[byte >> 4]);
    name.push_back(digits[byte & 15]);
  }
  return name;
}

}  // namespace

std::error_code remove_duplicate(const fs::path& root, const fs::path::value_type* original,
                                 const fs::path::value_type* duplicate, std::uint64_t size,
                                 std::span<std::uint8_t> first_buffer,
                                 std::span<std::uint8_t> second_buffer,
                                 const std::function<void()>& before_remove,
                                 const TakeDuplicate& take) {
  const auto changed = [] { return std::make_error_code(std::errc::operation_canceled); };
  if (!original || !*original || !duplicate || !*duplicate || first_buffer.empty() ||
      second_buffer.empty())
    return std::make_error_code(std::errc::invalid_argument);
  guarded::Folder folder;
  std::string name;
  if (auto ec = hold_holding_folder(root, fs::path(duplicate), folder, name)) return ec;
  const int at = static_cast<int>(folder.native());

  // The duplicate's own entry, and the file read through it (a link's target for a link).
  struct stat entry {};
  if (::fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return last_errno_code();
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return changed();
  const int follow = S_ISLNK(entry.st_mode) ? 0 : O_NOFOLLOW;
  UniqueFd copy(::openat(at, name.c_str(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow));
  if (!copy) return last_errno_code();
  UniqueFd kept(::open(original, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!kept) return last_errno_code();
  struct stat copy_seen {}, kept_seen {};
  if (::fstat(copy.get(), &copy_seen) != 0 || ::fstat(kept.get(), &kept_seen) != 0)
    return last_errno_code();
  if (!S_ISREG(copy_seen.st_mode) || !S_ISREG(kept_seen.st_mode) ||
      (S_ISREG(entry.st_mode) && !same_file(entry, copy_seen)) ||
      static_cast<std::uint64_t>(copy_seen.st_size) != size ||
      static_cast<std::uint64_t>(kept_seen.st_size) != size || same_file(copy_seen, kept_seen))
    return changed();

  bool same = false;
  if (size > std::min(first_buffer.size(), second_buffer.size())) {
    read_ahead(kept.get(), 0, size);
    read_ahead(copy.get(), 0, size);
  }
  using Block = std::span<std::uint8_t>;
  if (auto ec = compare_side_by_side(
          [&](Block into, std::uint64_t at) { return read_exactly(kept.get(), into, at); },
          [&](Block into, std::uint64_t at) { return read_exactly(copy.get(), into, at); }, 0,
          size, first_buffer, second_buffer, same, [](std::size_t) { return true; }))
    return ec;
  // Written to while it was read: what was compared is not what is there.
  struct stat copy_now {}, kept_now {};
  if (!same || ::fstat(copy.get(), &copy_now) != 0 || ::fstat(kept.get(), &kept_now) != 0 ||
      !still_as_seen(copy_now, copy_seen) || !still_as_seen(kept_now, kept_seen))
    return changed();

  // The duplicate leaves its name for one nobody else knows, so that nothing can be put in
  // its place unseen; only then is the original confirmed by its name, and the duplicate
  // removed only if that still holds. Otherwise it goes back.
  const std::string aside = aside_name();
  const guarded::Identity entry_id{static_cast<std::uint64_t>(entry.st_dev),
                                   static_cast<std::uint64_t>(entry.st_ino)};
  if (auto r = guarded::rename_in(folder, name.c_str(), aside.c_str(), entry_id); !r.done())
    return failure_of(r);
  // The duplicate goes back to its name; anything another program put under the aside
  // name is left where it put it.
  const auto put_back = [&](std::error_code why) {
    guarded::rename_in(folder, aside.c_str(), name.c_str(), entry_id);
    return why;
  };
  // Swapped between the layer's look and its rename: something else took the aside name.
  guarded::Look moved;
  if (!guarded::look(folder, aside.c_str(), moved).done() || moved.identity != entry_id ||
      moved.is_link != S_ISLNK(entry.st_mode)) {
    if (moved.exists) guarded::rename_in(folder, aside.c_str(), name.c_str(), moved.identity);
    return changed();
  }
  if (before_remove) before_remove();
  struct stat named {};
  if (::fstatat(AT_FDCWD, original, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !still_as_seen(named, kept_seen) || ::fstat(kept.get(), &kept_now) != 0 ||
      !still_as_seen(kept_now, kept_seen) || ::fstat(copy.get(), &copy_now) != 0 ||
      !still_as_seen(copy_now, copy_seen))
    return put_back(changed());
  if (auto r = take ? take(folder, aside.c_str(), entry_id)
                    : guarded::remove_file(folder, aside.c_str(), entry_id);
      !r.done())
    return put_back(failure_of(r));
  return {};
}

std::optional<fs::path> resolve_path(const fs::path& path) noexcept {
  if (!path.is_absolute()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  try {
    return fs::path(real.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace platform
