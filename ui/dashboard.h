// The Dashboard: the home page, the one-click scan pass over every cleanup operation, the
// selection dialog with its live pass, and the Recent Activity view.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dashboard.h"
#include "ui/widgets.h"

namespace tamberlo {

// One scan result as the selection dialog shows it, with the call that acts on it.
struct ScanRow {
  ScanRow(std::string label, std::string scan_result, std::function<std::string()> live_call,
          std::optional<bool> actionable = std::nullopt)
      : label(std::move(label)),
        scan_result(std::move(scan_result)),
        live_call(std::move(live_call)),
        actionable(actionable) {}
  std::string label;
  std::string scan_result;
  std::function<std::string()> live_call;
  // Whether the row is ticked and can be, as judged from what the scan counted; absent for a
  // text without counts, which is judged by its words.
  std::optional<bool> actionable;
};

// What a scan call answers: its text and, from a cleanup of the table, the judgement of its
// counts. A plain text carries none.
struct ScanAnswer {
  // Not explicit: a caller's own scan call may answer with its text alone.
  ScanAnswer(std::string text) : text(std::move(text)) {}
  ScanAnswer(std::string text, bool actionable) : text(std::move(text)), actionable(actionable) {}
  std::string text;
  std::optional<bool> actionable;
};

// One row of the task table. Both calls run the same cleanup operation on the application
// and the activity log without a final box; the scan call in scan-only mode.
struct DashboardTask {
  std::string label;
  std::function<ScanAnswer()> scan_call;
  std::function<std::string()> live_call;
};

// The table's cleanups in the order the Dashboard scans and shows them.
std::vector<DashboardTask> _dashboard_tasks(AppContext& main_app, const Widget& log_widget);

// The scan pass: every task's scan call in order, one row each. A failure that escapes a
// scan call becomes that row's "Scan failed: {error}", a row always ticked, and the pass
// goes on.
std::vector<ScanRow> _scan_pass(const std::vector<DashboardTask>& tasks);

// Builds the modal selection dialog over `parent` and returns at once; the user's choice
// arrives later through the event loop.
void _show_selection_dialog(const Widget& parent, std::vector<ScanRow> scan_rows,
                            AppContext& main_app, const Widget& log_widget,
                            std::function<void()> refresh_history_cb);

void create_dashboard(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app);

}  // namespace tamberlo
