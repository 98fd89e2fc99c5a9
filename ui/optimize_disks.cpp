#include "ui/optimize_disks.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "core/undo.h"
#include "core/utils.h"
#include "ui/keyboard.h"
#include "ui/operation.h"
#include "ui/theme.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* PAGE_TITLE = "Optimize Disks";
constexpr const char* BUTTON_SCAN_JUNK = "Scan Disks for Junk";
constexpr const char* BUTTON_FIND_DUPLICATES = "Find Duplicate Files...";
constexpr const char* SCAN_RESULT_TITLE = "Scan Result";

constexpr const char* CHOOSE_FOLDER_TITLE = "Select Folder to Check for Duplicates";
constexpr const char* BLOCKED_TITLE = "Blocked";
constexpr const char* SCAN_DIALOG_TITLE = "Scanning for Duplicates";
constexpr const char* SCAN_DIALOG_TEXT = "Starting...";
constexpr const char* DUPLICATES_TITLE = "Duplicates";
constexpr const char* NO_SELECTION_TITLE = "No Selection";
constexpr const char* NO_SELECTION_TEXT = "Select duplicate rows to process.";

constexpr const char* TABLE_TITLE = "Duplicate Files";
constexpr const char* TABLE_GEOMETRY = "900x500";
constexpr const char* HEADING_ORIGINAL = "Original";
constexpr const char* HEADING_DUPLICATE = "Duplicate";
constexpr const char* HEADING_SIZE = "Size";
constexpr const char* BUTTON_PROCESS = "Process Selected Duplicates";
constexpr int SIZE_COLUMN_WIDTH = 90;
constexpr int PATH_COLUMN_MIN_WIDTH = 250;

// What the table window's button works on; it lives as long as the button's command.
struct DuplicateTable {
  AppContext& app;
  Widget log;  // empty path: no log
  fs::path folder;
  std::vector<DuplicateRecord> records;
  std::string tree;
};

std::string row_id(std::size_t index) {
  return "row" + std::to_string(index);
}

