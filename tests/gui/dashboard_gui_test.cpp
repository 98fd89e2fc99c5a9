// The Dashboard with real widgets over fixture folders: the page, the scan pass behind
// "Run One-Click Maintenance", the selection dialog and the live pass, as the user sees them.
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/tamberlo_app.h"
#include "core/browser_cache.h"
#include "core/pin_security.h"
#include "support/cleanup_calls.h"
#include "support/fake_vssadmin.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/lnk_writer.h"
#include "support/tree_snapshot.h"
#include "support/update_spy.h"
#include "ui/clean_junk.h"
#include "ui/dashboard.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::children;
using test_support::split_lines;
using test_support::UpdateSpy;
using test_support::write_file;

// The escaped bytes are the dash in UTF-8. The space after them ends the last hex escape, which
// would otherwise take in a hex digit that followed.
constexpr const char* kHeading = "Scan complete \xE2\x80\x94 choose which results to delete:";

// What one row of the selection dialog shows.
struct RowView {
  std::string label;
  std::string result;
  bool enabled = false;
  bool ticked = false;
  // Compares all four fields, so a whole list of rows can be checked against the expected one in a
  // single EXPECT_EQ.
  bool operator==(const RowView&) const = default;
};

// GoogleTest finds this operator through the namespace of RowView and uses it to print rows in
// failure messages.
std::ostream& operator<<(std::ostream& out, const RowView& row) {
  return out << "{" << row.label << " | " << row.result << " | "
             << (row.enabled ? "enabled" : "disabled") << " | "
             << (row.ticked ? "ticked" : "unticked") << "}";
}

// Tests put files, history and flags in place first, then call build_page() and press(), and read
// the outcome back from the widgets through view(), dialog() and rows(), so they check what is
// displayed. Log, history and message boxes are read from ctx.
class DashboardGui : public test_support::PageTest {
 protected:
  DashboardGui() : PageTest("frame", {"-fill", "both", "-expand", "1"}) {}
  void SetUp() override {
    PageTest::SetUp();
    vssadmin = std::make_unique<test_support::FakeVssadmin>(dir_ / "bin", env_);
  }
  void build_page() { tamberlo::create_dashboard(page(), ctx.log, ctx); }
  // invoke runs the widget's command directly instead of sending a mouse click, so a grab held by
  // a dialog does not stop it; a disabled ttk widget still ignores it.
  void press(const std::string& widget) { interp().call({widget, "invoke"}); }
  std::string run_button() { return std::string(kPage) + ".buttons.run"; }
  std::string refresh_button() { return std::string(kPage) + ".buttons.refresh"; }
  std::string mode_line() { return cget(interp(), std::string(kPage) + ".mode_label", "-text"); }
  // A Tk text widget keeps a newline of its own at the end; end-1c leaves it out, so a view
  // without entries reads as an empty string.
  std::string view() {
    return interp().call({std::string(kPage) + ".recent.hist.text", "get", "1.0", "end-1c"});
  }

  // The one selection dialog open over the page, or "" when there is none.
  std::string dialog() {
    std::vector<std::string> open;
    // The dialog is a Toplevel created as a child of the page, so it is found among the page's
    // children by its window class.
    for (const auto& w : children(interp(), kPage)) {
      if (interp().call({"winfo", "class", w}) == "Toplevel") open.push_back(w);
    }
    EXPECT_LE(open.size(), 1u);
    return open.empty() ? std::string() : open.front();
  }
  // Rows come in the order in which the inner frame lists its children, and the tests use that
  // index as the row number: rows(dlg)[1] belongs to the widget row1.
  std::vector<RowView> rows(const std::string& dlg) {
    std::vector<RowView> out;
    for (const auto& row : children(interp(), dlg + ".canvas.inner")) {
      RowView view;
      view.label = cget(interp(), row + ".check", "-text");
      view.result = cget(interp(), row + ".result", "-text");
      view.enabled = interp().call({row + ".check", "instate", "!disabled"}) == "1";
      // A checkbutton keeps its state in the Tcl variable named by its -variable option; set with
      // a name alone returns the value, "1" for a ticked row.
      view.ticked = interp().call({"set", cget(interp(), row + ".check", "-variable")}) == "1";
      out.push_back(view);
    }
    return out;
  }
  std::vector<std::string> history_tasks() {
    std::vector<std::string> tasks;
    for (const auto& e : ctx.history_) tasks.push_back(e.task);
    return tasks;
  }

  std::unique_ptr<test_support::FakeVssadmin> vssadmin;  // lists nothing until told
};

constexpr const char* kSafeModeCookies = " Safe Mode skipped cookie DB cleanup.";

