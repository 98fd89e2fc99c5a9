// The disk and data tools' file services on POSIX: a walk that stays on one file system,
// whole-file reading in blocks, and the in-place overwrite of the shredder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace platform {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, so a failure of the close itself can be reported.
  std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Where a folder lies, to tell whether a subfolder belongs to another file system.
struct Place {
  dev_t device = 0;
  ino_t inode = 0;
};

// The subfolder `path` as it stands, without following a link in its place and without
// triggering an automounter; nullopt when it is not a folder of this file system. Linux
// marks the root of every mount, bind mounts of the same file system included; elsewhere a
// change of device is the sign.
//
// This is the mount-point check of the disk tools' walk; a check shared with the cleanup's
// listing can take its place here.
std::optional<Place> same_file_system_folder(const fs::path& path, dev_t parent_device) {
#if defined(AT_STATX_SYNC_AS_STAT) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO,
              &sx) != 0)
    return std::nullopt;
  if (!S_ISDIR(sx.stx_mode)) return std::nullopt;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
      (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return std::nullopt;
  const dev_t device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if (device != parent_device) return std::nullopt;
  return Place{device, static_cast<ino_t>(sx.stx_ino)};
#else
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_dev != parent_device) return std::nullopt;
  return Place{st.st_dev, st.st_ino};
#endif
}

class Walker {
 public:
  Walker(bool with_sizes, const std::function<void(const WalkedFile&)>& visit)
      : with_sizes_(with_sizes), visit_(visit) {}

  void walk_root(const fs::path& root) {
    // The root is the folder the caller named: a link there is followed, as the user meant.
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    walk(root, std::move(fd), st.st_dev);
  }

 private:
  void walk(const fs::path& dir, Fd fd, dev_t device) {
    const int dir_fd = ::dup(fd.get());
    if (dir_fd < 0) return;
    DirPtr stream(::fdopendir(dir_fd));
    if (!stream) {
      ::close(dir_fd);
      return;
    }
    std::vector<std::string> subfolders;
    WalkedFile file;
    file.folder = &dir;
    for (;;) {
      errno = 0;
      const dirent* de = ::readdir(stream.get());
      if (!de) break;
      const char* name = de->d_name;
      if (is_dot_or_dotdot(name)) continue;

      unsigned char type = de->d_type;
      struct stat own {};
      bool have_own = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd.get(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        have_own = true;
        type = IFTODT(own.st_mode);
      }
      if (type == DT_DIR) {
        subfolders.emplace_back(name);
        continue;
      }
      file.size.reset();
      file.identity.reset();
      if (type == DT_LNK) {
        // A link to a folder is a folder that is never entered; a link to anything else is a
        // file, measured by its target.
        struct stat target {};
        if (::fstatat(fd.get(), name, &target, 0) == 0) {
          if (S_ISDIR(target.st_mode)) continue;
          file.size = static_cast<std::uint64_t>(target.st_size);
          file.identity = FileIdentity{target.st_dev, target.st_ino};
        }
      } else if (with_sizes_) {
        if (have_own || ::fstatat(fd.get(), name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
          file.size = static_cast<std::uint64_t>(own.st_size);
          file.identity = FileIdentity{own.st_dev, own.st_ino};
        }
      }
      if (!with_sizes_) {
        file.size.reset();
        file.identity.reset();
      }
      file.name = name;
      visit_(file);
    }
    // A listing cut short by an error is passed over from there on, as if it had ended.
    stream.reset();
    fd.close();

    for (const auto& name : subfolders) {
      fs::path sub = dir / name;
      const auto place = same_file_system_folder(sub, device);
      if (!place) continue;
      Fd sub_fd(::open(sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub_fd) continue;
      // The folder looked at must be the folder opened: one swapped for another meanwhile
      // (a mount over it, say) is passed over.
      struct stat st {};
      if (::fstat(sub_fd.get(), &st) != 0 || st.st_dev != place->device ||
          st.st_ino != place->inode)
        continue;
      walk(sub, std::move(sub_fd), device);
    }
  }

  bool with_sizes_;
  const std::function<void(const WalkedFile&)>& visit_;
};

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void walk_files(const fs::path& root, bool with_sizes,
                const std::function<void(const WalkedFile&)>& visit) {
  if (root.empty()) return;
  Walker(with_sizes, visit).walk_root(root);
}

std::error_code read_file_blocks(const fs::path& path, std::span<std::uint8_t> buffer,
                                 std::uint64_t& size,
                                 const std::function<void(std::span<const std::uint8_t>)>& consume,
                                 FileIdentity* identity) {
  size = 0;
  if (path.empty() || buffer.empty()) return std::make_error_code(std::errc::invalid_argument);
  // Non-blocking, so that opening a pipe does not wait for a writer; it is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  size = static_cast<std::uint64_t>(st.st_size);
  if (identity) {
    *identity =
        FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return {};
}

std::error_code inspect_file(const fs::path::string_type& path, FileFacts& facts) noexcept {
  facts = FileFacts{};
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) return last_error();
    facts.kind = S_ISREG(st.st_mode) ? EntryKind::link_to_regular : EntryKind::other;
  } else {
    facts.kind = S_ISREG(st.st_mode) ? EntryKind::regular : EntryKind::other;
  }
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.identity =
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return {};
}

std::error_code read_file_range(const fs::path::string_type& path, const FileFacts& expected,
                                std::uint64_t offset, std::uint64_t length,
                                std::span<std::uint8_t> buffer,
                                const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  if (path.empty() || buffer.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (expected.kind == EntryKind::other) return std::make_error_code(std::errc::invalid_argument);
  // A regular entry is opened only as itself: a link put in its place is refused. Should
  // the entry have become a pipe or a device since it was looked at, the open neither waits
  // nor takes a terminal, and the check below refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (expected.kind == EntryKind::regular) flags |= O_NOFOLLOW;
  Fd fd(::open(path.c_str(), flags));
  if (!fd) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != expected.identity.device ||
      static_cast<std::uint64_t>(st.st_ino) != expected.identity.index ||
      static_cast<std::uint64_t>(st.st_size) != expected.size)
    return std::make_error_code(std::errc::no_such_file_or_directory);
#ifdef POSIX_FADV_SEQUENTIAL
  if (length > buffer.size())
    ::posix_fadvise(fd.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_SEQUENTIAL);
#endif
  while (length > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    const ssize_t n = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
    if (!consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))))
      return std::make_error_code(std::errc::operation_canceled);
  }
  return {};
}

std::error_code measure_file(const fs::path& path, std::uint64_t& size) noexcept {
  size = 0;
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  size = static_cast<std::uint64_t>(st.st_size);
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

std::error_code overwrite_with_random(const fs::path& path, std::uint64_t& size) {
  size = 0;
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // Root may write anything; a file whose mode lets nobody write it is read-only all the
  // same, as Windows' read-only attribute stops every user.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return std::make_error_code(std::errc::permission_denied);
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (auto ec = posix::overwrite_with_noise(fd.get(), length)) return ec;
  if (auto ec = fd.close()) return ec;
  size = length;
  return {};
}

}  // namespace platform
