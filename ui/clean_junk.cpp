/*
 * Builds a notebook page with one button per row of the cleanup table, and runs a cleanup when its
 * button is pressed. The page builder walks the tabs, picks the table rows that belong to each and
 * gives every button a handler that calls `run_cleanup_operation`. That function opens an
 * `Operation`, takes the run's switches from it, hands both to `run_cleanup`, then logs, records
 * and finishes in that order. Handlers outlive the builder, so they hold copies or references to
 * longer-lived objects, never the builder itself.
 */
#include "ui/clean_junk.h"

#include <functional>
#include <optional>

#include "core/undo.h"
#include "ui/operation.h"
#include "ui/theme.h"

namespace tamberlo {

namespace {

constexpr const char* PAGE_HINT =
    "Choose a cleanup category. Use Preview mode first to review impact.";

// Each tab of the page, in the table's order of tabs, with the space around its buttons.
struct TabText {
  CleanupTab tab;
  const char* title;
  const char* heading;
  const char* hint;
  // Goes through `theme::px` and applies above and below each button, so two neighbours with 8 sit
  // 8 + 8 = 16 apart.
  int pady;
};
constexpr TabText TABS[] = {
    {CleanupTab::disk, "Disk Cleaner", "System Temporary Files & Recycle Bin",
     "Safest starting point for routine cleanup.", 8},
    {CleanupTab::browsers, "Browser Cleaner", "Browser Cache Cleanup",
     "Safe Mode skips cookie databases to avoid forced sign-outs.", 6},
    {CleanupTab::shortcuts, "Broken Shortcuts", "Broken Shortcut Cleanup",
     "Removes .lnk shortcuts whose target no longer exists.", 20},
};

OperationDialogKind dialog_kind(CleanupDialogKind kind) {
  switch (kind) {
    case CleanupDialogKind::status: return OperationDialogKind::status;
    case CleanupDialogKind::progress: return OperationDialogKind::progress;
    case CleanupDialogKind::none: break;
  }
  // Reached by `none` and by a value outside the enumeration. With no `default` in the switch, a
  // compiler can still warn about an enumerator left out.
  return OperationDialogKind::none;
}

}  // namespace

CleanupOutcome run_cleanup_operation(AppContext& parent, const Cleanup& cleanup,
                                     const Widget* log_widget, bool show_popup, bool scan_only,
                                     const JunkFolders& folders) {
  // Made first because the preview and Safe Mode switches below are read from it, and
  // `run_cleanup` receives it too.
  Operation op(parent, log_widget, show_popup, scan_only,
               {dialog_kind(cleanup.dialog.kind), std::string(cleanup.dialog.title),
                std::string(cleanup.dialog.text), cleanup.dialog.cancellable,
                std::string(cleanup.dialog.unit)});
  const std::string task(cleanup.task);
  CleanupFlags flags{op.preview(), op.safe_mode()};
  // Keep Undo is read once, with the other switches, when the run starts.
  std::optional<undo::UndoSettings> settings;
  // A null pointer leaves `settings` empty, and the run then gets no undo pointers. Otherwise the
  // values are copied, so a change made during the run doesn't reach it.
  if (const undo::UndoSettings* now = parent.undo_settings()) settings = *now;
  undo::RunReport undo_report;
  if (settings) {
    // Both pointers aim at locals of this function, so `flags` must not be kept beyond it.
    flags.undo_settings = &*settings;
    flags.undo_report = &undo_report;
  }
  CleanupOutcome outcome = run_cleanup(cleanup, CleanupRun{flags, folders, op});
  // What Undo did by itself before the run (a purge, a journal set aside) comes first.
  for (const auto& line : undo_report.log) op.log(line);
  // Only a failure whose cleanup has `failure_in_history` false stays out of the history. A
  // failure with it true is logged and recorded, just like a success.
  op.record(outcome.failed && !cleanup.failure_in_history
                ? RunRecord::logged_only(outcome.details)
                : RunRecord::logged_then_recorded(task, outcome.details));
  // The warning icon depends on `blocked` alone: an outcome that failed without being blocked
  // still gets the info kind.
  op.finish(outcome.blocked ? tk::MessageKind::warning : tk::MessageKind::info,
            std::string(cleanup.box_title), outcome.details);
  return outcome;
}

CleanupOutcome run_cleanup_operation(AppContext& parent, const Cleanup& cleanup,
                                     const Widget* log_widget, bool show_popup, bool scan_only) {
  // The application's folders are asked for at each call here, whereas the page's buttons keep the
  // ones they were built with.
  return run_cleanup_operation(parent, cleanup, log_widget, show_popup, scan_only,
                               parent.junk_folders());
}

namespace {

struct TabBuilder {
  tk::Interp& interp;
  Widget log_widget;
  AppContext& main_app;

