// Walks over whole trees: top down, deepest first, and over the files alone. None enters a
// link or a mount point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/files.h"

namespace platform {

// Top-down walk: a folder's own entries before its subfolders, each subfolder completely
// before the next; folders that cannot be listed are skipped, links are not entered.
void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit);

// An entry as walk_deepest_names hands it over: its name alone, valid during the visit.
struct NamedDirEntry {
  std::basic_string_view<fs::path::value_type> name;
  bool is_dir = false;
  bool is_link = false;
  bool is_mount = false;
  std::uint64_t size = 0;
  bool shared = false;
  // The entry itself (a link's own, not its target's); zero when it could not be looked at.
  FileIdentity identity;
  // The bytes the disk holds for it (POSIX: st_blocks * 512; a sparse file's holes and a
  // link's target are not in it).
  std::uint64_t allocated = 0;
  // A folder whose entries the walk did not list (it could not, or the folder lies at the
  // depth limit): what is inside is not known, so its removal is not foreseen either.
  bool unlisted = false;
};
// The same walk, the same entries in the same order, without a path object per entry (a
// deletion of a large temporary tree spent much of its time making them): `visit` gets the
// folder's path ending in a separator, to which each entry's name is joined as it is.
void walk_deepest_names(const fs::path& root,
                        const std::function<void(const fs::path::string_type& folder_prefix,
                                                 std::span<const NamedDirEntry> entries)>& visit);
// The same with the identity of each folder visited, and what the walk could not reach:
// `unreached` counts the folders it could not list or went no deeper into (the depth limit),
// and `unreached_first` names the first such folder.
struct WalkShortfall {
  std::uint64_t unreached = 0;
  fs::path unreached_first;
  bool too_deep = false;  // one of them lay below the depth limit
};
// A folder as that walk hands it over: its identity and, when asked for, whether this user
// may remove its entries (a preview foretells the failures of a live run by it). Without
// `look_at_files` an entry that is not a folder is known by what the listing says (name,
// kind, identity) and its sizes are not taken: a deletion takes them from its own look just
// before each removal, so a file costs it one look, not two.
struct WalkedFolder {
  FileIdentity identity;
  bool writable = true;
};
void walk_deepest_names(const fs::path& root,
                        const std::function<void(const fs::path::string_type& folder_prefix,
                                                 const WalkedFolder& folder,
                                                 std::span<const NamedDirEntry> entries)>& visit,
                        WalkShortfall* shortfall, bool judge_writable = false,
                        bool look_at_files = true);

// A file met by walk_files. `folder` is the folder that holds it, as reached from the root.
struct WalkedFile {
  const fs::path* folder = nullptr;
  std::basic_string_view<fs::path::value_type> name;
  // Asked for only: the size in bytes (for a link to a file, its target's); nullopt when it
  // cannot be read.
  std::optional<std::uint64_t> size;
  // With the size: the identity of what was measured (a link's target), by which a file met
  // under two names (hard links, a link and its target) is known as one.
  std::optional<FileIdentity> identity;
  // The entry's whole path, added to the end of `out`.
  void append_full_path(fs::path::string_type& out) const;
};
// Every entry below `root` that is not a folder, top-down: a folder's own files in the
// order the system lists them, then its subfolders in that order, each completely before
// the next. Links to folders are not entered, and neither are folders on another file
// system (mount points; junctions and volume mount points on Windows): such a folder is a
// link here. A folder that cannot be listed is passed over with everything under it; so is
// a root that is not a folder.
void walk_files(const fs::path& root, bool with_sizes,
                const std::function<void(const WalkedFile&)>& visit);
// The longest path, in native characters, that the system's calls take by name: a walk
// meets files deeper than that, which no call can then open by their path.
std::size_t max_path_length() noexcept;

}  // namespace platform
