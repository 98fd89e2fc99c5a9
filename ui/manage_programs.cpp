#include "ui/manage_programs.h"

#include <functional>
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

std::string add_button(tk::Interp& interp, const std::string& parent, const char* text,
                       tk::Callback command) {
  const std::string button = interp.child_path(parent);
  interp.call({"ttk::button", button, "-text", text});
  interp.call({button, "configure", "-command", interp.command(button, std::move(command))});
  interp.call({"pack", button, "-side", "left", "-padx", 8});
  return button;
}

}  // namespace

std::string uninstall_programs(AppContext& main_app, const Widget* log_widget,
                               const std::vector<ProgramEntry>& selected) {
  if (selected.empty()) {
    main_app.dialogs().message(tk::MessageKind::info, NO_SELECTION_TITLE, NO_SELECTION_TEXT);
    return {};
  }
  Operation op(main_app, log_widget, true, false,
               {OperationDialogKind::progress, PROGRESS_TITLE, PROGRESS_START});
  const bool preview = op.preview();
  if (!preview && (op.safe_mode() || !op.allow_program_uninstall())) {
    main_app.dialogs().message(tk::MessageKind::warning, BLOCKED_TITLE, BLOCKED_TEXT);
    return {};
  }
  const std::string count = std::to_string(selected.size());
  if (!main_app.dialogs().ask_yes_no(CONFIRM_TITLE, "Process " + count + " program(s)?")) return {};

  op.begin(selected.size(), {});
  std::size_t processed = 0;
  std::size_t failures = 0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const ProgramEntry& entry = selected[i];
    op.step(i + 1, "Processing: " + entry.name + " (" + std::to_string(i + 1) + "/" + count + ")");
    if (preview) {
      op.log("[Preview] Would run uninstall for " + entry.name + ": " + entry.uninstall);
      ++processed;
    } else {
      // Started and let go: whether the uninstaller then does anything is not observed.
      try {
        platform::start_shell_command(entry.uninstall);
        op.log("Launched uninstall for " + entry.name);
        ++processed;
      } catch (const std::exception& error) {
        ++failures;
        op.log("Failed uninstall launch for " + entry.name + ": " + error.what());
      }
    }
    op.process_events();
  }

  const std::string summary = std::string(preview ? "Previewed" : "Launched") + " uninstall for " +
                              std::to_string(processed) +
                              " program(s). Failures: " + std::to_string(failures) + ".";
  op.record(MANAGE_PROGRAMS_TASK, summary);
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
  add_button(interp, actions, BUTTON_REFRESH, on_press([page] { page->refresh_programs(); }));
  add_button(interp, actions, BUTTON_PROCESS,
             on_operation_press(main_app, log_widget, {MANAGE_PROGRAMS_TASK, RESULT_TITLE},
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
