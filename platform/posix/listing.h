// What a listing says of each entry, shared by the listing of one folder (files.cpp) and the
// walks over whole trees (walk.cpp).
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/posix/posix_util.h"

namespace platform::posix {

inline std::string prefix_of(const fs::path& dir) {
  std::string prefix = dir.native();
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

// What a listing says of an entry besides its name: a link is a folder when it leads to one
// (it is never entered all the same); a mount point is a link to a folder; a size is the
// entry's own, for what is not a folder.
struct Kind {
  bool is_dir = false;
  bool is_link = false;
  bool is_mount = false;
  std::uint64_t size = 0;
  bool shared = false;
};

inline Kind kind_of(int fd, const FolderEntry& entry) {
  Kind kind;
  kind.is_link = entry.type == DT_LNK;
  if (kind.is_link) {
    struct stat target {};
    kind.is_dir = ::fstatat(fd, entry.name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  } else {
    kind.is_dir = entry.type == DT_DIR;
    if (entry.is_mount) kind.is_mount = kind.is_link = true;
  }
  if (!kind.is_dir && entry.looked) {
    kind.size = entry.size;
    kind.shared = entry.type == DT_REG && entry.links > 1;
  }
  return kind;
}

// An entry as a listing of paths gives it. Its subfolders are not opened before it is
// handed over, so a mount point among them is told by a look at the entry.
template <typename Entry, bool kWithSizes>
inline Entry listed_entry(int at, dev_t device, const std::string& prefix, FolderEntry& e) {
  if (e.type == DT_DIR) e.is_mount = posix::is_mount_root_at(at, device, e.name);
  const Kind kind = kind_of(at, e);
  Entry entry;
  entry.is_dir = kind.is_dir;
  entry.is_link = kind.is_link;
  entry.is_mount = kind.is_mount;
  if constexpr (kWithSizes) {
    entry.size = kind.size;
    entry.shared = kind.shared;
  }
  std::string full;
  full.reserve(prefix.size() + e.length);
  full.append(prefix).append(e.name, e.length);
  entry.path = fs::path(std::move(full));
  return entry;
}

}  // namespace platform::posix
