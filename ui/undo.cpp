/*
 * Builds the modal window over the undo journals and carries out the two operations its buttons
 * start. show_undo_window lays out the widgets and keeps their paths in one shared UndoWindow,
 * which the button commands hold and fill() loads from the journals. Undoing first turns the
 * selected row into a run id; once either operation has run, after_operation refreshes the history
 * and reads the list again. Both operations drive an Operation in the same order: log lines, then
 * the record, then the closing message. Run times stay in UTC seconds and are turned to the local
 * clock just for display.
 */
#include "ui/undo.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "core/cleanups.h"
#include "core/duplicate_finder.h"
#include "core/undo.h"
#include "ui/keyboard.h"
#include "ui/operation.h"
#include "ui/optimize_disks.h"
#include "ui/theme.h"

namespace tamberlo {

namespace {

constexpr const char* WINDOW_TITLE = "Undo";
constexpr const char* WINDOW_GEOMETRY = "680x380";
constexpr const char* HEADING = "Runs that still have items in Undo";
constexpr const char* HINT =
    "Undo Selected Run puts each item back where it was; nothing already there is written over.";
constexpr const char* NOTHING_IN_UNDO = "Nothing is in Undo.";
constexpr const char* COLUMN_TIME = "Time";
constexpr const char* COLUMN_TASK = "Task";
constexpr const char* COLUMN_ITEMS = "Items";
constexpr const char* COLUMN_SIZE = "Size";
constexpr const char* COLUMN_DAYS = "Days Left";
constexpr const char* BUTTON_UNDO = "Undo Selected Run";
constexpr const char* BUTTON_EMPTY = "Empty Undo Now";
constexpr const char* BUTTON_CLOSE = "Close";
constexpr const char* NO_RUN_SELECTED = "Select a run to undo first.";
// The names in braces are filled in by empty_undo_now through replaced(); a name changed here must
// be changed there too, or it would be shown to the user as it is written.
constexpr const char* CONFIRM_EMPTY =
    "Free {size} held in Undo ({items} items of {runs} run(s)) for good? What is freed can no "
    "longer be taken back.";

// Replaces the first occurrence of `key` and no later one; a text without the key comes back
// unchanged. The text is taken by value, so calls can be nested to fill several keys in turn.
std::string replaced(std::string text, std::string_view key, const std::string& value) {
  const auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

// The history's name of a run's task.
std::string task_text(const std::string& run_task) {
  // A task known to neither lookup is shown under the name its journal gives, so a run never drops
  // out of the list for want of a title.
  if (const Cleanup* cleanup = find_cleanup(run_task)) return std::string(cleanup->task);
  if (run_task == DUPLICATES_RUN_TASK) return DELETE_DUPLICATES_TASK;
  return run_task;
}

// Seconds since 1970-01-01 00:00 of the date and time as written, with no time zone applied:
// 1970-01-02 01:00:00 gives 86400 + 3600 = 90000. Two such values from different clocks can
// therefore be subtracted to get the offset between them.
std::int64_t seconds_of(const platform::DateTime& t) {
  using namespace std::chrono;
  const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)},
                           day{static_cast<unsigned>(t.day)}};
  return sys_days(ymd).time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL +
         t.second;
}

// A run's start on the local clock, as the history shows its times. The offset is today's:
// a run from before a change of summer time shows an hour off, which a list of the last
// days can bear.
std::string local_time_text(std::int64_t utc_seconds) {
  const std::int64_t offset = seconds_of(platform::local_now()) - seconds_of(platform::utc_now());
  // The two clocks are read one after the other, so a second may pass between them. Rounding to
  // the nearest minute removes that: 7199 becomes 7229 / 60 * 60 = 7200. The 30 takes the sign of
  // the offset because integer division cuts towards zero: -18001 becomes -18031 / 60 * 60 =
  // -18000.
  const std::int64_t rounded = (offset + (offset >= 0 ? 30 : -30)) / 60 * 60;
  using namespace std::chrono;
  const sys_seconds t{seconds(utc_seconds + rounded)};
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss hms{t - d};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return text;
}

