// The duplicate file finder, which compares the files below a folder by content, and the
// deletion of the duplicates the user picks. The Optimize Disks page (ui/optimize_disks.h)
// puts dialogs and records around these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_list.h"
#include "core/progress.h"

namespace tamberlo {

inline constexpr const char* BLOCKED_SCAN_TEXT =
    "Scanning protected system directories is blocked for safety.";
inline constexpr const char* NO_DUPLICATES_TEXT = "No duplicates found.";
// The task a duplicate deletion's journal names.
inline constexpr const char* DUPLICATES_RUN_TASK = "duplicates";

// "Scanned {folder} - found {count} duplicate file(s).", {folder} as the user gave it.
inline std::string duplicate_scan_text(std::string_view folder, std::size_t count) {
  return "Scanned " + std::string(folder) + " - found " + std::to_string(count) +
         " duplicate file(s).";
}
struct DuplicateRecord {
  NativePath original;  // the first file found with this content
  NativePath duplicate;
  std::uint64_t size = 0;
};
std::string _hashing_status(std::basic_string_view<NativePath::value_type> file, std::size_t i,
                            std::size_t n);

// Takes each file in list order; a file whose content (size and SHA-256) was met before is
// a duplicate of the first file met with it, and the records come in the order of their
// duplicates. Only what decides is read: a file alone in its size is never opened, and
// files of one size are read a first block, then the last block of a large one, then in
// full (1 MiB blocks), each only while still alike. At that last stage two files are read
// side by side first, since the same bytes have the same digest; the digest is taken only
// when a file of other content meets them, and two files found to differ there are hashed
// at once, on two threads. Only regular files, and links to them, are opened: the kind is
// judged from the entry. A file that cannot be measured, opened or read is passed over, and
// so is one that is a file met before under another name (another hard link, or a link to
// it): it is no copy. A link met before the file it leads to gives that file its place; the
// first copy is always a regular file, so a content that only links hold gives no record.
// Progress hears of the work ahead once (begin(max(n, 1))), and before each file is taken,
// of that file (step(i, status)) followed by one chance to handle pending events; while a
// read goes beyond one block, of the part read of the files being compared (step_part) and
// another chance after each block (of the pair read side by side, or of either file hashed,
// all told on the calling thread). Once progress.cancelled() holds, the scan stops there and
// gives no records.
std::vector<DuplicateRecord> _find_duplicate_records(const FileList& files,
                                                     Progress& progress);

// Whether a folder the user names for a scan or a deletion is refused: a protected folder,
// one that links (or is a junction) to a protected folder or lies below one that does, or
// a path that is not absolute, whose place cannot be told.
bool _folder_is_protected(const std::filesystem::path& folder);

namespace undo {
class RunJournal;
struct UndoSettings;
struct RunReport;
}  // namespace undo

struct DuplicateDeletion {
  std::uint64_t done = 0;
  std::uint64_t failures = 0;
  // The line a live deletion with a journal adds for what went to Undo ("\nMoved to Undo:
  // ..."); empty otherwise.
  std::string undo_text;
};

// Deletes the duplicate of each record (a preview deletes nothing and counts each one as
// done). The way down from `folder`, the folder that was scanned, never passes through a
// link, and a duplicate that lies in a protected folder is never deleted: both count as
// failures, in a preview too, where the refusal is known without touching anything. The
// files may have changed since the scan: a duplicate is deleted only when it and its
// original, read again, still hold the same content of the recorded size and are two files;
// otherwise it is a failure and both are left as they are.
// With `journal`, each confirmed duplicate is recorded and, with Keep Undo on, moved into the
// undo area instead of being removed: the same checks come first, and the move takes the
// removal's place.
DuplicateDeletion _delete_duplicates(const std::filesystem::path& folder,
                                     const std::vector<DuplicateRecord>& chosen, bool preview,
                                     undo::RunJournal* journal = nullptr);
// The window's deletion: a live one under Undo's settings first frees what Undo kept too
// long, then keeps a journal of the run (task "duplicates") as a live cleanup does, and
// tells `report` of it.
DuplicateDeletion delete_duplicates(const std::filesystem::path& folder,
                                    const std::vector<DuplicateRecord>& chosen, bool preview,
                                    bool safe_mode, const undo::UndoSettings* settings,
                                    undo::RunReport* report);

// "{Would delete|Deleted} {done} duplicate file(s). Failures: {failures}.", then the line of
// what went to Undo.
std::string duplicate_deletion_summary(const DuplicateDeletion& result, bool preview);

}  // namespace tamberlo