// The rows selected in the table, in table order, as indexes into the records.
std::vector<std::size_t> selected_rows(const DuplicateTable& table) {
  std::vector<std::size_t> rows;
  for (const auto& id : table.app.interp().call_list({table.tree, "selection"})) {
    if (id.rfind("row", 0) != 0) continue;
    const std::size_t index = std::stoul(id.substr(3));
    if (index < table.records.size()) rows.push_back(index);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The table window's button. The duplicate is deleted by the path the scan found, never by
// the text shown in its row, which may have been made readable.
void delete_selected(DuplicateTable& table) {
  const std::vector<std::size_t> rows = selected_rows(table);
  if (rows.empty()) {
    table.app.dialogs().message(tk::MessageKind::info, NO_SELECTION_TITLE, NO_SELECTION_TEXT);
    return;
  }
  const Widget* log = table.log.path.empty() ? nullptr : &table.log;
  Operation op(table.app, log, true, false, {});
  std::vector<DuplicateRecord> chosen;
  chosen.reserve(rows.size());
  for (const std::size_t row : rows) chosen.push_back(table.records[row]);
  // Keep Undo is read once, as the run starts.
  std::optional<undo::UndoSettings> settings;
  if (const undo::UndoSettings* now = table.app.undo_settings()) settings = *now;
  undo::RunReport report;
  const DuplicateDeletion result =
      delete_duplicates(table.folder, chosen, op.preview(), op.safe_mode(),
                        settings ? &*settings : nullptr, &report);
  for (const auto& line : report.log) op.log(line);
  const std::string summary = duplicate_deletion_summary(result, op.preview());
  op.record(RunRecord::logged_then_recorded(DELETE_DUPLICATES_TASK, summary));
  op.finish(tk::MessageKind::info, DUPLICATES_TITLE, summary);
}

// The paths of a row, whole, for the line under the table.
std::string row_paths(const DuplicateRecord& r) {
  return std::string(HEADING_ORIGINAL) + ": " + display_path(fs::path(r.original)) + "\n" +
         HEADING_DUPLICATE + ": " + display_path(fs::path(r.duplicate));
}

// Not modal: no grab and not transient, so the main window stays usable and several tables
// may be open at once. The button and the line of whole paths are packed first, at the
// bottom, so that a smaller window takes its room from the table, never from them.
void open_duplicates_window(AppContext& app, const Widget* log_widget, const fs::path& folder,
                            std::vector<DuplicateRecord> records) {
  tk::Interp& interp = app.interp();
  const std::string top = interp.child_path(app.window());
  interp.call({"toplevel", top, "-background", theme::BACKGROUND});
  interp.call({"wm", "title", top, TABLE_TITLE});
  interp.call({"wm", "geometry", top, scaled_geometry(interp, TABLE_GEOMETRY)});
  // Escape closes the window, as it does every dialog.
  keyboard::on_escape(interp, top, tk::Obj::list({"destroy", top}));

  auto table = std::make_shared<DuplicateTable>(
      DuplicateTable{app, log_widget ? *log_widget : Widget{}, folder, std::move(records), {}});

  const std::string button =
      action_button(app, top + ".process", BUTTON_PROCESS, [table] { delete_selected(*table); });
  interp.call({"pack", button, "-side", "bottom", "-pady", theme::px_pair(interp, 0, 10)});

  const std::string paths = top + ".paths";
  interp.call({"ttk::label", paths, "-text", "", "-anchor", "w", "-justify", "left"});
  interp.call({"pack", paths, "-side", "bottom", "-fill", "x", "-padx", theme::px(interp, 10)});
  // A path longer than the window goes on over the next lines, never out of sight.
  const std::string wrap = interp.command(paths, [&interp, paths](const tk::Args& args) {
    if (args.size() == 1 && std::stoi(args[0]) > 20)
      interp.call({paths, "configure", "-wraplength", std::stoi(args[0]) - 4});
  });
  interp.call({"bind", paths, "<Configure>", wrap + " %w"});

  const std::string frame = top + ".table";
  interp.call({"ttk::frame", frame});
  interp.call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", theme::px(interp, 10),
               "-pady", theme::px(interp, 10)});
  table->tree = frame + ".tree";
  const std::string& tree = table->tree;
  const std::string yscroll = frame + ".yscroll", xscroll = frame + ".xscroll";
  interp.call({"ttk::treeview", tree, "-columns", tk::Obj::list({"keep", "duplicate", "size"}),
               "-show", "headings", "-selectmode", "extended", "-yscrollcommand",
               tk::Obj::list({yscroll, "set"}), "-xscrollcommand",
               tk::Obj::list({xscroll, "set"})});
  interp.call({"ttk::scrollbar", yscroll, "-orient", "vertical", "-command",
               tk::Obj::list({tree, "yview"})});
  interp.call({"ttk::scrollbar", xscroll, "-orient", "horizontal", "-command",
               tk::Obj::list({tree, "xview"})});
  interp.call({"grid", tree, "-row", 0, "-column", 0, "-sticky", "nsew"});
  interp.call({"grid", yscroll, "-row", 0, "-column", 1, "-sticky", "ns"});
  interp.call({"grid", xscroll, "-row", 1, "-column", 0, "-sticky", "ew"});
  interp.call({"grid", "rowconfigure", frame, 0, "-weight", 1});
  interp.call({"grid", "columnconfigure", frame, 0, "-weight", 1});

  interp.call({tree, "heading", "keep", "-text", HEADING_ORIGINAL});
  interp.call({tree, "heading", "duplicate", "-text", HEADING_DUPLICATE});
  interp.call({tree, "heading", "size", "-text", HEADING_SIZE, "-anchor", "e"});
  // The two paths share the width and follow the window's; the size keeps a narrow column.
  // Below their least width the paths stay as they are and the table scrolls sideways.
  for (const char* column : {"keep", "duplicate"})
    interp.call(
        {tree, "column", column, "-width", 380, "-minwidth", PATH_COLUMN_MIN_WIDTH, "-stretch", 1});
  interp.call({tree, "column", "size", "-width", SIZE_COLUMN_WIDTH, "-minwidth", 60, "-stretch", 0,
               "-anchor", "e"});
  for (std::size_t i = 0; i < table->records.size(); ++i) {
    const DuplicateRecord& r = table->records[i];
    // Each text is one element of a list object: a name holding "[", "$" or "{" is shown as
    // it is, never evaluated.
    interp.call(
        {tree, "insert", "", "end", "-id", row_id(i), "-values",
         tk::Obj::list({display_path(fs::path(r.original)), display_path(fs::path(r.duplicate)),
                        format_bytes(static_cast<double>(r.size))})});
  }

  // The row under the pointer shows its whole paths in the line; away from the rows, the
  // first selected row does.
  const auto show_row = [table, paths](const std::string& item) {
    tk::Interp& in = table->app.interp();
    std::string text;
    if (item.rfind("row", 0) == 0) {
      const std::size_t index = std::stoul(item.substr(3));
      if (index < table->records.size()) text = row_paths(table->records[index]);
    }
    in.call({paths, "configure", "-text", text});
  };
  const std::string hover = interp.command(tree, [table, show_row](const tk::Args& args) {
    tk::Interp& in = table->app.interp();
    std::string item;
    if (args.size() == 2) item = in.call({table->tree, "identify", "item", args[0], args[1]});
    if (item.empty()) {
      const auto selected = in.call_list({table->tree, "selection"});
      if (!selected.empty()) item = selected.front();
    }
    show_row(item);
  });
  interp.call({"bind", tree, "<Motion>", hover + " %x %y"});
  interp.call({"bind", tree, "<Leave>", hover});
  interp.call({"bind", tree, "<<TreeviewSelect>>", hover});
  // The wheel goes to the window with the focus on Windows: the table takes it when the
  // pointer comes in, and has it from the start.
  interp.call({"bind", tree, "<Enter>", tk::Obj::list({"focus", tree})});
  interp.call({"focus", tree});
}

