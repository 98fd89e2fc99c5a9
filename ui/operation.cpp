#include "ui/operation.h"

#include <algorithm>

namespace tamberlo {

namespace {

bool g_running = false;
// A close of the main window asked for while an operation ran: done once it has ended.
std::function<void()> g_pending_close;

class RunningGuard {
 public:
  RunningGuard() { g_running = true; }
  ~RunningGuard() {
    g_running = false;
    if (!g_pending_close) return;
    const std::function<void()> close = std::move(g_pending_close);
    g_pending_close = nullptr;
    try {
      close();
    } catch (...) {
      // The window is already gone: nothing left to close.
    }
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
};

}  // namespace

Operation::Operation(AppContext& app, const Widget* log_widget, bool show_popup, bool scan_only,
                     OperationDialog dialog)
    : app_(app),
      log_widget_(log_widget),
      show_popup_(show_popup),
      scan_only_(scan_only),
      preview_(scan_only || app_flag(app, "preview_only", true)),
      safe_mode_(app_flag(app, "safe_mode", true)),
      allow_program_uninstall_(app_flag(app, "allow_program_uninstall", false)),
      spec_(std::move(dialog)) {
  platform::trace_time("operation starts: " + spec_.title);
  if (scan_only_ || spec_.kind != OperationDialogKind::status) return;
  StatusDialog d = show_status_dialog(app_, spec_.title, spec_.text);
  dialog_ = d.dialog;
  label_ = d.label;
  platform::trace_time("status dialog shown: " + spec_.title);
}

Operation::~Operation() {
  try {
    close_dialog();
  } catch (...) {
    // Already on the way out with another failure, or the window is gone.
  }
}

void Operation::begin(std::uint64_t total, std::string_view status) {
  if (scan_only_ || spec_.kind != OperationDialogKind::progress || !dialog_.path.empty()) return;
  ProgressDialog d =
      show_progress_bar_dialog(app_, spec_.title, std::max(static_cast<double>(total), 1.0));
  dialog_ = d.dialog;
  label_ = d.label;
  bar_ = d.bar;
  update_status(&label_, status.empty() ? std::string_view(spec_.text) : status);
  platform::trace_time("progress dialog shown: " + spec_.title);
}

void Operation::step(std::uint64_t done, std::string_view status) {
  if (dialog_.path.empty()) return;
  if (!status.empty()) update_status(&label_, status);
  update_progress(&bar_, static_cast<double>(done));
}

void Operation::process_events() {
  if (scan_only_) return;
  app_.interp().update();
}

void Operation::record(const std::string& task, const std::string& details) {
  safe_log_insert(log_widget_, details);
  add_app_history(app_, task, details);
}

void Operation::log(const std::string& text) {
  safe_log_insert(log_widget_, text);
}

void Operation::close_dialog() {
  if (dialog_.path.empty()) return;
  const Widget dialog = dialog_;
  dialog_ = label_ = bar_ = Widget{};
  destroy_dialog(dialog);
}

void Operation::finish(tk::MessageKind kind, const std::string& title, const std::string& details) {
  platform::trace_time("operation done: " + spec_.title);
  close_dialog();
  if (show_popup_ && !scan_only_) app_.dialogs().message(kind, title, details);
}

bool operation_running() {
  return g_running;
}

void close_after_operation(std::function<void()> close) {
  if (g_running) {
    g_pending_close = std::move(close);
    return;
  }
  close();
}

std::function<void(const tk::Args&)> on_press(std::function<void()> action) {
  return [action = std::move(action)](const tk::Args&) {
    if (g_running) return;
    RunningGuard guard;
    action();
  };
}

std::function<void(const tk::Args&)> on_operation_press(AppContext& app, const Widget& log_widget,
                                                        OperationName name,
                                                        std::function<void()> action) {
  auto report = [&app, log = log_widget, name](const std::string& error) {
    const std::string details = name.task + " failed: " + error;
    safe_log_insert(&log, details);
    add_app_history(app, name.task, details);
    app.dialogs().message(tk::MessageKind::error, name.box_title, details);
  };
  return on_press([report, action = std::move(action)] {
    // The operation's own dialog is gone by now: it closes as the failure leaves it.
    try {
      action();
    } catch (const std::exception& error) {
      report(error.what());
    } catch (...) {
      report("unknown error");
    }
  });
}

}  // namespace tamberlo
