// The Optimize Disks page: the junk size scan and the duplicate file finder with its
// table window, over the disk tools' engines (core/junk_size.h, core/duplicate_finder.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/duplicate_finder.h"
#include "core/junk_size.h"
#include "ui/widgets.h"

namespace tamberlo {

inline constexpr const char* SCAN_DISKS_TASK = "Scan Disks for Junk";
inline constexpr const char* FIND_DUPLICATES_TASK = "Find Duplicates";
inline constexpr const char* DELETE_DUPLICATES_TASK = "Delete Duplicates";

void create_optimize_disks(const Widget& parent_frame, const Widget& log_widget,
                           AppContext& main_app);

// The measurement under the Safe Mode of the run that asks.
JunkScan _scan_junk_locations(bool safe_mode,
                              const std::vector<std::filesystem::path>& system_folders);
void scan_disks_for_junk(AppContext& main_app, const Widget* log_widget);
void scan_disks_for_junk(AppContext& main_app, const Widget* log_widget,
                         const std::vector<std::filesystem::path>& system_folders);

// The duplicate scan takes pending events once per file, and redraws its progress dialog,
// with the file being hashed, at most this often: drawing it for every file would cost
// more than hashing a small file.
inline constexpr std::chrono::milliseconds DUPLICATE_REDRAW_INTERVAL{40};

// Asks for a folder, compares the files below it and shows the duplicates in a table
// window, whose button deletes (or previews deleting) the selected duplicates.
void find_duplicates(AppContext& parent, const Widget* log_widget);
// The same with the redraw interval given (0: the dialog is redrawn for every file).
void _find_duplicates(AppContext& parent, const Widget* log_widget,
                      std::chrono::milliseconds redraw_interval);

}  // namespace tamberlo
