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

namespace undo {
class RunJournal;
struct UndoSettings;
struct RunReport;
}

struct DeleteTarget {
  // The system's own text of the path. A path object would keep a list of its components
  // beside the text, which made a long target list take several times the memory.
  std::filesystem::path::string_type path;
  bool is_dir = false;  // a folder or a link to one
  std::uint64_t size = 0;
  // How much of `path` names the location it was collected under (0: not known). Deletion
  // goes down from there without passing through a link.
  std::size_t location_size = 0;
  // What the listing saw at `path` and the folder that holds it: only that entry is removed,
  // only through that folder (zero: not known, judged when it is removed).
  platform::FileIdentity identity;
  platform::FileIdentity folder;
  // Foreseen to stay: an entry of a folder this user may not change, a folder the walk could
  // not look into, or a folder that holds such an entry. A preview counts it as a failure.
  bool foreseen_failure = false;
  // A folder the walk could not look into: what it holds was never judged, so it is left
  // alone, and so is every folder above it.
  bool unlisted = false;
  // Unticked by the user in the list of a preview's items: left alone by the live pass.
  bool unticked = false;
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
  // Not an aggregate, so that the two flags alone, as every caller gives them, leave the
  // rest at their defaults without a warning.
  CleanupFlags(bool preview_ = true, bool safe_mode_ = true,
               undo::RunJournal* journal_ = nullptr)
      : preview(preview_), safe_mode(safe_mode_), journal(journal_) {}
  bool preview = true;
  bool safe_mode = true;
  // A live run's journal (none: nothing recorded, everything deleted as it always was). With
  // Keep Undo on, what the data can come back from is moved into the undo area instead.
  undo::RunJournal* journal = nullptr;
  // Items the user unticked in a preview's list, by path: left alone by the live pass.
  const std::vector<std::filesystem::path::string_type>* unticked = nullptr;
  // Where a caller that shows the items (a list of a preview's items) gets them.
  std::vector<DeleteTarget>* listed = nullptr;
  // Undo's settings, from a caller that keeps journals: run_cleanup then starts and ends
  // each live run's journal, and tells the caller of it in `undo_report`.
  const undo::UndoSettings* undo_settings = nullptr;
  undo::RunReport* undo_report = nullptr;
};

// What a cleanup counted besides its details text, for a caller that reports numbers (the
// command line's JSON). A count the cleanup does not keep stays absent.
struct CleanupCounts {
  std::optional<std::uint64_t> items;     // removed, or in a preview that would be
  std::optional<std::uint64_t> bytes;     // freed, or in a preview that would be
  std::optional<std::uint64_t> failures;  // removals that did not happen in a live run
};

// What a deletion did, target by target: removed (ours), gone before we came (someone else's:
// neither ours nor a failure), left alone because a folder on its way moved or the name came
// to name another entry, or failed. Each target counts in one of these once.
struct DeleteOutcome {
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
  std::uint64_t gone = 0;
  std::uint64_t left_alone = 0;
  std::uint64_t failed = 0;
  // The folders that moved during the deletion, outermost first, each once.
  std::vector<std::filesystem::path> moved;
  // Left where they were because the undo area's volume filled up, and unticked by the user.
  std::uint64_t left_for_full = 0;
  std::uint64_t unticked = 0;
  // The user stopped the run: only the first `handled` targets were dealt with.
  bool cancelled = false;
  std::uint64_t handled = 0;
};
// What the walk of a collection could not reach.
struct CollectShortfall {
  std::uint64_t unreached = 0;
  std::filesystem::path first;
  bool too_deep = false;
};

// Everything under each folder, deepest first: a folder's own subfolders (links to folders
// and mount points are never entered), then its other entries, then its folder entries. The
// folders given are not targets themselves, nor is a mount point, which is never removed. A
// file with other hard links is a target that frees nothing (size 0).
// With `progress`, the count found so far is told after each folder, and the walk stops
// there once the user cancelled (progress->cancelled()): what it returns then is partial.
std::vector<DeleteTarget> _collect_delete_targets(const std::vector<std::filesystem::path>& paths,
                                                  CollectShortfall* shortfall = nullptr,
                                                  bool judge_writable = false,
                                                  bool look_at_files = true,
                                                  Progress* progress = nullptr);
// Returns (removed, bytes_freed). A file counts when its removal succeeded, a folder when the
// folder that held it says it is gone after its removal (any other answer, a refused look
// included, means it is still there); a preview counts every target and touches nothing.
// Each removal that fails is told to `progress` with its reason.
std::pair<std::uint64_t, std::uint64_t> _execute_delete_targets(
    const std::vector<DeleteTarget>& targets, bool preview_only,
    Progress& progress = no_progress());
// The same with every outcome told apart. Between two targets the count dealt with and the
// bytes freed are told to `progress`, and the deletion stops there once it is cancelled. A preview counts what a live run is foreseen to
// remove, and the foreseen failures as failures. A folder target goes only when it is empty:
// what it held was collected before it, and what came into it since was never judged.
// With `journal`, every target is recorded as it goes (flushed per folder) and, with Keep
// Undo on, a file or link is moved into the undo area instead of being removed.
DeleteOutcome _delete_targets(const std::vector<DeleteTarget>& targets, bool preview_only,
                             Progress& progress = no_progress(),
                             undo::RunJournal* journal = nullptr);
// The sentences a live cleanup adds for its journal: what went to Undo and what the undo
// area's full volume left in place; empty without a journal or when nothing moved.
std::string _undo_text(const DeleteOutcome& outcome, const undo::RunJournal* journal);
// Drops what lies in an undo area: never junk, never cleaned.
void _drop_undo_areas(std::vector<DeleteTarget>& targets, Progress& progress = no_progress());
// Marks the targets the user unticked (by path) as such.
void _mark_unticked(std::vector<DeleteTarget>& targets,
                    const std::vector<std::filesystem::path::string_type>* unticked);
// The sentences a cleanup adds to its result for what it did not remove, each beginning with
// a blank: failures, folders not looked into, entries already gone, folders that moved.
std::string _shortfall_text(const DeleteOutcome& outcome, const CollectShortfall& shortfall,
                            bool preview);
// The result of a deletion the user stopped: "Cancelled after {handled} of {total} items;
// {bytes} freed." (a preview: "would be freed"), then the shortfall's sentences and what
// went to Undo, as a finished run's text ends.
std::string _cancelled_deletion_text(const DeleteOutcome& outcome, std::uint64_t total,
                                     const CollectShortfall& shortfall, bool preview,
                                     const undo::RunJournal* journal = nullptr);
inline constexpr const char* CANCELLED_WHILE_LOOKING =
    "Cancelled while looking for what to remove; nothing was removed.";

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
