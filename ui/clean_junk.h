// The Clean Junk page and its cleanup operations, over the cleanup engine.
#pragma once

#include <string>

#include "core/clean_junk.h"
#include "core/restore_points.h"
#include "ui/widgets.h"

namespace tamberlo {

inline constexpr const char* CLEAN_TEMP_TASK = "Clean Temp Files";
inline constexpr const char* EMPTY_RECYCLE_BIN_TASK = "Empty Recycle Bin";
inline constexpr const char* CLEAN_SHORTCUTS_TASK = "Clean Broken Shortcuts";
inline constexpr const char* CLEAN_RESTORE_POINTS_TASK = "Clean Restore Points";

// The cleanup operations, each with the signature every caller shares (so a table of
// operations can hold them as plain function pointers), and one that names the system
// folders to reach when Safe Mode is off.
std::string clean_temp_files(AppContext& parent, const Widget* log_widget, bool show_popup = true,
                             bool scan_only = false);
std::string clean_temp_files(AppContext& parent, const Widget* log_widget, bool show_popup,
                             bool scan_only, const JunkFolders& folders);
std::string empty_recycle_bin(AppContext& parent, const Widget* log_widget, bool show_popup = true,
                              bool scan_only = false);
std::string clean_broken_shortcuts(AppContext& parent, const Widget* log_widget,
                                   bool show_popup = true, bool scan_only = false);
std::string clean_broken_shortcuts(AppContext& parent, const Widget* log_widget, bool show_popup,
                                   bool scan_only, const JunkFolders& folders);
// `browser` is "chrome", "edge" or "firefox"; the history task is "Clean {Browser}".
std::string clean_browser(AppContext& parent, const std::string& browser, const Widget* log_widget,
                          bool show_popup = true, bool scan_only = false);
std::string clean_restore_points(AppContext& parent, const Widget* log_widget,
                                 bool show_popup = true, bool scan_only = false);
std::string clean_restore_points(AppContext& parent, const Widget* log_widget, bool show_popup,
                                 bool scan_only, const RestorePointTool& tool);

void create_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app);
// The page with the given system folders behind its buttons.
void _build_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app,
                       const JunkFolders& folders);

}  // namespace tamberlo
