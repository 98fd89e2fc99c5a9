// The Clean Junk page and the window's operation of every cleanup of the table.
#pragma once

#include <string>

#include "core/cleanups.h"
#include "ui/widgets.h"

namespace tamberlo {

// The window's operation of one cleanup of the table: its dialog while it runs (none in
// scan-only mode), its result logged and entered in the history, then its final box (none
// in scan-only mode or without `show_popup`). Safe Mode off reaches `folders`, by default
// the application's.
CleanupOutcome run_cleanup_operation(AppContext& parent, const Cleanup& cleanup,
                                     const Widget* log_widget, bool show_popup = true,
                                     bool scan_only = false);
CleanupOutcome run_cleanup_operation(AppContext& parent, const Cleanup& cleanup,
                                     const Widget* log_widget, bool show_popup, bool scan_only,
                                     const JunkFolders& folders);

void create_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app);
// The page with the given system folders behind its buttons.
void _build_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app,
                       const JunkFolders& folders);

}  // namespace tamberlo
