// The Manage Data page: the duplicate finder on a folder of the user's choice, and the
// file shredder with its checks (core/manage_data.h).
#pragma once

#include "core/manage_data.h"
#include "ui/widgets.h"

namespace tamberlo {

inline constexpr const char* SHRED_FILES_TASK = "Shred Files";

void create_manage_data(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app);

// Asks for files; refuses protected files, and live shredding in Safe Mode; asks for
// confirmation; then shreds, or measures in a preview, and reports.
void shred_files(AppContext& main_app, const Widget* log_widget);

}  // namespace tamberlo
