// What the Dashboard decides and writes without any window: which scan texts promise work,
// the texts of its mode lines, its Recent Activity lines, the one-click summary, and how a
// failed scan or live call reads. The window and the command line both take these from here;
// the cleanups themselves are the table of core/cleanups.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cleanups.h"
#include "core/utils.h"

namespace tamberlo {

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
