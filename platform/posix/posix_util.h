// Helpers shared by the POSIX implementation files: errno values as error codes, the owner
// of a file descriptor, the listing of an open folder, the mount-point test, and the one walk
// every folder tree of this system is read and removed with.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::posix {

// errno values are the portable codes, so they go in the generic category: they then
// compare equal to std::errc and print the C library's text.
inline std::error_code errno_code(int err) noexcept {
  return {err, std::generic_category()};
}
inline std::error_code last_errno_code() noexcept {
  return errno_code(errno);
}

// An open file descriptor, closed when the owner goes.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Keeps errno as it was, so a caller can close on its way out and still report why.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes now and reports the error a deferred write may only show at closing time: 0 on
  // success, otherwise the errno value. Linux frees the descriptor even when close fails,
  // so it is never closed twice.
  int close() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }

 private:
  int fd_ = -1;
};

inline bool is_dot_or_dotdot(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Hands every entry of the open folder `fd` but "." and ".." to
// `found(name, length, type, ino)`, with the type the listing tells (DT_DIR, DT_LNK, DT_REG,
// ..., or DT_UNKNOWN where the file system does not say) and its inode number. Reads with getdents64 into `buffer` (a few tens of KiB hold the
// entries of a usual folder in one call), so a listing costs no stream of its own and no
// look at the folder besides the reads. 0, or the errno value of a read that failed.
template <typename Found>
int read_folder(int fd, std::span<char> buffer, Found&& found) {
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const char* record = buffer.data() + at;
      unsigned short length = 0;
      unsigned char type = DT_UNKNOWN;
      ino64_t ino = 0;
      std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
      std::memcpy(&ino, record + offsetof(struct dirent64, d_ino), sizeof ino);
      std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
      const char* name = record + offsetof(struct dirent64, d_name);
      if (length == 0) return EIO;  // a record that does not move on would never end
      at += length;
      if (!is_dot_or_dotdot(name))
        found(name, std::strlen(name), type, static_cast<std::uint64_t>(ino));
    }
  }
}

// Whether the open folder is the root of a mount (another file system, a bind mount, a
// removable disk or a network share): the kernel says so where it can (statx); elsewhere the
// folder lies on another device than `parent_dev`, or the mount table names it. A bind mount
// of a folder of the same file system keeps its parent's device, so the device alone would
// miss it. A folder that cannot be examined counts as one: it is then neither entered nor
// removed.
bool is_mount_root(int fd, dev_t parent_dev) noexcept;
// The same for the entry `name` of an open folder, without following a link.
bool is_mount_root_at(int parent_fd, dev_t parent_dev, const char* name) noexcept;

// Opens a folder relative to `at`. With `no_follow` a link in the last place is refused
// rather than entered.
inline UniqueFd open_folder_at(int at, const char* name, bool no_follow) noexcept {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  return UniqueFd(::openat(at, name, flags));
}

// One entry of a folder as FolderWalk lists it.
struct FolderEntry {
  const char* name = nullptr;  // zero-terminated; valid during the visit
  std::size_t length = 0;
  // DT_DIR, DT_LNK, DT_REG, ...: DT_UNKNOWN from the listing is settled by a look at the
  // entry itself, and stays so only for an entry gone before it was looked at.
  unsigned char type = DT_UNKNOWN;
  // Deepest first: a folder that is the root of a mount, or that could neither be opened nor
  // examined. It was not entered, and must not be removed.
  bool is_mount = false;
  // With FolderWalk::Options::look_at_files, the entry's own size and number of hard links
  // (a link's, not its target's) for every entry that is not a folder, taken as its folder is
  // listed; `looked` false when it was gone by then.
  bool looked = false;
  std::uint64_t size = 0;
  std::uint64_t links = 0;
  std::uint64_t allocated = 0;  // st_blocks * 512: the bytes the disk holds for it
  // The entry's inode: as the listing gives it, a looked-at entry's as the look does, and
  // with look_at_files a folder's as opened.
  std::uint64_t ino = 0;
  // A folder the walk did not list: it could not be opened or listed, or lay at the depth
  // limit.
  bool unlisted = false;
};

// The one walk of a folder tree: each folder is opened from its parent's open descriptor
// with O_NOFOLLOW, so a link is never followed and nothing renamed or swapped in above a
// folder can send the walk elsewhere; a folder that is the root of a mount is never entered;
// no path is ever resolved against the current folder, nor a name against anything but the
// folder it was listed in. A folder that cannot be listed is skipped with everything under
// it. The entries of one folder are listed in full before anything below it is opened, in
// buffers kept from one folder to the next, so a walk costs a few allocations per level of
// depth, not one per entry.
class FolderWalk {
 public:
  enum class Order {
    folder_first,   // a folder's entries, then its subfolders, each completely before the next
    deepest_first,  // a folder's subfolders, each completely, then its entries
  };
  struct Options {
    Order order = Order::folder_first;
    // How deep the walk goes below the folder it starts from. Folders are opened one inside
    // the other, so the path length limit does not stop a walk; this does, before a hostile
    // tree could use up the stack or the descriptors. 0 lists the starting folder alone.
    std::size_t max_depth = 512;
    bool look_at_files = false;
  };
  // The open folder, its device, its path ending in "/" (the starting folder's path as the
  // caller spelt it), and its entries; the visitor may change the entries.
  using Visit = std::function<void(int fd, dev_t device, const std::string& prefix,
                                   std::span<FolderEntry> entries)>;

  FolderWalk(Options options, Visit visit) : options_(options), visit_(std::move(visit)) {}

  // Walks the open folder `fd` whose path is `prefix` (ending in "/"). The errno value when
  // the starting folder itself cannot be looked at or listed, else 0.
  int walk(int fd, std::string prefix);
  // The same for a folder known to lie on `device`.
  int walk(int fd, dev_t device, std::string prefix);

  // What the walk could not reach: the folders below the starting one it could not list or
  // went no deeper into, the first of them (its path), and whether the depth limit was one
  // reason.
  std::uint64_t unreached() const noexcept { return unreached_; }
  const std::string& unreached_first() const noexcept { return unreached_first_; }
  bool too_deep() const noexcept { return too_deep_; }

 private:
  void note_unreached(const std::string& prefix, const FolderEntry& entry, bool deep);
  struct Level {
    std::vector<FolderEntry> entries;
    std::string names;
  };
  int walk_folder(int fd, dev_t device, std::string& prefix, std::size_t depth);
  int list(int fd, Level& level);
  // Opens the subfolder `entry` of the open folder `fd`: invalid when it is not to be
  // entered (a link or a mount point, swapped in or not, or gone); a mount point is marked.
  UniqueFd enter(int fd, dev_t device, FolderEntry& entry);

  Options options_;
  Visit visit_;
  std::vector<char> buffer_;
  std::deque<Level> levels_;  // by depth; a deque, so a level's entries stay where they are
  std::uint64_t unreached_ = 0;
  std::string unreached_first_;
  bool too_deep_ = false;
};

// Overwrites the first `length` bytes of the open file with random bytes, a block at a
// time, and flushes them to the device: closing alone would leave the old content there
// until the page cache is written back. random_bytes' Error passes through.
std::error_code overwrite_with_noise(int fd, std::uint64_t length,
                                     const std::function<void(std::uint64_t)>& written = {});

}  // namespace platform::posix
