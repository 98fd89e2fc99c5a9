// The one guarded way Tamberlo destroys anything on disk.
//
// Its contract:
// - Every system call that removes an entry, renames one (over another or aside), truncates a
//   file or opens an existing file for writing is made in platform/*/guarded.cpp and nowhere
//   else; cmake/check_destroy_calls.cmake (the `destroy_calls` test) holds every other source
//   to that.
// - An entry is destroyed by (held folder, name, identity judged): immediately before the
//   system call the name is looked at again, without following a link, and the call is made
//   only while it still names that identity (device and inode; volume and file ID). On
//   Windows the look and the destruction go through one handle; on POSIX, which has no
//   unlink-if-inode, the look is the call just before.
// - A held Folder knows its way: it was opened from its parent without following a link and
//   without entering a mount point (the root from the path the user or the system chose, which
//   may be a link), and keeps the names and identities of the folders from the root down to
//   itself. Before the first destruction through a folder, and again every kConfirmEvery
//   destructions through it, that way is looked at anew (one look a level): each folder still
//   named in its parent with its identity, the root still where its path leads; on POSIX a
//   level whose own way was seen whole fewer than kConfirmEvery destructions ago (through any
//   folder of the same root) is taken as it was then, so a tree's folders cost a look or two
//   each. A folder whose way no longer holds has moved: nothing more is destroyed through it,
//   ever.
// - The answers tell apart what a caller counts differently: `done` (ours), `gone` (nothing
//   there any more: someone else's removal, neither ours nor a failure), `changed` (the name
//   names something else now) and `moved` (the folder left its place), both left alone, and
//   `failed` (the system's reason).
// - Files the program made itself (atomic writes' temporaries) go by path, refused when the
//   path no longer names a regular file; its journals grow through OwnRecord.
// - A move into the undo area is a destruction like the others: a rename through held
//   folders, checked as a removal is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::guarded {

using Identity = FileIdentity;
using Char = fs::path::value_type;
using Result = RemovalResult;
using Outcome = Removal;

// Destructions through one folder between two looks at its way.
inline constexpr std::uint32_t kConfirmEvery = 2048;

class Folder {
 public:
  Folder() = default;
  // `path` as the user or the system chose it, links followed.
  static Result open_root(const fs::path& path, Folder& out) noexcept;
  // The folder `name` of `parent`, not a link, not a mount point, and `expected` when given
  // (`changed` otherwise).
  static Result open_in(const Folder& parent, const Char* name, const Identity* expected,
                        Folder& out) noexcept;

  bool valid() const noexcept { return node_ != nullptr; }
  const Identity& identity() const noexcept;
  // The folder's path as it was reached, for messages.
  const fs::path& path() const noexcept;
  // Looks at the way from the root now: `done` while it holds, else `moved` with the
  // outermost folder that left its place in `where`. A folder found moved stays so.
  Result confirm() const noexcept;
  // What a destruction does first: confirm() when it is due, the folder's standing otherwise.
  Result ready() const noexcept;
  // The open folder: a file descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t native() const noexcept;

 private:
  struct Node;
  std::shared_ptr<Node> node_;
};

// What a name of a held folder is now, the name itself (a link is not followed).
struct Look {
  bool exists = false;
  Identity identity;
  bool is_dir = false;
  bool is_link = false;
  std::uint64_t size = 0;       // the entry's own
  std::uint64_t allocated = 0;  // bytes the disk holds for it
  std::uint64_t links = 1;
  std::int64_t modified_ns = 0;
};
Result look(const Folder& folder, const Char* name, Look& out) noexcept;

// Removes `name` (anything but a folder: a file, a link, a pipe) while it names `expected`.
Result remove_file(const Folder& folder, const Char* name, const Identity& expected) noexcept;
// Removes the empty folder `name` while it names `expected`; a mount point is never removed.
Result remove_empty_folder(const Folder& folder, const Char* name,
                           const Identity& expected) noexcept;