#ifndef _WIN32  // the Trash and the shortcut written with local paths are this system's
// A junk file in every place a scan looks at, one of each kind, and two restore points.
void write_junk(const fs::path& root, test_support::FakeVssadmin& vssadmin) {
  // Three items, a.tmp, sub and sub/b.tmp, with 3 + 5 bytes, give the 3 temp items and 8.00 B of
  // kJunkScan.
  write_file(root / "temp" / "a.tmp", "aaa");
  write_file(root / "temp" / "sub" / "b.tmp", "bbbbb");
  write_file(root / "xdg" / "Trash" / "files" / "old.txt", "old");
  // The info record belongs to old.txt and is not counted apart from it: the expected result is 1
  // item.
  write_file(root / "xdg" / "Trash" / "info" / "old.txt.trashinfo", "[Trash Info]\n");
  // Of the paths reported for Chrome, just Default/Cache gets a file, of 4 bytes, so the scan
  // finds a single item.
  for (const auto& path : platform::browser_locations(platform::Browser::chrome).paths) {
    if (path.filename() == "Cache" && path.parent_path().filename() == "Default")
      write_file(path / "data_0", "dddd");
  }
  const auto firefox = platform::browser_locations(platform::Browser::firefox).profile_roots;
  write_file(firefox.front() / "abcd.default" / "cache2" / "entry", "ee");
  // The target is a path that is not created here, which makes the shortcut a broken one.
  test_support::write_lnk(root / "profile" / "Desktop" / "gone.lnk",
                          (root / "uninstalled.exe").string());
  // Two shadow copies, the newest listed first: the scan is expected to keep that one and count
  // the other as the one to delete.
  vssadmin.listing(
      "Contents of shadow copy set ID: {s1}\n"
      "   Contained 1 shadow copies at creation time: 10/2/2023 8:00:00 AM\n"
      "      Shadow Copy ID: {newest}\n"
      "Contents of shadow copy set ID: {s2}\n"
      "   Contained 1 shadow copies at creation time: 9/30/2023 8:00:00 AM\n"
      "      Shadow Copy ID: {older}\n");
}

// Row labels and scan texts in the order the tasks run. Edge shows 0 because write_junk adds
// nothing for it. The text alone is the scan's log line; label and text joined by ": " form a line
// of the live pass's summary.
const std::vector<std::pair<std::string, std::string>> kJunkScan = {
    {"Temp Files", "Would clean 3 temp items from 1 location(s). Estimated space: 8.00 B."},
    {"Recycle Bin", "Would empty Recycle Bin (1 item(s))."},
    {"Chrome Cache",
     std::string("Would clean Chrome cache items: 1. Estimated space: 4.00 B.") + kSafeModeCookies},
    {"Firefox Cache", std::string("Would clean Firefox cache items: 1. Estimated space: 2.00 B.") +
                          kSafeModeCookies},
    {"Edge Cache",
     std::string("Would clean Edge cache items: 0. Estimated space: 0.00 B.") + kSafeModeCookies},
    {"Broken Shortcuts", "Would remove 1 broken shortcut(s) out of 1 checked."},
    {"Old Restore Points",
     "Found 2 restore point(s). Would delete 1 old one(s), keeping the most recent."},
};
#endif

// The temp folder exists without content, so it still counts as one location, while the shortcut
// search has nothing to check. Tests index this table, so its order must stay that of the dialog
// rows: 0 is Temp Files, 4 Edge Cache, 5 Broken Shortcuts.
const std::vector<std::pair<std::string, std::string>> kNothingScan = {
    {"Temp Files", "Would clean 0 temp items from 1 location(s). Estimated space: 0.00 B."},
    {"Recycle Bin", "Would empty Recycle Bin (0 item(s))."},
    {"Chrome Cache",
     std::string("Would clean Chrome cache items: 0. Estimated space: 0.00 B.") + kSafeModeCookies},
    {"Firefox Cache", std::string("Would clean Firefox cache items: 0. Estimated space: 0.00 B.") +
                          kSafeModeCookies},
    {"Edge Cache",
     std::string("Would clean Edge cache items: 0. Estimated space: 0.00 B.") + kSafeModeCookies},
    {"Broken Shortcuts", "Would remove 0 broken shortcut(s) out of 0 checked."},
    {"Old Restore Points", "No restore points found."},
};
// The names written to the history. They differ from the row labels but keep the same order, so
// entry 3 is Firefox in both.
const std::vector<std::string> kScanTasks = {
    "Clean Temp Files", "Empty Recycle Bin",      "Clean Chrome",        "Clean Firefox",
    "Clean Edge",       "Clean Broken Shortcuts", "Clean Restore Points"};

