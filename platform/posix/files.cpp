#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/guarded.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace platform {

namespace {

using posix::errno_code;
using posix::last_errno_code;
using posix::UniqueFd;

using posix::FolderEntry;
using posix::FolderWalk;
using posix::is_mount_root;
using posix::open_folder_at;

std::string prefix_of(const fs::path& dir) {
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

Kind kind_of(int fd, const FolderEntry& entry) {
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
Entry listed_entry(int at, dev_t device, const std::string& prefix, FolderEntry& e) {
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

// One folder, through the walk that goes no deeper.
template <typename Entry, bool kWithSizes>
std::error_code list_impl(const fs::path& dir, std::vector<Entry>& out) {
  out.clear();
  const UniqueFd fd = open_folder_at(AT_FDCWD, dir.c_str(), false);
  if (!fd.valid()) return last_errno_code();
  FolderWalk walk(
      {FolderWalk::Order::folder_first, 0, kWithSizes},
      [&](int at, dev_t device, const std::string& prefix, std::span<FolderEntry> entries) {
        out.reserve(entries.size());
        for (auto& e : entries)
          out.push_back(listed_entry<Entry, kWithSizes>(at, device, prefix, e));
      });
  if (const int err = walk.walk(fd.get(), prefix_of(dir))) {
    out.clear();
    return errno_code(err);
  }
  return {};
}

// Parts of a relative path: empty ones dropped, "." and ".." refused.
template <typename Part>
bool add_part(Part part, std::vector<std::string_view>& parts) {
  if (part.empty()) return true;
  if (part == "." || part == "..") return false;
  parts.emplace_back(part.data(), part.size());
  return true;
}

}  // namespace

std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out) {
  return list_impl<DirEntry, false>(dir, out);
}

std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out) {
  return list_impl<SizedDirEntry, true>(dir, out);
}

void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit) {
  const UniqueFd fd = open_folder_at(AT_FDCWD, root.c_str(), false);
  if (!fd.valid()) return;
  FolderWalk walk(
      {FolderWalk::Order::folder_first, FolderWalk::Options{}.max_depth, false},
      [&](int at, dev_t device, const std::string& prefix, std::span<FolderEntry> entries) {
        for (auto& e : entries) visit(listed_entry<DirEntry, false>(at, device, prefix, e));
      });
  walk.walk(fd.get(), prefix_of(root));
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const std::string&, const WalkedFolder&,
                             std::span<const NamedDirEntry>)>& visit,
    WalkShortfall* shortfall, bool judge_writable, bool look_at_files) {
  const UniqueFd fd = open_folder_at(AT_FDCWD, root.c_str(), false);
  if (!fd.valid()) return;
  std::vector<NamedDirEntry> named;
  FolderWalk walk({FolderWalk::Order::deepest_first, FolderWalk::Options{}.max_depth,
                   look_at_files},
                  [&](int at, dev_t device, const std::string& prefix,
                      std::span<FolderEntry> entries) {
                    named.clear();
                    WalkedFolder folder;
                    struct stat here {};
                    if (::fstat(at, &here) == 0)
                      folder.identity = FileIdentity{static_cast<std::uint64_t>(here.st_dev),
                                                     static_cast<std::uint64_t>(here.st_ino)};
                    if (judge_writable)
                      folder.writable = ::faccessat(at, ".", W_OK | X_OK, AT_EACCESS) == 0;
                    for (const auto& e : entries) {
                      const Kind kind = kind_of(at, e);
                      NamedDirEntry entry;
                      entry.name = std::string_view(e.name, e.length);
                      entry.is_dir = kind.is_dir;
                      entry.is_link = kind.is_link;
                      entry.is_mount = kind.is_mount;
                      entry.size = kind.size;
                      entry.shared = kind.shared;
                      if (e.ino != 0)
                        entry.identity = FileIdentity{static_cast<std::uint64_t>(device), e.ino};
                      entry.allocated = e.allocated;
                      entry.unlisted = e.unlisted;
                      named.push_back(entry);
                    }
                    visit(prefix, folder, named);
                  });
  walk.walk(fd.get(), prefix_of(root));
  if (shortfall) {
    shortfall->unreached = walk.unreached();
    shortfall->unreached_first = fs::path(walk.unreached_first());
    shortfall->too_deep = walk.too_deep();
  }
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const std::string&, std::span<const NamedDirEntry>)>& visit) {
  walk_deepest_names(
      root,
      [&](const std::string& prefix, const WalkedFolder&, std::span<const NamedDirEntry> named) {
        visit(prefix, named);
      },
      nullptr);
}

