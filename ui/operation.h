// The one frame every operation runs in: the button that starts it under the busy guard,
// the flags read once, the operation's status or progress dialog (none in scan-only mode),
// pending events processed only where the engine asks and as often as its pacing allows,
// the result logged and recorded in the operation's own order, the dialog closed and the
// final box shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/progress.h"
#include "ui/widgets.h"

namespace tamberlo {

enum class OperationDialogKind { none, status, progress };

struct OperationDialog {
  OperationDialogKind kind = OperationDialogKind::none;
  // A run of kind `none` with a title gets a progress dialog of that title once it has gone
  // on for LATE_DIALOG_AFTER and still tells its pace: quick runs show nothing, as before.
  std::string title;
  // The status dialog's text, or the progress dialog's status line once the work is known.
  std::string text;
  // The engine stops at its next safe point when asked: the progress dialog gets a focused
  // "Cancel" button, Escape presses it, and closing the dialog does the same.
  bool cancellable = false;
  // What the engine's units are called in the line of counts under the bar ("items").
  std::string unit = "items";
};

// How often a run that tells its pace redraws its dialog and handles pending events: five
// times this a second is well past what the eye needs, and a press of Cancel is seen within it.
inline constexpr std::chrono::milliseconds PACE_EVERY{50};
inline constexpr std::chrono::milliseconds LATE_DIALOG_AFTER{500};

// How a run that gives many chances to handle events uses them. Without it, every step is
// drawn at once and every chance is a full pass. With it, the engine names each unit as it
// starts it and reports parts of it; every chance is taken, but the dialog is given the
// latest unit and redrawn, with a full pass, only once `redraw_every` has gone since the
// last redraw, and its bar counts the units finished and the part done of the one in hand.
struct EventPacing {
  std::chrono::milliseconds redraw_every;
  // The progress dialog gets a "Cancel" button, and closing it does the same: the engine
  // sees `cancelled()` at its next chance to handle events.
  bool cancellable;
};

// What a run leaves in the activity log and the history: the texts may differ, either may
// be absent, and the operation decides which comes first.
struct RunRecord {
  std::string task;
  std::optional<std::string> log;      // the activity-log line
  std::optional<std::string> history;  // the history entry's details, under `task`
  bool history_first = false;

  // The log line, then the history entry, with one text.
  static RunRecord logged_then_recorded(std::string task, std::string text);
  // The history entry, then the log line, with one text.
  static RunRecord recorded_then_logged(std::string task, std::string text);
  static RunRecord logged_only(std::string text);
  static RunRecord recorded_only(std::string task, std::string text);
};

// One run of an operation. A status dialog opens (and draws itself once) when the run
// starts; a progress dialog opens when the engine announces the work ahead. The user may
// close either: unless the run is cancellable, the work goes on to its end, updates to the
// closed dialog are skipped, and the result is still recorded and shown.
class Operation : public Progress {
 public:
  Operation(AppContext& app, const Widget* log_widget, bool show_popup, bool scan_only,
            OperationDialog dialog, std::optional<EventPacing> pacing = std::nullopt);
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
  void step_part(double fraction) override;
  void process_events() override;
  void pace(std::uint64_t done, std::uint64_t bytes = 0) override;
  bool cancelled() override;
  // Asks the run to stop at its next safe point, as its Cancel button does.
  void cancel() { *cancel_ = true; }
  // Of a paced run: the units dealt with in full (those before the one in hand).
  std::uint64_t units_finished() const;

  // The run's result in the activity log and the history, as the record says.
  void record(const RunRecord& record);
  // A line of the run's progress in the activity log (its result goes through `record`).
  void log(const std::string& text);
  // Closes the dialog, then shows the final box unless the run is a scan or its caller
  // asked for none.
  void finish(tk::MessageKind kind, const std::string& title, const std::string& details);
  void close_dialog();
  // The dialog and its bar while they are open; empty paths otherwise.
  const Widget& dialog() const { return dialog_; }
  const Widget& bar() const { return bar_; }
  // The progress dialog's Cancel button while it is there; empty otherwise.
  const std::string& cancel_button() const { return cancel_button_; }

 private:
  AppContext& app_;
  const Widget* log_widget_;
  bool show_popup_;
  bool scan_only_;
  bool preview_;
  bool safe_mode_;
  bool allow_program_uninstall_;
  OperationDialog spec_;
  std::optional<EventPacing> pacing_;
  Widget dialog_;
  Widget label_;
  Widget bar_;
  // A paced run's latest step, drawn at the next redraw.
  std::uint64_t done_ = 0;
  double part_ = 0;
  std::string status_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_;
  // Shared with the Cancel button's command, which may outlive the run until the dialog goes.
  std::shared_ptr<bool> cancel_ = std::make_shared<bool>(false);
  std::string cancel_button_;
  // The run this one was started inside (restored as the current one when this one ends).
  Operation* parent_ = nullptr;
  // The pace the engine told last, drawn at the next redraw; the line of counts under the bar.
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_pace_{};
  std::uint64_t total_ = 0;
  bool total_known_ = false;
  std::uint64_t pace_done_ = 0;
  std::uint64_t pace_bytes_ = 0;
  Widget counts_;
  void open_progress_dialog();
  void add_cancel_button();
  void draw_pace();
  // Redraws and handles pending events if PACE_EVERY has gone since it last did.
  void keep_alive();
};

// Runs `close` (the main window's close request) at once, or, while an operation the user
// started on `app` runs, right after it has ended: the operation is not destroyed under its
// own feet, and its result is recorded and shown first. Repeated requests meanwhile close once.
void close_after_operation(AppContext& app, std::function<void()> close);

// The one way to make a button that starts an operation or leaves the page: the themed
// button `path` with `text`, whose press runs `action` unless an operation the user started
// on `app` is running (then the press does nothing). Operations called from inside another
// one are plain calls and run as usual. Returns `path`; the caller places it.
std::string action_button(AppContext& app, const std::string& path, const std::string& text,
                          std::function<void()> action);

// How a page's operation is named in a report of its failure: its task in the history and
// the title of the box it ends with.
struct OperationName {
  std::string task;
  std::string box_title;
};

// A page button that runs an operation, as action_button. A failure that escapes the
// operation is reported as the page reports its own: "{task} failed: {error}" in the log
// and in the history, then in an error box titled as the operation's box. Callers that run
// the operation themselves (the Dashboard's passes) still see the failure.
std::string operation_button(AppContext& app, const std::string& path, const std::string& text,
                             const Widget& log_widget, OperationName name,
                             std::function<void()> action);

}  // namespace tamberlo
