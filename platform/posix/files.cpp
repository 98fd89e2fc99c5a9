#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace platform {

namespace {

using posix::errno_code;
using posix::last_errno_code;
using posix::UniqueFd;

// How deep a deletion goes below the folder it starts from. Folders are opened one inside
// the other, so the path length limit does not stop a walk; this does, before a hostile
// tree could use up the stack or the descriptors. No real temporary tree comes near it.
constexpr std::size_t kMaxDepth = 512;

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// A listing stream over an open folder; takes the descriptor over when it succeeds.
DirPtr dir_stream(UniqueFd fd) {
  DIR* dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
  if (dir) fd.release();
  return DirPtr(dir, ::closedir);
}

// Opens a folder. With `no_follow` a link in the last place is refused rather than entered.
UniqueFd open_folder_at(int at, const char* name, bool no_follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  return UniqueFd(::openat(at, name, flags));
}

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

// Whether the open folder is the root of a mount (another file system, a bind mount, a
// removable disk or a network share): the kernel says so where it can (statx); elsewhere the
// folder lies on another device than its parent, or the mount table names it. A bind mount of
// a folder of the same file system keeps its parent's device, so the device alone would miss
// it. A folder that cannot be examined counts as one: it is then neither entered nor removed.
bool is_mount_root(int fd, dev_t parent_dev) {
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
}

// The same for the entry `name` of an open folder, without following a link.
bool is_mount_root_at(int parent_fd, dev_t parent_dev, const char* name) {
  struct statx stx {};
  if (::statx(parent_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) == 0) {
    if (makedev(stx.stx_dev_major, stx.stx_dev_minor) != parent_dev) return true;
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
      return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  const UniqueFd fd(::openat(parent_fd, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  return !fd.valid() || is_mount_root(fd.get(), parent_dev);
}

// ---- Listing ---------------------------------------------------------------------------------

// What one pass of listing learns of an entry, besides its name.
struct Kind {
  bool is_dir = false;
  bool is_link = false;
  bool is_mount = false;
  std::uint64_t size = 0;
  bool shared = false;
};

// One pass of readdir over an open folder on device `dev`: d_type tells the kind on the
// usual file systems, so fstatat runs only for links (to learn whether they lead to a
// folder), for file sizes, for folders (to learn whether they are mount points) and where the
// file system does not fill d_type in. Names are taken relative to the open folder, which
// spares the kernel a path lookup per entry. `found(name, length, kind)` gets each entry.
// Without kCheckMounts the folders are not looked at here: a walk learns whether a folder is
// a mount point from the folder it opens anyway, which spares a second look at the same
// entry.
template <bool kWithSizes, bool kCheckMounts, typename Found>
std::error_code list_stream(DIR* dir, dev_t dev, Found&& found) {
  const int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* de = ::readdir(dir);
    if (!de) break;
    const char* name = de->d_name;
    if (is_dot_or_dotdot(name)) continue;

    Kind kind;
    unsigned char type = de->d_type;
    struct stat own {};
    bool have_own = false;
    if (type == DT_UNKNOWN && ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
      have_own = true;
      type = IFTODT(own.st_mode);
    }
    kind.is_link = type == DT_LNK;
    if (kind.is_link) {
      struct stat target {};
      kind.is_dir = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    } else {
      kind.is_dir = type == DT_DIR;
      if (kCheckMounts && kind.is_dir && is_mount_root_at(fd, dev, name)) {
        kind.is_mount = true;
        kind.is_link = true;
      }
    }
    if constexpr (kWithSizes) {
      if (!kind.is_dir) {
        if (!have_own) have_own = ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
        if (have_own) {
          kind.size = static_cast<std::uint64_t>(own.st_size);
          kind.shared = S_ISREG(own.st_mode) && own.st_nlink > 1;
        }
      }
    }
    found(name, std::char_traits<char>::length(name), kind);
  }
  if (errno != 0) return last_errno_code();
  return {};
}

std::string prefix_of(const fs::path& dir) {
  std::string prefix = dir.native();
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

template <typename Entry, bool kWithSizes>
std::error_code list_impl(const fs::path& dir, std::vector<Entry>& out) {
  out.clear();
  const DirPtr stream = dir_stream(open_folder_at(AT_FDCWD, dir.c_str(), false));
  if (!stream) return last_errno_code();
  struct stat here {};
  if (::fstat(::dirfd(stream.get()), &here) != 0) return last_errno_code();
  const std::string prefix = prefix_of(dir);
  const auto ec = list_stream<kWithSizes, true>(
      stream.get(), here.st_dev, [&](const char* name, std::size_t length, const Kind& kind) {
        Entry entry;
        entry.is_dir = kind.is_dir;
        entry.is_link = kind.is_link;
        entry.is_mount = kind.is_mount;
        if constexpr (kWithSizes) {
          entry.size = kind.size;
          entry.shared = kind.shared;
        }
        std::string full;
        full.reserve(prefix.size() + length);
        full.append(prefix).append(name, length);
        entry.path = fs::path(std::move(full));
        out.push_back(std::move(entry));
      });
  if (ec) out.clear();
  return ec;
}

// The deletion walk below one open folder. The names of a folder's entries lie one after the
// other in one buffer, so a folder of any size costs a few allocations, not one per entry.
class NamesWalk {
 public:
  using Visit = std::function<void(const std::string&, std::span<const NamedDirEntry>)>;
  explicit NamesWalk(const Visit& visit) : visit_(visit) {}

  // `prefix` is the folder's path ending in "/"; `dev` its device.
  void walk(DIR* dir, dev_t dev, std::string& prefix, std::size_t depth) {
    struct Listed {
      std::size_t offset;  // of the name in `names`
      std::size_t length;
      Kind kind;
    };
    std::vector<Listed> listed;
    std::string names;
    const auto ec = list_stream<true, false>(
        dir, dev, [&](const char* name, std::size_t length, const Kind& kind) {
          listed.push_back({names.size(), length, kind});
          names.append(name, length + 1);  // with its terminating zero, for openat
        });
    if (ec) return;
    const std::size_t prefix_size = prefix.size();
    for (auto& entry : listed) {
      if (!entry.kind.is_dir || entry.kind.is_link) continue;
      const char* name = names.c_str() + entry.offset;
      UniqueFd sub = open_folder_at(::dirfd(dir), name, true);
      if (!sub.valid()) {
        // Swapped for a link or gone since it was listed: not entered. A folder that cannot
        // be opened is still looked at, so that a mount point there is never a target.
        if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT &&
            is_mount_root_at(::dirfd(dir), dev, name)) {
          entry.kind.is_mount = entry.kind.is_link = true;
        }
        continue;
      }
      if (is_mount_root(sub.get(), dev)) {
        entry.kind.is_mount = entry.kind.is_link = true;
        continue;
      }
      if (depth >= kMaxDepth) continue;
      // Not a mount point: on the same device as its parent.
      const DirPtr stream = dir_stream(std::move(sub));
      if (!stream) continue;
      prefix.append(name, entry.length).push_back('/');
      walk(stream.get(), dev, prefix, depth + 1);
      prefix.resize(prefix_size);
    }
    std::vector<NamedDirEntry> entries;
    entries.reserve(listed.size());
    for (const auto& entry : listed) {
      entries.push_back(NamedDirEntry{std::string_view(names).substr(entry.offset, entry.length),
                                      entry.kind.is_dir, entry.kind.is_link, entry.kind.is_mount,
                                      entry.kind.size, entry.kind.shared});
    }
    visit_(prefix, entries);
  }

 private:
  const Visit& visit_;
};

// ---- Removal ---------------------------------------------------------------------------------

void remove_entry_in(int parent_fd, dev_t parent_dev, const char* name, std::size_t depth) noexcept;

// Empties the open folder without ever following a link or entering a mount point: every
// folder below is opened relative to its parent with O_NOFOLLOW, so a link met on the way
// (or swapped in meanwhile) is unlinked, never entered. Errors are ignored; whatever cannot
// go stays. `depth` is the folder's own depth below where the removal started.
void clear_dir(DIR* dir, std::size_t depth) noexcept {
  try {
    const int fd = ::dirfd(dir);
    struct stat here {};
    if (::fstat(fd, &here) != 0) return;
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* de = ::readdir(dir)) {
      if (is_dot_or_dotdot(de->d_name)) continue;
      bool folder = de->d_type == DT_DIR;
      if (de->d_type == DT_UNKNOWN) {
        struct stat st {};
        folder = ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      names.emplace_back(de->d_name, folder);
    }
    for (const auto& [name, folder] : names) {
      // A folder made after the listing fails with EISDIR and is then removed as one.
      if (!folder && (::unlinkat(fd, name.c_str(), 0) == 0 || errno != EISDIR)) continue;
      remove_entry_in(fd, here.st_dev, name.c_str(), depth + 1);
    }
  } catch (...) {
  }
}

// Removes the entry `name` of an open folder with everything under it. A link goes as a
// link; a mount point is neither entered nor removed.
void remove_entry_in(int parent_fd, dev_t parent_dev, const char* name,
                     std::size_t depth) noexcept {
  UniqueFd sub = open_folder_at(parent_fd, name, true);
  if (!sub.valid()) {
    // A link (to a folder or not) or a plain file: the entry itself goes.
    if (errno == ELOOP || errno == ENOTDIR) ::unlinkat(parent_fd, name, 0);
    return;
  }
  if (is_mount_root(sub.get(), parent_dev)) return;
  if (depth <= kMaxDepth) {
    const DirPtr stream = dir_stream(std::move(sub));
    if (stream) clear_dir(stream.get(), depth);
  }
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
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

// The folders from the root down to the last target's folder, each opened inside the one
// before with O_NOFOLLOW and checked not to be a mount point when it was opened.
struct BeneathRemover::State {
  std::string root;
  UniqueFd root_fd;
  dev_t dev = 0;
  struct Level {
    std::string name;
    UniqueFd fd;
  };
  std::vector<Level> levels;
  std::vector<std::string_view> parts;  // of the target below the root, into `target` or `rel`
  std::string rel;                      // the target below the root, when spelt otherwise
  std::string name;                     // the target's own name, as a C string

  // Opens (or keeps open) the folder that holds `target`, going down from `root_text` one
  // folder at a time. On success `parent` is that folder and `name` the target's name in it.
  std::error_code reach(std::string_view root_text, std::string_view target, int& parent) {
    parts.clear();
    const bool below = !root_text.empty() && target.size() > root_text.size() &&
                       target.compare(0, root_text.size(), root_text) == 0 &&
                       (root_text.back() == '/' || target[root_text.size()] == '/');
    if (below) {
      // The usual case, a target collected under the root: its text below the root's.
      std::string_view rest = target.substr(root_text.size());
      while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (!add_part(rest.substr(0, slash), parts))
          return std::make_error_code(std::errc::invalid_argument);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
    } else {
      rel = fs::path(target).lexically_relative(fs::path(root_text)).native();
      if (rel.empty() || rel == ".") return std::make_error_code(std::errc::invalid_argument);
      std::string_view rest = rel;
      while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (!add_part(rest.substr(0, slash), parts))
          return std::make_error_code(std::errc::invalid_argument);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
    }
    if (parts.empty()) return std::make_error_code(std::errc::invalid_argument);

    if (!root_fd.valid() || root_text != root) {
      levels.clear();
      root_fd.reset();
      root.clear();
      std::string root_path(root_text);
      UniqueFd fd = open_folder_at(AT_FDCWD, root_path.c_str(), false);
      if (!fd.valid()) return last_errno_code();
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return last_errno_code();
      root_fd = std::move(fd);
      dev = st.st_dev;
      root = std::move(root_path);
    }

    // The folders already open as far as they are on this target's way; the rest closed.
    std::size_t kept = 0;
    while (kept < levels.size() && kept + 1 < parts.size() && levels[kept].name == parts[kept])
      ++kept;
    levels.resize(kept);
    for (std::size_t i = kept; i + 1 < parts.size(); ++i) {
      const int at = levels.empty() ? root_fd.get() : levels.back().fd.get();
      std::string part(parts[i]);
      UniqueFd next = open_folder_at(at, part.c_str(), true);
      if (!next.valid()) return last_errno_code();
      if (is_mount_root(next.get(), dev)) return errno_code(EXDEV);
      levels.push_back(Level{std::move(part), std::move(next)});
    }
    parent = levels.empty() ? root_fd.get() : levels.back().fd.get();
    name.assign(parts.back());
    return {};
  }
};

BeneathRemover::BeneathRemover() : state_(std::make_unique<State>()) {}
BeneathRemover::~BeneathRemover() = default;

std::error_code BeneathRemover::remove_file(Text root, Text target) noexcept {
  try {
    int parent = -1;
    if (auto ec = state_->reach(root, target, parent)) return ec;
    if (::unlinkat(parent, state_->name.c_str(), 0) != 0) return last_errno_code();
    return {};
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code BeneathRemover::remove_tree(Text root, Text target) noexcept {
  try {
    int parent = -1;
    if (auto ec = state_->reach(root, target, parent)) return ec;
    const char* name = state_->name.c_str();
    // A folder emptied already (a deletion removes what is inside first) goes in one step:
    // rmdir neither follows a link nor removes a mount point. Anything else takes the way
    // that looks at what is there.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0)
      remove_entry_in(parent, state_->dev, name, state_->parts.size());
    // Gone only when the folder that held it says so; any other answer (a refused look, a
    // name too long, no descriptor left) leaves it counted as there.
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      return std::make_error_code(std::errc::file_exists);
    if (errno == ENOENT) return {};
    return last_errno_code();
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

namespace posix {

void remove_entry_at(int parent_fd, const char* name) noexcept {
  struct stat st {};
  if (::fstat(parent_fd, &st) == 0) remove_entry_in(parent_fd, st.st_dev, name, 1);
}

}  // namespace posix

std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out) {
  return list_impl<DirEntry, false>(dir, out);
}

std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out) {
  return list_impl<SizedDirEntry, true>(dir, out);
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const std::string&, std::span<const NamedDirEntry>)>& visit) {
  const DirPtr stream = dir_stream(open_folder_at(AT_FDCWD, root.c_str(), false));
  if (!stream) return;
  struct stat here {};
  if (::fstat(::dirfd(stream.get()), &here) != 0) return;
  std::string prefix = prefix_of(root);
  NamesWalk(visit).walk(stream.get(), here.st_dev, prefix, 0);
}

void walk_deepest_first(
    const fs::path& root,
    const std::function<void(const fs::path&, std::vector<SizedDirEntry>&)>& visit) {
  std::vector<SizedDirEntry> entries;
  const std::string root_prefix = prefix_of(root);
  walk_deepest_names(root, [&](const std::string& prefix, std::span<const NamedDirEntry> named) {
    entries.clear();
    for (const auto& e : named) {
      SizedDirEntry entry;
      entry.path = fs::path(prefix + std::string(e.name));
      entry.is_dir = e.is_dir;
      entry.is_link = e.is_link;
      entry.is_mount = e.is_mount;
      entry.size = e.size;
      entry.shared = e.shared;
      entries.push_back(std::move(entry));
    }
    // The root as it was given; a folder below it as its parent's path joined with its name.
    const fs::path folder =
        prefix.size() == root_prefix.size() ? root : fs::path(prefix.substr(0, prefix.size() - 1));
    visit(folder, entries);
  });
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

std::error_code remove_file(const fs::path& path) noexcept {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (::unlink(path.c_str()) != 0) return last_errno_code();
  return {};
}

void remove_tree(const fs::path& path) noexcept {
  try {
    const fs::path name = path.filename();
    if (name.empty() || is_dot_or_dotdot(name.c_str()) || !path.has_parent_path()) return;
    const UniqueFd parent = open_folder_at(AT_FDCWD, path.parent_path().c_str(), false);
    if (parent.valid()) posix::remove_entry_at(parent.get(), name.c_str());
  } catch (...) {
  }
}

std::error_code remove_file_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    return BeneathRemover().remove_file(root.native(), target.native());
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code remove_tree_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    return BeneathRemover().remove_tree(root.native(), target.native());
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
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
        out.shared = S_ISREG(own.st_mode) && own.st_nlink > 1;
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