TEST_F(DashboardGui, StartUpShowsTheDashboardWithAnEmptyViewAndTheDefaultMode) {
  // The stored PIN is replaced by a known one, and the same one is queued as the answer to the
  // masked prompt, so the app can start without anyone typing.
  std::filesystem::remove(test_support::security_store().SECURITY_FILE());
  test_support::security_store().initialize_pin("2468");
  test_support::ScriptedDialogs dialogs;
  dialogs.masked.push_back(std::string("2468"));
  auto app = std::make_unique<tamberlo::TamberloApp>(interp(), test_support::security_store(), &dialogs);
  ASSERT_TRUE(app->built());
  interp().update();
  const std::string frame = *app->current_frame;

  EXPECT_EQ(cget(interp(), frame + ".title", "-text"), "Dashboard");
  EXPECT_EQ(cget(interp(), frame + ".quick_start.title", "-text"), "Quick Start");
  EXPECT_EQ(cget(interp(), frame + ".quick_start.steps", "-text"),
            "1) Click Run One-Click Maintenance  2) Review scan results  3) Select what to delete");
  EXPECT_EQ(cget(interp(), frame + ".buttons.run", "-text"), "Run One-Click Maintenance");
  EXPECT_EQ(cget(interp(), frame + ".buttons.refresh", "-text"), "Refresh Activity");
  EXPECT_EQ(cget(interp(), frame + ".mode_label", "-text"), "Mode: Preview | Safe Mode: ON");
  EXPECT_EQ(cget(interp(), frame + ".recent.title", "-text"), "Recent Activity");
  EXPECT_EQ(interp().call({frame + ".recent.hist.text", "get", "1.0", "end-1c"}), "");
  EXPECT_EQ(cget(interp(), frame + ".recent.hist.text", "-height"), "15");
  // Top to bottom in packing order.
  EXPECT_EQ(interp().call_list({"pack", "slaves", frame}),
            (std::vector<std::string>{frame + ".title", frame + ".quick_start", frame + ".buttons",
                                      frame + ".mode_label", frame + ".recent"}));
  EXPECT_EQ(interp().call_list({"pack", "slaves", frame + ".buttons"}),
            (std::vector<std::string>{frame + ".buttons.run", frame + ".buttons.refresh"}));
  // Destroys the app here, while the scripted dialogs it was given a pointer to still exist.
  app.reset();
}

