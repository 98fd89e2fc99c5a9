// What the Dashboard decides and writes without any window: its table of the seven
// one-click cleanups, which scan results promise work, the texts of its mode lines, its
// Recent Activity lines, the one-click summary, and how a failed scan or live call reads.
// The window and the command line both take these from here.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clean_junk.h"
#include "core/restore_points.h"
#include "core/utils.h"

namespace tamberlo {

enum class CleanupKind { temp_files, recycle_bin, browser, broken_shortcuts, restore_points };

// One row of the one-click task table: the label the selection dialog shows, the name the
// command line knows it by, and the cleanup it runs (with the browser's identifier for the
// three browser rows).
struct OneClickTask {
  std::string_view label;
  std::string_view name;
  CleanupKind kind;
  std::string_view browser;
};

// The seven cleanups in the order the Dashboard scans and shows them.
inline constexpr std::array<OneClickTask, 7> ONE_CLICK_TASKS = {{
    {"Temp Files", "temp", CleanupKind::temp_files, ""},
    {"Recycle Bin", "recycle-bin", CleanupKind::recycle_bin, ""},
    {"Chrome Cache", "chrome", CleanupKind::browser, "chrome"},
    {"Firefox Cache", "firefox", CleanupKind::browser, "firefox"},
    {"Edge Cache", "edge", CleanupKind::browser, "edge"},
    {"Broken Shortcuts", "shortcuts", CleanupKind::broken_shortcuts, ""},
    {"Old Restore Points", "restore-points", CleanupKind::restore_points, ""},
}};

// The row the command line names `name`; nullptr for any other name.
const OneClickTask* find_one_click_task(std::string_view name);

// A cleanup's result as a caller without a window needs it.
struct CleanupOutcome {
  std::string details;   // the text the window logs and shows
  CleanupCounts counts;  // what the cleanup counted, where it counts it
  bool failed = false;   // the cleanup failed as a whole and its text says why
  bool blocked = false;  // Safe Mode refused it
};

// Runs the row's cleanup under `flags` as its page operation does, without the dialogs and
// records around it: the same details text, a Recycle Bin that cannot be read or emptied
// included. A failure the cleanup does not handle itself passes to the caller, as it does
// to the Dashboard.
CleanupOutcome run_one_click_task(const OneClickTask& task, const CleanupFlags& flags,
                                  Progress& progress,
                                  const JunkFolders& folders, const RestorePointTool& tool = {});

inline constexpr const char* ONE_CLICK_TASK = "One-Click Maintenance";
// The Recent Activity view shows this many of the newest history entries.
inline constexpr std::size_t RECENT_ACTIVITY_ENTRIES = 25;
// Task names are padded to this many characters (code points) in the view.
inline constexpr std::size_t RECENT_ACTIVITY_TASK_WIDTH = 25;

// False only when the text says plainly that there is nothing to do: one of the phrases
// "no restore points found" or "nothing to delete", or a count of zero right after
// "would clean|remove|empty|delete". Compared in lower case with Unicode's letters, digits
// and white space, so no failure text or count-less text is ever left unticked.
bool is_actionable(std::string_view scan_result);

// "Mode: Preview | Safe Mode: ON" and its three other forms.
std::string dashboard_mode_text(bool preview_only, bool safe_mode);
// "Current mode: Preview Only" or "Current mode: Live (will delete)".
std::string selection_mode_text(bool preview_only);

// One line of the Recent Activity view, line break included:
// "{%Y-%m-%d %H:%M:%S} | {task padded to 25 characters} : {details}\n".
std::string recent_activity_line(const HistoryEntry& entry);
// The whole view: the last 25 entries, oldest first.
std::string recent_activity_text(const std::vector<HistoryEntry>& history);

// The text a scan call leaves for its row: its details text, or "Scan failed: {error}"
// when a failure escapes it.
std::string scan_result_of(const std::function<std::string()>& scan_call);
// The live pass's line for one ticked row: "{label}: {details}", or
// "{label}: failed ({error})" when a failure escapes the call.
std::string live_result_of(const std::string& label, const std::function<std::string()>& live_call);
// "One-Click Maintenance complete:", an empty line, then the result lines.
std::string one_click_summary(const std::vector<std::string>& result_lines);

}  // namespace tamberlo
