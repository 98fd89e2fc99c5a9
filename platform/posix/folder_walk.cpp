// The walk of folder trees on POSIX, the mount-point test it stops at, and the removal of a
// tree built on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/posix/posix_util.h"

namespace platform::posix {

namespace {

// ---- Mount points ----------------------------------------------------------------------------

// The folder an open descriptor stands for, as the mount table spells it.
std::string path_of_fd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The mount table escapes blanks, tabs, line breaks and backslashes as \ooo.
std::string unescape_mount_field(std::string_view field) {
  const auto octal = [&](std::size_t k) {
    return k < field.size() && field[k] >= '0' && field[k] <= '7';
  };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// Whether the mount table names `path` as a mount point. Its fields: mount id, parent id,
// device, root, mount point, ...
bool mount_table_lists(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::size_t start = 0;
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      const std::size_t blank = line.find(' ', start);
      start = blank == std::string::npos ? blank : blank + 1;
    }
    if (start == std::string::npos) continue;
    const std::size_t end = line.find(' ', start);
    const std::string_view field = std::string_view(line).substr(start, end - start);
    if (unescape_mount_field(field) == path) return true;
  }
  return false;
}

}  // namespace

bool is_mount_root(int fd, dev_t parent_dev) noexcept {
  try {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) == 0) {
      if (makedev(stx.stx_dev_major, stx.stx_dev_minor) != parent_dev) return true;
      if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return true;
      if (st.st_dev != parent_dev) return true;
    }
    return mount_table_lists(path_of_fd(fd));
  } catch (...) {
    return true;
  }
}

bool is_mount_root_at(int parent_fd, dev_t parent_dev, const char* name) noexcept {
  struct statx stx {};
  if (::statx(parent_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) == 0) {
    if (makedev(stx.stx_dev_major, stx.stx_dev_minor) != parent_dev) return true;
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
      return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  const UniqueFd fd(::openat(parent_fd, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  return !fd.valid() || is_mount_root(fd.get(), parent_dev);
}

// ---- The walk --------------------------------------------------------------------------------

int FolderWalk::walk(int fd, std::string prefix) {
  struct stat here {};
  if (::fstat(fd, &here) != 0) return errno;
  return walk(fd, here.st_dev, std::move(prefix));
}

int FolderWalk::walk(int fd, dev_t device, std::string prefix) {
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  // Big enough for the entries of a usual folder in one read: the read that finds the end
  // is then the only other one.
  if (buffer_.empty()) buffer_.resize(64 * 1024);
  return walk_folder(fd, device, prefix, 0);
}

int FolderWalk::list(int fd, Level& level) {
  level.entries.clear();
  level.names.clear();
  const int err = read_folder(fd, buffer_, [&](const char* name, std::size_t length,
                                               unsigned char type, std::uint64_t ino) {
    FolderEntry entry;
    entry.length = length;
    entry.type = type;
    entry.ino = ino;
    level.names.append(name, length + 1);  // with its terminating zero, for the *at calls
    level.entries.push_back(entry);
  });
  if (err != 0) return err;
  // The names lie one after the other in `names`, which no longer moves.
  const char* name = level.names.data();
  for (auto& entry : level.entries) {
    entry.name = name;
    name += entry.length + 1;
    const bool settle = entry.type == DT_UNKNOWN;
    const bool look = options_.look_at_files && entry.type != DT_DIR;
    if (!settle && !look) continue;
    struct stat own {};
    if (::fstatat(fd, entry.name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    entry.type = IFTODT(own.st_mode);
    entry.ino = static_cast<std::uint64_t>(own.st_ino);
    if (options_.look_at_files && entry.type != DT_DIR) {
      entry.looked = true;
      entry.size = static_cast<std::uint64_t>(own.st_size);
      entry.links = static_cast<std::uint64_t>(own.st_nlink);
      entry.allocated = static_cast<std::uint64_t>(own.st_blocks) * 512;
    }
  }
  return 0;
}

UniqueFd FolderWalk::enter(int fd, dev_t device, FolderEntry& entry) {
  UniqueFd sub = open_folder_at(fd, entry.name, true);
  if (!sub.valid()) {
    // Swapped for a link or gone since it was listed: not entered. A folder that cannot be
    // opened is still looked at, so that a mount point there is never taken for a folder.
    const int err = errno;
    if (err != ELOOP && err != ENOTDIR && err != ENOENT && is_mount_root_at(fd, device, entry.name))
      entry.is_mount = true;
    errno = err;  // the caller tells a refusal from a link by it
    return sub;
  }
  // Not a mount point: on the same device as its parent. The folder tested is the folder
  // opened, so one swapped for a mount meanwhile is caught too.
  if (is_mount_root(sub.get(), device)) {
    entry.is_mount = true;
    sub.reset();
    return sub;
  }
  // The folder's identity as opened, for a removal to check it against later.
  struct stat st {};
  if (options_.look_at_files && ::fstat(sub.get(), &st) == 0)
    entry.ino = static_cast<std::uint64_t>(st.st_ino);
  return sub;
}

void FolderWalk::note_unreached(const std::string& prefix, const FolderEntry& entry, bool deep) {
  if (unreached_++ == 0) unreached_first_ = prefix + std::string(entry.name, entry.length);
  too_deep_ = too_deep_ || deep;
}

int FolderWalk::walk_folder(int fd, dev_t device, std::string& prefix, std::size_t depth) {
  if (levels_.size() <= depth) levels_.resize(depth + 1);
  Level& level = levels_[depth];
  if (const int err = list(fd, level)) return err;
  const bool deepest_first = options_.order == Order::deepest_first;
  if (!deepest_first) visit_(fd, device, prefix, level.entries);
  // In listing order, each completely before the next; in folder-first order a folder at
  // the depth limit is not even opened, since nothing would be said of it.
  if (deepest_first || depth < options_.max_depth) {
    const std::size_t prefix_size = prefix.size();
    for (auto& entry : level.entries) {
      if (entry.type != DT_DIR) continue;
      UniqueFd sub = enter(fd, device, entry);
      if (!sub.valid()) {
        // Refused, not merely a link or gone since the listing: what is inside is not known.
        if (!entry.is_mount && errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
          entry.unlisted = true;
          note_unreached(prefix, entry, false);
        }
        continue;
      }
      if (depth >= options_.max_depth) {
        if (deepest_first) {
          entry.unlisted = true;
          note_unreached(prefix, entry, true);
        }
        continue;
      }
      prefix.append(entry.name, entry.length).push_back('/');
      if (walk_folder(sub.get(), device, prefix, depth + 1) != 0) {
        prefix.resize(prefix_size);
        entry.unlisted = true;
        note_unreached(prefix, entry, false);
        continue;
      }
      prefix.resize(prefix_size);
    }
  }
  if (deepest_first) visit_(fd, device, prefix, level.entries);
  return 0;
}

}  // namespace platform::posix
