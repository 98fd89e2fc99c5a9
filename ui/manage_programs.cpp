#include "ui/manage_programs.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "ui/operation.h"
#include "ui/theme.h"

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

struct Row {
  std::unique_ptr<tk::BoolVar> selected;
  ProgramEntry entry;
};

// Space left of each row, and above and below it.
constexpr int ROW_PADX = 20;
constexpr int ROW_PADY = 4;

// What the page's two buttons act on: its rows and where they live. The buttons' commands
// own it, so it goes with the page.
struct ProgramsPage {
  tk::Interp& interp;
  Widget log_widget;
  AppContext& main_app;
  std::shared_ptr<platform::RegistryReader> registry;
  std::string canvas;  // the scrolled area; each row is a window item on it
  std::vector<Row> check_vars;

  // Each row stands on the canvas by itself, one below the other. A single frame holding
  // every row grows past what a window can be (32767 pixels, some 1200 rows): the X server
  // refuses the bitmap of that size the toolkit draws a themed frame through, which ends
  // the program. The canvas instead maps only the rows in view.
  void add_rows(std::vector<ProgramEntry> programs) {
    check_vars.reserve(programs.size());
    long y = 0;
    for (auto& entry : programs) {
      auto selected = std::make_unique<tk::BoolVar>(interp, false);
      const std::string row = interp.child_path(canvas);
      interp.call(
          {"ttk::checkbutton", row, "-text", _program_label(entry), "-variable", selected->name()});
      y += ROW_PADY;
      interp.call({canvas, "create", "window", ROW_PADX, y, "-window", row, "-anchor", "nw"});
      show_whole_name(row);
      y += std::stol(interp.call({"winfo", "reqheight", row})) + ROW_PADY;
      check_vars.push_back(Row{std::move(selected), std::move(entry)});
    }
    // From the canvas's corner, so the space left of and above the rows scrolls with them.
    long right = 0;
    const auto box = interp.call_list({canvas, "bbox", "all"});
    if (box.size() == 4) right = std::stol(box[2]) + ROW_PADX;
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
               "-wraplength", std::max(200L, number("width", list) - 2 * ROW_PADX),
               "-background", theme::TEXT_AREA, "-foreground", theme::TEXT_AREA_TEXT, "-padx", 6,
               "-pady", 3});
      in.call({"pack", text, "-padx", 1, "-pady", 1});
      const long x = number("rootx", row);
      const long y = number("rooty", row) + number("height", row) + 2;
      // Built in steps: GCC 12 warns falsely of overlapping copies in "+" + to_string(x).
      std::string at = std::to_string(x);
      at.insert(0, 1, '+');
      at += '+';
      at += std::to_string(y);
      in.call({"wm", "geometry", tip, at});
    });
    const std::string hide =
        interp.command(row, [&in = interp, tip](const tk::Args&) { in.call({"destroy", tip}); });
    for (const char* event : {"<Enter>", "<FocusIn>"}) interp.call({"bind", row, event, show});
    for (const char* event : {"<Leave>", "<FocusOut>"}) interp.call({"bind", row, event, hide});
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
  }

  void uninstall_selected() {
    std::vector<ProgramEntry> selected;
    for (const auto& row : check_vars)
      if (row.selected->get()) selected.push_back(row.entry);
    uninstall_programs(main_app, &log_widget, selected);
  }
};

void pack_button(tk::Interp& interp, const std::string& button) {
  interp.call({"pack", button, "-side", "left", "-padx", 8});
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
  op.record(RunRecord::recorded_then_logged(MANAGE_PROGRAMS_TASK, run.summary));
  op.finish(tk::MessageKind::info, RESULT_TITLE, run.summary);
  return run.summary;
}

void _build_manage_programs(const Widget& parent_frame, const Widget& log_widget,
                            AppContext& main_app,
                            std::shared_ptr<platform::RegistryReader> registry) {
  tk::Interp& interp = *parent_frame.interp;
  const std::string& frame = parent_frame.path;

  const std::string title = interp.child_path(frame);
  interp.call(
      {"ttk::label", title, "-text", PAGE_TITLE, "-font", theme::font(theme::PAGE_FONT, 16)});
  interp.call({"pack", title, "-pady", 15});
  const std::string info = interp.child_path(frame);
  interp.call({"ttk::label", info, "-text", PAGE_INFO});
  interp.call({"pack", info, "-pady", 4});

  auto page = std::make_shared<ProgramsPage>(
      ProgramsPage{interp, log_widget, main_app, std::move(registry), {}, {}});
  auto programs = get_installed_programs(*page->registry);

  // The buttons are packed before the list, at the bottom: when the window is short the
  // list gives up its height, never the buttons.
  const std::string actions = interp.child_path(frame);
  interp.call({"ttk::frame", actions});
  interp.call({"pack", actions, "-side", "bottom", "-pady", 20});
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

}

void create_manage_programs(const Widget& parent_frame, const Widget& log_widget,
                            AppContext& main_app) {
  _build_manage_programs(parent_frame, log_widget, main_app, platform::make_registry_reader());
}

}  // namespace tamberlo