#ifndef _WIN32
TEST_F(DashboardGui, ScanPassLogsAndRecordsInTableOrderAndLeavesTheViewUntilRefreshed) {
  write_junk(dir_.path(), *vssadmin);
  // An entry made before the page is built gives the view some text; without it, the later checks
  // that the view is unchanged would compare nothing with nothing.
  tamberlo::add_app_history(ctx, "Earlier Task", "before the run");
  build_page();
  const std::string before = view();
  ASSERT_NE(before, "");

  // The mode line follows the flags only when a run starts.
  ctx.preview_only.set(false);
  EXPECT_EQ(mode_line(), "Mode: Preview | Safe Mode: ON");
  press(run_button());
  EXPECT_EQ(mode_line(), "Mode: Live | Safe Mode: ON");

  // A scan logs its seven texts without labels; the label is added by the live pass.
  std::vector<std::string> expected_log;
  for (const auto& [label, text] : kJunkScan) expected_log.push_back(text);
  EXPECT_EQ(ctx.log_lines(), expected_log);
  std::vector<std::string> expected_tasks = {"Earlier Task"};
  expected_tasks.insert(expected_tasks.end(), kScanTasks.begin(), kScanTasks.end());
  EXPECT_EQ(history_tasks(), expected_tasks);
  EXPECT_EQ(view(), before);
  // A scan touches nothing, whatever Preview Only says.
  EXPECT_TRUE(fs::exists(dir_ / "temp" / "a.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "profile" / "Desktop" / "gone.lnk"));

  const std::string dlg = dialog();
  ASSERT_NE(dlg, "");
  // While open, the dialog holds the grab, so ordinary clicks go to it and not to the page behind.
  EXPECT_EQ(interp().call({"grab", "current"}), dlg);
  press(dlg + ".buttons.cancel");
  EXPECT_EQ(dialog(), "");
  EXPECT_EQ(ctx.log_lines(), expected_log) << "cancel adds nothing";
  EXPECT_EQ(ctx.history_.size(), expected_tasks.size());
  EXPECT_TRUE(ctx.dialogs_.calls.empty());
  EXPECT_EQ(view(), before);

  press(refresh_button());
  const auto lines = split_lines(view());
  // One line per entry holds here because none of these details contains a newline; otherwise the
  // index below would no longer pair lines with entries.
  ASSERT_EQ(lines.size(), expected_tasks.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Cutting the formatted line to the displayed length ignores extra text at its end. A line
    // that came out too short would pass this, so the task name is looked for as well.
    EXPECT_EQ(lines[i], tamberlo::recent_activity_line(ctx.history_[i]).substr(0, lines[i].size()));
    EXPECT_NE(lines[i].find(expected_tasks[i]), std::string::npos);
  }
}
#endif

TEST_F(DashboardGui, DialogLayoutTicksAndDisabledRowsWhenNothingIsToBeDone) {
  interp().call({"wm", "deiconify", "."});  // a transient dialog shows only with its owner
  build_page();
  press(run_button());
  const std::string dlg = dialog();
  ASSERT_NE(dlg, "");
  // Tk works out sizes when it is idle, so the width and height read below are real only after
  // this update.
  interp().update();

  EXPECT_EQ(interp().call({"wm", "title", dlg}), "One-Click Scan Results");
  EXPECT_EQ(interp().call({"winfo", "width", dlg}), "680");
  EXPECT_EQ(interp().call({"winfo", "height", dlg}), "480");
  EXPECT_EQ(interp().call({"wm", "transient", dlg}), ".");
  EXPECT_EQ(interp().call({"wm", "resizable", dlg}), "1 1");
  EXPECT_EQ(cget(interp(), dlg + ".heading", "-text"), kHeading);
  EXPECT_EQ(cget(interp(), dlg + ".mode", "-text"), "Current mode: Preview Only");

  // Nothing to do anywhere: the temp files, shortcut and restore point rows count nothing
  // and are disabled and unticked; the Recycle Bin and the browsers' caches fill again by
  // themselves, so they stay ticked.
  std::vector<RowView> expected;
  for (const auto& [label, text] : kNothingScan) {
    const bool plain =
        label == "Temp Files" || label == "Broken Shortcuts" || label == "Old Restore Points";
    // Enabled and ticked go together here: rows 0, 5 and 6 get false for both, rows 1 to 4 get
    // true for both.
    expected.push_back({label, text, !plain, !plain});
  }
  EXPECT_EQ(rows(dlg), expected);

  // The rows span the canvas's width, and the bar runs down the right edge. The button rows
  // go in before the list, from the bottom up, so the list is what gives way.
  const std::string canvas = dlg + ".canvas";
  EXPECT_EQ(interp().call({"winfo", "width", canvas + ".inner"}),
            interp().call({"winfo", "width", canvas}));
  // pack hands out space in this order, so when the window shrinks, the canvas, packed last, is
  // the first to lose height.
  EXPECT_EQ(interp().call_list({"pack", "slaves", dlg}),
            (std::vector<std::string>{dlg + ".heading", dlg + ".mode", dlg + ".buttons",
                                      dlg + ".toggles", dlg + ".scroll", canvas}));
  for (const char* rows_of_buttons : {".buttons", ".toggles"})
    EXPECT_EQ(pack_options(dlg + rows_of_buttons, {"-side"})[0], "bottom");
  EXPECT_EQ(cget(interp(), dlg + ".canvas.inner.row0.check", "-width"), "22");
  EXPECT_EQ(cget(interp(), dlg + ".canvas.inner.row0.result", "-wraplength"), "360");

  // A user cannot tick a disabled row; Select All leaves it alone too.
  press(dlg + ".canvas.inner.row0.check");
  press(dlg + ".toggles.deselect_all");
  for (const auto& row : rows(dlg)) EXPECT_FALSE(row.ticked) << row;
  // Select All must bring back the first state: rows 1 to 4 ticked, rows 0, 5 and 6 still
  // unticked.
  press(dlg + ".toggles.select_all");
  EXPECT_EQ(rows(dlg), expected);
  press(dlg + ".buttons.cancel");
}

TEST_F(DashboardGui, SelectAllAfterDeselectAllTicksExactlyTheRowsTickedAtFirst) {
  write_file(dir_ / "temp" / "a.tmp", "a");  // temp files to clean, no shortcut
  build_page();
  press(run_button());
  const std::string dlg = dialog();
  ASSERT_NE(dlg, "");
  const auto at_first = rows(dlg);
  // Makes sure there are seven rows before the indexed reads below. The one temp file enables row
  // 0, while row 5 has no shortcut to count and stays off.
  ASSERT_EQ(at_first.size(), kNothingScan.size());
  EXPECT_TRUE(at_first[0].ticked && at_first[0].enabled);
  EXPECT_FALSE(at_first[5].ticked || at_first[5].enabled);

  // The user unticks one row by hand, then uses the two toggles.
  press(dlg + ".canvas.inner.row1.check");
  EXPECT_FALSE(rows(dlg)[1].ticked);
  press(dlg + ".toggles.deselect_all");
  for (const auto& row : rows(dlg)) EXPECT_FALSE(row.ticked) << row;
  // Row 1 must be ticked again although the user had cleared it by hand, and row 5 must still be
  // left out.
  press(dlg + ".toggles.select_all");
  EXPECT_EQ(rows(dlg), at_first);
  press(dlg + ".buttons.cancel");
}

// Made shorter, the selection dialog gives up list height, never its four buttons, and the
// list then scrolls with the wheel wherever the pointer is over it (X11's buttons 4 and 5,
// Windows' wheel events).
TEST_F(DashboardGui, ShorterSelectionDialogKeepsItsButtonsAndTheWheelScrollsTheList) {
  interp().call({"wm", "deiconify", "."});  // a transient dialog shows only with its owner
  build_page();
  press(run_button());
  const std::string dlg = dialog();
  ASSERT_NE(dlg, "");
  interp().call({"wm", "geometry", dlg, "680x280"});
  interp().update();
  const auto number = [&](const char* what, const std::string& w) {
    return std::stol(interp().call({"winfo", what, w}));
  };
  // A window manager may not grant the requested size, and the checks below mean nothing at
  // another height.
  ASSERT_EQ(number("height", dlg), 280);
  for (const char* name : {".toggles.select_all", ".toggles.deselect_all", ".buttons.delete",
                           ".buttons.cancel"}) {
    SCOPED_TRACE(name);
    const std::string b = dlg + name;
    EXPECT_EQ(interp().call({"winfo", "ismapped", b}), "1");
    // A widget short of room in pack is squeezed below its requested height or unmapped, so both
    // are ruled out. The next check uses screen coordinates: the button's bottom edge must lie
    // within 280 pixels of the dialog's top.
    EXPECT_GE(number("height", b), number("reqheight", b));
    EXPECT_LE(number("rooty", b) + number("height", b), number("rooty", dlg) + 280);
  }

  const std::string canvas = dlg + ".canvas";
  // yview returns the visible part as two fractions of the content, top and bottom; the first one
  // grows as the list moves down.
  const auto top = [&] { return std::stod(interp().call_list({canvas, "yview"})[0]); };
  // A bottom fraction of 1.0 would leave nothing below to scroll to, and the wheel turns could not
  // show an effect.
  ASSERT_LT(std::stod(interp().call_list({canvas, "yview"})[1]), 1.0) << "the rows all fit";
  struct Turn {
    std::string over;  // the widget under the pointer
    const char* event;
    int delta;
    bool moves_down;
  };
  // The order matters: the list starts at the top, so each upward turn follows a downward one that
  // gives it room to move. The turns also place the pointer over four kinds of widget: a result, a
  // checkbox, the canvas and the inner frame.
  const Turn turns[] = {
      {dlg + ".canvas.inner.row1.result", "<Button-5>", 0, true},
      {dlg + ".canvas.inner.row1.check", "<Button-4>", 0, false},
      {canvas, "<MouseWheel>", -120, true},
      {dlg + ".canvas.inner", "<MouseWheel>", 120, false},
  };
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.over + " " + turn.event);
    const double before = top();
    std::vector<tk::Obj> words = {"event", "generate", turn.over, turn.event};
    // Zero marks a button event; event generate accepts -delta for MouseWheel events only.
    if (turn.delta != 0) {
      words.emplace_back("-delta");
      words.emplace_back(turn.delta);
    }
    interp().call(words);
    interp().update();
    if (turn.moves_down)
      EXPECT_GT(top(), before);
    else
      EXPECT_LT(top(), before);
  }
  press(dlg + ".buttons.cancel");
}