// The runs that still hold something in Undo, oldest first; lines of what reading the
// journals did (one set aside) go to `log`.
std::vector<undo::RunSummary> runs_in_undo(AppContext& app, std::vector<std::string>* log) {
  std::vector<undo::RunSummary> runs;
  const undo::UndoSettings* settings = app.undo_settings();
  // Without Undo settings there are no journals to look in, and the callers treat the empty list
  // as nothing held.
  if (!settings) return runs;
  for (auto& run : undo::list_runs(*settings, undo::now_seconds(), log)) {
    // A run whose items have all left Undo may still be listed by its journal; it is dropped here,
    // so the window offers only runs with something to put back.
    if (run.items_in_undo) runs.push_back(std::move(run));
  }
  return runs;
}

// The window's state, held by the commands of its buttons.
struct UndoWindow {
  AppContext& main_app;
  Widget log_widget;
  Widget top;
  std::string tree;
  std::string empty_label;
  std::string undo_button;
  std::string empty_button;
  std::function<void()> refresh_history_cb;
  // Parallel to the rows of the tree: item "run3" stands for runs[3]. fill() replaces both
  // together, and an index taken before a fill() must not be used after it.
  std::vector<undo::RunSummary> runs;

  tk::Interp& interp() const { return *top.interp; }

  // The list read again from the journals, the first run selected and in the keyboard's
  // hands, and the buttons enabled only when there is something to act on.
  void fill() {
    // Dialogs and the history callback run before this is called again, and the window may have
    // been closed meanwhile; calls to its destroyed widgets would then fail.
    if (!top.exists()) return;
    std::vector<std::string> log;
    runs = runs_in_undo(main_app, &log);
    for (const auto& line : log) safe_log_insert(&log_widget, line);
    // The old rows go first, because the new ones use the same ids from "run0" up and the tree
    // refuses an id it already holds. The ids are passed as one list, which is what the tree's
    // delete takes.
    const auto rows = interp().call_list({tree, "children", ""});
    if (!rows.empty())
      interp().call(
          {tree, "delete", tk::Obj::list(std::vector<tk::Obj>(rows.begin(), rows.end()))});
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const undo::RunSummary& run = runs[i];
      // Rounded up, so a run with 0.3 days left shows 1 and not 0 while it can still be undone.
      const auto days = static_cast<std::uint64_t>(std::ceil(run.days_left));
      interp().call(
          {tree, "insert", "", "end", "-id", "run" + std::to_string(i), "-values",
           tk::Obj::list(
               {local_time_text(run.started), task_text(run.task), undo::grouped(run.items_in_undo),
                format_bytes(static_cast<double>(run.bytes_in_undo)), std::to_string(days)})});
    }
    const bool any = !runs.empty();
    interp().call({empty_label, "configure", "-text", any ? "" : NOTHING_IN_UNDO});
    for (const auto& button : {undo_button, empty_button})
      interp().call({button, "state", any ? "!disabled" : "disabled"});
    if (any) {
      // Selection and focus are separate in a treeview: the first marks the run that the button
      // acts on, the second is where the arrow keys start from.
      interp().call({tree, "selection", "set", "run0"});
      interp().call({tree, "focus", "run0"});
    }
  }

  std::optional<std::string> selected_run() const {
    const auto selected = interp().call_list({tree, "selection"});
    // The tree is in browse mode, so at most one item is selected and the first is the whole
    // answer. The digits after "run" are the index into `runs`, checked against its present size.
    if (selected.empty() || selected.front().rfind("run", 0) != 0) return std::nullopt;
    const std::size_t index = std::stoul(selected.front().substr(3));
    if (index >= runs.size()) return std::nullopt;
    // The journal's id is handed out, not the index, because it still names the same run after the
    // list has been read again.
    return runs[index].id;
  }

  // Called after the operation has made its record, so the refreshed history already contains it.
  // The list is then read from the journals and not edited in place, so a run that was only partly
  // restored stays with its remaining items.
  void after_operation() {
    if (refresh_history_cb) refresh_history_cb();
    fill();
  }

  void undo_selected() {
    const auto id = selected_run();
    if (!id) {
      main_app.dialogs().message(tk::MessageKind::info, WINDOW_TITLE, NO_RUN_SELECTED);
      return;
    }
    undo_selected_run(main_app, &log_widget, *id);
    after_operation();
  }

  void empty_now() {
    // A "no" to the question changes nothing, so neither the history nor the list is read again.
    if (empty_undo_now(main_app, &log_widget)) after_operation();
  }

  void close() { destroy_dialog(top); }
};

}  // namespace

