#include "ui/manage_programs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "ui/operation.h"
#include "ui/theme.h"
#include "ui/undo.h"

namespace tamberlo {

namespace {

constexpr const char* PAGE_TITLE = "Manage Installed Programs";
constexpr const char* PAGE_INFO =
    "Preview mode is recommended. Disable preview and enable uninstall only when ready.";
constexpr const char* BUTTON_REFRESH = "Refresh Program List";
constexpr const char* BUTTON_PROCESS = "Process Selected Programs";

constexpr const char* NO_SELECTION_TITLE = "No selection";
constexpr const char* NO_SELECTION_TEXT = "No programs selected for uninstall.";
constexpr const char* BLOCKED_TITLE = "Uninstall Blocked";
constexpr const char* BLOCKED_TEXT =
    "Live uninstall is blocked while Safe Mode is enabled or uninstall permission is disabled.";
constexpr const char* CONFIRM_TITLE = "Confirm";
constexpr const char* PROGRESS_TITLE = "Uninstalling Programs";
constexpr const char* PROGRESS_START = "Starting...";
constexpr const char* RESULT_TITLE = "Manage Programs";
// In place of the list when there is none to show.
constexpr const char* NO_PROGRAM_LIST =
    "This system keeps no list of installed programs (there is no Windows registry here), so "
    "there is nothing to show.";
constexpr const char* NO_PROGRAMS_FOUND = "No installed programs were found.";

struct Row {
  std::unique_ptr<tk::BoolVar> selected;
  ProgramEntry entry;
};

// Space left of each row, and above and below it, at 96 DPI.
constexpr int ROW_PADX = 20;
constexpr int ROW_PADY = 4;

// Whether any of the Uninstall keys opens: on a system without a registry none does.
bool has_program_list(platform::RegistryReader& registry) {
  for (const auto& source : REGISTRY_SOURCES) {
    for (const char* path : UNINSTALL_PATHS) {
      if (auto key = registry.open_key(source.root, source.view, path)) {
        registry.close_key(*key);
        return true;
      }
    }
  }
  return false;
}

// What the page's two buttons act on: its rows and where they live. The buttons' commands
// own it, so it goes with the page.
struct ProgramsPage {
  tk::Interp& interp;
  Widget log_widget;
  AppContext& main_app;
  std::shared_ptr<platform::RegistryReader> registry;
  std::string canvas;  // the scrolled area; each row is a window item on it
  std::vector<Row> check_vars;
  // Each row's widget and its top and bottom on the canvas, and the row the keyboard is on.
  std::vector<std::string> row_paths;
  std::vector<std::pair<long, long>> row_spans;
  std::size_t current = 0;
  long list_height = 0;

  // Each row stands on the canvas by itself, one below the other. A single frame holding
  // every row grows past what a window can be (32767 pixels, some 1200 rows): the X server
  // refuses the bitmap of that size the toolkit draws a themed frame through, which ends
  // the program. The canvas instead maps only the rows in view.
  void add_rows(std::vector<ProgramEntry> programs) {
    check_vars.reserve(programs.size());
    row_paths.clear();
    row_spans.clear();
    current = 0;
    const int padx = theme::px(interp, ROW_PADX);
    const int pady = theme::px(interp, ROW_PADY);
    const std::string keys_tag = keyboard_tag();
    const std::string ask_focus = interp.command(canvas, [this](const tk::Args& args) {
      // Tab stops at the list once, on its current row, which is first scrolled into view
      // (a row out of view is not drawn, and would be passed over).
      if (args.empty() || current >= row_paths.size() || args[0] != row_paths[current]) {
        interp.call({"set", "::tamberlo_takefocus", 0});
        return;
      }
      scroll_to(current);
      interp.call({"set", "::tamberlo_takefocus", 1});
    });
    // -takefocus as a command prefix: Tk asks it with the row and takes its answer.
    const tk::Obj takes_focus =
        tk::Obj::list({"apply", tk::Obj::list({"w", ask_focus + " $w; set ::tamberlo_takefocus"})});
    long y = 0;
    for (auto& entry : programs) {
      auto selected = std::make_unique<tk::BoolVar>(interp, false);
      const std::string row = interp.child_path(canvas);
      interp.call({"ttk::checkbutton", row, "-text", _program_label(entry), "-variable",
                   selected->name(), "-takefocus", takes_focus});
      y += pady;
      interp.call({canvas, "create", "window", padx, y, "-window", row, "-anchor", "nw"});
      show_whole_name(row);
      const long height = std::stol(interp.call({"winfo", "reqheight", row}));
      row_spans.emplace_back(y, y + height);
      row_paths.push_back(row);
      std::vector<std::string> tags = interp.call_list({"bindtags", row});
      tags.insert(tags.begin(), keys_tag);
      interp.call({"bindtags", row, tk::Obj::list(std::vector<tk::Obj>(tags.begin(), tags.end()))});
      y += height + pady;
      check_vars.push_back(Row{std::move(selected), std::move(entry)});
    }
    list_height = y;
    // From the canvas's corner, so the space left of and above the rows scrolls with them.
    long right = 0;
    const auto box = interp.call_list({canvas, "bbox", "all"});
    if (box.size() == 4) right = std::stol(box[2]) + padx;
    interp.call({canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, right, y})});
    scroll_with_wheel(Widget{&interp, canvas}, canvas);
  }