TEST_F(DashboardGui, DeleteWithNothingTickedSaysSoAndDoesNothingElse) {
  build_page();
  press(run_button());
  // Taken after the scan, which has already logged and recorded, so the comparisons below show
  // just what Delete adds.
  const auto log_before = ctx.log_lines();
  const auto history_before = ctx.history_.size();
  const std::string dlg = dialog();
  press(dlg + ".toggles.deselect_all");
  press(dlg + ".buttons.delete");
  EXPECT_EQ(dialog(), "");
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"info|One-Click Maintenance|No actionable results selected."});
  EXPECT_EQ(ctx.log_lines(), log_before);
  EXPECT_EQ(ctx.history_.size(), history_before);
  EXPECT_EQ(view(), "");
}

#ifndef _WIN32
TEST_F(DashboardGui, LivePassInPreviewDeletesNothingAndSummarisesThePreviews) {
  write_junk(dir_.path(), *vssadmin);
  build_page();
  press(run_button());
  const std::size_t scan_entries = ctx.history_.size();
  std::string view_at_summary;
  // The view is copied while the message box is being shown. Reading it after the pass could not
  // tell whether the refresh came before or after the box.
  ctx.dialogs_.on_message = [&](const std::string&) { view_at_summary = view(); };
  {
    // Each operation shows its own dialog while it works; a press on the page meanwhile
    // (once a dialog has been closed, its grab is gone) starts nothing.
    UpdateSpy spy(interp());
    // Tries to start another run from inside the updates the spy sees. A run let through would add
    // lines and entries and break the exact log and history comparisons below.
    spy.during_update = [&] { press(run_button()); };
    press(dialog() + ".buttons.delete");
    std::vector<std::string> titles = spy.titles();
    // A dialog may update several times and repeat its title. unique drops neighbouring repeats,
    // so a dialog that came back later would still show in the list.
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    // The restore point operation has no dialog.
    EXPECT_EQ(titles, (std::vector<std::string>{"Cleaning Temp Files", "Emptying Recycle Bin",
                                                "Cleaning Chrome", "Cleaning Firefox",
                                                "Cleaning Edge", "Cleaning Broken Shortcuts"}));
  }
  EXPECT_EQ(dialog(), "");

  std::string summary = "One-Click Maintenance complete:\n";
  std::vector<std::string> expected_log;
  for (const auto& [label, text] : kJunkScan) expected_log.push_back(text);  // the scan
  // Two log lines per row, so with the 7 lines of the scan the log must hold 7 + 2 * 7 = 21 lines.
  for (const auto& [label, text] : kJunkScan) {
    summary += "\n" + label + ": " + text;
    expected_log.push_back(text);                 // the operation's own line
    expected_log.push_back(label + ": " + text);  // the dialog's line
  }
  EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|One-Click Maintenance|" + summary});
  EXPECT_EQ(ctx.log_lines(), expected_log);
  std::vector<std::string> expected_tasks = kScanTasks;
  expected_tasks.insert(expected_tasks.end(), kScanTasks.begin(), kScanTasks.end());
  expected_tasks.push_back("One-Click Maintenance");
  EXPECT_EQ(history_tasks(), expected_tasks);
  EXPECT_EQ(ctx.history_.back().details, summary);
  // Seven entries from the scan, seven from the live pass and one for the summary: 2 * 7 + 1 = 15.
  EXPECT_EQ(ctx.history_.size(), 2 * scan_entries + 1);
  // The view already holds the summary when its box is shown.
  EXPECT_EQ(view_at_summary,
            tamberlo::recent_activity_text(ctx.history_).substr(0, view_at_summary.size()));
  // A view without text would pass the prefix comparison above, so the heading is looked for too.
  EXPECT_NE(view_at_summary.find("One-Click Maintenance complete:"), std::string::npos);

  EXPECT_TRUE(fs::exists(dir_ / "temp" / "a.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "temp" / "sub" / "b.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "xdg" / "Trash" / "files" / "old.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "profile" / "Desktop" / "gone.lnk"));
  EXPECT_EQ(vssadmin->calls().size(), 2u) << "two listings, no deletion";
}
#endif

#ifndef _WIN32
TEST_F(DashboardGui, LivePassWithPreviewOffDeletesTheTickedWorkAndLeavesTheRest) {
  write_junk(dir_.path(), *vssadmin);
  write_file(dir_ / "elsewhere" / "keep.txt", "keep");
  // The link counts as a fourth item beside a.tmp, sub and b.tmp, but the 4 bytes of keep.txt
  // behind it are not added, so the size stays 8.00 B.
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "temp" / "link");
  ctx.preview_only.set(false);
  build_page();
  press(run_button());
  const std::string dlg = dialog();
  EXPECT_EQ(cget(interp(), dlg + ".mode", "-text"), "Current mode: Live (will delete)");
  // The row starts ticked, so one press clears it; the summary below therefore has no Recycle Bin
  // line, and old.txt must survive.
  press(dlg + ".canvas.inner.row1.check");  // the user keeps the Recycle Bin
  press(dlg + ".buttons.delete");

  const std::string summary =
      "One-Click Maintenance complete:\n\n"
      "Temp Files: Cleaned 4 temp items from 1 location(s). Estimated space: 8.00 B.\n"
      "Chrome Cache: Cleaned Chrome cache items: 1. Estimated space: 4.00 B. Safe Mode skipped "
      "cookie DB cleanup.\n"
      "Firefox Cache: Cleaned Firefox cache items: 1. Estimated space: 2.00 B. Safe Mode "
      "skipped cookie DB cleanup.\n"
      "Edge Cache: Cleaned Edge cache items: 0. Estimated space: 0.00 B. Safe Mode skipped "
      "cookie DB cleanup.\n"
      "Broken Shortcuts: Removed 1 broken shortcut(s) out of 1 checked.\n"
      "Old Restore Points: Restore point deletion blocked \xE2\x80\x94 Safe Mode is enabled.";
  EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|One-Click Maintenance|" + summary});
  // The temp folder loses its content, link included, but must itself remain: is_empty throws for
  // a path that does not exist.
  EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
  EXPECT_FALSE(fs::exists(dir_ / "profile" / "Desktop" / "gone.lnk"));
  EXPECT_TRUE(fs::exists(dir_ / "xdg" / "Trash" / "files" / "old.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep.txt")) << "a link is never entered";
  for (const auto& path : platform::browser_locations(platform::Browser::chrome).paths) {
    if (path.filename() == "Cache" && path.parent_path().filename() == "Default") {
      EXPECT_TRUE(fs::exists(path) && fs::is_empty(path)) << "the cache folder itself stays";
    }
  }
  // The scan and the live pass ask for the listing once each; a deletion would show up as a
  // further call.
  const std::string list = test_support::FakeVssadmin::LISTING_CALL;
  EXPECT_EQ(vssadmin->calls(), (std::vector<std::string>{list, list}))
      << "Safe Mode deletes no restore point";
  EXPECT_TRUE(interp().call({"grab", "current"}).empty());
}
#endif

#ifndef _WIN32
// The one-click run, scan and live pass, with Safe Mode off: browser folders that are links
// lead to what the user keeps, which stays byte for byte; the rows and the summary name them.
TEST_F(DashboardGui, TheOneClickRunLeavesBrowserFoldersThatAreLinksAlone) {
  test_support::PreciousFolder chrome_target(dir_ / "precious-chrome");
  test_support::PreciousFolder edge_target(dir_ / "precious-edge");
  write_file(edge_target / "Cookies", "signed in");
  write_file(edge_target / "GPUCache" / "shader", "gpu");
  // Called once the two extra files are written, so that unchanged() covers them as well.
  edge_target.remember();
  // The links sit at different depths: for Chrome the Cache folder is a link, for Edge the whole
  // profile folder is.
  const fs::path chrome_cache = dir_ / "cache" / "google-chrome" / "Default" / "Cache";
  fs::create_directories(chrome_cache.parent_path());
  fs::create_directory_symlink(chrome_target.path(), chrome_cache);
  const fs::path edge_profile = dir_ / "config" / "microsoft-edge" / "Default";
  fs::create_directories(edge_profile.parent_path());
  fs::create_directory_symlink(edge_target.path(), edge_profile);
  set_flags(false, false);
  build_page();
  press(run_button());
  // The tails are the same in both passes: "Would clean" goes before them in the scan and
  // "Cleaned" in the live pass. With Safe Mode off, they carry no sentence about skipped cookies.
  const std::string chrome_tail =
      " cache items: 0. Estimated space: 0.00 B. " + chrome_cache.string() + " is a link; left alone.";
  const std::string edge_tail =
      " cache items: 0. Estimated space: 0.00 B. " + edge_profile.string() + " is a link; left alone.";
  const auto shown = rows(dialog());
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[2].result, "Would clean Chrome" + chrome_tail);
  EXPECT_EQ(shown[4].result, "Would clean Edge" + edge_tail);
  press(dialog() + ".buttons.delete");
  ASSERT_EQ(ctx.dialogs_.calls.size(), 1u);
  const std::string summary = ctx.dialogs_.calls[0];
  // The newline on either side pins the Chrome text as a whole line of the summary; Edge comes
  // last and has none after it.
  EXPECT_NE(summary.find("\nChrome Cache: Cleaned Chrome" + chrome_tail + "\n"), std::string::npos)
      << summary;
  // The last row run, nothing being left for the shortcuts and restore points.
  EXPECT_TRUE(summary.ends_with("\nEdge Cache: Cleaned Edge" + edge_tail)) << summary;
  EXPECT_TRUE(chrome_target.unchanged());
  EXPECT_TRUE(edge_target.unchanged());
}
#endif