std::string not_undoable_line(const AppContext& main_app, bool preview) {
  const undo::UndoSettings* settings = main_app.undo_settings();
  // An empty text lets callers append the result without a check; the line otherwise brings its
  // own leading newline.
  if (preview || !settings || !settings->keep_undo) return {};
  return std::string("\n") + undo::NOT_UNDOABLE;
}

void undo_selected_run(AppContext& main_app, const Widget* log_widget, const std::string& id) {
  Operation op(main_app, log_widget, true, false, {});
  const undo::UndoSettings* settings = main_app.undo_settings();
  std::vector<std::string> log;
  const undo::RestoreResult restored =
      settings ? undo::undo_run(*settings, id, &log) : undo::RestoreResult{};
  for (const auto& line : log) {
    // The summary is left out here because it opens `text`, which the record below carries;
    // otherwise it would be logged twice.
    if (line != restored.summary) op.log(line);
  }
  std::string text = restored.summary;
  for (const auto& line : restored.not_restored) text += "\n" + line;
  // A run that was not found has restored nothing, so it is logged without a history entry under
  // the Undo task, and the user gets a warning.
  if (!restored.found) {
    op.record(RunRecord::logged_only(text));
    op.finish(tk::MessageKind::warning, WINDOW_TITLE, text);
    return;
  }
  op.record(RunRecord::logged_then_recorded(UNDO_TASK, text));
  // A partly restored run is recorded like a full one, but the box becomes a warning as soon as
  // one item stayed behind.
  op.finish(restored.not_restored.empty() ? tk::MessageKind::info : tk::MessageKind::warning,
            WINDOW_TITLE, text);
}

bool empty_undo_now(AppContext& main_app, const Widget* log_widget) {
  const undo::UndoSettings* settings = main_app.undo_settings();
  if (!settings) return false;
  std::vector<std::string> log;
  const auto runs = runs_in_undo(main_app, &log);
  // Shown before the question, so what reading the journals did is in the log even if the user
  // then says no.
  for (const auto& line : log) safe_log_insert(log_widget, line);
  std::uint64_t items = 0, bytes = 0;
  for (const auto& run : runs) {
    items += run.items_in_undo;
    bytes += run.bytes_in_undo;
  }
  const std::string question =
      replaced(replaced(replaced(CONFIRM_EMPTY, "{size}", format_bytes(static_cast<double>(bytes))),
                        "{items}", undo::grouped(items)),
               "{runs}", undo::grouped(runs.size()));
  // Asked before the Operation is made, so a refusal starts no operation and leaves no record.
  if (!main_app.dialogs().ask_yes_no(EMPTY_UNDO_TASK, question)) return false;
  Operation op(main_app, log_widget, true, false, {});
  // The lines of the first reading are already in the log widget; kept here, they would be logged
  // again with those of the purge.
  log.clear();
  const undo::PurgeResult purged = undo::purge_runs(*settings, undo::now_seconds(), 0.0, &log);
  for (const auto& line : log) {
    if (line != purged.summary) op.log(line);
  }
  op.record(RunRecord::logged_then_recorded(EMPTY_UNDO_TASK, purged.summary));
  op.finish(tk::MessageKind::info, EMPTY_UNDO_TASK, purged.summary);
  return true;
}

