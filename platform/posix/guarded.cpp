// The guarded layer on POSIX (platform/guarded.h). A folder is an open descriptor reached from
// its parent's without following a link; an entry's identity is its st_dev and st_ino as
// fstatat sees the name itself.
#include "platform/guarded.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "platform/posix/posix_util.h"

namespace platform::guarded {

using posix::errno_code;
using posix::UniqueFd;

// A folder keeps its parent alive through `parent`, so the descriptors of the whole way up to the
// root stay open while a folder below is in use. The bookkeeping is mutable because `ready` and
// `confirm` are const.
struct Folder::Node {
  UniqueFd fd;
  std::string name;  // in the parent; the root's path for the root
  Identity identity;
  fs::path path;
  std::shared_ptr<Node> parent;
  mutable std::uint32_t since_confirm = kConfirmEvery;  // due at the first destruction
  // Stays set once `confirm` has found a level out of place: `ready`, `confirm` and `open_in` then
  // answer `moved` without looking again.
  mutable bool moved = false;
  mutable fs::path moved_where;
  // The root's count of destructions through any folder below it, and when (by that count)
  // this folder's way was last seen whole.
  mutable std::uint64_t destructions = 0;
  mutable std::uint64_t confirmed_at = 0;
  // Needed beside `confirmed_at`: while the root's count is low, a `confirmed_at` of 0 would pass
  // for a recent look at a folder that had none.
  mutable bool confirmed = false;
};

namespace {

// An inode number is unique only within its device, so the identity needs both.
Identity identity_of(const struct stat& st) {
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result make(Outcome outcome, std::error_code error = {}, fs::path where = {}) {
  Result r;
  r.outcome = outcome;
  r.error = error;
  r.where = std::move(where);
  return r;
}

// Sets ENOENT apart as `gone`, so callers can tell a vanished entry from a call that was refused.
Result failed_errno(int err) {
  if (err == ENOENT) return make(Outcome::gone, errno_code(err));
  return make(Outcome::failed, errno_code(err));
}

// The name as it stands now: gone, another entry than `expected`, or `expected` (`done`).
Result still_names(int fd, const char* name, const Identity& expected, struct stat& st) {
  // `st` is an output too: callers read mode, size and link count from it instead of looking
  // again. It is filled for `done` and `changed`, not when the look itself fails.
  if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed_errno(errno);
  if (identity_of(st) != expected)
    return make(Outcome::changed, std::make_error_code(std::errc::file_exists));
  return make(Outcome::done);
}

}  // namespace

const Identity& Folder::identity() const noexcept {
  static const Identity none;
  return node_ ? node_->identity : none;
}

const fs::path& Folder::path() const noexcept {
  static const fs::path none;
  return node_ ? node_->path : none;
}

std::intptr_t Folder::native() const noexcept {
  return node_ ? node_->fd.get() : -1;
}

Result Folder::open_root(const fs::path& path, Folder& out) noexcept {
  try {
    // Emptied first, so after a failure `out` is invalid rather than still holding its earlier
    // folder.
    out.node_.reset();
    if (path.empty() || !path.is_absolute())
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    auto node = std::make_shared<Node>();
    node->fd = posix::open_folder_at(AT_FDCWD, path.c_str(), false);
    if (!node->fd.valid()) return failed_errno(errno);
    struct stat st {};
    if (::fstat(node->fd.get(), &st) != 0) return failed_errno(errno);
    node->identity = identity_of(st);
    // The root has no parent node to be looked up in, so its name is the whole path, which
    // `confirm` passes to `stat`.
    node->name = path.native();
    node->path = path;
    out.node_ = std::move(node);
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

Result Folder::open_in(const Folder& parent, const Char* name, const Identity* expected,
                       Folder& out) noexcept {
  try {
    // `out` must be another object than `parent`, since it is emptied before `parent` is read.
    out.node_.reset();
    // The name has to be a single step: with a slash in it the kernel would pass through folders
    // that get no identity or mount test of their own.
    if (!parent.valid() || posix::is_dot_or_dotdot(name) || std::strchr(name, '/'))
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    if (parent.node_->moved) return make(Outcome::moved, {}, parent.node_->moved_where);
    auto node = std::make_shared<Node>();
    node->fd = posix::open_folder_at(parent.node_->fd.get(), name, true);
    if (!node->fd.valid()) {
      // A link, or anything else that is no folder, in its place.
      if (errno == ELOOP || errno == ENOTDIR)
        return make(Outcome::changed, errno_code(errno));
      return failed_errno(errno);
    }
    struct stat st {};
    if (::fstat(node->fd.get(), &st) != 0) return failed_errno(errno);
    node->identity = identity_of(st);
    // The identity comes from the opened descriptor, not from the name, so the folder compared is
    // the one held from now on. A null or unknown `expected` accepts whichever folder was there.
    if (expected && expected->known() && node->identity != *expected)
      return make(Outcome::changed, std::make_error_code(std::errc::file_exists));
    if (posix::is_mount_root(node->fd.get(), static_cast<dev_t>(parent.identity().device)))
      return make(Outcome::failed, errno_code(EXDEV));
    node->name = name;
    node->path = parent.node_->path / name;
    node->parent = parent.node_;
    out.node_ = std::move(node);
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Asks at each level whether the name still leads to the folder held open. Take root /data with
// a/b below it and `a` renamed: `b` is still found through a's descriptor, but `a` is no longer
// found in /data, so the result names /data/a. The loop runs upwards and overwrites `broken`,
// which leaves the outermost failing level.
Result Folder::confirm() const noexcept {
  if (!node_) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  if (node_->moved) return make(Outcome::moved, {}, node_->moved_where);
  try {
    // Every level from this folder up; the outermost that left its place is the one named.
    // A level whose own way was seen whole fewer than kConfirmEvery destructions ago (through
    // any folder of this root) is taken as it was then, so the folders of one tree, confirmed
    // one after the other, cost a look each rather than a look a level each; a move further
    // up is still seen within that many destructions.
    const Node* root = node_.get();
    while (root->parent) root = root->parent.get();
    // Confirmed at count 10, a level is recent for counts 10 up to 9 + kConfirmEvery.
    const auto recent = [&](const Node* n) {
      return n->confirmed && !n->moved && root->destructions - n->confirmed_at < kConfirmEvery;
    };
    const Node* broken = nullptr;
    const Node* trusted = nullptr;
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
      // The folder asked about is looked at even when it is recent; the shortcut is for the levels
      // above it.
      if (n != node_.get() && recent(n)) {
        trusted = n;
        break;
      }
      struct stat st {};
      // Below the root a link in the folder's place counts as moved. The root goes through `stat`,
      // so its path may lead through links.
      const bool in_place =
          n->parent ? ::fstatat(n->parent->fd.get(), n->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    : ::stat(n->name.c_str(), &st) == 0;
      if (!in_place || !S_ISDIR(st.st_mode) || identity_of(st) != n->identity) broken = n;
    }
    node_->since_confirm = 0;
    if (!broken) {
      // The trusted level and those above it keep their old stamps. Renewing them without a look
      // could keep them recent for ever, and a move further up would go unnoticed.
      for (const Node* n = node_.get(); n && n != trusted; n = n->parent.get()) {
        n->confirmed = true;
        n->confirmed_at = root->destructions;
      }
      return make(Outcome::done);
    }
    // Marks this folder alone; others of the tree find out at their own next confirmation.
    node_->moved = true;
    node_->moved_where = broken->path;
    return make(Outcome::moved, {}, node_->moved_where);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Called first by the functions that remove, rename, create or open for overwriting; it counts the
// attempt, not its success. With N for kConfirmEvery, the first call confirms and sets the
// folder's counter to 0, the next N calls raise it to N, and call N + 2 confirms again.
Result Folder::ready() const noexcept {
  if (!node_) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  if (node_->moved) return make(Outcome::moved, {}, node_->moved_where);
  const Node* root = node_.get();
  while (root->parent) root = root->parent.get();
  ++root->destructions;
  if (node_->since_confirm >= kConfirmEvery) return confirm();
  ++node_->since_confirm;
  return make(Outcome::done);
}

// Reads only, so it wants a valid folder but skips `ready`: it counts no destruction and does not
// notice a moved folder. After a failure `out` holds its defaults.
Result look(const Folder& folder, const Char* name, Look& out) noexcept {
  out = Look{};
  if (!folder.valid()) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  struct stat st {};
  if (::fstatat(static_cast<int>(folder.native()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failed_errno(errno);
  out.exists = true;
  out.identity = identity_of(st);
  out.is_dir = S_ISDIR(st.st_mode);
  out.is_link = S_ISLNK(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  out.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return make(Outcome::done);
}

// Confirms the folder, then the name, then unlinks through the descriptor, so a path that
// meanwhile leads elsewhere does not redirect the call.
Result remove_file(const Folder& folder, const Char* name, const Identity& expected) noexcept {
  if (Result r = folder.ready(); !r.done()) return r;
  const int fd = static_cast<int>(folder.native());
  struct stat st {};
  if (Result r = still_names(fd, name, expected, st); !r.done()) return r;
  if (S_ISDIR(st.st_mode)) return make(Outcome::changed, errno_code(EISDIR));
  if (::unlinkat(fd, name, 0) != 0) return failed_errno(errno);
  // What the disk gets back is what the look just before found (a link's own size, never
  // its target's), none while it has other names.
  Result done = make(Outcome::done);
  // A 5000-byte file with two names gives 0; removing its last name later gives 5000.
  done.freed = st.st_nlink > 1 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return done;
}

Result remove_empty_folder(const Folder& folder, const Char* name,
                           const Identity& expected) noexcept {
  if (Result r = folder.ready(); !r.done()) return r;
  const int fd = static_cast<int>(folder.native());
  struct stat st {};
  if (Result r = still_names(fd, name, expected, st); !r.done()) return r;
  if (!S_ISDIR(st.st_mode)) return make(Outcome::changed, errno_code(ENOTDIR));
  // A mount point (another device, or the kernel says so) is never removed.
  if (posix::is_mount_root_at(fd, static_cast<dev_t>(folder.identity().device), name))
    return make(Outcome::failed, errno_code(EBUSY));
  // The kernel refuses a folder that is not empty, so no content is lost here. `remove_tree`
  // relies on that error to learn that there is something to clear.
  if (::unlinkat(fd, name, AT_REMOVEDIR) != 0) return failed_errno(errno);
  return make(Outcome::done);
}

namespace {

struct Listed {
  std::string name;
  std::uint64_t ino = 0;
  unsigned char type = DT_UNKNOWN;
};

// Empties the open folder `dir`, deepest first. What cannot go stays.
void clear(const Folder& dir, std::size_t depth, std::vector<char>& buffer) {
  // Names are gathered before the first removal, because removing entries while a folder is being
  // read can affect what the reading returns. `buffer` is shared with the deeper levels, which
  // overwrite it, so the reading has to be complete before going down.
  std::vector<Listed> entries;
  {
    // A second opening has a read position of its own, so the listing starts at the top. It is
    // closed with the block, before a subfolder is entered.
    const UniqueFd copy(::openat(static_cast<int>(dir.native()), ".",
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.valid()) return;
    posix::read_folder(copy.get(), buffer,
                       [&](const char* name, std::size_t length, unsigned char type,
                           std::uint64_t ino) {
                         entries.push_back(Listed{std::string(name, length), ino, type});
                       });
  }
  // Each entry by what the listing said of it (its inode on the folder's device, its type):
  // the removal's own look just before the call is then the only one, as for a collected
  // target. Only a listing that does not tell the type costs a look more.
  const int fd = static_cast<int>(dir.native());
  for (auto& entry : entries) {
    // Since it carries the folder's own device, this identity cannot match an entry on another
    // device, and the later checks then refuse a file system mounted there.
    Identity identity{dir.identity().device, entry.ino};
    if (entry.type == DT_UNKNOWN || entry.ino == 0) {
      struct stat st {};
      if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
      identity = identity_of(st);
      entry.type = IFTODT(st.st_mode);
    }
    if (entry.type != DT_DIR) {
      // A moved folder ends the loop, since further removals in it would get the same answer.
      // Other failures cost just this entry.
      if (remove_file(dir, entry.name.c_str(), identity).outcome == Outcome::moved) return;
      continue;
    }
    Folder sub;
    if (!Folder::open_in(dir, entry.name.c_str(), &identity, sub).done()) continue;
    // A folder at the depth limit is not emptied: if it holds anything, its removal below fails
    // and it stays, along with the folders above it.
    if (depth < posix::FolderWalk::Options{}.max_depth) clear(sub, depth + 1, buffer);
    // An open descriptor would keep the removed folder's inode alive.
    sub = Folder();
    if (remove_empty_folder(dir, entry.name.c_str(), identity).outcome == Outcome::moved) return;
  }
}

}  // namespace

Result remove_tree(const Folder& folder, const Char* name, const Identity* expected) noexcept {
  try {
    if (Result r = folder.ready(); !r.done()) return r;
    const int fd = static_cast<int>(folder.native());
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed_errno(errno);
    const Identity identity = identity_of(st);
    if (expected && expected->known() && identity != *expected)
      return make(Outcome::changed, std::make_error_code(std::errc::file_exists));
    if (!S_ISDIR(st.st_mode)) return remove_file(folder, name, identity);
    // An emptied folder (a deletion removes what is inside first) goes in one step.
    Result r = remove_empty_folder(folder, name, identity);
    // Other answers than not-empty are final: removed, gone, changed, moved, a mount point or
    // refused.
    if (r.outcome != Outcome::failed || r.error != std::errc::directory_not_empty) return r;
    {
      Folder sub;
      if (Result opened = Folder::open_in(folder, name, &identity, sub); !opened.done())
        return opened;
      std::vector<char> buffer(32 * 1024);
      // `clear` reports nothing; the removal after it shows whether the folder was emptied.
      clear(sub, 1, buffer);
    }
    // Still tied to the first identity, so another folder that took the name during the clearing
    // is left alone.
    r = remove_empty_folder(folder, name, identity);
    // Entries that could not go, or that arrived meanwhile, keep the folder. That is reported as
    // file_exists instead of not-empty.
    if (r.outcome == Outcome::failed && r.error == std::errc::directory_not_empty)
      r.error = std::make_error_code(std::errc::file_exists);
    return r;
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

Result rename_in(const Folder& folder, const Char* from, const Char* to,
                 const Identity& expected) noexcept {
  if (Result r = folder.ready(); !r.done()) return r;
  if (posix::is_dot_or_dotdot(to) || std::strchr(to, '/'))
    return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
  const int fd = static_cast<int>(folder.native());
  struct stat st {};
  if (Result r = still_names(fd, from, expected, st); !r.done()) return r;
  // RENAME_NOREPLACE makes the test for `to` and the rename one step: a name already taken gives
  // EEXIST and nothing is overwritten.
  if (::renameat2(fd, from, fd, to, RENAME_NOREPLACE) != 0) return failed_errno(errno);
  return make(Outcome::done);
}

Result move_to(const Folder& from, const Char* name, const Identity& expected, const Folder& into,
               const Char* new_name) noexcept {
  if (Result r = from.ready(); !r.done()) return r;
  // The target is confirmed as well, or the entry would land wherever a moved target now is.
  if (Result r = into.ready(); !r.done()) return r;
  if (posix::is_dot_or_dotdot(new_name) || std::strchr(new_name, '/') || *new_name == '\0')
    return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
  const int fd = static_cast<int>(from.native());
  struct stat st {};
  if (Result r = still_names(fd, name, expected, st); !r.done()) return r;
  if (S_ISDIR(st.st_mode) &&
      posix::is_mount_root_at(fd, static_cast<dev_t>(from.identity().device), name))
    return make(Outcome::failed, errno_code(EBUSY));
  // Nothing is copied between devices: the caller gets cross_device_link, with the entry
  // untouched.
  if (static_cast<std::uint64_t>(st.st_dev) != into.identity().device)
    return make(Outcome::failed, std::make_error_code(std::errc::cross_device_link));
  if (::renameat2(fd, name, static_cast<int>(into.native()), new_name, RENAME_NOREPLACE) != 0) {
    // Gone between the look and the rename: someone else's removal.
    if (errno == ENOENT) return failed_errno(errno);
    return make(Outcome::failed, errno_code(errno));
  }
  return make(Outcome::done);
}

Result make_folder(const Folder& folder, const Char* name) noexcept {
  if (Result r = folder.ready(); !r.done()) return r;
  if (posix::is_dot_or_dotdot(name) || std::strchr(name, '/') || *name == '\0')
    return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
  // Mode 0700 keeps the folder to its owner. A name already taken, even by a link, makes the call
  // fail, so success means a new folder. ENOENT stays `failed`, since no entry of that name was
  // expected.
  if (::mkdirat(static_cast<int>(folder.native()), name, 0700) != 0)
    return make(Outcome::failed, errno_code(errno));
  return make(Outcome::done);
}

// `look` already gives nanoseconds since 1970 here, the unit `set_modified` takes, so there is
// nothing to convert.
std::int64_t unix_ns(std::int64_t modified_ns) noexcept {
  return modified_ns;
}

Result set_modified(const Folder& folder, const Char* name, std::int64_t unix_ns) noexcept {
  if (!folder.valid()) return make(Outcome::failed, errno_code(EBADF));
  struct timespec times[2] {};
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix_ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(unix_ns % 1000000000);
  // Division rounds towards zero, so a time before 1970 can leave a negative remainder, which the
  // call does not accept. For -1 the parts are 0 s and -1 ns, which become -1 s and 999999999 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    --times[1].tv_sec;
  }
  if (::utimensat(static_cast<int>(folder.native()), name, times, AT_SYMLINK_NOFOLLOW) != 0)
    return failed_errno(errno);
  return make(Outcome::done);
}

WritableFile::~WritableFile() {
  close();
}
// The source is left with -1, so just one of the two objects closes the descriptor.
WritableFile::WritableFile(WritableFile&& other) noexcept
    : size(other.size), native_(std::exchange(other.native_, -1)) {}
WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  // Moving an object onto itself would otherwise close the descriptor it is to keep.
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    size = other.size;
  }
  return *this;
}
bool WritableFile::valid() const noexcept {
  return native_ >= 0;
}
std::intptr_t WritableFile::native() const noexcept {
  return native_;
}
void WritableFile::close() noexcept {
  // The field becomes -1 before the close, so a second call does nothing.
  if (native_ >= 0) ::close(static_cast<int>(std::exchange(native_, -1)));
}

Result open_for_overwrite(const Folder& folder, const Char* name, const Identity& expected,
                          WritableFile& out) noexcept {
  out.close();
  if (Result r = folder.ready(); !r.done()) return r;
  const int dir = static_cast<int>(folder.native());
  struct stat st {};
  if (Result r = still_names(dir, name, expected, st); !r.done()) return r;
  if (!S_ISREG(st.st_mode)) return make(Outcome::changed, errno_code(EINVAL));
  // O_NONBLOCK: a pipe swapped in after the look would otherwise hold the open up.
  UniqueFd fd(::openat(dir, name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ELOOP) return make(Outcome::changed, errno_code(errno));
    return failed_errno(errno);
  }
  // The first look was at a name, this one is at the open file: an entry swapped in between the
  // two is found here, before a byte is written.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return failed_errno(errno);
  if (identity_of(opened) != expected || !S_ISREG(opened.st_mode))
    return make(Outcome::changed, std::make_error_code(std::errc::file_exists));
  // Overwriting would change the content seen under the other names too.
  if (opened.st_nlink > 1) return make(Outcome::failed, errno_code(EMLINK));
  out.size = static_cast<std::uint64_t>(opened.st_size);
  // Ownership passes to `out` only now; the failures above leave it closed.
  out.native_ = fd.release();
  return make(Outcome::done);
}

Result truncate(const WritableFile& file, std::uint64_t size) noexcept {
  if (!file.valid()) return make(Outcome::failed, errno_code(EBADF));
  // Also grows a file, filling it with zeros. `file.size` keeps the size found at opening.
  if (::ftruncate(static_cast<int>(file.native()), static_cast<off_t>(size)) != 0)
    return failed_errno(errno);
  return make(Outcome::done);
}

OwnRecord::~OwnRecord() {
  close();
}
OwnRecord::OwnRecord(OwnRecord&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
OwnRecord& OwnRecord::operator=(OwnRecord&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}
bool OwnRecord::valid() const noexcept {
  return native_ >= 0;
}
void OwnRecord::close() noexcept {
  if (native_ >= 0) ::close(static_cast<int>(std::exchange(native_, -1)));
}

Result open_own_record(const fs::path& path, bool create, OwnRecord& out) noexcept {
  out.close();
  if (path.empty() || !path.is_absolute())
    return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  // With `create` the name has to be free, and 0600 keeps the file to its owner. Without it the
  // file has to exist already.
  UniqueFd fd(create ? ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600)
                     : ::open(path.c_str(), flags));
  if (!fd.valid()) {
    if (errno == ELOOP) return make(Outcome::changed, errno_code(errno));
    // When creating, ENOENT speaks of a missing folder, not of the record, so it is not reported
    // as `gone`.
    return create ? make(Outcome::failed, errno_code(errno)) : failed_errno(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed_errno(errno);
  // These tests use the descriptor, so they hold for the very file that will be written, wherever
  // the path leads later.
  if (!S_ISREG(st.st_mode)) return make(Outcome::changed, errno_code(EINVAL));
  if (st.st_nlink > 1) return make(Outcome::failed, errno_code(EMLINK));
  if (st.st_uid != ::geteuid()) return make(Outcome::failed, errno_code(EPERM));
  out.native_ = fd.release();
  return make(Outcome::done);
}

Result append(const OwnRecord& record, std::string_view data) noexcept {
  if (!record.valid()) return make(Outcome::failed, errno_code(EBADF));
  // A write may take less than it is given: of 100 bytes 60 may go out, and the next round sends
  // the other 40. After an error the part already written stays in the file.
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(record.native_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make(Outcome::failed, errno_code(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return make(Outcome::done);
}

Result sync(const OwnRecord& record) noexcept {
  if (!record.valid()) return make(Outcome::failed, errno_code(EBADF));
  // Waits for the data and the file size needed to read it back, not for the timestamps. `append`
  // alone does not wait for the disk.
  if (::fdatasync(static_cast<int>(record.native_)) != 0)
    return make(Outcome::failed, errno_code(errno));
  return make(Outcome::done);
}

namespace {

// The path's own entry: a regular file, not a link nor a folder.
Result own_file(const fs::path& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return failed_errno(path.empty() ? ENOENT : errno);
  if (!S_ISREG(st.st_mode)) return make(Outcome::changed, errno_code(EINVAL));
  return make(Outcome::done);
}

}  // namespace

// Works from a path, without a Folder or an expected identity; the one condition is that the entry
// is a regular file.
Result remove_own_file(const fs::path& path) noexcept {
  if (Result r = own_file(path); !r.done()) return r;
  if (::unlink(path.c_str()) != 0) return failed_errno(errno);
  return make(Outcome::done);
}

Result move_own_file(const fs::path& from, const fs::path& to, bool replace) noexcept {
  if (Result r = own_file(from); !r.done()) return r;
  if (replace) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return make(Outcome::failed, errno_code(EISDIR));
    // The rename swaps the target in one step, so a reader finds the old file or the new one. A
    // link at `to` is replaced itself.
    if (::rename(from.c_str(), to.c_str()) != 0) return make(Outcome::failed, errno_code(errno));
    return make(Outcome::done);
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return make(Outcome::done);
  // Only errors that say the flag is not supported lead on to the next way; others, such as EEXIST
  // for a taken name, are the answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return make(Outcome::failed, errno_code(errno));
  // A file system without the no-replace rename: a hard link is made only where nothing is.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return make(Outcome::done);
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
    return make(Outcome::failed, errno_code(errno));
  // Nor hard links (FAT, some network shares): test and rename, which only the caller's
  // lock keeps from racing.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return make(Outcome::failed, errno_code(EEXIST));
  // Only ENOENT shows that the name is free. After another error, such as a refused access, the
  // rename could overwrite something unseen.
  if (errno != ENOENT) return make(Outcome::failed, errno_code(errno));
  if (::rename(from.c_str(), to.c_str()) != 0) return make(Outcome::failed, errno_code(errno));
  return make(Outcome::done);
}

}  // namespace platform::guarded