TEST_F(DashboardGui, AFirefoxProfileRootThatCannotBeListedFailsThatRowAlone) {
  const auto roots = platform::browser_locations(platform::Browser::firefox).profile_roots;
  // A regular file in place of the first profile root makes listing it as a folder fail.
  write_file(roots.front(), "not a folder");
  std::string error;
  // The operation is run once directly to learn its error text, which depends on the system, so
  // the checks below can quote it exactly.
  try {
    test_support::clean(ctx, "firefox", nullptr, false, true);
  } catch (const std::exception& e) {
    error = e.what();
  }
  ASSERT_FALSE(error.empty()) << "the fixture does not make the operation fail";
  ASSERT_TRUE(ctx.history_.empty());

  build_page();
  press(run_button());
  const auto shown = rows(dialog());
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[3], (RowView{"Firefox Cache", "Scan failed: " + error, true, true}));
  // The failed scan leaves no log line and no history entry; the six others do.
  EXPECT_EQ(ctx.log_lines().size(), 6u);
  std::vector<std::string> expected_tasks = kScanTasks;
  // Index 3 is Clean Firefox, the scan that failed.
  expected_tasks.erase(expected_tasks.begin() + 3);
  EXPECT_EQ(history_tasks(), expected_tasks);

  press(dialog() + ".buttons.delete");
  ASSERT_EQ(ctx.dialogs_.calls.size(), 1u);
  const auto lines = split_lines(ctx.history_.back().details);
  // Ticked: the Recycle Bin and the three browsers, the failed one among them.
  ASSERT_EQ(lines.size(), 2u + 4u);
  EXPECT_EQ(lines[2], "Recycle Bin: Would empty Recycle Bin (0 item(s)).");
  EXPECT_EQ(lines[4], "Firefox Cache: failed (" + error + ")");
  EXPECT_EQ(lines[5], "Edge Cache: " + kNothingScan[4].second);
  EXPECT_EQ(ctx.log_lines().back(), lines[5]);
}