  // A name wider than the list shows whole in a tip under its row, while the pointer is on
  // the row or the row has the focus; the rows themselves stay one line each, their check
  // boxes in one column.
  void show_whole_name(const std::string& row) {
    // The tip is a child of the canvas, and goes with the rows when they are made anew.
    const std::string tip = canvas + ".tip";
    const std::string show = interp.command(row, [&in = interp, list = canvas, row,
                                                  tip](const tk::Args&) {
      in.call({"destroy", tip});
      const auto number = [&in](const char* what, const std::string& w) {
        return std::stol(in.call({"winfo", what, w}));
      };
      if (number("rootx", row) + number("reqwidth", row) <=
          number("rootx", list) + number("width", list))
        return;
      in.call({"toplevel", tip, "-background", theme::SUBTITLE, "-borderwidth", 0});
      in.call({"wm", "overrideredirect", tip, 1});
      const std::string text = tip + ".text";
      in.call({"label", text, "-text", in.call({row, "cget", "-text"}), "-justify", "left",
               "-wraplength", std::max(200L, number("width", list) - 2 * theme::px(in, ROW_PADX)),
               "-background", theme::TEXT_AREA, "-foreground", theme::TEXT_AREA_TEXT, "-padx",
               theme::px(in, 6), "-pady", theme::px(in, 3)});
      in.call({"pack", text, "-padx", theme::px(in, 1), "-pady", theme::px(in, 1)});
      const long x = number("rootx", row);
      const long y = number("rooty", row) + number("height", row) + 2;
      // Built in steps: GCC 12 warns falsely of overlapping copies in "+" + to_string(x).
      std::string at = std::to_string(x);
      at.insert(0, 1, '+');
      at += '+';
      at += std::to_string(y);
      in.call({"wm", "geometry", tip, at});
    });
    const std::string hide = interp.command(row, [&in = interp, tip](const tk::Args&) {
      in.call({"destroy", tip});
    });
    for (const char* event : {"<Enter>", "<FocusIn>"}) interp.call({"bind", row, event, show});
    for (const char* event : {"<Leave>", "<FocusOut>"}) interp.call({"bind", row, event, hide});
  }

