// The one frame every operation runs in: the flags read once, the operation's status or
// progress dialog (none in scan-only mode), pending events processed only where the
// engine asks, the result logged and recorded, the dialog closed and the final box shown.
#pragma once

#include <functional>
#include <string>

#include "core/progress.h"
#include "ui/widgets.h"

namespace tamberlo {

enum class OperationDialogKind { none, status, progress };

struct OperationDialog {
  OperationDialogKind kind = OperationDialogKind::none;
  std::string title;
  // The status dialog's text, or the progress dialog's status line once the work is known.
  std::string text;
};

// One run of an operation. A status dialog opens (and draws itself once) when the run
// starts; a progress dialog opens when the engine announces the work ahead. The user may
// close either: the work goes on to its end, updates to the closed dialog are skipped, and
// the result is still recorded and shown.
class Operation : public Progress {
 public:
  Operation(AppContext& app, const Widget* log_widget, bool show_popup, bool scan_only,
            OperationDialog dialog);
  ~Operation() override;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  AppContext& app() { return app_; }
  const Widget* log_widget() const { return log_widget_; }
  bool scan_only() const { return scan_only_; }
  // The flags as they stood when the run began; a scan never deletes.
  bool preview() const { return preview_; }
  bool safe_mode() const { return safe_mode_; }
  bool allow_program_uninstall() const { return allow_program_uninstall_; }

  void begin(std::uint64_t total, std::string_view status) override;
  void step(std::uint64_t done, std::string_view status = {}) override;
  void process_events() override;

  // A line in the activity log and an entry in the history.
  void record(const std::string& task, const std::string& details);
  void log(const std::string& text);
  // Closes the dialog, then shows the final box unless the run is a scan or its caller
  // asked for none.
  void finish(tk::MessageKind kind, const std::string& title, const std::string& details);
  void close_dialog();
  // The dialog and its bar while they are open; empty paths otherwise.
  const Widget& dialog() const { return dialog_; }
  const Widget& bar() const { return bar_; }

 private:
  AppContext& app_;
  const Widget* log_widget_;
  bool show_popup_;
  bool scan_only_;
  bool preview_;
  bool safe_mode_;
  bool allow_program_uninstall_;
  OperationDialog spec_;
  Widget dialog_;
  Widget label_;
  Widget bar_;
};

// True while an operation that the user started by a press is running.
bool operation_running();

// Runs `close` (the main window's close request) at once, or, while a user-started operation
// runs, right after it has ended: the operation is not destroyed under its own feet, and its
// result is recorded and shown first. Repeated requests meanwhile close once.
void close_after_operation(std::function<void()> close);

// The command of a button (or key) that starts an operation or leaves the page: a press
// that arrives while a user-started operation runs does nothing. Operations called from
// inside another one are plain calls and run as usual.
std::function<void(const tk::Args&)> on_press(std::function<void()> action);

// How a page's operation is named in a report of its failure: its task in the history and
// the title of the box it ends with.
struct OperationName {
  std::string task;
  std::string box_title;
};

// The command of a page button that runs an operation, as on_press. A failure that escapes
// the operation is reported as the page reports its own: "{task} failed: {error}" in an
// error box titled as the operation's box, in the log and in the history. Callers that run
// the operation themselves (the Dashboard's passes) still see the failure.
std::function<void(const tk::Args&)> on_operation_press(AppContext& app, const Widget& log_widget,
                                                        OperationName name,
                                                        std::function<void()> action);

}  // namespace tamberlo
