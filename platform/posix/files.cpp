#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace platform {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Closes the stream (and so its descriptor) on every way out.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_) ::closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }
  int fd() const { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

// Opens a folder for listing. With `no_follow` a link in the last place is refused
// rather than entered.
DIR* open_dir_at(int at, const char* name, bool no_follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  const int fd = ::openat(at, name, flags);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return dir;
}

// One pass of readdir: d_type tells the kind on the usual file systems, so fstatat runs only
// for links (to learn whether they lead to a folder), for file sizes and where the file
// system does not fill d_type in. Names are taken relative to the open folder, which spares
// the kernel a path lookup per entry.
template <typename Entry, bool kWithSizes>
std::error_code list_impl(const fs::path& dir, std::vector<Entry>& out) {
  out.clear();
  DirStream stream(open_dir_at(AT_FDCWD, dir.c_str(), false));
  if (!stream.get()) return last_error();
  const int fd = stream.fd();

  std::string prefix = dir.native();
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');

  for (;;) {
    errno = 0;
    const dirent* de = ::readdir(stream.get());
    if (!de) break;
    const char* name = de->d_name;
    if (is_dot_or_dotdot(name)) continue;

    Entry entry;
    unsigned char type = de->d_type;
    struct stat own {};
    bool have_own = false;
    if (type == DT_UNKNOWN && ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
      have_own = true;
      type = IFTODT(own.st_mode);
    }
    entry.is_link = type == DT_LNK;
    if (entry.is_link) {
      struct stat target {};
      entry.is_dir = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    } else {
      entry.is_dir = type == DT_DIR;
    }
    if constexpr (kWithSizes) {
      if (!entry.is_dir) {
        if (!have_own) have_own = ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
        if (have_own) entry.size = static_cast<std::uint64_t>(own.st_size);
      }
    }
    std::string full;
    const std::size_t length = std::char_traits<char>::length(name);
    full.reserve(prefix.size() + length);
    full.append(prefix).append(name, length);
    entry.path = fs::path(std::move(full));
    out.push_back(std::move(entry));
  }
  if (errno != 0) {
    const auto ec = last_error();
    out.clear();
    return ec;
  }
  return {};
}

// Empties the open folder `dir_fd` without ever following a link: every folder below is
// opened relative to its parent with O_NOFOLLOW, so a link met on the way (or swapped in
// meanwhile) is unlinked, never entered. Errors are ignored; whatever cannot go stays.
void clear_dir(DIR* dir) noexcept {
  const int fd = ::dirfd(dir);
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
    if (!folder) {
      if (::unlinkat(fd, name.c_str(), 0) == 0 || errno != EISDIR) continue;
      // It became a folder after the listing: empty it as one.
    }
    if (DIR* sub = open_dir_at(fd, name.c_str(), true)) {
      DirStream guard(sub);
      clear_dir(sub);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else if (errno == ELOOP || errno == ENOTDIR) {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

}  // namespace

std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out) {
  return list_impl<DirEntry, false>(dir, out);
}

std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out) {
  return list_impl<SizedDirEntry, true>(dir, out);
}

bool path_exists(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool entry_exists(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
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
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

void remove_tree(const fs::path& path) noexcept {
  if (path.empty()) return;
  DIR* dir = open_dir_at(AT_FDCWD, path.c_str(), true);
  if (!dir) {
    // A link (to a folder or not) or a plain file: the entry itself goes.
    if (errno == ELOOP || errno == ENOTDIR) ::unlink(path.c_str());
    return;
  }
  {
    DirStream guard(dir);
    clear_dir(dir);
  }
  ::rmdir(path.c_str());
}

namespace {

// Opens the folder that holds `target`, going down from `root` one folder at a time with
// O_NOFOLLOW; gives the handle and the last component's name.
std::error_code open_parent_beneath(const fs::path& root, const fs::path& target, int& parent_fd,
                                    std::string& name) {
  const fs::path rel = target.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..")
    return std::make_error_code(std::errc::invalid_argument);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::vector<std::string> parts;
  for (const auto& part : rel) parts.push_back(part.string());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next =
        ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const auto failure = last_error();
    ::close(fd);
    if (next < 0) return failure;
    fd = next;
  }
  parent_fd = fd;
  name = parts.back();
  return {};
}

}  // namespace

std::error_code remove_file_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    int fd = -1;
    std::string name;
    if (auto ec = open_parent_beneath(root, target, fd, name)) return ec;
    const int rc = ::unlinkat(fd, name.c_str(), 0);
    const auto failure = last_error();
    ::close(fd);
    return rc == 0 ? std::error_code() : failure;
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

void remove_tree_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    int fd = -1;
    std::string name;
    if (open_parent_beneath(root, target, fd, name)) return;
    if (DIR* dir = open_dir_at(fd, name.c_str(), true)) {
      {
        DirStream guard(dir);
        clear_dir(dir);
      }
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else if (errno == ELOOP || errno == ENOTDIR) {
      ::unlinkat(fd, name.c_str(), 0);  // a link or a file: the entry itself goes
    }
    ::close(fd);
  } catch (...) {
  }
}

// /var/tmp is the system-wide temporary folder that outlives a restart, the nearest
// counterpart of the Windows one; prefetch data has none on this system.
std::vector<fs::path> system_temp_folders() {
  return {fs::path("/var/tmp")};
}

// Shortcuts for every user live in the desktop entries folder here. Only ".lnk" files are
// ever judged, and the system's own entries are ".desktop" files, so searching it is
// harmless and lets a Windows shortcut dropped there be found.
fs::path all_users_start_menu() {
  return fs::path("/usr/share/applications");
}

}  // namespace platform
