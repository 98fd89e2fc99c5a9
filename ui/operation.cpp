/*
 * Carries one user-started task from button press to closing message. A button made here marks the
 * application busy for the length of its action, which builds an Operation on the stack; that
 * object reads the flags, becomes the current run and remembers the one it was started inside. The
 * work then calls begin, reports through step and process_events or through pace, and polls
 * cancelled, while the Operation opens, redraws and closes its dialog. Results go out through
 * record and finish. Nested runs form a chain of parents, along which cancelling and keeping the
 * window alive are passed.
 */
#include "ui/operation.h"

#include <algorithm>

#include "ui/theme.h"

namespace tamberlo {

namespace {

constexpr const char* CANCEL_TEXT = "Cancel";

// Marks the application busy for the length of a press; a close asked for meanwhile is
// done once the press has ended.
class BusyGuard {
 public:
  explicit BusyGuard(RunnerState& state) : state_(state) { state_.busy = true; }
  ~BusyGuard() {
    // Cleared before the waiting close runs, since close_after_operation would only queue a close
    // again while busy is set.
    state_.busy = false;
    if (!state_.pending_close) return;
    const std::function<void()> close = std::move(state_.pending_close);
    // A moved-from std::function has an unspecified value, so the slot is emptied explicitly. From
    // here on close is a local, and state_ is not touched after it has run.
    state_.pending_close = nullptr;
    try {
      close();
    } catch (...) {
      // The window is already gone: nothing left to close.
    }
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  RunnerState& state_;
};

void write_record(AppContext& app, const Widget* log_widget, const RunRecord& record) {
  const auto add_history = [&] {
    if (record.history) add_app_history(app, record.task, *record.history);
  };
  // At most one of the two add_history calls runs; history_first only decides which side of the
  // log line it falls on. A record without a history or log text skips that part.
  if (record.history_first) add_history();
  if (record.log) safe_log_insert(log_widget, *record.log);
  if (!record.history_first) add_history();
}

}  // namespace

RunRecord RunRecord::logged_then_recorded(std::string task, std::string text) {
  return RunRecord{std::move(task), text, text, false};
}

RunRecord RunRecord::recorded_then_logged(std::string task, std::string text) {
  return RunRecord{std::move(task), text, text, true};
}

RunRecord RunRecord::logged_only(std::string text) {
  // The task stays empty because write_record reads it only when there is history text.
  return RunRecord{{}, std::move(text), std::nullopt, false};
}

RunRecord RunRecord::recorded_only(std::string task, std::string text) {
  return RunRecord{std::move(task), std::nullopt, std::move(text), true};
}

Operation::Operation(AppContext& app, const Widget* log_widget, bool show_popup, bool scan_only,
                     OperationDialog dialog, std::optional<EventPacing> pacing)
    : app_(app),
      log_widget_(log_widget),
      show_popup_(show_popup),
      scan_only_(scan_only),
      preview_(scan_only || flag(app, AppFlag::preview_only)),
      safe_mode_(flag(app, AppFlag::safe_mode)),
      allow_program_uninstall_(flag(app, AppFlag::allow_program_uninstall)),
      spec_(std::move(dialog)),
      pacing_(pacing),
      parent_(app.runner_state().current),
      started_(std::chrono::steady_clock::now()) {
  // parent_ took the previous current run in the initializer list, so this must come after it. The
  // flags were read there too: a setting changed during the run does not alter it.
  app_.runner_state().current = this;
  platform::trace_time("operation starts: " + spec_.title);
  // Only a status dialog opens at once. A progress dialog waits for begin or keep_alive, and kind
  // none for a run that lasts long enough.
  if (scan_only_ || spec_.kind != OperationDialogKind::status) return;
  StatusDialog d = show_status_dialog(app_, spec_.title, spec_.text);
  dialog_ = d.dialog;
  label_ = d.label;
  platform::trace_time("status dialog shown: " + spec_.title);
}

Operation::~Operation() {
  if (app_.runner_state().current == this) app_.runner_state().current = parent_;
  // A cancel inside a run of runs (the one-click live pass) is meant for the whole of it.
  if (*cancel_ && parent_) parent_->cancel();
  try {
    // Covers a run left by an early return or an exception; after finish the dialog is already
    // forgotten and this does nothing.
    close_dialog();
  } catch (...) {
    // Already on the way out with another failure, or the window is gone.
  }
}

void Operation::begin(std::uint64_t total, std::string_view status) {
  if (scan_only_) return;
  total_ = total;
  total_known_ = true;
  pace_done_ = 0;
  pace_bytes_ = 0;
  if (spec_.kind == OperationDialogKind::progress && dialog_.path.empty()) open_progress_dialog();
  if (dialog_.path.empty() || spec_.kind == OperationDialogKind::status) return;
  if (bar_.exists()) {
    // A total of 0 gives a maximum of 1, so the bar never gets an empty range.
    bar_.interp->call({bar_.path, "configure", "-mode", "determinate", "-maximum",
                       static_cast<long long>(std::max<std::uint64_t>(total, 1)), "-value", 0});
  }
  update_status(&label_, status.empty() ? std::string_view(spec_.text) : status);
}

void Operation::open_progress_dialog() {
  ProgressDialog d = show_progress_bar_dialog(app_, spec_.title, 1);
  dialog_ = d.dialog;
  label_ = d.label;
  bar_ = d.bar;
  tk::Interp& interp = *dialog_.interp;
  update_status(&label_, spec_.text);
  // Until the work ahead is known the bar only shows that something moves.
  if (!total_known_) interp.call({bar_.path, "configure", "-mode", "indeterminate"});
  // A classic label: the line of counts stands apart from the status line the dialog has
  // always had, which readers of the dialog take as its one themed label.
  counts_ = Widget{&interp, dialog_.path + ".counts"};
  interp.call({"label", counts_.path, "-text", "", "-background", theme::BACKGROUND,
               "-foreground", theme::TEXT});
  interp.call({"pack", counts_.path});
  if (spec_.cancellable || (pacing_ && pacing_->cancellable)) add_cancel_button();
  platform::trace_time("progress dialog shown: " + spec_.title);
}

void Operation::add_cancel_button() {
  tk::Interp& interp = *dialog_.interp;
  const std::string button = dialog_.path + ".cancel";
  interp.call({"ttk::button", button, "-text", CANCEL_TEXT});
  // A plain command: presses that start operations are ignored while this one runs. The
  // press shows at once that it was heard; the run stops at its next safe point.
  const std::string cancel =
      interp.command(button, [flag = cancel_, &interp, button](const tk::Args&) {
        *flag = true;
        // Escape and the window's close box run this command too, so it can be called again, or
        // when the button no longer exists.
        if (interp.exists(button)) interp.call({button, "state", "disabled"});
      });
  interp.call({button, "configure", "-command", cancel});
  interp.call({"pack", button, "-pady", 10});
  // Closing the window asks for a cancel instead of destroying a dialog the run is still drawing
  // on.
  interp.call({"wm", "protocol", dialog_.path, "WM_DELETE_WINDOW", cancel});
  // Escape anywhere in the dialog, and Return on the focused button, press it.
  interp.call({"bind", dialog_.path, "<Escape>", cancel});
  for (const char* key : {"<Return>", "<KP_Enter>"})
    interp.call({"bind", button, key, tk::Obj::list({button, "invoke"})});
  interp.call({"focus", button});
  cancel_button_ = button;
}

void Operation::step(std::uint64_t done, std::string_view status) {
  // With pacing the values are only stored, and process_events draws them at its own rate; without
  // it they are drawn here. A new unit starts with no part done.
  if (pacing_) {
    done_ = done;
    part_ = 0;
    status_.assign(status);
    return;
  }
  if (dialog_.path.empty()) return;
  if (!status.empty()) update_status(&label_, status);
  update_progress(&bar_, static_cast<double>(done));
}

void Operation::step_part(double fraction) {
  part_ = std::clamp(fraction, 0.0, 1.0);
}

void Operation::process_events() {
  if (scan_only_) return;
  if (!pacing_) {
    app_.interp().update();
    last_pace_ = std::chrono::steady_clock::now();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The first call always draws. Between redraws only pending input is handled, so a press on
  // Cancel is still heard.
  if (drawn_ && now - last_draw_ < pacing_->redraw_every) {
    app_.interp().process_pending_input();
    return;
  }
  if (!dialog_.path.empty() && !status_.empty()) update_status(&label_, status_);
  update_progress(&bar_, static_cast<double>(units_finished()) + part_);
  app_.interp().update();
  drawn_ = true;
  // Read again after the update, so the time spent drawing does not count towards the next
  // interval.
  last_draw_ = std::chrono::steady_clock::now();
}

void Operation::pace(std::uint64_t done, std::uint64_t bytes) {
  // Both numbers are totals so far, not increments: each call replaces the last. The hook hears
  // every call, while keep_alive may skip the drawing.
  pace_done_ = done;
  pace_bytes_ = bytes;
  if (const auto& hook = app_.runner_state().on_pace)
    hook({done, bytes, total_known_ ? std::optional<std::uint64_t>(total_) : std::nullopt});
  keep_alive();
}

void Operation::keep_alive() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_pace_ < PACE_EVERY) return;
  // Set before any events are handled, so a nested call returns at the check above, and set again
  // at the end so the interval runs from when the drawing finished.
  last_pace_ = now;
  if (scan_only_) {
    // No dialog of its own: the run it was started in draws its own. A scan at the top
    // reaches nothing of the toolkit.
    if (parent_) parent_->keep_alive();
    return;
  }
  // Without a title no dialog opens here. Kind none gets one only once LATE_DIALOG_AFTER has
  // passed, so a short run shows nothing.
  if (dialog_.path.empty() && !spec_.title.empty() &&
      (spec_.kind == OperationDialogKind::progress ||
       (spec_.kind == OperationDialogKind::none && now - started_ >= LATE_DIALOG_AFTER))) {
    open_progress_dialog();
  }
  draw_pace();
  app_.interp().process_pending_input();
  last_pace_ = std::chrono::steady_clock::now();
}

void Operation::draw_pace() {
  // Only open_progress_dialog makes the counts line, so a status dialog is left as it is.
  if (!counts_.exists()) return;
  std::string line = format_count(pace_done_);
  if (total_known_) {
    line += " of ";
    line += format_count(total_);
  }
  line += ' ';
  line += spec_.unit;
  if (pace_bytes_) {
    line += ", ";
    line += format_bytes(static_cast<double>(pace_bytes_));
  }
  update_status(&counts_, line);
  if (!bar_.exists()) return;
  if (total_known_) {
    // The bar stops at the total while the text shows the real count: 12 done of 10 puts the bar
    // at 10.
    update_progress(&bar_, static_cast<double>(std::min(pace_done_, std::max<std::uint64_t>(total_, 1))));
  } else {
    bar_.interp->call({bar_.path, "step", 2});
  }
}

bool Operation::cancelled() {
  // Asks up the whole chain, so cancelling an outer run also stops the runs inside it.
  return *cancel_ || (parent_ && parent_->cancelled());
}

std::uint64_t Operation::units_finished() const {
  // In paced mode done_ is the number of the unit under way: step(3) means two are finished, and
  // with half of the third done the bar stands at 2.5. Zero is kept from wrapping round.
  return done_ ? done_ - 1 : 0;
}

void Operation::record(const RunRecord& record) {
  write_record(app_, log_widget_, record);
}

void Operation::log(const std::string& text) {
  safe_log_insert(log_widget_, text);
}

void Operation::close_dialog() {
  if (dialog_.path.empty()) return;
  const Widget dialog = dialog_;
  // The handles are cleared before the window is destroyed, so a second call, even after a failure
  // in destroy_dialog, finds nothing to close.
  dialog_ = label_ = bar_ = counts_ = Widget{};
  cancel_button_.clear();
  destroy_dialog(dialog);
}

void Operation::finish(tk::MessageKind kind, const std::string& title, const std::string& details) {
  platform::trace_time("operation done: " + spec_.title);
  // The progress window goes first, so the message box does not appear beside it.
  close_dialog();
  if (show_popup_ && !scan_only_) app_.dialogs().message(kind, title, details);
}

void close_after_operation(AppContext& app, std::function<void()> close) {
  RunnerState& state = app.runner_state();
  if (state.busy) {
    // There is one slot: a later request replaces an earlier one, and BusyGuard runs it when the
    // press ends.
    state.pending_close = std::move(close);
    return;
  }
  close();
}

std::string action_button(AppContext& app, const std::string& path, const std::string& text,
                          std::function<void()> action) {
  tk::Interp& interp = app.interp();
  interp.call({"ttk::button", path, "-text", text});
  const std::string command =
      interp.command(path, [&app, action = std::move(action)](const tk::Args&) {
        // Runs handle window events while they work, so another button can be pressed in the
        // middle of one; that press is dropped, not queued.
        if (app.runner_state().busy) return;
        BusyGuard guard(app.runner_state());
        action();
      });
  interp.call({path, "configure", "-command", command});
  return path;
}

std::string operation_button(AppContext& app, const std::string& path, const std::string& text,
                             const Widget& log_widget, OperationName name,
                             std::function<void()> action) {
  // The log widget and the names are captured by value because the button's command outlives this
  // call.
  auto report = [&app, log = log_widget, name](const std::string& error) {
    const std::string details = name.task + " failed: " + error;
    write_record(app, &log, RunRecord::logged_then_recorded(name.task, details));
    app.dialogs().message(tk::MessageKind::error, name.box_title, details);
  };
  return action_button(app, path, text, [report, action = std::move(action)] {
    // The operation's own dialog is gone by now: it closes as the failure leaves it.
    try {
      // Failures are caught inside the action, so the application is still busy while the error
      // box is open, and a close asked for then waits until it is answered.
      action();
    } catch (const std::exception& error) {
      report(error.what());
    } catch (...) {
      report("unknown error");
    }
  });
}

}  // namespace tamberlo