void add_page_button(AppContext& app, const Widget& parent, const Widget& log_widget,
                     const char* text, OperationName name, std::function<void()> action) {
  const std::string button = operation_button(app, parent.interp->child_path(parent.path), text,
                                              log_widget, std::move(name), std::move(action));
  parent.interp->call({"pack", button, "-pady", theme::px(*parent.interp, 12), "-padx",
                       theme::px(*parent.interp, 40)});
}

}  // namespace

JunkScan _scan_junk_locations(bool safe_mode, const std::vector<fs::path>& system_folders) {
  return measure_junk_locations(safe_mode, system_folders);
}

void scan_disks_for_junk(AppContext& main_app, const Widget* log_widget,
                         const std::vector<fs::path>& system_folders) {
  Operation op(main_app, log_widget, true, false, {});
  const JunkScan scan = _scan_junk_locations(op.safe_mode(), system_folders);
  std::string summary = junk_scan_summary(scan);
  // What Undo holds is a line of its own: space that comes back, but not junk.
  if (const undo::UndoSettings* undo = main_app.undo_settings()) {
    const std::string line = undo::junk_scan_undo_line(*undo, undo::now_seconds());
    if (!line.empty()) summary += "\n" + line;
  }
  // Nothing measured is only said; a measurement goes to the history before the log.
  op.record(scan.measurements.empty() ? RunRecord::logged_only(summary)
                                      : RunRecord::recorded_then_logged(SCAN_DISKS_TASK, summary));
  op.finish(tk::MessageKind::info, SCAN_RESULT_TITLE, summary);
}

void scan_disks_for_junk(AppContext& main_app, const Widget* log_widget) {
  scan_disks_for_junk(main_app, log_widget, main_app.junk_folders().system_temp);
}

void _find_duplicates(AppContext& parent, const Widget* log_widget,
                      std::chrono::milliseconds redraw_interval) {
  const auto chosen = parent.dialogs().choose_folder(CHOOSE_FOLDER_TITLE);
  if (!chosen || chosen->empty()) return;
  fs::path folder = platform::path_from_utf8(*chosen);
  folder.make_preferred();
  // A folder that can only be placed through the current folder is refused like a
  // protected one: where it lies cannot be told.
  if (_folder_is_protected(folder)) {
    parent.dialogs().message(tk::MessageKind::warning, BLOCKED_TITLE, BLOCKED_SCAN_TEXT);
    return;
  }

  Operation op(parent, log_widget, true, false,
               {OperationDialogKind::progress, SCAN_DIALOG_TITLE, SCAN_DIALOG_TEXT},
               EventPacing{redraw_interval, true});
  const undo::UndoSettings* undo = parent.undo_settings();
  const FileList files =
      undo::without_undo_areas(_list_files(folder), undo ? undo->app_dir : platform::fs::path());
  std::vector<DuplicateRecord> records = _find_duplicate_records(files, op);
  if (op.cancelled()) {
    op.record(RunRecord::logged_then_recorded(FIND_DUPLICATES_TASK,
                                              "Duplicate scan cancelled after " +
                                                  std::to_string(op.units_finished()) + " of " +
                                                  std::to_string(files.size()) + " files."));
    op.close_dialog();
    return;
  }

  const std::string count = std::to_string(records.size());
  // The chooser may give the folder with '/' on Windows: the texts show the system's form.
  const std::string shown = display_path(folder);
  op.record(RunRecord{FIND_DUPLICATES_TASK, duplicate_scan_text(shown, records.size()),
                      "Folder: " + shown + " | Duplicates: " + count, false});
  if (records.empty()) {
    op.finish(tk::MessageKind::info, DUPLICATES_TITLE, NO_DUPLICATES_TEXT);
    return;
  }
  op.close_dialog();
  open_duplicates_window(parent, log_widget, folder, std::move(records));
}

void find_duplicates(AppContext& parent, const Widget* log_widget) {
  _find_duplicates(parent, log_widget, DUPLICATE_REDRAW_INTERVAL);
}

void create_optimize_disks(const Widget& parent_frame, const Widget& log_widget,
                           AppContext& main_app) {
  tk::Interp& interp = *parent_frame.interp;
  const std::string title = interp.child_path(parent_frame.path);
  interp.call(
      {"ttk::label", title, "-text", PAGE_TITLE, "-font", theme::font(theme::PAGE_FONT, 16)});
  interp.call({"pack", title, "-pady", theme::px(interp, 20)});
  add_page_button(main_app, parent_frame, log_widget, BUTTON_SCAN_JUNK,
                  {SCAN_DISKS_TASK, SCAN_RESULT_TITLE},
                  [&main_app, log = log_widget] { scan_disks_for_junk(main_app, &log); });
  add_page_button(main_app, parent_frame, log_widget, BUTTON_FIND_DUPLICATES,
                  {FIND_DUPLICATES_TASK, DUPLICATES_TITLE},
                  [&main_app, log = log_widget] { find_duplicates(main_app, &log); });
}

}  // namespace tamberlo
