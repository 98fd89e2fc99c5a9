// The shredder's files on POSIX: a chosen file reached from "/" down one name at a time,
// each folder opened from the one above it without following a link, so that what is judged
// before the question, what is written after it and the name removed at the end are one and
// the same file, whatever is renamed or swapped meanwhile.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/common/shred_again.h"
#include "platform/guarded.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/shred.h"

namespace platform {

namespace {

using posix::errno_code;
using posix::UniqueFd;

#ifdef O_PATH
// Search permission is enough to pass through a folder, as it is for the system itself.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ShredLook refused(ShredRefusal refusal, std::error_code error = {}) {
  ShredLook look;
  look.refusal = refusal;
  look.error = error;
  return look;
}

// The folder that holds the chosen file, opened on the way down, and the file's own entry.
struct Reached {
  ShredLook look;  // refusal none while the way down held
  fs::path path;   // the chosen path, normalised
  UniqueFd folder;
  std::string name;
  struct stat folder_stat {};
  struct stat entry {};
};

Reached reach(const fs::path& chosen) {
  Reached out;
  if (!chosen.is_absolute()) {
    out.look = refused(ShredRefusal::failed, std::make_error_code(std::errc::invalid_argument));
    return out;
  }
  const fs::path path = chosen.lexically_normal();
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) names.push_back(part.string());
  if (!names.empty() && names.back().empty()) names.pop_back();  // a trailing slash
  if (names.empty()) {
    out.look = refused(ShredRefusal::not_regular);
    return out;
  }
  UniqueFd folder(::open("/", kFolderFlags));
  if (!folder) {
    out.look = refused(ShredRefusal::failed, posix::last_errno_code());
    return out;
  }
  fs::path so_far = path.root_path();
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    so_far /= names[i];
    struct stat st {};
    if (::fstatat(folder.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.look = refused(ShredRefusal::failed, posix::last_errno_code());
      return out;
    }
    if (S_ISLNK(st.st_mode)) {
      out.look = refused(ShredRefusal::link_on_the_way);
      out.look.where = so_far;
      return out;
    }
    if (!S_ISDIR(st.st_mode)) {
      out.look = refused(ShredRefusal::failed, errno_code(ENOTDIR));
      return out;
    }
    UniqueFd next(::openat(folder.get(), names[i].c_str(), kFolderFlags));
    if (!next) {
      // Swapped for a link between the look and the opening: O_NOFOLLOW refused it.
      const int err = errno;
      out.look = err == ELOOP || err == ENOTDIR ? refused(ShredRefusal::link_on_the_way)
                                                : refused(ShredRefusal::failed, errno_code(err));
      if (out.look.refusal == ShredRefusal::link_on_the_way) out.look.where = so_far;
      return out;
    }
    folder = std::move(next);
  }
  out.name = names.back();
  out.path = path;
  if (::fstat(folder.get(), &out.folder_stat) != 0 ||
      ::fstatat(folder.get(), out.name.c_str(), &out.entry, AT_SYMLINK_NOFOLLOW) != 0) {
    out.look = refused(ShredRefusal::failed, posix::last_errno_code());
    return out;
  }
  out.folder = std::move(folder);
  out.look.refusal = ShredRefusal::none;
  out.look.identity = identity_of(out.entry);
  out.look.size = static_cast<std::uint64_t>(out.entry.st_size);
  out.look.names = static_cast<std::uint64_t>(out.entry.st_nlink);
  return out;
}

bool in_own_groups(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether this process may remove the entry `file` from the folder `folder`: write and search
// permission on the folder, and in a sticky folder the file or the folder must be its own.
// Root passes both rules. {} when it may, else the reason the system would give.
std::error_code removal_refused(const struct stat& folder, const struct stat& file) {
  const uid_t me = ::geteuid();
  if (me == 0) return {};
  mode_t bits;
  if (folder.st_uid == me)
    bits = (folder.st_mode >> 6) & 07;
  else if (in_own_groups(folder.st_gid))
    bits = (folder.st_mode >> 3) & 07;
  else
    bits = folder.st_mode & 07;
  if ((bits & 03) != 03) return errno_code(EACCES);
  if ((folder.st_mode & S_ISVTX) && file.st_uid != me && folder.st_uid != me)
    return errno_code(EPERM);
  return {};
}

// Whether the entry `name` of the open folder is the root of a mount: a file or folder
// mounted onto the name (a bind mount keeps its device when it comes from the same file
// system, so the kernel's own word, or the mount's identity, decides).
bool is_mounted_on(int folder, const struct stat& folder_stat, const char* name) {
  struct statx here {}, entry {};
  const unsigned mask = STATX_TYPE | STATX_MNT_ID;
  if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &entry) != 0) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev != folder_stat.st_dev;
  }
  if (makedev(entry.stx_dev_major, entry.stx_dev_minor) != folder_stat.st_dev) return true;
  if (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return (entry.stx_mask & STATX_MNT_ID) &&
         ::statx(folder, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &here) == 0 &&
         (here.stx_mask & STATX_MNT_ID) && here.stx_mnt_id != entry.stx_mnt_id;
}