// Removes `name` with everything under it: each entry below by the identity its folder's
// listing gave, folders deepest first, no link followed, no mount point entered or removed.
// `expected`, when given, is what `name` must be. `done` only when `name` is gone after our
// removal; `failed` with std::errc::file_exists when something stayed.
Result remove_tree(const Folder& folder, const Char* name, const Identity* expected) noexcept;
// Renames `from` to `to` in the same folder while `from` names `expected`; never replaces
// anything at `to` (`failed` with std::errc::file_exists).
Result rename_in(const Folder& folder, const Char* from, const Char* to,
                 const Identity& expected) noexcept;

// Moves `name` of `from` into the folder `into` as `new_name` (the undo area, on the same
// volume), while `name` names `expected`: every check of a removal holds for the source (the
// way to `from`, the name's identity, no link followed: a link moves as the link) and the
// way to `into` is held as well. Nothing at `new_name` is ever replaced (`failed` with
// std::errc::file_exists); a mount point is never moved; another volume is `failed` with
// std::errc::cross_device_link.
Result move_to(const Folder& from, const Char* name, const Identity& expected, const Folder& into,
               const Char* new_name) noexcept;

// Makes the folder `name` in the held folder (private to the user where the system allows):
// an undo makes missing folders again only inside folders it holds and has judged.
Result make_folder(const Folder& folder, const Char* name) noexcept;

// Look::modified_ns as nanoseconds since 1970-01-01 UTC, and back: what a journal keeps.
std::int64_t unix_ns(std::int64_t modified_ns) noexcept;
// Sets the modification time of `name` (not followed when a link) to `unix_ns`: a folder
// that an undo made again gets the time it had.
Result set_modified(const Folder& folder, const Char* name, std::int64_t unix_ns) noexcept;

// An existing regular file opened for writing through open_for_overwrite.
class WritableFile {
 public:
  WritableFile() = default;
  ~WritableFile();
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  bool valid() const noexcept;
  std::intptr_t native() const noexcept;  // fd on POSIX, HANDLE on Windows
  std::uint64_t size = 0;
  void close() noexcept;

 private:
  friend Result open_for_overwrite(const Folder&, const Char*, const Identity&,
                                   WritableFile&) noexcept;
  std::intptr_t native_ = -1;
};
// Opens `name` for writing while it names `expected`, a regular file with one name that is
// not a link; the file opened is checked to be that identity too, so nothing swapped in
// between the look and the opening is ever written.
Result open_for_overwrite(const Folder& folder, const Char* name, const Identity& expected,
                          WritableFile& out) noexcept;
Result truncate(const WritableFile& file, std::uint64_t size) noexcept;

// The program's own files, by path: removed, or moved to `to` (over what is there only with
// `replace`; without it, one step that never replaces where the file system allows), only
// while `path` names a regular file, never a link or a folder.
// A record of the program's own that only grows (a cleanup's journal): made anew (never over
// anything there) or, without `create`, an existing regular file of one name that is not a
// link; written only at its end.
class OwnRecord {
 public:
  OwnRecord() = default;
  ~OwnRecord();
  OwnRecord(OwnRecord&& other) noexcept;
  OwnRecord& operator=(OwnRecord&& other) noexcept;
  OwnRecord(const OwnRecord&) = delete;
  OwnRecord& operator=(const OwnRecord&) = delete;
  bool valid() const noexcept;
  void close() noexcept;

 private:
  friend Result open_own_record(const fs::path&, bool, OwnRecord&) noexcept;
  friend Result append(const OwnRecord&, std::string_view) noexcept;
  friend Result sync(const OwnRecord&) noexcept;
  std::intptr_t native_ = -1;
};
Result open_own_record(const fs::path& path, bool create, OwnRecord& out) noexcept;
// Writes all of `data` at the record's end (`failed` with the system's reason otherwise).
Result append(const OwnRecord& record, std::string_view data) noexcept;
// What was appended, on the device.
Result sync(const OwnRecord& record) noexcept;

Result remove_own_file(const fs::path& path) noexcept;
Result move_own_file(const fs::path& from, const fs::path& to, bool replace) noexcept;

}  // namespace platform::guarded
