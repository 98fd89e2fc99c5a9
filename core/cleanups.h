// The one table of cleanups. Each row is everything the program knows of one cleanup apart
// from its engine: the names it goes by in the window, the history and the command line,
// the page tab its button sits on, its dialog and final box, its place in the one-click
// order, and the call that runs it. The Clean Junk page, the Dashboard's passes, the command
// line's tasks and help, and the report schema's task list are all made from it, so a new
// cleanup is one engine and one row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clean_junk.h"
#include "core/progress.h"

namespace tamberlo {

// A cleanup's result: its details text (what the window logs and shows) and what it
// counted. A count the cleanup does not keep stays absent.
struct CleanupOutcome {
  std::string details;
  CleanupCounts counts;
  bool failed = false;   // the cleanup failed as a whole and its text says why
  bool blocked = false;  // Safe Mode refused it
};

// What one run of a cleanup is given. Everything a run needs beyond its flags travels here,
// so that what is added for every run (a record of what it removed) reaches every engine
// without changing the rows.
struct CleanupRun {
  CleanupFlags flags;
  const JunkFolders& folders;
  Progress& progress;
};

// The page tab a cleanup's button sits on, in the page's order.
enum class CleanupTab { disk, browsers, shortcuts };

// What the window shows while the cleanup runs: nothing, a status box with one text, or a
// progress dialog whose status line the text is once the work is known.
enum class CleanupDialogKind { none, status, progress };
struct CleanupDialog {
  CleanupDialogKind kind = CleanupDialogKind::none;
  std::string_view title;
  std::string_view text;
};

struct Cleanup {
  std::string_view name;    // the command line's task name
  std::string_view label;   // the one-click selection dialog's and the report's label
  std::string_view task;    // the history's task name
  std::string_view button;  // the page button's text
  CleanupTab tab;
  CleanupDialog dialog;
  std::string_view box_title;  // the final box's title
  // A run that failed as a whole is still entered in the history (else only logged).
  bool failure_in_history;
  // Runs the engine. A failure the engine does not turn into its text passes to the caller.
  CleanupOutcome (*run)(const CleanupRun& run);
  // What it removes can come back: a live run moves it into the undo area (Keep Undo).
  // The others empty or destroy by purpose.
  bool undoable = false;
  // The one-click selection dialog ticks it even when its scan counted nothing: what it
  // empties fills again by itself (files deleted meanwhile, a running browser's cache)
  // between the scan and the live pass, and emptying it when empty harms nothing.
  bool offered_when_none = false;
};

namespace cleanup_engines {
CleanupOutcome temp_files(const CleanupRun& run);
CleanupOutcome recycle_bin(const CleanupRun& run);
CleanupOutcome chrome(const CleanupRun& run);
CleanupOutcome firefox(const CleanupRun& run);
CleanupOutcome edge(const CleanupRun& run);
CleanupOutcome broken_shortcuts(const CleanupRun& run);
CleanupOutcome restore_points(const CleanupRun& run);
}  // namespace cleanup_engines

inline constexpr const char* FINISHED_TITLE = "Finished";

// The cleanups in the order the Dashboard scans and shows them.
inline constexpr auto CLEANUPS = std::to_array<Cleanup>({
    {.name = "temp",
     .label = "Temp Files",
     .task = "Clean Temp Files",
     .button = "Clean Temp Files",
     .tab = CleanupTab::disk,
     .dialog = {CleanupDialogKind::progress, "Cleaning Temp Files",
                "Scanning temporary file locations..."},
     .box_title = FINISHED_TITLE,
     .failure_in_history = true,
     .run = &cleanup_engines::temp_files,
     .undoable = true},
    {.name = "recycle-bin",
     .label = "Recycle Bin",
     .task = "Empty Recycle Bin",
     .button = "Empty Recycle Bin",
     .tab = CleanupTab::disk,
     .dialog = {CleanupDialogKind::status, "Emptying Recycle Bin", "This may take a moment..."},
     .box_title = "Result",
     .failure_in_history = false,
     .run = &cleanup_engines::recycle_bin,
     .offered_when_none = true},
    {.name = "chrome",
     .label = "Chrome Cache",
     .task = "Clean Chrome",
     .button = "Clean Chrome",
     .tab = CleanupTab::browsers,
     .dialog = {CleanupDialogKind::progress, "Cleaning Chrome", "Preparing paths..."},
     .box_title = FINISHED_TITLE,
     .failure_in_history = true,
     .run = &cleanup_engines::chrome,
     .undoable = true,
     .offered_when_none = true},
    {.name = "firefox",
     .label = "Firefox Cache",
     .task = "Clean Firefox",
     .button = "Clean Firefox",
     .tab = CleanupTab::browsers,
     .dialog = {CleanupDialogKind::progress, "Cleaning Firefox", "Preparing paths..."},
     .box_title = FINISHED_TITLE,
     .failure_in_history = true,
     .run = &cleanup_engines::firefox,
     .undoable = true,
     .offered_when_none = true},
    {.name = "edge",
     .label = "Edge Cache",
     .task = "Clean Edge",
     .button = "Clean Edge",
     .tab = CleanupTab::browsers,
     .dialog = {CleanupDialogKind::progress, "Cleaning Edge", "Preparing paths..."},
     .box_title = FINISHED_TITLE,
     .failure_in_history = true,
     .run = &cleanup_engines::edge,
     .undoable = true,
     .offered_when_none = true},
    {.name = "shortcuts",
     .label = "Broken Shortcuts",
     .task = "Clean Broken Shortcuts",
     .button = "Remove Broken Shortcuts",
     .tab = CleanupTab::shortcuts,
     .dialog = {CleanupDialogKind::progress, "Cleaning Broken Shortcuts",
                "Scanning Desktop & Start Menu..."},
     .box_title = FINISHED_TITLE,
     .failure_in_history = true,
     .run = &cleanup_engines::broken_shortcuts,
     .undoable = true},
    {.name = "restore-points",
     .label = "Old Restore Points",
     .task = "Clean Restore Points",
     .button = "Clean Old Restore Points",
     .tab = CleanupTab::disk,
     .dialog = {CleanupDialogKind::none, {}, {}},
     .box_title = "Restore Points",
     .failure_in_history = true,
     .run = &cleanup_engines::restore_points},
});

// The row the command line names `name`; nullptr for any other name.
const Cleanup* find_cleanup(std::string_view name);

// The one place every run of a cleanup starts and ends, whoever asked for it: the page's
// button, the Dashboard's scan and live passes, the command line. A live run whose flags
// carry Undo's settings first frees what Undo kept too long, then keeps a journal of an
// undoable cleanup's items (its text gains the "Moved to Undo" sentence) or, with Keep Undo
// on, says of another cleanup that it is not undoable.
CleanupOutcome run_cleanup(const Cleanup& cleanup, const CleanupRun& run);

// Whether a result promises work to tick: a result that failed as a whole always (the user
// should see it), one that counted its items when it counted any, and one that carries no
// count (a text given by a caller) when its text does not say plainly there is nothing.
bool is_actionable(const CleanupOutcome& outcome);
// Whether the one-click selection dialog ticks a cleanup's scan result: when it promises
// work, and for a cleanup offered when it counts nothing, whenever Safe Mode let it run.
bool offered_by_scan(const Cleanup& cleanup, const CleanupOutcome& outcome);

}  // namespace tamberlo