void show_undo_window(AppContext& main_app, const Widget& log_widget,
                      std::function<void()> refresh_history_cb) {
  tk::Interp& interp = main_app.interp();
  const std::string owner = main_app.window();
  const Widget top =
      open_modal(interp, interp.child_path(owner), owner, WINDOW_TITLE, WINDOW_GEOMETRY);
  interp.call({"wm", "resizable", top.path, 1, 1});
  // Shared, because the commands below outlive this function: each button's lambda holds a copy,
  // and the state lasts as long as one of them does. The empty braces are the widget paths, filled
  // in as the widgets are made, and the runs, filled by fill().
  auto state = std::make_shared<UndoWindow>(
      UndoWindow{main_app, log_widget, top, {}, {}, {}, {}, std::move(refresh_history_cb), {}});

  interp.call({"ttk::label", top.path + ".heading", "-text", HEADING, "-background",
               theme::BACKGROUND, "-foreground", theme::TEXT, "-font",
               theme::font(theme::PAGE_FONT, 12, "bold")});
  interp.call({"pack", top.path + ".heading", "-anchor", "w", "-padx", theme::px(interp, 14),
               "-pady", theme::px_pair(interp, 12, 2)});
  interp.call({"ttk::label", top.path + ".hint", "-text", HINT, "-background", theme::BACKGROUND,
               "-foreground", theme::PAGE_HINT, "-wraplength", theme::px(interp, 640)});
  interp.call({"pack", top.path + ".hint", "-anchor", "w", "-padx", theme::px(interp, 14), "-pady",
               theme::px_pair(interp, 0, 6)});

  // The buttons are packed before the list, from the bottom: a smaller window takes its
  // room from the list, never from them.
  const std::string buttons = top.path + ".buttons";
  interp.call({"frame", buttons, "-background", theme::BACKGROUND});
  interp.call({"pack", buttons, "-side", "bottom", "-pady", theme::px(interp, 10)});
  state->undo_button =
      action_button(main_app, buttons + ".undo", BUTTON_UNDO, [state] { state->undo_selected(); });
  state->empty_button =
      action_button(main_app, buttons + ".empty", BUTTON_EMPTY, [state] { state->empty_now(); });
  const std::string close = buttons + ".close";
  interp.call({"ttk::button", close, "-text", BUTTON_CLOSE});
  // Closing goes through this one command; Escape and the title bar's close button invoke the
  // button rather than destroying the window themselves.
  interp.call({close, "configure", "-command",
               interp.command(close, [state](const tk::Args&) { state->close(); })});
  for (const char* name : {".undo", ".empty", ".close"})
    interp.call({"pack", buttons + name, "-side", "left", "-padx", theme::px(interp, 6)});

  state->empty_label = top.path + ".nothing";
  interp.call({"ttk::label", state->empty_label, "-text", "", "-background", theme::BACKGROUND,
               "-foreground", theme::PAGE_HINT});
  interp.call({"pack", state->empty_label, "-side", "bottom", "-anchor", "w", "-padx",
               theme::px(interp, 14)});

  const std::string frame = top.path + ".table";
  interp.call({"ttk::frame", frame});
  interp.call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", theme::px(interp, 12)});
  state->tree = frame + ".tree";
  const std::string& tree = state->tree;
  const std::string yscroll = frame + ".yscroll";
  interp.call({"ttk::treeview", tree, "-columns",
               tk::Obj::list({"time", "task", "items", "size", "days"}), "-show", "headings",
               "-selectmode", "browse", "-height", 8, "-yscrollcommand",
               tk::Obj::list({yscroll, "set"})});
  interp.call({"ttk::scrollbar", yscroll, "-orient", "vertical", "-command",
               tk::Obj::list({tree, "yview"})});
  // Packed before the tree, so in a narrow window the tree gives up width and the scrollbar stays
  // in sight.
  interp.call({"pack", yscroll, "-side", "right", "-fill", "y"});
  interp.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
  struct Column {
    const char* id;
    const char* heading;
    int width;
    const char* anchor;
  };
  // Widths are in pixels at 96 DPI and scaled when applied; they add up to 600 of the window's
  // 680. Text stands to the left and numbers to the right, and only the task column stretches, so
  // extra width goes to the longest text.
  constexpr Column COLUMNS[] = {{"time", COLUMN_TIME, 140, "w"},
                                {"task", COLUMN_TASK, 190, "w"},
                                {"items", COLUMN_ITEMS, 90, "e"},
                                {"size", COLUMN_SIZE, 100, "e"},
                                {"days", COLUMN_DAYS, 80, "e"}};
  for (const auto& c : COLUMNS) {
    interp.call({tree, "heading", c.id, "-text", c.heading, "-anchor", c.anchor});
    interp.call({tree, "column", c.id, "-width", theme::px(interp, c.width), "-anchor", c.anchor,
                 "-stretch", std::string(c.id) == "task" ? 1 : 0});
  }
  scroll_with_wheel(Widget{&interp, tree}, tree);

  // The keyboard follows the stacking order: the list, then the buttons left to right, as
  // the eye reads them.
  interp.call({"raise", state->empty_label});
  // The buttons were created before the table so that they could be packed first; unless raised,
  // they would come before the list in the Tab order.
  interp.call({"raise", buttons});
  keyboard::on_escape(interp, top.path, tk::Obj::list({close, "invoke"}));
  interp.call({"wm", "protocol", top.path, "WM_DELETE_WINDOW", tk::Obj::list({close, "invoke"})});
  keyboard::default_button(interp, top.path, state->undo_button);
  // Comes after all the widgets are made, since it writes to the tree, the label and both buttons.
  state->fill();
  interp.call({"focus", tree});
}

}  // namespace tamberlo
