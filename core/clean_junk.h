// The cleanup engine: where junk lives, collection of deletion targets, deletion with its
// counting, and the three cleanups built on them. The operations on the Clean Junk page
// (ui/clean_junk.h) put dialogs and records around these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "platform/platform.h"

namespace tamberlo {

struct DeleteTarget {
  // The system's own text of the path. A path object would keep a list of its components
  // beside the text, which made a long target list take several times the memory.
  std::filesystem::path::string_type path;
  bool is_dir = false;  // a folder or a link to one
  std::uint64_t size = 0;
  // How much of `path` names the location it was collected under (0: not known). Deletion
  // goes down from there without passing through a link.
  std::size_t location_size = 0;
};

// The fixed system folders the operations reach when Safe Mode is off: the platform's
// answers unless set otherwise. The program takes them once and carries them on its
// application object; tests put fixture folders there.
struct JunkFolders {
  std::vector<std::filesystem::path> system_temp = platform::system_temp_folders();
  std::filesystem::path all_users_start_menu = platform::all_users_start_menu();
};

// The two flags a cleanup obeys, read once by its caller before anything is collected.
struct CleanupFlags {
  bool preview = true;
  bool safe_mode = true;
};

// What a cleanup counted besides its details text, for a caller that reports numbers (the
// command line's JSON). A count the cleanup does not keep stays absent.
struct CleanupCounts {
  std::optional<std::uint64_t> items;     // removed, or in a preview that would be
  std::optional<std::uint64_t> bytes;     // freed, or in a preview that would be
  std::optional<std::uint64_t> failures;  // removals that did not happen in a live run
};

// Everything under each folder, deepest first: a folder's own subfolders (links to folders
// and mount points are never entered), then its other entries, then its folder entries. The
// folders given are not targets themselves, nor is a mount point, which is never removed. A
// file with other hard links is a target that frees nothing (size 0).
std::vector<DeleteTarget> _collect_delete_targets(const std::vector<std::filesystem::path>& paths);
// Returns (removed, bytes_freed). A file counts when its removal succeeded, a folder when the
// folder that held it says it is gone after its removal (any other answer, a refused look
// included, means it is still there); a preview counts every target and touches nothing.
// Each removal that fails is told to `progress` with its reason.
std::pair<std::uint64_t, std::uint64_t> _execute_delete_targets(
    const std::vector<DeleteTarget>& targets, bool preview_only,
    Progress& progress = no_progress());

// The user's temporary folder (platform::user_temp_folder: TEMP, on POSIX else TMPDIR) when
// it names an existing folder by an absolute path, lies in no protected folder, and is
// neither the user's home folder nor one above it; otherwise nothing.
std::vector<std::filesystem::path> _safe_mode_paths();
// The Safe Mode locations followed by the system folders that exist, each folder walked once:
// of two that are the same folder the first stays, of two nested ones the outer.
std::vector<std::filesystem::path> _extended_paths(
    const std::vector<std::filesystem::path>& system_temp);
// The desktop and the user's Start Menu, plus `all_users` when Safe Mode is off; a root
// whose base variable is unset, empty or not absolute is left out.
std::vector<std::filesystem::path> _shortcut_roots(bool safe_mode,
                                                   const std::filesystem::path& all_users);

// The cleanups themselves, each returning its details text and, when `counts` is given,
// filling it. Progress hears of the work ahead once it is known and, for shortcuts, of
// each one examined.
std::string clean_temp_targets(const CleanupFlags& flags, const JunkFolders& folders,
                               Progress& progress, CleanupCounts* counts = nullptr);
// Throws when the Recycle Bin cannot be read or emptied; its operation then reports
// RECYCLE_FAILED_PREFIX followed by the failure's message.
inline constexpr const char* RECYCLE_FAILED_PREFIX = "Could not empty Recycle Bin: ";
std::string clean_recycle_bin(bool preview, CleanupCounts* counts = nullptr);
std::string clean_shortcut_targets(const CleanupFlags& flags, const JunkFolders& folders,
                                   Progress& progress, CleanupCounts* counts = nullptr);

}  // namespace tamberlo