  std::string add_tab(const std::string& notebook, const TabText& text) {
    const std::string tab = interp.child_path(notebook);
    interp.call({"ttk::frame", tab});
    interp.call({notebook, "add", tab, "-text", text.title});
    const std::string heading = interp.child_path(tab);
    interp.call({"ttk::label", heading, "-text", text.heading, "-font",
                 theme::font(theme::MAIN_FONT, 12, "bold"), "-background", theme::BACKGROUND,
                 "-foreground", theme::TEXT});
    interp.call({"pack", heading, "-pady", theme::px_pair(interp, 12, 6)});
    const std::string hint = interp.child_path(tab);
    interp.call({"ttk::label", hint, "-text", text.hint, "-background", theme::BACKGROUND,
                 "-foreground", theme::PAGE_HINT});
    interp.call({"pack", hint, "-pady", theme::px_pair(interp, 0, 8)});
    return tab;
  }

  // The operation runs inside the button's handler; a failure it does not handle itself is
  // reported under its task's name and its box's title.
  void add_button(const std::string& tab, const std::string& text, int pady, OperationName name,
                  std::function<void(AppContext&, const Widget*)> operation) {
    const std::string button =
        operation_button(main_app, interp.child_path(tab), text, log_widget, std::move(name),
                         [&app = main_app, log = log_widget, operation = std::move(operation)] {
                           // `log` is the closure's own copy of the widget, so the pointer is good
                           // only as long as the handler exists. `app` is a reference, so the
                           // application must outlive the buttons.
                           operation(app, &log);
                         });
    interp.call({"pack", button, "-pady", theme::px(interp, pady), "-padx", theme::px(interp, 20)});
  }
};

}  // namespace

void _build_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app,
                       const JunkFolders& folders) {
  TabBuilder page{*parent_frame.interp, log_widget, main_app};
  tk::Interp& interp = page.interp;

  const std::string notebook = interp.child_path(parent_frame.path);
  interp.call({"ttk::notebook", notebook});
  // Packed before the hint, so when the page gets too short the hint is the first to lose its
  // room.
  interp.call({"pack", notebook, "-fill", "both", "-expand", 1, "-padx", theme::px(interp, 5),
               "-pady", theme::px(interp, 5)});
  const std::string hint = interp.child_path(parent_frame.path);
  interp.call({"ttk::label", hint, "-text", PAGE_HINT, "-background", theme::BACKGROUND,
               "-foreground", theme::PAGE_HINT, "-font", theme::font(theme::MAIN_FONT, 9)});
  interp.call({"pack", hint, "-anchor", "w", "-padx", theme::px(interp, 8), "-pady",
               theme::px_pair(interp, 4, 6)});

  for (const auto& tab : TABS) {
    const std::string frame = page.add_tab(notebook, tab);
    for (const auto& cleanup : CLEANUPS) {
      // Buttons follow the order of `CLEANUPS` within a tab. A row whose tab has no entry in
      // `TABS` would get no button.
      if (cleanup.tab != tab.tab) continue;
      page.add_button(frame, std::string(cleanup.button), tab.pady,
                      {std::string(cleanup.task), std::string(cleanup.box_title)},
                      [&cleanup, folders](AppContext& app, const Widget* log) {
                        // `cleanup` refers to the table's own element, not a loop copy, so it
                        // stays valid after the loop; `folders` is copied into each handler. The
                        // flags ask for a final box and a run that isn't scan-only.
                        run_cleanup_operation(app, cleanup, log, true, false, folders);
                      });
    }
  }
}

void create_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app) {
  _build_clean_junk(parent_frame, log_widget, main_app, main_app.junk_folders());
}

}  // namespace tamberlo
