#include "ui/clean_junk.h"

#include <functional>

#include "core/browser_cache.h"
#include "ui/operation.h"
#include "ui/theme.h"

namespace tamberlo {

namespace {

constexpr const char* PAGE_HINT =
    "Choose a cleanup category. Use Preview mode first to review impact.";

constexpr const char* TEMP_DIALOG_TITLE = "Cleaning Temp Files";
constexpr const char* TEMP_DIALOG_STATUS = "Scanning temporary file locations...";
constexpr const char* RECYCLE_DIALOG_TITLE = "Emptying Recycle Bin";
constexpr const char* RECYCLE_DIALOG_TEXT = "This may take a moment...";
constexpr const char* SHORTCUT_DIALOG_TITLE = "Cleaning Broken Shortcuts";
constexpr const char* SHORTCUT_DIALOG_STATUS = "Scanning Desktop & Start Menu...";
constexpr const char* BROWSER_DIALOG_STATUS = "Preparing paths...";
constexpr const char* RESTORE_POINTS_TITLE = "Restore Points";
constexpr const char* FINISHED_TITLE = "Finished";
constexpr const char* RESULT_TITLE = "Result";

constexpr const char* BUTTON_CLEAN_TEMP = "Clean Temp Files";
constexpr const char* BUTTON_EMPTY_RECYCLE_BIN = "Empty Recycle Bin";
constexpr const char* BUTTON_CLEAN_RESTORE_POINTS = "Clean Old Restore Points";
constexpr const char* BUTTON_REMOVE_SHORTCUTS = "Remove Broken Shortcuts";

struct TabText {
  const char* tab;
  const char* heading;
  const char* hint;
};
constexpr TabText DISK_TAB = {"Disk Cleaner", "System Temporary Files & Recycle Bin",
                              "Safest starting point for routine cleanup."};
constexpr TabText BROWSER_TAB = {"Browser Cleaner", "Browser Cache Cleanup",
                                 "Safe Mode skips cookie databases to avoid forced sign-outs."};
constexpr TabText SHORTCUT_TAB = {"Broken Shortcuts", "Broken Shortcut Cleanup",
                                  "Removes .lnk shortcuts whose target no longer exists."};

CleanupFlags cleanup_flags(const Operation& op) {
  return CleanupFlags{op.preview(), op.safe_mode()};
}

}  // namespace

std::string clean_temp_files(AppContext& parent, const Widget* log_widget, bool show_popup,
                             bool scan_only, const JunkFolders& folders) {
  Operation op(parent, log_widget, show_popup, scan_only,
               {OperationDialogKind::progress, TEMP_DIALOG_TITLE, TEMP_DIALOG_STATUS});
  const std::string details = clean_temp_targets(cleanup_flags(op), folders, op);
  op.record(RunRecord::logged_then_recorded(CLEAN_TEMP_TASK, details));
  op.finish(tk::MessageKind::info, FINISHED_TITLE, details);
  return details;
}

std::string clean_temp_files(AppContext& parent, const Widget* log_widget, bool show_popup,
                             bool scan_only) {
  return clean_temp_files(parent, log_widget, show_popup, scan_only, parent.junk_folders());
}

std::string empty_recycle_bin(AppContext& parent, const Widget* log_widget, bool show_popup,
                              bool scan_only) {
  Operation op(parent, log_widget, show_popup, scan_only,
               {OperationDialogKind::status, RECYCLE_DIALOG_TITLE, RECYCLE_DIALOG_TEXT});
  std::string details;
  try {
    details = clean_recycle_bin(op.preview());
    op.record(RunRecord::logged_then_recorded(EMPTY_RECYCLE_BIN_TASK, details));
  } catch (const std::exception& error) {
    details = RECYCLE_FAILED_PREFIX + std::string(error.what());
    op.record(RunRecord::logged_only(details));
  }
  op.finish(tk::MessageKind::info, RESULT_TITLE, details);
  return details;
}

std::string clean_broken_shortcuts(AppContext& parent, const Widget* log_widget, bool show_popup,
                                   bool scan_only, const JunkFolders& folders) {
  Operation op(parent, log_widget, show_popup, scan_only,
               {OperationDialogKind::progress, SHORTCUT_DIALOG_TITLE, SHORTCUT_DIALOG_STATUS});
  const std::string details = clean_shortcut_targets(cleanup_flags(op), folders, op);
  op.record(RunRecord::logged_then_recorded(CLEAN_SHORTCUTS_TASK, details));
  op.finish(tk::MessageKind::info, FINISHED_TITLE, details);
  return details;
}

std::string clean_broken_shortcuts(AppContext& parent, const Widget* log_widget, bool show_popup,
                                   bool scan_only) {
  return clean_broken_shortcuts(parent, log_widget, show_popup, scan_only,
                                parent.junk_folders());
}

std::string clean_browser(AppContext& parent, const std::string& browser, const Widget* log_widget,
                          bool show_popup, bool scan_only) {
  const std::string name = browser_display_name(browser);
  Operation op(parent, log_widget, show_popup, scan_only,
               {OperationDialogKind::progress, "Cleaning " + name, BROWSER_DIALOG_STATUS});
  const std::string details = clean_browser_targets(browser, cleanup_flags(op), op);
  op.record(RunRecord::logged_then_recorded("Clean " + name, details));
  op.finish(tk::MessageKind::info, FINISHED_TITLE, details);
  return details;
}

std::string clean_restore_points(AppContext& parent, const Widget* log_widget, bool show_popup,
                                 bool scan_only, const RestorePointTool& tool) {
  Operation op(parent, log_widget, show_popup, scan_only, {OperationDialogKind::none, {}, {}});
  const RestorePointsResult result = clean_restore_point_entries(cleanup_flags(op), tool);
  op.record(RunRecord::logged_then_recorded(CLEAN_RESTORE_POINTS_TASK, result.details));
  op.finish(result.blocked ? tk::MessageKind::warning : tk::MessageKind::info, RESTORE_POINTS_TITLE,
            result.details);
  return result.details;
}

std::string clean_restore_points(AppContext& parent, const Widget* log_widget, bool show_popup,
                                 bool scan_only) {
  return clean_restore_points(parent, log_widget, show_popup, scan_only, RestorePointTool{});
}

namespace {

struct TabBuilder {
  tk::Interp& interp;
  Widget log_widget;
  AppContext& main_app;