  // The bind tag of this list's rows: Up/Down, Page Up/Down, Home/End move to a row and
  // scroll it into view; space ticks it (the check box's own key).
  std::string keyboard_tag() {
    const std::string tag = "TamberloRows" + canvas;
    if (!interp.call({"bind", tag}).empty()) return tag;
    const std::string move = interp.command(canvas, [this](const tk::Args& args) {
      if (args.size() < 2 || row_paths.empty()) return;
      const auto at = std::find(row_paths.begin(), row_paths.end(), args[0]);
      const long from = at == row_paths.end() ? 0 : at - row_paths.begin();
      const long last = static_cast<long>(row_paths.size()) - 1;
      const long pitch = row_spans.size() > 1 ? row_spans[1].first - row_spans[0].first : 1;
      const long page = std::max(
          1L, std::stol(interp.call({"winfo", "height", canvas})) / std::max(1L, pitch) - 1);
      long to = from;
      const std::string& key = args[1];
      if (key == "down")
        to = from + 1;
      else if (key == "up")
        to = from - 1;
      else if (key == "next")
        to = from + page;
      else if (key == "prior")
        to = from - page;
      else if (key == "home")
        to = 0;
      else if (key == "end")
        to = last;
      focus_row(static_cast<std::size_t>(std::clamp(to, 0L, last)));
    });
    const std::pair<const char*, const char*> keys[] = {{"<Down>", "down"}, {"<Up>", "up"},
                                                        {"<Next>", "next"}, {"<Prior>", "prior"},
                                                        {"<Home>", "home"}, {"<End>", "end"}};
    for (const auto& [event, name] : keys)
      interp.call({"bind", tag, event, tk::Obj::list({move, "%W", name}).str() + "\nbreak"});
    // A row that gets the focus, by key or by click, is the list's current row, in view.
    const std::string focused = interp.command(canvas, [this](const tk::Args& args) {
      if (args.empty()) return;
      const auto at = std::find(row_paths.begin(), row_paths.end(), args[0]);
      if (at == row_paths.end()) return;
      current = static_cast<std::size_t>(at - row_paths.begin());
      scroll_to(current);
    });
    interp.call({"bind", tag, "<FocusIn>", tk::Obj::list({focused, "%W"})});
    return tag;
  }

  // Scrolls the least that brings row `index` whole into view.
  void scroll_to(std::size_t index) {
    if (index >= row_spans.size() || list_height <= 0) return;
    const auto [top, bottom] = row_spans[index];
    const long pady = theme::px(interp, ROW_PADY);
    const long seen_top = std::lround(std::stod(interp.call({canvas, "canvasy", 0})));
    const long seen = std::stol(interp.call({"winfo", "height", canvas}));
    double to = -1;
    if (top - pady < seen_top)
      to = static_cast<double>(top - pady) / list_height;
    else if (bottom + pady > seen_top + seen)
      to = static_cast<double>(bottom + pady - seen) / list_height;
    if (to < 0) return;
    interp.call({canvas, "yview", "moveto", to});
    // The row is drawn (mapped) only once the canvas has redrawn its window items.
    interp.call({"update", "idletasks"});
  }

  void focus_row(std::size_t index) {
    if (index >= row_paths.size()) return;
    current = index;
    scroll_to(index);
    interp.call({"focus", row_paths[index]});
  }

  // Where there is no row, a line says why.
  void show_empty_note() {
    if (!check_vars.empty()) return;
    const std::string note = canvas + ".empty";
    const std::string text = has_program_list(*registry) ? NO_PROGRAMS_FOUND : NO_PROGRAM_LIST;
    interp.call({"ttk::label", note, "-text", text, "-foreground", theme::PAGE_HINT, "-wraplength",
                 theme::px(interp, 600), "-justify", "left"});
    interp.call({canvas, "create", "window", theme::px(interp, ROW_PADX),
                 theme::px(interp, ROW_PADY * 3), "-window", note, "-anchor", "nw"});
  }

  void refresh_programs() {
    std::vector<tk::Obj> destroy{"destroy"};
    for (const auto& row : interp.call_list({"winfo", "children", canvas}))
      destroy.emplace_back(row);
    interp.call(destroy);
    interp.call({canvas, "delete", "all"});
    auto programs = get_installed_programs(*registry);
    check_vars.clear();
    add_rows(std::move(programs));
    show_empty_note();
  }

  void uninstall_selected() {
    std::vector<ProgramEntry> selected;
    for (const auto& row : check_vars)
      if (row.selected->get()) selected.push_back(row.entry);
    uninstall_programs(main_app, &log_widget, selected);
  }
};

void pack_button(tk::Interp& interp, const std::string& button) {
  interp.call({"pack", button, "-side", "left", "-padx", theme::px(interp, 8)});
}

