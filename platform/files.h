// Files and folders by path: what is there, listings, and removals that never follow a link
// or enter a mount point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/error.h"

namespace platform {

// Which file or folder an entry is: the device and inode on POSIX, the volume and file ID on
// Windows. The same file or folder reached under two spellings, or through a link, has one
// identity; all zero means not known.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
  bool known() const noexcept { return device != 0 || index != 0; }
};

struct DirEntry {
  fs::path path;         // the folder's path joined with the entry's name
  bool is_dir = false;   // a folder, or a link to a folder
  bool is_link = false;  // a symbolic link or junction, or a mount point
  // The root of another mount on POSIX (another file system, a bind mount, a removable disk,
  // a network share), listed as a link to a folder: never entered, and never removed either,
  // since that would mean unmounting it. Windows lists its mount-point reparse points as the
  // links they are and leaves this false.
  bool is_mount = false;
};

// Lists one folder in the order the system gives; fails with an error code when the
// folder cannot be listed.
std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out);
// A path that cannot be examined counts as absent. Links are followed.
bool path_exists(const fs::path& path) noexcept;
// Whether the system says plainly that nothing is there, links followed: no such file, or a
// folder on the way missing (or not a folder; on Windows also a drive or share that is not
// there). Any other failure (a refused look, a name too long, no handle left) is no such
// answer: the path may be there.
bool path_missing(const fs::path& path) noexcept;
bool is_regular_file(const fs::path& path) noexcept;
bool is_directory(const fs::path& path) noexcept;
std::optional<std::uint64_t> file_size(const fs::path& path) noexcept;
std::error_code remove_file(const fs::path& path) noexcept;
// Removes a folder and everything under it, ignoring every error; never follows a link nor
// enters a mount point. A link itself is removed as a link; a mount point stays.
void remove_tree(const fs::path& path) noexcept;
// The same removals for an entry that lies below `root`, reached from `root` without passing
// through a link: a folder swapped for a link between collection and deletion (in a folder
// that other users may write to) cannot send the deletion elsewhere. A target that is not
// below `root`, or whose way down holds a link or a mount point, is not touched and gives an
// error. remove_tree_beneath answers {} only when the folder that held the target, opened on
// that same way down, says it is gone (no such entry); otherwise the reason it may still be
// there (std::errc::file_exists when it plainly is).
std::error_code remove_file_beneath(const fs::path& root, const fs::path& target) noexcept;
std::error_code remove_tree_beneath(const fs::path& root, const fs::path& target) noexcept;
// What lies at `path`, reached from `base` one name at a time: `base` itself is followed
// wherever it leads (the user or the system chose it), but no link below it is followed and
// no mount point entered. The first entry on the way (the path itself included) that is a
// link, junction or mount point stops the reach and is named in `at`.
struct ReachedEntry {
  enum class Kind {
    missing,  // not there, something on the way is not a folder, or it cannot be looked at
    folder,   // a real folder on the file system of the folder above it
    file,     // anything else that is not a link: a file, a pipe, a device
    link,     // `at` is a symbolic link or junction
    mount,    // `at` is the root of another mount
  };
  Kind kind = Kind::missing;
  fs::path at;
  std::uint64_t size = 0;  // a file's own size
  bool shared = false;     // a file with other hard links: removing this name frees nothing
  FileIdentity identity;   // a file's, where the system tells it on the way (POSIX)
};
// A path that is not below `base`, or that climbs out of it with "..", is missing.
ReachedEntry reach_beneath(const fs::path& base, const fs::path& path) noexcept;
// What a guarded removal answers: `done` when it removed the entry, `gone` when nothing was
// there any more (someone else removed it: neither ours nor a failure), `changed` when the
// name names another entry than the one judged, `moved` when a folder on the way left the
// place it was reached at from the root (`where` names the outermost such folder), both left
// alone, `failed` with the system's reason.
enum class Removal { done, gone, changed, moved, failed };
struct RemovalResult {
  Removal outcome = Removal::failed;
  std::error_code error;
  fs::path where;
  // With a file removed (`done`): the bytes it held, as the look at the name just before its
  // removal found them (0 for a name of a file with others). Unset for a folder and where the
  // system did not say.
  std::optional<std::uint64_t> freed;
  bool done() const noexcept { return outcome == Removal::done; }
};
// Many such removals one after the other, with the same answers, keeping the folders on the
// way down open from one to the next where the system allows it (POSIX): the entries of one
// folder, removed in a row, then cost a removal each rather than a walk down from the root
// each. A folder kept open is the one that was reached from the root without a link; what is
// renamed or swapped in above it afterwards cannot send a removal elsewhere.
namespace guarded {
class Folder;
}
class BeneathRemover {
 public:
  using Text = std::basic_string_view<fs::path::value_type>;
  BeneathRemover();
  ~BeneathRemover();
  BeneathRemover(const BeneathRemover&) = delete;
  BeneathRemover& operator=(const BeneathRemover&) = delete;
  std::error_code remove_file(Text root, Text target) noexcept;
  std::error_code remove_tree(Text root, Text target) noexcept;
  // The removal of a collected target, through the guarded layer: `identity` is what the
  // listing saw at `target`, `folder` the identity of the folder that holds it (zero when not
  // known: judged as they stand when reached). A folder target goes only when it is empty.
  // A folder on the way that left its place since it was reached from the root is `moved`,
  // and so is everything below it from then on.
  RemovalResult remove(Text root, Text target, bool is_dir, const FileIdentity& identity,
                       const FileIdentity& folder) noexcept;
  // The held folder that holds `target`, reached as a removal reaches it (no link on the way,
  // the last folder `folder` when known), and the target's name in it, for a caller that
  // acts through the guarded layer itself (a move into the undo area). Both stay valid until
  // the next call.
  RemovalResult reach(Text root, Text target, const FileIdentity& folder,
                      const guarded::Folder*& parent, const fs::path::value_type*& name) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A listed entry with its own size: a link's size is the link's, not its target's. 0 for
// folders and when the size cannot be read.
struct SizedDirEntry : DirEntry {
  std::uint64_t size = 0;
  // A file with other hard links (POSIX): removing this name frees none of its bytes.
  // Windows does not report link counts in a listing and leaves this false.
  bool shared = false;
};
// As list_dir, with the sizes of the non-folder entries.
std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out);
// Whether the entry itself is there; a link is not followed, so a dangling link exists.
bool entry_exists(const fs::path& path) noexcept;
// Whether the entry itself is a symbolic link (on Windows also a junction or another
// mount-point reparse point; not a cloud placeholder or deduplicated file); false when it
// cannot be examined.
bool is_link(const fs::path& path) noexcept;
// Whether the system says there is no such entry (a link is not followed). Any other answer,
// a failure to look included, means it may still be there.
bool entry_missing(const fs::path& path) noexcept;

// The identity of what `path` leads to, links followed; nullopt when it cannot be looked at.
std::optional<FileIdentity> file_identity(const fs::path& path) noexcept;

}  // namespace platform
