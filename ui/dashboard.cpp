#include "ui/dashboard.h"

#include <memory>
#include <utility>

#include "ui/clean_junk.h"
#include "ui/keyboard.h"
#include "ui/operation.h"
#include "ui/theme.h"
#include "ui/undo.h"

namespace tamberlo {

namespace {

constexpr const char* PAGE_TITLE = "Dashboard";
constexpr const char* QUICK_START_TITLE = "Quick Start";
constexpr const char* QUICK_START_STEPS =
    "1) Click Run One-Click Maintenance  2) Review scan results  3) Select what to delete";
constexpr const char* BUTTON_RUN_ONE_CLICK = "Run One-Click Maintenance";
constexpr const char* BUTTON_REFRESH = "Refresh Activity";
constexpr const char* RECENT_ACTIVITY_TITLE = "Recent Activity";
constexpr const char* BUTTON_UNDO = "Undo...";

constexpr const char* DIALOG_TITLE = "One-Click Scan Results";
constexpr const char* DIALOG_HEADING = "Scan complete \xE2\x80\x94 choose which results to delete:";
constexpr const char* BUTTON_SELECT_ALL = "Select All";
constexpr const char* BUTTON_DESELECT_ALL = "Deselect All";
constexpr const char* BUTTON_DELETE_SELECTED = "Delete Selected Results";
constexpr const char* BUTTON_CANCEL = "Cancel";
constexpr const char* NOTHING_SELECTED = "No actionable results selected.";

constexpr const char* QUICK_START_BACKGROUND = "#262626";
constexpr const char* QUICK_START_STEPS_TEXT = "#cfcfcf";
constexpr const char* HISTORY_TEXT = "#eaeaea";
constexpr const char* DIALOG_MODE_TEXT = "#aaaaaa";
constexpr const char* SCAN_RESULT_TEXT = "#cccccc";

// The page's own state: its widgets, its task table and the three operations on them.
// The buttons' commands hold it, so it lives exactly as long as the page.
struct DashboardPage {
  AppContext& main_app;
  Widget parent_frame;
  Widget log_widget;
  Widget mode_label;
  Widget hist_text;
  std::vector<DashboardTask> TASKS;

  tk::Interp& interp() const { return *parent_frame.interp; }

  void refresh_mode_label() {
    if (!mode_label.exists()) return;
    interp().call({mode_label.path, "configure", "-text",
                   dashboard_mode_text(flag(main_app, AppFlag::preview_only),
                                       flag(main_app, AppFlag::safe_mode))});
  }

  void refresh_history() {
    if (!hist_text.exists()) return;
    keyboard::clear_text(interp(), hist_text.path);
    keyboard::append_text(interp(), hist_text.path, recent_activity_text(main_app.history()));
    interp().call({hist_text.path, "yview", "moveto", 0});
  }
};

// The selection dialog's state, held by the commands of its buttons: it goes when the
// dialog's last command does, which is after a running command has returned.
struct SelectionDialog {
  AppContext& main_app;
  Widget log_widget;
  Widget dialog;
  std::vector<ScanRow> scan_rows;
  std::vector<std::unique_ptr<tk::BoolVar>> vars_list;
  std::vector<bool> actionable_list;
  std::function<void()> refresh_history_cb;

  tk::Interp& interp() const { return *dialog.interp; }

  bool ticked(std::size_t i) const {
    try {
      return vars_list[i]->get();
    } catch (const tk::TclError&) {
      return false;
    }
  }

  void select_all() {
    for (std::size_t i = 0; i < vars_list.size(); ++i) {
      if (actionable_list[i]) vars_list[i]->set(true);
    }
  }

  void deselect_all() {
    for (auto& var : vars_list) var->set(false);
  }

  void cancel() { destroy_dialog(dialog); }