// Each uninstaller started through the system's command shell, not waited for.
class ShellLauncher : public UninstallLauncher {
 public:
  void launch(const std::string& command_line) override {
    platform::start_shell_command(command_line);
  }
};

}  // namespace

std::string uninstall_programs(AppContext& main_app, const Widget* log_widget,
                               const std::vector<ProgramEntry>& selected) {
  if (selected.empty()) {
    main_app.dialogs().message(tk::MessageKind::info, NO_SELECTION_TITLE, NO_SELECTION_TEXT);
    return {};
  }
  Operation op(main_app, log_widget, true, false,
               {OperationDialogKind::progress, PROGRESS_TITLE, PROGRESS_START});
  const UninstallFlags flags{op.preview(), op.safe_mode(), op.allow_program_uninstall()};
  if (!uninstall_allowed(flags)) {
    main_app.dialogs().message(tk::MessageKind::warning, BLOCKED_TITLE, BLOCKED_TEXT);
    return {};
  }
  const std::string count = std::to_string(selected.size());
  if (!main_app.dialogs().ask_yes_no(CONFIRM_TITLE, "Process " + count + " program(s)?")) return {};

  ShellLauncher launcher;
  const UninstallRun run = process_uninstalls(selected, flags, launcher, op,
                                              [&op](const std::string& line) { op.log(line); });
  const std::string summary = run.summary + not_undoable_line(main_app, op.preview());
  op.record(RunRecord::recorded_then_logged(MANAGE_PROGRAMS_TASK, summary));
  op.finish(tk::MessageKind::info, RESULT_TITLE, summary);
  return summary;
}

void _build_manage_programs(const Widget& parent_frame, const Widget& log_widget,
                            AppContext& main_app,
                            std::shared_ptr<platform::RegistryReader> registry) {
  tk::Interp& interp = *parent_frame.interp;
  const std::string& frame = parent_frame.path;

  const std::string title = interp.child_path(frame);
  interp.call(
      {"ttk::label", title, "-text", PAGE_TITLE, "-font", theme::font(theme::PAGE_FONT, 16)});
  interp.call({"pack", title, "-pady", theme::px(interp, 15)});
  const std::string info = interp.child_path(frame);
  interp.call({"ttk::label", info, "-text", PAGE_INFO});
  interp.call({"pack", info, "-pady", theme::px(interp, 4)});

  auto page = std::make_shared<ProgramsPage>(
      ProgramsPage{interp, log_widget, main_app, std::move(registry), {}, {}, {}, {}, 0, 0});
  auto programs = get_installed_programs(*page->registry);

  // The buttons are packed before the list, at the bottom: when the window is short the
  // list gives up its height, never the buttons.
  const std::string actions = interp.child_path(frame);
  interp.call({"ttk::frame", actions});
  interp.call({"pack", actions, "-side", "bottom", "-pady", theme::px(interp, 20)});
  pack_button(interp, action_button(main_app, interp.child_path(actions), BUTTON_REFRESH,
                                    [page] { page->refresh_programs(); }));
  pack_button(interp, operation_button(main_app, interp.child_path(actions), BUTTON_PROCESS,
                                       log_widget, {MANAGE_PROGRAMS_TASK, RESULT_TITLE},
                                       [page] { page->uninstall_selected(); }));

  const std::string list = interp.child_path(frame);
  interp.call({"ttk::frame", list});
  interp.call({"pack", list, "-fill", "both", "-expand", 1});
  const auto [canvas, scrollbar] = add_scrolled_canvas(interp, list);
  interp.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});
  interp.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  // Tab follows the stacking order: the buttons, made first to keep their room, come after
  // the list's rows.
  interp.call({"raise", actions});

  page->canvas = canvas;
  page->add_rows(std::move(programs));
  page->show_empty_note();
}

void create_manage_programs(const Widget& parent_frame, const Widget& log_widget,
                            AppContext& main_app) {
  _build_manage_programs(parent_frame, log_widget, main_app, platform::make_registry_reader());
}

}  // namespace tamberlo
