#include "ui/manage_data.h"

#include <algorithm>
#include <functional>
#include <string>

#include "ui/operation.h"
#include "ui/optimize_disks.h"
#include "ui/theme.h"
#include "ui/undo.h"

namespace tamberlo {

namespace {

constexpr const char* PAGE_TITLE = "Manage Data";
constexpr const char* PAGE_HINT = "Select a folder to scan for duplicates or shred files";
constexpr const char* BUTTON_DUPLICATES = "Scan Folder for Duplicates";
constexpr const char* BUTTON_SHRED = "Shred Selected File(s)";

constexpr const char* CHOOSE_FILES_TITLE = "Select File(s) to Shred";
constexpr const char* BLOCKED_TITLE = "Blocked";
constexpr const char* BLOCKED_PROTECTED_TEXT =
    "One or more selected files are in protected system directories.";
constexpr const char* BLOCKED_SAFE_MODE_TEXT = "Disable Safe Mode before live shredding.";
constexpr const char* CONFIRM_TITLE = "Confirm";
constexpr const char* CHOSEN_FILES_LOG = "Files chosen to shred:";
// The progress dialog of a shredding that goes on for more than a moment.
constexpr const char* SHRED_DIALOG_TITLE = "Shredding Files";

// The title of the box a duplicate search ends with.
constexpr const char* DUPLICATES_TITLE = "Duplicates";

void add_button(AppContext& app, const Widget& parent, const Widget& log_widget, const char* text,
                OperationName name, std::function<void()> action) {
  const std::string button = operation_button(app, parent.interp->child_path(parent.path), text,
                                              log_widget, std::move(name), std::move(action));
  parent.interp->call({"pack", button, "-pady", theme::px(*parent.interp, 12)});
}

}  // namespace

void shred_files(AppContext& main_app, const Widget* log_widget) {
  std::vector<std::string> chosen = main_app.dialogs().choose_files(CHOOSE_FILES_TITLE);
  if (chosen.empty()) return;
  // Tk's chooser separates names with '/' on Windows too: the question and the log show each
  // path as the system writes it.
  for (std::string& text : chosen)
    text = platform::path_to_utf8(platform::path_from_utf8(text).make_preferred());

  Operation op(main_app, log_widget, true, false,
               {OperationDialogKind::none, SHRED_DIALOG_TITLE, {}, true, "file(s)"});
  const bool preview = op.preview();
  // Every file is judged before any is touched: one protected file refuses them all.
  const bool any_protected = std::any_of(chosen.begin(), chosen.end(), [](const std::string& text) {
    return _shred_touches_protected(platform::path_from_utf8(text));
  });
  if (any_protected) {
    main_app.dialogs().message(tk::MessageKind::warning, BLOCKED_TITLE, BLOCKED_PROTECTED_TEXT);
    return;
  }
  if (op.safe_mode() && !preview) {
    main_app.dialogs().message(tk::MessageKind::warning, BLOCKED_TITLE, BLOCKED_SAFE_MODE_TEXT);
    return;
  }
  // What stands at each path is judged now, and only that same file is touched after the
  // answer: a folder swapped for a link meanwhile cannot send the overwrite elsewhere.
  const std::vector<ShredChoice> looked = _look_at_chosen(chosen);
  // The chooser may have given other paths than the ones the user meant; the question
  // shows exactly what will be destroyed.
  const std::string listed = shred_file_list(chosen);
  // No is the default: Return alone never destroys a file.
  if (!main_app.dialogs().ask_yes_no_default_no(
          CONFIRM_TITLE, "Process " + std::to_string(chosen.size()) + " file(s)?\n\n" + listed))
    return;

  const ShredResult result =
      _shred_each(looked, preview, [&op](const std::string& line) { op.log(line); }, op);
  op.log(std::string(CHOSEN_FILES_LOG) + "\n" + listed);
  const std::string summary = shred_summary(result, preview) + not_undoable_line(main_app, preview);
  op.record(RunRecord::recorded_then_logged(SHRED_FILES_TASK, summary));
  op.finish(tk::MessageKind::info, SHRED_FILES_TASK, summary);
}

void create_manage_data(const Widget& parent_frame, const Widget& log_widget,
                        AppContext& main_app) {
  tk::Interp& interp = *parent_frame.interp;
  const std::string title = interp.child_path(parent_frame.path);
  interp.call(
      {"ttk::label", title, "-text", PAGE_TITLE, "-font", theme::font(theme::PAGE_FONT, 16)});
  interp.call({"pack", title, "-pady", theme::px(interp, 25)});
  const std::string hint = interp.child_path(parent_frame.path);
  interp.call({"ttk::label", hint, "-text", PAGE_HINT, "-background", theme::BACKGROUND,
               "-foreground", theme::PAGE_HINT});
  interp.call({"pack", hint, "-pady", theme::px(interp, 10)});
  add_button(main_app, parent_frame, log_widget, BUTTON_DUPLICATES,
             {FIND_DUPLICATES_TASK, DUPLICATES_TITLE},
             [&main_app, log = log_widget] { find_duplicates(main_app, &log); });
  add_button(main_app, parent_frame, log_widget, BUTTON_SHRED, {SHRED_FILES_TASK, SHRED_FILES_TASK},
             [&main_app, log = log_widget] { shred_files(main_app, &log); });
}

}  // namespace tamberlo