TEST_F(DashboardGui, AFailingLiveCallIsReportedAndTheRowsAfterItStillRun) {
  std::vector<std::string> ran;
  // Builds a live call that notes its label and returns its text. Both are copied into the inner
  // lambda because the parameters are gone by the time it runs, while ran stays a reference so
  // that the calls share one list.
  auto returns = [&ran](std::string label, std::string text) {
    return [&ran, label, text] {
      ran.push_back(label);
      return text;
    };
  };
  // Each row has a label, a scan text and a live call. Idle counts 0, so its row must start
  // unticked and its call must not run.
  std::vector<tamberlo::ScanRow> scan_rows = {
      {"First", "Would clean 2 things", returns("First", "Cleaned 2 things")},
      {"Broken", "Would clean 1 thing",
       [&ran]() -> std::string {
         ran.push_back("Broken");
         throw std::runtime_error("the disk went away");
       }},
      {"Last", "Would remove 3 things", returns("Last", "Removed 3 things")},
      {"Idle", "Would remove 0 things", returns("Idle", "never")},
  };
  int refreshed = 0;
  // Opening the dialog directly with made-up rows tests the live pass without the real operations.
  // The last argument is the callback that refreshes the view, counted here.
  tamberlo::_show_selection_dialog(page(), scan_rows, ctx, ctx.log, [&] { ++refreshed; });
  press(dialog() + ".buttons.delete");

  // Broken notes itself before it throws, so the list shows both the order of the calls and that
  // the exception did not stop Last.
  EXPECT_EQ(ran, (std::vector<std::string>{"First", "Broken", "Last"}));
  EXPECT_EQ(ctx.log_lines(), (std::vector<std::string>{"First: Cleaned 2 things",
                                                       "Broken: failed (the disk went away)",
                                                       "Last: Removed 3 things"}));
  const std::string summary =
      "One-Click Maintenance complete:\n\nFirst: Cleaned 2 things\n"
      "Broken: failed (the disk went away)\nLast: Removed 3 things";
  EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|One-Click Maintenance|" + summary});
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].task, "One-Click Maintenance");
  EXPECT_EQ(ctx.history_[0].details, summary);
  // One refresh for the whole pass, not one for each row.
  EXPECT_EQ(refreshed, 1);
}