  std::string add_tab(const std::string& notebook, const TabText& text) {
    const std::string tab = interp.child_path(notebook);
    interp.call({"ttk::frame", tab});
    interp.call({notebook, "add", tab, "-text", text.tab});
    const std::string heading = interp.child_path(tab);
    interp.call({"ttk::label", heading, "-text", text.heading, "-font",
                 theme::font(theme::MAIN_FONT, 12, "bold"), "-background", theme::BACKGROUND,
                 "-foreground", theme::TEXT});
    interp.call({"pack", heading, "-pady", tk::Obj::list({12, 6})});
    const std::string hint = interp.child_path(tab);
    interp.call({"ttk::label", hint, "-text", text.hint, "-background", theme::BACKGROUND,
                 "-foreground", theme::PAGE_HINT});
    interp.call({"pack", hint, "-pady", tk::Obj::list({0, 8})});
    return tab;
  }

  // The operation runs inside the button's handler; a failure it does not handle itself is
  // reported under its task's name and its box's title.
  void add_button(const std::string& tab, const char* text, int pady, OperationName name,
                  std::function<void(AppContext&, const Widget*)> operation) {
    const std::string button = operation_button(
        main_app, interp.child_path(tab), text, log_widget, std::move(name),
        [&app = main_app, log = log_widget, operation = std::move(operation)] {
          operation(app, &log);
        });
    interp.call({"pack", button, "-pady", pady, "-padx", 20});
  }
};

}  // namespace

void _build_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app,
                       const JunkFolders& folders) {
  TabBuilder page{*parent_frame.interp, log_widget, main_app};
  tk::Interp& interp = page.interp;

  const std::string notebook = interp.child_path(parent_frame.path);
  interp.call({"ttk::notebook", notebook});
  interp.call({"pack", notebook, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  const std::string hint = interp.child_path(parent_frame.path);
  interp.call({"ttk::label", hint, "-text", PAGE_HINT, "-background", theme::BACKGROUND,
               "-foreground", theme::PAGE_HINT, "-font", theme::font(theme::MAIN_FONT, 9)});
  interp.call({"pack", hint, "-anchor", "w", "-padx", 8, "-pady", tk::Obj::list({4, 6})});

  const std::string disk = page.add_tab(notebook, DISK_TAB);
  page.add_button(disk, BUTTON_CLEAN_TEMP, 8, {CLEAN_TEMP_TASK, FINISHED_TITLE},
                  [folders](AppContext& app, const Widget* log) {
    clean_temp_files(app, log, true, false, folders);
  });
  page.add_button(disk, BUTTON_EMPTY_RECYCLE_BIN, 8, {EMPTY_RECYCLE_BIN_TASK, RESULT_TITLE},
                  [](AppContext& app, const Widget* log) { empty_recycle_bin(app, log); });
  page.add_button(disk, BUTTON_CLEAN_RESTORE_POINTS, 8,
                  {CLEAN_RESTORE_POINTS_TASK, RESTORE_POINTS_TITLE},
                  [](AppContext& app, const Widget* log) { clean_restore_points(app, log); });

  const std::string browsers = page.add_tab(notebook, BROWSER_TAB);
  for (const char* browser : BROWSER_IDS) {
    const std::string text = "Clean " + browser_display_name(browser);
    page.add_button(browsers, text.c_str(), 6, {text, FINISHED_TITLE},
                    [id = std::string(browser)](AppContext& app, const Widget* log) {
                      clean_browser(app, id, log);
                    });
  }

  const std::string shortcuts = page.add_tab(notebook, SHORTCUT_TAB);
  page.add_button(shortcuts, BUTTON_REMOVE_SHORTCUTS, 20, {CLEAN_SHORTCUTS_TASK, FINISHED_TITLE},
                  [folders](AppContext& app, const Widget* log) {
                    clean_broken_shortcuts(app, log, true, false, folders);
                  });
}

void create_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app) {
  _build_clean_junk(parent_frame, log_widget, main_app, main_app.junk_folders());
}

}  // namespace tamberlo