// Whether the open file or folder is append-only or immutable: then not even root may
// remove a name from it or it from its folder. A file system without such attributes has
// none set.
bool is_locked(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// The chosen file (`file_fd`, or opened here only to be looked at) or its folder, whichever
// is append-only or immutable; nullopt when neither is.
std::optional<fs::path> locked_part(const Reached& at, int file_fd) {
  UniqueFd own;
  if (file_fd < 0) {
    own = UniqueFd(::openat(at.folder.get(), at.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    file_fd = own.get();
  }
  if (file_fd >= 0 && is_locked(file_fd)) return at.path;
  const UniqueFd folder(::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder && is_locked(folder.get())) return at.path.parent_path();
  return std::nullopt;
}

// Every refusal that can be told without writing, judged on the entry `st` (the file itself
// once it is open) in the folder reached.
ShredLook judge(const Reached& at, const struct stat& st, int file_fd) {
  ShredLook look = at.look;
  look.identity = identity_of(st);
  look.size = static_cast<std::uint64_t>(st.st_size);
  look.names = static_cast<std::uint64_t>(st.st_nlink);
  if (S_ISLNK(st.st_mode))
    look.refusal = ShredRefusal::link;
  else if (is_mounted_on(at.folder.get(), at.folder_stat, at.name.c_str()))
    look.refusal = ShredRefusal::mount_point;
  else if (!S_ISREG(st.st_mode))
    look.refusal = ShredRefusal::not_regular;
  else if (st.st_nlink > 1)
    look.refusal = ShredRefusal::several_names;
  // Root may write anything; a file whose mode lets nobody write it is read-only all the
  // same, as Windows' read-only attribute stops every user.
  else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    look.refusal = ShredRefusal::read_only;
    look.error = errno_code(EACCES);
  }
  if (look.refusal != ShredRefusal::none) return look;

  struct statvfs fs_info {};
  if (::fstatvfs(at.folder.get(), &fs_info) == 0 && (fs_info.f_flag & ST_RDONLY)) {
    look.refusal = ShredRefusal::read_only_file_system;
    look.error = errno_code(EROFS);
    return look;
  }
  // Before the test of write access, which an immutable file fails as plain read-only.
  if (auto locked = locked_part(at, file_fd)) {
    look.refusal = ShredRefusal::locked;
    look.error = errno_code(EPERM);
    look.where = std::move(*locked);
    return look;
  }
  if (file_fd < 0 &&
      ::faccessat(at.folder.get(), at.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno == EACCES || errno == EPERM || errno == EROFS)) {
    look.refusal = errno == EROFS ? ShredRefusal::read_only_file_system : ShredRefusal::read_only;
    look.error = posix::last_errno_code();
    return look;
  }
  if (const auto why = removal_refused(at.folder_stat, st)) {
    look.refusal = ShredRefusal::not_removable;
    look.error = why;
  }
  return look;
}


}  // namespace

ShredLook look_before_shredding(const fs::path& path) noexcept {
  try {
    Reached at = reach(path);
    if (at.look.refusal != ShredRefusal::none) return at.look;
    return judge(at, at.entry, -1);
  } catch (...) {
    return refused(ShredRefusal::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

ShredLook shred_file(const fs::path& path, const FileIdentity& expected,
                     const std::function<void()>& before_remove) {
  Reached at = reach(path);
  const auto changed = [&expected] { return changed_since_asked(expected); };
  // Anything but the same entry on the same way down is another file now.
  switch (judge_reached_again(at.look, identity_of(at.entry), expected)) {
    case ReachedAgain::same: break;
    case ReachedAgain::changed: return changed();
    case ReachedAgain::refused: return at.look;
  }
  ShredLook look = judge(at, at.entry, -1);
  if (look.refusal != ShredRefusal::none) return look;

  // The folder reached, held by the layer: the same folder, or the file is another's now.
  guarded::Folder held;
  if (!guarded::Folder::open_root(at.path.parent_path(), held).done() ||
      held.identity() != identity_of(at.folder_stat))
    return changed();
  guarded::WritableFile file;
  if (auto r = guarded::open_for_overwrite(held, at.name.c_str(), expected, file); !r.done()) {
    if (r.outcome == guarded::Outcome::changed || r.outcome == guarded::Outcome::gone ||
        r.outcome == guarded::Outcome::moved)
      return changed();
    return refused(ShredRefusal::failed, r.error);
  }
  const int fd = static_cast<int>(file.native());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refused(ShredRefusal::failed, posix::last_errno_code());
  if (identity_of(st) != expected) return changed();
  look = judge(at, st, fd);
  if (look.refusal != ShredRefusal::none) return look;

  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (auto ec = posix::overwrite_with_noise(fd, length)) return refused(ShredRefusal::failed, ec);
  file.close();
  if (before_remove) before_remove();

  // The name goes only while it still names the file written: one that has come to name
  // another file since is left to it.
  ShredLook done_look = look;
  done_look.size = length;
  const auto removed = guarded::remove_file(held, at.name.c_str(), expected);
  if (!removed.done()) {
    done_look.refusal = ShredRefusal::overwritten_not_removed;
    done_look.error = removed.outcome == guarded::Outcome::changed ? std::error_code{}
                      : removed.error ? removed.error
                                      : errno_code(EBUSY);
  }
  return done_look;
}

namespace posix {

std::error_code overwrite_with_noise(int fd, std::uint64_t length) {
  constexpr std::size_t block = 1 << 20;
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, block));
    const std::vector<std::uint8_t> noise = random_bytes(chunk);
    const std::uint8_t* data = noise.data();
    std::size_t left = chunk;
    auto offset = static_cast<off_t>(done);
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, data, left, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_errno_code();
      }
      if (n == 0) return std::make_error_code(std::errc::io_error);
      data += n;
      left -= static_cast<std::size_t>(n);
      offset += n;
    }
    done += chunk;
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_errno_code();
  }
  return {};
}

}  // namespace posix

}  // namespace platform