TEST_F(DashboardGui, AFailingScanCallBecomesItsRowsTextAndTheOthersStillScan) {
  int scanned = 0;
  // Each task has a label, a scan call and a live call. The live calls stay unused, as the dialog
  // is cancelled at the end.
  std::vector<tamberlo::DashboardTask> tasks = {
      {"One",
       [&] {
         ++scanned;
         return std::string("Would clean 0 a");
       },
       [] { return ""; }},
      {"Two", []() -> std::string { throw std::runtime_error("no profiles"); }, [] { return ""; }},
      {"Three",
       [&] {
         ++scanned;
         return std::string("Would remove 4 b");
       },
       [] { return ""; }},
  };
  const auto scan_rows = tamberlo::_scan_pass(tasks);
  // The throwing task still yields a row, so rows keep the positions of their tasks; scanned
  // counts the two calls that returned.
  ASSERT_EQ(scan_rows.size(), 3u);
  EXPECT_EQ(scan_rows[1].scan_result, "Scan failed: no profiles");
  EXPECT_EQ(scan_rows[2].scan_result, "Would remove 4 b");
  EXPECT_EQ(scanned, 2);

  tamberlo::_show_selection_dialog(page(), scan_rows, ctx, ctx.log, [] {});
  const auto shown = rows(dialog());
  // A failed scan gives no count, and its row is offered like one with work to do: enabled and
  // ticked.
  EXPECT_EQ(shown[1], (RowView{"Two", "Scan failed: no profiles", true, true}));
  press(dialog() + ".buttons.cancel");
}

TEST_F(DashboardGui, RecentActivityShowsTheLastTwentyFiveAndSeveralLineDetailsAtTheLeftEdge) {
  // With the maintenance entry below, there are 30 entries. The last 25 are Task 6 to Task 29,
  // which is 24, and that entry.
  for (int i = 1; i <= 29; ++i) tamberlo::add_app_history(ctx, "Task " + std::to_string(i), "d");
  tamberlo::add_app_history(ctx, "One-Click Maintenance",
                            "One-Click Maintenance complete:\n\nTemp Files: a\nRecycle Bin: b");
  build_page();
  const auto lines = split_lines(view());
  // The 24 tasks take one line each; the maintenance entry takes four: its first line, a blank one
  // and two results.
  ASSERT_EQ(lines.size(), 24u + 4u);
  // Names are padded so that the colons line up 26 characters after the name begins: "Task 6" is
  // followed by 20 spaces, "Task 29" by 19.
  EXPECT_NE(lines[0].find(" | Task 6                    : d"), std::string::npos) << lines[0];
  EXPECT_NE(lines[23].find(" | Task 29                   : d"), std::string::npos) << lines[23];
  EXPECT_NE(lines[24].find(" | One-Click Maintenance     : One-Click Maintenance complete:"),
            std::string::npos);
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26], "Temp Files: a");
  EXPECT_EQ(lines[27], "Recycle Bin: b");
  // The index @0,0 is the character in the top left corner of the widget, so 1.0 means that the
  // view starts at its first line and is not scrolled.
  EXPECT_EQ(interp().call({std::string(kPage) + ".recent.hist.text", "index", "@0,0"}), "1.0");

  // Whatever was typed into the view goes at the next refresh.
  interp().call({std::string(kPage) + ".recent.hist.text", "insert", "1.0", "typed"});
  press(refresh_button());
  // Equal to the first reading, which shows that a refresh replaces the content instead of adding
  // to it.
  EXPECT_EQ(split_lines(view()), lines);
}

}  // namespace