  // The live pass. The ticks are read before the dialog goes; each ticked row's operation
  // then runs under the flags as they are now, with its own dialog but no final box.
  void run_selected() {
    std::vector<std::pair<std::string, std::function<std::string()>>> chosen;
    for (std::size_t i = 0; i < scan_rows.size(); ++i) {
      if (ticked(i)) chosen.emplace_back(scan_rows[i].label, scan_rows[i].live_call);
    }
    destroy_dialog(dialog);
    Operation op(main_app, &log_widget, true, false, {});
    if (chosen.empty()) {
      op.finish(tk::MessageKind::info, ONE_CLICK_TASK, NOTHING_SELECTED);
      return;
    }
    std::vector<std::string> result_lines;
    for (const auto& [label, live_call] : chosen) {
      result_lines.push_back(live_result_of(label, live_call));
      op.log(result_lines.back());
    }
    const std::string summary = one_click_summary(result_lines);
    op.record(RunRecord::recorded_only(ONE_CLICK_TASK, summary));
    if (refresh_history_cb) refresh_history_cb();
    op.finish(tk::MessageKind::info, ONE_CLICK_TASK, summary);
  }
};

// A themed button whose command lives as long as the button.
std::string add_button(tk::Interp& interp, const std::string& path, const char* text,
                       tk::Callback command) {
  interp.call({"ttk::button", path, "-text", text});
  interp.call({path, "configure", "-command", interp.command(path, std::move(command))});
  return path;
}

}  // namespace

std::vector<DashboardTask> _dashboard_tasks(AppContext& main_app, const Widget& log_widget) {
  // The page operation of each row of the core's table, with its dialog and records.
  auto scan = [&main_app, log_widget](const Cleanup& cleanup) {
    return [&main_app, log_widget, &cleanup] {
      CleanupOutcome outcome = run_cleanup_operation(main_app, cleanup, &log_widget, false, true);
      const bool actionable = offered_by_scan(cleanup, outcome);
      return ScanAnswer{std::move(outcome.details), actionable};
    };
  };
  auto live = [&main_app, log_widget](const Cleanup& cleanup) {
    return [&main_app, log_widget, &cleanup] {
      return run_cleanup_operation(main_app, cleanup, &log_widget, false, false).details;
    };
  };
  std::vector<DashboardTask> tasks;
  for (const auto& cleanup : CLEANUPS)
    tasks.push_back(DashboardTask{std::string(cleanup.label), scan(cleanup), live(cleanup)});
  return tasks;
}

std::vector<ScanRow> _scan_pass(const std::vector<DashboardTask>& tasks) {
  std::vector<ScanRow> scan_rows;
  scan_rows.reserve(tasks.size());
  for (const auto& task : tasks) {
    // A scan that failed as a whole is shown ticked, as a cleanup's own failure is.
    std::optional<bool> actionable = true;
    std::string text = scan_result_of([&task, &actionable] {
      ScanAnswer answer = task.scan_call();
      actionable = answer.actionable;
      return std::move(answer.text);
    });
    scan_rows.push_back(ScanRow{task.label, std::move(text), task.live_call, actionable});
  }
  return scan_rows;
}

void _show_selection_dialog(const Widget& parent, std::vector<ScanRow> scan_rows,
                            AppContext& main_app, const Widget& log_widget,
                            std::function<void()> refresh_history_cb) {
  tk::Interp& interp = *parent.interp;
  const std::string dlg = interp.child_path(parent.path);
  auto state = std::make_shared<SelectionDialog>(SelectionDialog{main_app,
                                                                 log_widget,
                                                                 Widget{&interp, dlg},
                                                                 std::move(scan_rows),
                                                                 {},
                                                                 {},
                                                                 std::move(refresh_history_cb)});

  // Raised once drawn (nothing else stacks it without a window manager), and modal.
  open_modal(interp, dlg, interp.call({"winfo", "toplevel", parent.path}), DIALOG_TITLE, "680x480");
  interp.call({"wm", "resizable", dlg, 1, 1});

  interp.call({"ttk::label", dlg + ".heading", "-text", DIALOG_HEADING, "-background",
               theme::BACKGROUND, "-foreground", theme::TEXT, "-font",
               theme::font(theme::PAGE_FONT, 12, "bold")});
  interp.call({"pack", dlg + ".heading", "-pady", theme::px_pair(interp, 14, 4), "-padx",
               theme::px(interp, 20), "-anchor", "w"});
  interp.call({"ttk::label", dlg + ".mode", "-text",
               selection_mode_text(flag(main_app, AppFlag::preview_only)), "-background",
               theme::BACKGROUND, "-foreground", DIALOG_MODE_TEXT, "-font",
               theme::font(theme::PAGE_FONT, 9)});
  interp.call({"pack", dlg + ".mode", "-padx", theme::px(interp, 20), "-anchor", "w", "-pady",
               theme::px_pair(interp, 0, 8)});

  // The button rows are packed before the list, from the bottom up: when the dialog is made
  // shorter the list gives up its height, never the buttons.
  const std::string buttons = dlg + ".buttons";
  interp.call({"frame", buttons, "-background", theme::BACKGROUND});
  interp.call({"pack", buttons, "-side", "bottom", "-pady", theme::px(interp, 10)});
  // The live pass is a user-started operation: while it runs, a press elsewhere (once an
  // operation's own dialog has been closed) does nothing.
  action_button(main_app, buttons + ".delete", BUTTON_DELETE_SELECTED,
                [state] { state->run_selected(); });
  add_button(interp, buttons + ".cancel", BUTTON_CANCEL,
             [state](const tk::Args&) { state->cancel(); });
  for (const char* name : {".delete", ".cancel"})
    interp.call({"pack", buttons + name, "-side", "left", "-padx", theme::px(interp, 8)});

  const std::string toggles = dlg + ".toggles";
  interp.call({"frame", toggles, "-background", theme::BACKGROUND});
  interp.call({"pack", toggles, "-side", "bottom", "-pady", theme::px_pair(interp, 6, 2)});
  add_button(interp, toggles + ".select_all", BUTTON_SELECT_ALL,
             [state](const tk::Args&) { state->select_all(); });
  add_button(interp, toggles + ".deselect_all", BUTTON_DESELECT_ALL,
             [state](const tk::Args&) { state->deselect_all(); });
  for (const char* name : {".select_all", ".deselect_all"})
    interp.call({"pack", toggles + name, "-side", "left", "-padx", theme::px(interp, 5)});

  // The bar goes in next, on the right, so it runs down the whole edge between the mode line
  // and the buttons.
  const auto [canvas, scroll] = add_scrolled_canvas(interp, dlg);
  const std::string inner = canvas + ".inner";
  interp.call(
      {"pack", scroll, "-side", "right", "-fill", "y", "-padx", theme::px_pair(interp, 0, 4)});
  interp.call(
      {"pack", canvas, "-fill", "both", "-expand", 1, "-padx", theme::px_pair(interp, 12, 0)});
  interp.call({"frame", inner, "-background", theme::BACKGROUND});
  const std::string item =
      interp.call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
  // Rows always span the visible width, and the scroll region follows the rows.
  interp.call({"bind", inner, "<Configure>",
               tk::Obj::list({interp.command(inner, [&interp, canvas](const tk::Args&) {
                 interp.call({canvas, "configure", "-scrollregion",
                              interp.call_obj({canvas, "bbox", "all"})});
               })})});
  interp.call({"bind", canvas, "<Configure>",
               tk::Obj::list({interp.command(
                                  canvas,
                                  [&interp, canvas, item](const tk::Args& args) {
                                    if (args.empty()) return;
                                    interp.call({canvas, "itemconfigure", item, "-width", args[0]});
                                  }),
                              "%w"})});

  for (std::size_t i = 0; i < state->scan_rows.size(); ++i) {
    const ScanRow& scan_row = state->scan_rows[i];
    const bool actionable =
        scan_row.actionable ? *scan_row.actionable : is_actionable(scan_row.scan_result);
    state->actionable_list.push_back(actionable);
    state->vars_list.push_back(std::make_unique<tk::BoolVar>(interp, actionable));

    const std::string row = inner + ".row" + std::to_string(i);
    interp.call({"frame", row, "-background", theme::BACKGROUND});
    interp.call(
        {"pack", row, "-fill", "x", "-padx", theme::px(interp, 10), "-pady", theme::px(interp, 4)});
    const std::string check = row + ".check";
    interp.call({"ttk::checkbutton", check, "-text", scan_row.label, "-width", 22, "-variable",
                 state->vars_list.back()->name()});
    if (!actionable) interp.call({check, "state", "disabled"});
    interp.call({"pack", check, "-side", "left"});
    const std::string result = row + ".result";
    interp.call({"ttk::label", result, "-text", scan_row.scan_result, "-background",
                 theme::BACKGROUND, "-foreground", SCAN_RESULT_TEXT, "-font",
                 theme::font(theme::PAGE_FONT, 9), "-wraplength", theme::px(interp, 360),
                 "-justify", "left"});
    interp.call({"pack", result, "-side", "left", "-padx", theme::px_pair(interp, 8, 0)});
  }

  scroll_with_wheel(Widget{&interp, canvas}, canvas);
  // The keyboard follows the stacking order, not the packing order: the buttons, made first
  // so that they keep their room, come after the rows when the user presses Tab.
  interp.call({"raise", toggles});
  interp.call({"raise", buttons});
  // Escape is Cancel, closing the window too; Return away from a button deletes the ticked
  // results, the dialog's purpose.
  const std::string cancel = buttons + ".cancel";
  keyboard::on_escape(interp, dlg, tk::Obj::list({cancel, "invoke"}));
  interp.call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", tk::Obj::list({cancel, "invoke"})});
  keyboard::default_button(interp, dlg, buttons + ".delete");
  interp.call({"focus", dlg});
}

void create_dashboard(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app) {
  tk::Interp& interp = *parent_frame.interp;
  const std::string& frame = parent_frame.path;
  auto page = std::make_shared<DashboardPage>(DashboardPage{
      main_app, parent_frame, log_widget, Widget{&interp, frame + ".mode_label"},
      Widget{&interp, frame + ".recent.hist.text"}, _dashboard_tasks(main_app, log_widget)});

  interp.call({"ttk::label", frame + ".title", "-text", PAGE_TITLE, "-font",
               theme::font(theme::MAIN_FONT, 20, "bold"), "-background", theme::BACKGROUND,
               "-foreground", theme::TEXT});
  interp.call({"pack", frame + ".title", "-pady", theme::px_pair(interp, 16, 10)});

  const std::string quick = frame + ".quick_start";
  interp.call({"frame", quick, "-background", QUICK_START_BACKGROUND, "-borderwidth", 1, "-relief",
               "solid"});
  interp.call({"pack", quick, "-fill", "x", "-padx", theme::px(interp, 8), "-pady",
               theme::px_pair(interp, 0, 10)});
  interp.call({"ttk::label", quick + ".title", "-text", QUICK_START_TITLE, "-background",
               QUICK_START_BACKGROUND, "-foreground", theme::TEXT, "-font",
               theme::font(theme::MAIN_FONT, 11, "bold")});
  interp.call({"pack", quick + ".title", "-anchor", "w", "-padx", theme::px(interp, 12), "-pady",
               theme::px_pair(interp, 10, 2)});
  interp.call({"ttk::label", quick + ".steps", "-text", QUICK_START_STEPS, "-background",
               QUICK_START_BACKGROUND, "-foreground", QUICK_START_STEPS_TEXT, "-font",
               theme::font(theme::MAIN_FONT, 9)});
  interp.call({"pack", quick + ".steps", "-anchor", "w", "-padx", theme::px(interp, 12), "-pady",
               theme::px_pair(interp, 0, 10)});

  const std::string buttons = frame + ".buttons";
  interp.call({"ttk::frame", buttons});
  interp.call({"pack", buttons, "-pady", theme::px(interp, 8)});
  action_button(main_app, buttons + ".run", BUTTON_RUN_ONE_CLICK, [page] {
    page->refresh_mode_label();
    std::vector<ScanRow> scan_rows = _scan_pass(page->TASKS);
    _show_selection_dialog(page->parent_frame, std::move(scan_rows), page->main_app,
                           page->log_widget, [page] { page->refresh_history(); });
  });
  action_button(main_app, buttons + ".refresh", BUTTON_REFRESH,
                [page] { page->refresh_history(); });
  for (const char* name : {".run", ".refresh"}) {
    interp.call({"pack", buttons + name, "-side", "left", "-pady", theme::px(interp, 8), "-padx",
                 theme::px(interp, 8), "-ipady", theme::px(interp, 4)});
  }

  interp.call({"ttk::label", page->mode_label.path, "-background", theme::BACKGROUND, "-foreground",
               theme::SUBTITLE});
  interp.call({"pack", page->mode_label.path, "-pady", theme::px(interp, 4)});

  const std::string recent = frame + ".recent";
  interp.call({"frame", recent, "-background", theme::BACKGROUND});
  interp.call({"pack", recent, "-fill", "both", "-expand", 1, "-padx", theme::px(interp, 8),
               "-pady", theme::px_pair(interp, 8, 0)});
  interp.call({"ttk::label", recent + ".title", "-text", RECENT_ACTIVITY_TITLE, "-font",
               theme::font(theme::MAIN_FONT, 13, "bold"), "-background", theme::BACKGROUND,
               "-foreground", theme::TEXT});
  interp.call({"pack", recent + ".title", "-anchor", "w", "-pady", theme::px_pair(interp, 0, 6)});
  // Under the history, packed before it so that a shorter page takes its room from the
  // text, never from the button; raised after it so that Tab reaches it after the text.
  const std::string actions = recent + ".actions";
  interp.call({"frame", actions, "-background", theme::BACKGROUND});
  interp.call({"pack", actions, "-side", "bottom", "-fill", "x", "-pady",
               theme::px_pair(interp, 6, 0)});
  action_button(main_app, actions + ".undo", BUTTON_UNDO, [page] {
    show_undo_window(page->main_app, page->log_widget, [page] { page->refresh_history(); });
  });
  interp.call({"pack", actions + ".undo", "-side", "left"});
  // The text area and its bar share a frame, which is what fills the rest of the page.
  const std::string hist = recent + ".hist";
  interp.call({"frame", hist, "-background", theme::BACKGROUND});
  interp.call({"pack", hist, "-fill", "both", "-expand", 1});
  page->hist_text = add_scrolled_text(interp, hist, 15, HISTORY_TEXT, "both");
  interp.call({"raise", actions});

  page->refresh_mode_label();
  page->refresh_history();
}

}  // namespace tamberlo