bool path_exists(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool path_missing(const fs::path& path) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool entry_exists(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool entry_missing(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool is_regular_file(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> file_size(const fs::path& path) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

std::error_code as_error(const RemovalResult& r) {
  if (r.done()) return {};
  if (r.outcome == Removal::gone) return std::make_error_code(std::errc::no_such_file_or_directory);
  return r.error ? r.error : std::make_error_code(std::errc::io_error);
}

// The folder that holds `path` and its name there, for a removal by path.
bool parent_and_name(const fs::path& path, guarded::Folder& parent, std::string& name) {
  name = path.filename().native();
  if (name.empty() || posix::is_dot_or_dotdot(name.c_str()) || !path.has_parent_path())
    return false;
  return guarded::Folder::open_root(path.parent_path(), parent).done();
}

}  // namespace

std::error_code remove_file(const fs::path& path) noexcept {
  try {
    if (path.empty() || !path.is_absolute())
      return std::make_error_code(std::errc::no_such_file_or_directory);
    guarded::Folder parent;
    std::string name;
    if (!parent_and_name(path, parent, name)) return last_errno_code();
    guarded::Look look;
    if (auto r = guarded::look(parent, name.c_str(), look); !r.done()) return as_error(r);
    if (look.is_dir) return std::make_error_code(std::errc::is_a_directory);
    return as_error(guarded::remove_file(parent, name.c_str(), look.identity));
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

void remove_tree(const fs::path& path) noexcept {
  try {
    guarded::Folder parent;
    std::string name;
    if (path.is_absolute() && parent_and_name(path, parent, name))
      guarded::remove_tree(parent, name.c_str(), nullptr);
  } catch (...) {
  }
}

// O_PATH: a folder that may be searched but not listed is still passed through.
ReachedEntry reach_beneath(const fs::path& base, const fs::path& path) noexcept {
  ReachedEntry out;
  try {
    const fs::path rel = path.lexically_relative(base);
    std::vector<std::string> parts;
    for (const auto& part : rel) {
      if (part.empty()) continue;
      if (part == "." || part == "..") return out;
      parts.push_back(part.string());
    }
    if (parts.empty()) return out;
    UniqueFd fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {};
    if (!fd.valid() || ::fstat(fd.get(), &here) != 0) return out;
    fs::path at = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const char* name = parts[i].c_str();
      const bool last = i + 1 == parts.size();
      at /= parts[i];
      struct stat own {};
      if (::fstatat(fd.get(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) return out;
      if (S_ISLNK(own.st_mode)) {
        out.kind = ReachedEntry::Kind::link;
        out.at = at;
        return out;
      }
      if (!S_ISDIR(own.st_mode)) {
        if (!last) return out;
        out.kind = ReachedEntry::Kind::file;
        out.at = at;
        out.size = static_cast<std::uint64_t>(own.st_size);
        out.allocated = static_cast<std::uint64_t>(own.st_blocks) * 512;
        out.shared = S_ISREG(own.st_mode) && own.st_nlink > 1;
        out.identity = FileIdentity{static_cast<std::uint64_t>(own.st_dev),
                                    static_cast<std::uint64_t>(own.st_ino)};
        return out;
      }
      UniqueFd next(::openat(fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) {
        // Swapped for a link since it was looked at.
        if (errno == ELOOP) {
          out.kind = ReachedEntry::Kind::link;
          out.at = at;
        }
        return out;
      }
      if (is_mount_root(next.get(), here.st_dev)) {
        out.kind = ReachedEntry::Kind::mount;
        out.at = at;
        return out;
      }
      if (last) {
        out.kind = ReachedEntry::Kind::folder;
        out.at = at;
        return out;
      }
      fd = std::move(next);
    }
  } catch (...) {
    out = ReachedEntry{};
  }
  return out;
}

// /var/tmp is the system-wide temporary folder that outlives a restart, the nearest
// counterpart of the Windows one; prefetch data has none on this system.
std::vector<fs::path> system_temp_folders() {
  return {fs::path("/var/tmp")};
}

// TEMP is the Windows name and normally unset here; TMPDIR is this system's own. /tmp itself
// is shared with the system and every user logged in (their display and service sockets
// live there), so it is never taken for the user's own temporary folder, whichever variable
// names it.
std::optional<fs::path> user_temp_folder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const auto value = env_lookup(name);
    if (!value || value->empty()) continue;
    const fs::path folder(*value);
    // A relative value would be looked up in the current folder: it counts as unset.
    if (!folder.is_absolute()) continue;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if ((ec ? folder.lexically_normal() : resolved) == fs::path("/tmp")) return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

// Shortcuts for every user live in the desktop entries folder here. Only ".lnk" files are
// ever judged, and the system's own entries are ".desktop" files, so searching it is
// harmless and lets a Windows shortcut dropped there be found.
fs::path all_users_start_menu() {
  return fs::path("/usr/share/applications");
}

}  // namespace platform
