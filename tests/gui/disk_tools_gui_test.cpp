// The Optimize Disks and Manage Data pages with real widgets: the junk size scan's report,
// the duplicate finder's dialog and table window, and the shredder's checks, as the user
// sees them. The choosers and message boxes are scripted.
#ifdef _WIN32
#include "platform/windows/win_util.h"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "support/act_on_open.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/tree_snapshot.h"
#include "support/update_spy.h"
#include "ui/manage_data.h"
#include "ui/optimize_disks.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::children;
using test_support::file_bytes;
using test_support::toplevels;
using test_support::UpdateSpy;
using test_support::write_file;

// A file in a protected folder, and the system's words for a file that is not there.
#ifdef _WIN32
constexpr const char* kProtectedFile = "C:\\Windows\\win.ini";
// In the system's own words, which differ between Windows and Wine.
const std::string kMissingText = platform::win::system_message(ERROR_FILE_NOT_FOUND);
#else
constexpr const char* kProtectedFile = "/etc/passwd";
// Two shredder tests compare a whole failure line with this text, so it has to match the message
// for a missing file to the letter.
const std::string kMissingText = "No such file or directory";
#endif

// Base of the tests here. The tests script the user's answers through ctx.dialogs_ before they
// act, then compare what its calls list recorded: one string per chooser or box, in the order
// shown, built as kind, title and text with a bar between them. The log, the history and the files
// in dir_ are checked against the same run.
class DiskToolsGui : public test_support::PageTest {
 protected:
  DiskToolsGui() : PageTest("frame") {}
  // The one table window, or empty.
  std::string table_window() {
    // The title tells the table apart from the progress dialog, which is a toplevel of its own
    // titled "Scanning for Duplicates". The search stops at the first match, so tests that care
    // about a second window count the toplevels themselves.
    for (const auto& top : toplevels(interp()))
      if (interp().call({"wm", "title", top}) == "Duplicate Files") return top;
    return {};
  }
  // The table of a table window.
  std::string tree_of(const std::string& top) {
    // Anything but exactly one Treeview gives an empty name, so a window that had gained a second
    // table would not be read by accident.
    const auto trees = test_support::find_class(interp(), top, "Treeview");
    return trees.size() == 1 ? trees[0] : std::string();
  }
  // Reads the table as the widget holds it: the empty item name is the invisible root, whose
  // children are the rows from top to bottom. Each row comes back as its cells in column order,
  // that is original, duplicate, size.
  std::vector<std::vector<std::string>> rows(const std::string& tree) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : interp().call_list({tree, "children", ""}))
      out.push_back(interp().call_list({tree, "item", item, "-values"}));
    return out;
  }
};

// ---- Pages -----------------------------------------------------------------------------------

TEST_F(DiskToolsGui, OptimizeDisksPageInOrder) {
  tamberlo::create_optimize_disks(page(), ctx.log, ctx);
  // Tk lists the packed widgets in packing order, which is their order from top to bottom on this
  // page. The indices below rely on that.
  const auto widgets = interp().call_list({"pack", "slaves", kPage});
  ASSERT_EQ(widgets.size(), 3u);
  EXPECT_EQ(interp().call({"winfo", "class", widgets[0]}), "TLabel");
  EXPECT_EQ(cget(interp(), widgets[0], "-text"), "Optimize Disks");
  EXPECT_EQ(cget(interp(), widgets[0], "-font"), "Arial 16");
  EXPECT_EQ(pack_options(widgets[0], {"-pady"})[0], "20");
  const char* buttons[] = {"Scan Disks for Junk", "Find Duplicate Files..."};
  // The label holds index 0, so button i is widget i + 1.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(interp().call({"winfo", "class", widgets[i + 1]}), "TButton");
    EXPECT_EQ(cget(interp(), widgets[i + 1], "-text"), buttons[i]);
    EXPECT_EQ(pack_options(widgets[i + 1], {"-pady", "-padx"}),
              (std::vector<std::string>{"12", "40"}));
  }
  // The second button starts the duplicate finder: cancelling its chooser ends it quietly.
  interp().call({widgets[2], "invoke"});
  // No folder was queued, so the scripted chooser answers as if it had been cancelled. The
  // recorded call still shows that it was opened, and the empty log that nothing followed.
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"folder|Select Folder to Check for Duplicates|"});
  EXPECT_TRUE(ctx.log_lines().empty());
}

TEST_F(DiskToolsGui, ManageDataPageInOrder) {
  tamberlo::create_manage_data(page(), ctx.log, ctx);
  const auto widgets = interp().call_list({"pack", "slaves", kPage});
  ASSERT_EQ(widgets.size(), 4u);
  EXPECT_EQ(cget(interp(), widgets[0], "-text"), "Manage Data");
  EXPECT_EQ(cget(interp(), widgets[0], "-font"), "Arial 16");
  EXPECT_EQ(pack_options(widgets[0], {"-pady"})[0], "25");
  EXPECT_EQ(cget(interp(), widgets[1], "-text"),
            "Select a folder to scan for duplicates or shred files");
  EXPECT_EQ(cget(interp(), widgets[1], "-foreground"), "#bbbbbb");
  EXPECT_EQ(cget(interp(), widgets[1], "-background"), "#2e2e2e");
  EXPECT_EQ(pack_options(widgets[1], {"-pady"})[0], "10");
  EXPECT_EQ(cget(interp(), widgets[2], "-text"), "Scan Folder for Duplicates");
  EXPECT_EQ(cget(interp(), widgets[3], "-text"), "Shred Selected File(s)");
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(interp().call({"winfo", "class", widgets[i]}), "TButton");
    EXPECT_EQ(pack_options(widgets[i], {"-pady"})[0], "12");
  }
  // Both choosers have nothing queued and so count as cancelled. Two entries and no third show
  // that each button leads to its own chooser and that neither goes on to a box.
  interp().call({widgets[2], "invoke"});
  interp().call({widgets[3], "invoke"});
  EXPECT_EQ(ctx.dialogs_.calls,
            (std::vector<std::string>{"folder|Select Folder to Check for Duplicates|",
                                      "files|Select File(s) to Shred|"}));
}

// ---- Junk size scan ------------------------------------------------------------------------

TEST_F(DiskToolsGui, JunkScanReportsEachLocationOnItsOwnLine) {
  // The temp folder adds up to 2048 + 1024 = 3072 bytes, shown as 3.00 KB, which needs the scan to
  // go down into "sub". With the 512 bytes of Prefetch the total is 3584 bytes, or 3.50 KB.
  write_file(dir_ / "temp" / "a.tmp", std::string(2048, 'a'));
  write_file(dir_ / "temp" / "sub" / "b.tmp", std::string(1024, 'b'));
  write_file(dir_ / "sys" / "Prefetch" / "p.pf", std::string(512, 'p'));
  // This folder exists but is empty, and the report lists it with 0.00 B. The system folder "Temp"
  // named below is not created, and the report leaves it out: a missing location gets no line, an
  // empty one does.
  fs::create_directories(dir_ / "local" / "Temp");
  const std::vector<fs::path> system = {dir_ / "sys" / "Temp", dir_ / "sys" / "Prefetch"};
  // The box comes after the history entry and the log.
  std::size_t history_at_box = 0, log_at_box = 0;
  // Runs at the moment a message box would appear, so the two counters hold the state the user
  // would find behind the box. Checking only after the scan could not tell which came first.
  ctx.dialogs_.on_message = [&](const std::string&) {
    history_at_box = ctx.history_.size();
    log_at_box = ctx.log_lines().size();
  };

  // Safe Mode decides whether the system folders passed to the scan are measured: with it on, only
  // the two user locations appear in the report and in the total.
  struct Case {
    bool safe_mode;
    std::string summary;
  };
  const std::string temp = (dir_ / "temp").string(), local = (dir_ / "local" / "Temp").string();
  const Case cases[] = {
      {true, "Potential junk: 3.00 KB\n\n" + temp + ": 3.00 KB\n" + local + ": 0.00 B"},
      {false, "Potential junk: 3.50 KB\n\n" + temp + ": 3.00 KB\n" + local + ": 0.00 B\n" +
                  (dir_ / "sys" / "Prefetch").string() + ": 512.00 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.safe_mode);
    // The cases share one context, so history, recorded calls and log are emptied before each;
    // otherwise the exact comparisons below would see the lines of the case before.
    ctx.history_.clear();
    ctx.dialogs_.calls.clear();
    interp().call({ctx.log.path, "delete", "1.0", "end"});
    // The first flag is preview, the second Safe Mode.
    set_flags(true, c.safe_mode);
    tamberlo::scan_disks_for_junk(ctx, &ctx.log, system);
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Scan Result|" + c.summary});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Scan Disks for Junk");
    EXPECT_EQ(ctx.history_[0].details, c.summary);
    // One piece in the log, spread over its lines, each path line from the left edge.
    std::string logged;
    // Joining the lines again must give the very text of the box, including the empty line between
    // the total and the locations. A prefix or indent added to any line would show up here.
    for (const auto& line : ctx.log_lines()) logged += (logged.empty() ? "" : "\n") + line;
    EXPECT_EQ(logged, c.summary);
    EXPECT_EQ(history_at_box, 1u);
    // The count taken at the box equals the final one, so nothing is logged after the user has
    // closed it.
    EXPECT_EQ(log_at_box, ctx.log_lines().size());
  }
  EXPECT_TRUE(fs::exists(dir_ / "temp" / "a.tmp")) << "the scan only reads";
  EXPECT_TRUE(toplevels(interp()).empty());
}

TEST_F(DiskToolsGui, JunkScanWithNothingToMeasure) {
  // Without these two variables the scan has no user location to look at. It goes through the
  // page's button here, so the system folders are whatever the program itself supplies.
  env_.unset("TEMP");
  env_.unset("LOCALAPPDATA");
  tamberlo::create_optimize_disks(page(), ctx.log, ctx);
  interp().call({button(kPage, "Scan Disks for Junk"), "invoke"});
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"info|Scan Result|No known junk locations found to scan."});
  EXPECT_EQ(ctx.log_lines(), std::vector<std::string>{"No known junk locations found to scan."});
  // A scan that measured nothing leaves a line in the log but no entry in the history.
  EXPECT_TRUE(ctx.history_.empty());
}

// ---- Duplicate finder ------------------------------------------------------------------------

class DuplicatesGui : public DiskToolsGui {
 protected:
  // Three files hold the same 7 bytes and the fourth differs, so a scan finds one original and two
  // duplicates. keep.jpg lies directly in the chosen folder and is met before the files of the
  // subfolders, which makes it the original in the tests below.
  void SetUp() override {
    DiskToolsGui::SetUp();
    folder_ = dir_ / "photos";
    write_file(folder_ / "keep.jpg", "picture");
    write_file(folder_ / "2023" / "copy.jpg", "picture");
    write_file(folder_ / "2024" / "copy again.jpg", "picture");
    write_file(folder_ / "2024" / "other.jpg", "another picture");
  }
  // Queues the answer for the next folder chooser, so it has to be called before the scan starts.
  void choose(const fs::path& folder) { ctx.dialogs_.folders.push_back(folder.string()); }
  // The items go over as a single list object, because the widget command takes the whole
  // selection as one argument. "selection set" replaces the earlier selection instead of adding to
  // it.
  void select(const std::string& tree, const std::vector<std::string>& items) {
    interp().call({tree, "selection", "set",
                   tk::Obj::list(std::vector<tk::Obj>(items.begin(), items.end()))});
  }
  fs::path folder_;
};

TEST_F(DuplicatesGui, ScanShowsEachFileAndFillsTheTableWindow) {
  choose(folder_);
  // Notes the state of the progress dialog at each event pass. The dialog is gone by the time the
  // scan returns, so this is the only way to look at it.
  UpdateSpy spy(interp());
  // An interval of zero makes every file due for a redraw, so the number of passes does not depend
  // on how fast the machine is.
  tamberlo::_find_duplicates(ctx, &ctx.log, std::chrono::milliseconds(0));

  // One full pass per file, each showing that file.
  ASSERT_EQ(spy.seen.size(), 4u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < spy.seen.size(); ++i) {
    EXPECT_EQ(spy.seen[i].title, "Scanning for Duplicates");
    EXPECT_EQ(spy.seen[i].maximum, "4");
    // The bar counts finished files, while the text counts the one being worked on: during the
    // first file the bar is at 0 and the text says 1/4.
    EXPECT_EQ(spy.seen[i].value, std::to_string(i)) << "the files finished before this one";
    const std::string& text = spy.seen[i].text;
    const std::string count = " (" + std::to_string(i + 1) + "/4)";
    ASSERT_EQ(text.rfind("Hashing: ", 0), 0u) << text;
    // Guards the subtraction below, which is unsigned and would wrap round if the text were
    // shorter than its count.
    ASSERT_GT(text.size(), count.size());
    EXPECT_EQ(text.substr(text.size() - count.size()), count);
    // Cuts the file name out between the 9 characters of "Hashing: " and the count. For "Hashing:
    // keep.jpg (1/4)", 23 characters long, that leaves 23 - 9 - 6 = 8 characters, "keep.jpg".
    names.insert(text.substr(9, text.size() - 9 - count.size()));
  }
  EXPECT_EQ(spy.seen[0].text, "Hashing: keep.jpg (1/4)") << "the folder's own file first";
  // Compared as a set, because the order in which the two subfolders are visited is left open;
  // only the folder's own file has a fixed place.
  EXPECT_EQ(names, (std::set<std::string>{"keep.jpg", "copy.jpg", "copy again.jpg", "other.jpg"}));

  const std::string folder = folder_.string();
  EXPECT_EQ(ctx.log_lines(),
            std::vector<std::string>{"Scanned " + folder + " - found 2 duplicate file(s)."});
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].task, "Find Duplicates");
  EXPECT_EQ(ctx.history_[0].details, "Folder: " + folder + " | Duplicates: 2");
  // The chooser is the only dialog: when duplicates are found, the table window takes the place of
  // a result box.
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"folder|Select Folder to Check for Duplicates|"});

  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(toplevels(interp()).size(), 1u) << "the progress dialog is gone";
  // The window manager's geometry is only settled once pending events have run.
  interp().update();
  // Tk answers with size and position, such as 900x500+10+10, so only the beginning is compared.
  EXPECT_EQ(interp().call({"wm", "geometry", top}).rfind("900x500", 0), 0u);
  EXPECT_EQ(interp().call({"wm", "transient", top}), "") << "not modal";
  // An empty answer means that no window holds a grab, so the main window stays usable while the
  // table is open.
  EXPECT_EQ(interp().call({"grab", "current"}), "");
  const std::string tree = tree_of(top);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(interp().call_list({tree, "cget", "-columns"}),
            (std::vector<std::string>{"keep", "duplicate", "size"}));
  EXPECT_EQ(cget(interp(), tree, "-show"), "headings");
  EXPECT_EQ(cget(interp(), tree, "-selectmode"), "extended");
  EXPECT_EQ(interp().call({tree, "heading", "keep", "-text"}), "Original");
  EXPECT_EQ(interp().call({tree, "heading", "duplicate", "-text"}), "Duplicate");
  EXPECT_EQ(interp().call({tree, "heading", "size", "-text"}), "Size");
  // The table with its scroll bars fills the window.
  const std::string table_frame = interp().call({"winfo", "parent", tree});
  EXPECT_EQ(pack_options(table_frame, {"-fill", "-expand", "-padx", "-pady"}),
            (std::vector<std::string>{"both", "1", "10", "10"}));
  const auto table = rows(tree);
  ASSERT_EQ(table.size(), 2u);
  for (const auto& row : table) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], (folder_ / "keep.jpg").string());
    EXPECT_EQ(row[2], "7.00 B");
  }
  // The order of the two rows follows the order of the subfolders, so the duplicates too are
  // compared without regard to order.
  std::set<std::string> duplicates = {table[0][1], table[1][1]};
  EXPECT_EQ(duplicates, (std::set<std::string>{(folder_ / "2023" / "copy.jpg").string(),
                                               (folder_ / "2024" / "copy again.jpg").string()}));
  EXPECT_EQ(pack_options(button(top, "Process Selected Duplicates"), {"-pady"})[0], "0 10");
}

// GCC 12 inlines the string concatenation below into its library's memcpy and then warns
// that source and destination may overlap, which two distinct strings cannot (a known
// false -Wrestrict of that compiler at -O3).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(DuplicatesGui, EventsAreTakenBetweenRedraws) {
  // Redrawn only for the first file: a timer that falls due after that redraw still runs
  // while the files are hashed, before the dialog closes.
  for (int i = 0; i < 20; ++i) write_file(folder_ / "more" / ("f" + std::to_string(i)), "x");
  choose(folder_);
  UpdateSpy spy(interp());
  std::string fired_with;
  // Registers a Tcl command that writes down the titles of the windows open when it runs. The
  // titles tell whether the scan was still going on at that time.
  const std::string probe = interp().command("", [&](const tk::Args&) {
    for (const auto& top : toplevels(interp())) fired_with += interp().call({"wm", "title", top});
  });
  // The timer is set only after the first pass has ended, so that pass cannot run it. If it fires
  // during the scan, events were taken again without a redraw.
  spy.after_update = [&] {
    if (spy.seen.size() == 1) interp().call({"after", 0, probe});
  };
  // With an hour between redraws no second one falls due, so events taken later in the scan cannot
  // be owed to a redraw.
  tamberlo::_find_duplicates(ctx, &ctx.log, std::chrono::hours(1));
  EXPECT_EQ(spy.seen.size(), 1u);
  // Exact equality says three things at once: the timer ran, it ran once, and only the progress
  // dialog was open, not yet the table.
  EXPECT_EQ(fired_with, "Scanning for Duplicates");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(DuplicatesGui, ProcessSelectedInPreviewThenLiveThenAgain) {
  choose(folder_);
  tamberlo::create_optimize_disks(page(), ctx.log, ctx);
  interp().call({button(kPage, "Find Duplicate Files..."), "invoke"});
  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  const std::string tree = tree_of(top);
  const std::string process = button(top, "Process Selected Duplicates");
  // Drops the folder chooser's entry left by the scan, so that the comparisons below see only what
  // the process button causes.
  ctx.dialogs_.calls.clear();

  interp().call({process, "invoke"});
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"info|No Selection|Select duplicate rows to process."});

  const auto items = interp().call_list({tree, "children", ""});
  select(tree, items);
  struct Pass {
    bool preview;
    std::string summary;
  };
  // The passes build on each other. The first live pass removes both copies, so the second finds
  // neither and counts two failures. The last preview still announces two deletions with no
  // failure, although the files are gone by then.
  const Pass passes[] = {
      {true, "Would delete 2 duplicate file(s). Failures: 0."},
      {false, "Deleted 2 duplicate file(s). Failures: 0."},
      {false, "Deleted 0 duplicate file(s). Failures: 2."},
      {true, "Would delete 2 duplicate file(s). Failures: 0."},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.summary);
    // Compares addresses, not values: the last pass has the same content as the first, but by then
    // the copies no longer exist and the check for them would fail.
    const bool first = &pass == &passes[0];
    ctx.dialogs_.calls.clear();
    ctx.history_.clear();
    set_flags(pass.preview, true);  // Safe Mode plays no part
    interp().call({process, "invoke"});
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Duplicates|" + pass.summary});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Delete Duplicates");
    EXPECT_EQ(ctx.history_[0].details, pass.summary);
    EXPECT_EQ(ctx.log_lines().back(), pass.summary);
    if (first) {
      EXPECT_TRUE(fs::exists(folder_ / "2023" / "copy.jpg")) << "a preview deletes nothing";
    }
    // The rows stay, selected, and the window stays open.
    EXPECT_EQ(interp().call_list({tree, "selection"}), items);
    EXPECT_EQ(table_window(), top);
  }
  EXPECT_FALSE(fs::exists(folder_ / "2023" / "copy.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "2024" / "copy again.jpg"));
  EXPECT_EQ(file_bytes(folder_ / "keep.jpg"), "picture") << "the original is never touched";
  EXPECT_EQ(file_bytes(folder_ / "2024" / "other.jpg"), "another picture");
}

TEST_F(DuplicatesGui, OnlyTheSelectedRowIsDeleted) {
  choose(folder_);
  tamberlo::find_duplicates(ctx, &ctx.log);
  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  const std::string tree = tree_of(top);
  const auto items = interp().call_list({tree, "children", ""});
  // Takes both paths from the table, because which copy stands in which row depends on the order
  // of the folders. Cell 1 is the duplicate.
  const std::string chosen = interp().call_list({tree, "item", items[1], "-values"})[1];
  const std::string other = interp().call_list({tree, "item", items[0], "-values"})[1];
  select(tree, {items[1]});
  set_flags(false, true);
  interp().call({button(top, "Process Selected Duplicates"), "invoke"});
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(folder_ / "keep.jpg"));
}

TEST_F(DuplicatesGui, ProtectedOrUnplaceableFoldersAreRefusedBeforeAnyListing) {
#ifdef _WIN32
  const std::string cases[] = {"C:\\Windows", "c:/windows/system32", "C:\\Program Files\\App",
                               "relative\\folder"};
#else
  // The third way of writing a folder shows what is judged: "/usr/share/../lib" is refused like
  // "/usr" itself. A relative path has no certain place on the disk and gets the same answer as a
  // protected one.
  const std::string cases[] = {"/usr", "/usr/share/../lib", "/", "relative/folder"};
#endif
  for (const auto& folder : cases) {
    SCOPED_TRACE(folder);
    ctx.dialogs_.calls.clear();
    // Queued as plain text, without a detour through a path object, so the program receives the
    // spelling exactly as listed above.
    ctx.dialogs_.folders.push_back(folder);
    UpdateSpy spy(interp());
    tamberlo::find_duplicates(ctx, &ctx.log);
    EXPECT_EQ(ctx.dialogs_.calls,
              (std::vector<std::string>{
                  "folder|Select Folder to Check for Duplicates|",
                  "warning|Blocked|Scanning protected system directories is blocked for safety."}));
    EXPECT_TRUE(spy.seen.empty()) << "no progress dialog";
  }
  // Checked once after the loop, as neither log nor history is cleared in between: a single entry
  // from any of the cases would show.
  EXPECT_TRUE(ctx.log_lines().empty());
  EXPECT_TRUE(ctx.history_.empty());
}

TEST_F(DuplicatesGui, AnEmptyFolderHasNoDuplicates) {
  fs::create_directories(dir_ / "empty");
  choose(dir_ / "empty");
  UpdateSpy spy(interp());
  tamberlo::_find_duplicates(ctx, &ctx.log, std::chrono::milliseconds(0));
  EXPECT_TRUE(spy.seen.empty()) << "no file: no event pass";
  const std::string folder = (dir_ / "empty").string();
  // A scan with no result is still a finished scan and is logged and recorded like any other; only
  // the table window is replaced by a box.
  EXPECT_EQ(ctx.log_lines(),
            std::vector<std::string>{"Scanned " + folder + " - found 0 duplicate file(s)."});
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].details, "Folder: " + folder + " | Duplicates: 0");
  // The folder chooser is the first entry, so the box is looked for at the end.
  EXPECT_EQ(ctx.dialogs_.calls.back(), "info|Duplicates|No duplicates found.");
  EXPECT_TRUE(toplevels(interp()).empty());
}

#ifndef _WIN32
TEST_F(DuplicatesGui, ALinkMetBeforeItsFileIsNeverTheOriginal) {
  // The folder's own entries come before its subfolders': the links are met first.
  const fs::path root = dir_ / "links";
  // Two groups of equal content. In the first, a link in the top folder leads to a file that the
  // scan meets itself; the link must not appear in the table at all, since it is no further copy
  // of real.txt. In the second, the link leads out of the folder, and the real file inside must be
  // the original with the link as its duplicate, although the link is met first.
  write_file(root / "sub" / "real.txt", "kept content");
  write_file(root / "sub" / "copy.txt", "kept content");
  fs::create_symlink(root / "sub" / "real.txt", root / "a_link.txt");
  write_file(dir_ / "outside" / "target.txt", "other content");
  fs::create_symlink(dir_ / "outside" / "target.txt", root / "b_link.txt");
  write_file(root / "sub" / "copy of target.txt", "other content");
  choose(root);
  tamberlo::find_duplicates(ctx, &ctx.log);
  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  const auto table = rows(tree_of(top));
  std::set<std::pair<std::string, std::string>> shown;
  // A set of pairs keeps original and duplicate together but leaves the order of the rows open.
  for (const auto& row : table) shown.insert({row[0], row[1]});
  EXPECT_EQ(shown, (std::set<std::pair<std::string, std::string>>{
                       {(root / "sub" / "real.txt").string(), (root / "sub" / "copy.txt").string()},
                       {(root / "sub" / "copy of target.txt").string(),
                        (root / "b_link.txt").string()}}));
  // Deleting the link of the second row takes the link only.
  for (const auto& item : interp().call_list({tree_of(top), "children", ""}))
    if (interp().call_list({tree_of(top), "item", item, "-values"})[1] ==
        (root / "b_link.txt").string())
      select(tree_of(top), {item});
  set_flags(false, true);
  interp().call({button(top, "Process Selected Duplicates"), "invoke"});
  EXPECT_EQ(ctx.log_lines().back(), "Deleted 1 duplicate file(s). Failures: 0.");
  // Asks about the link itself; fs::exists would follow it and answer for the target instead.
  EXPECT_FALSE(fs::is_symlink(root / "b_link.txt"));
  EXPECT_EQ(file_bytes(dir_ / "outside" / "target.txt"), "other content");
  EXPECT_EQ(file_bytes(root / "sub" / "real.txt"), "kept content");
}

// A link in a free folder that leads into a protected one is judged where it leads: the scan
// is refused before anything is listed, as for the protected folder itself.
TEST_F(DuplicatesGui, AFolderThatLinksIntoAProtectedFolderIsRefused) {
  // The second link leads to the root folder, so "everything/opt" has its link in the middle of
  // the path and an ordinary folder name at the end. Looking only at the last part of the path
  // would miss it.
  fs::create_directory_symlink("/etc", dir_ / "settings");
  fs::create_directory_symlink("/", dir_ / "everything");
  for (const fs::path& folder : {dir_ / "settings", dir_ / "everything" / "opt"}) {
    SCOPED_TRACE(folder.string());
    ctx.dialogs_.calls.clear();
    choose(folder);
    UpdateSpy spy(interp());
    tamberlo::find_duplicates(ctx, &ctx.log);
    EXPECT_EQ(ctx.dialogs_.calls,
              (std::vector<std::string>{
                  "folder|Select Folder to Check for Duplicates|",
                  "warning|Blocked|Scanning protected system directories is blocked for safety."}));
    EXPECT_TRUE(spy.seen.empty()) << "nothing listed";
    // The refusal must also leave no table behind, neither filled nor empty.
    EXPECT_TRUE(table_window().empty());
  }
  EXPECT_TRUE(ctx.history_.empty());
}

// The user asks to delete a copy while another program replaces the original by a link to
// that very copy: deleting it then would leave no copy at all. The copy stays, and the
// window says the row failed.
TEST_F(DuplicatesGui, AnOriginalReplacedWhileTheCopyIsReadKeepsTheCopy) {
  const fs::path root = dir_ / "videos";
  // 24 << 20 is 25165824 bytes, shown in the table as 24.00 MB. The varying pattern lets the check
  // at the end notice a piece that was lost, moved or overwritten.
  std::string content(24 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 >> 7);
  write_file(root / "film.mkv", content);
  write_file(root / "backup" / "film.mkv", content);
  choose(root);
  tamberlo::find_duplicates(ctx, &ctx.log);
  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  const std::string tree = tree_of(top);
  // Fixes the roles before the race starts: the file in the top folder is the original, the one in
  // "backup" the copy to be deleted. The trap below is set on the copy.
  ASSERT_EQ(rows(tree), (std::vector<std::vector<std::string>>{
                            {(root / "film.mkv").string(), (root / "backup" / "film.mkv").string(),
                             "24.00 MB"}}));
  // The trap is set after the scan, because the scan opens this file as well and would set it off
  // too early. The link is first made under another name and then renamed over the original:
  // creating it in place would fail on the existing name, and the rename leaves no moment without
  // a file there.
  test_support::ActOnOpen racer(root / "backup" / "film.mkv", [&] {
    fs::create_symlink(root / "backup" / "film.mkv", root / "film.link");
    fs::rename(root / "film.link", root / "film.mkv");
  });
  // If the watch could not be set up, the original would stay as it is, and the rest of the test
  // would prove nothing.
  ASSERT_TRUE(racer.armed());
  select(tree, interp().call_list({tree, "children", ""}));
  set_flags(false, true);
  ctx.dialogs_.calls.clear();
  interp().call({button(top, "Process Selected Duplicates"), "invoke"});
  // Makes sure that the swap really happened during the deletion, so the failure counted below has
  // the right cause.
  ASSERT_TRUE(racer.fired());
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"info|Duplicates|Deleted 0 duplicate file(s). Failures: 1."});
  // Written as a plain truth check, because EXPECT_EQ would print both contents of 24 MB on
  // failure.
  EXPECT_TRUE(file_bytes(root / "backup" / "film.mkv") == content) << "the only copy left";
}
#endif

// Two large files alike: while the second one is read, the bar moves with the bytes read;
// "Cancel", or closing the dialog, stops the scan at once, and no table follows.
TEST_F(DuplicatesGui, CancelOrCloseStopsTheScan) {
  const fs::path root = dir_ / "large";
  write_file(root / "a.txt", "small");
  // Three bytes over 6 MB, so the last piece read is not a whole megabyte.
  const std::string big(6 * 1024 * 1024 + 3, 'b');
  write_file(root / "sub" / "big1.bin", big);
  write_file(root / "sub" / "big2.bin", big);
  struct Case {
    const char* name;
    bool close;  // closed through the window manager instead of the button
    // Counted in event passes. With a redraw due each time, there is one pass at the start of each
    // file and more while the large ones are read.
    int stop_at_update;
    std::string logged;
  };
  // At pass 2 the second file has just come up, so one of three is finished. Pass 5 lies beyond
  // the three passes that open a file, within the reading for the third, so two of three are
  // finished.
  const Case cases[] = {
      {"Cancel while the large files are read", false, 5,
       "Duplicate scan cancelled after 2 of 3 files."},
      {"window closed before the second file", true, 2,
       "Duplicate scan cancelled after 1 of 3 files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.history_.clear();
    ctx.dialogs_.calls.clear();
    interp().call({ctx.log.path, "delete", "1.0", "end"});
    choose(root);
    UpdateSpy spy(interp());
    int stopped_at = 0;
    // Acts from inside the event pass, as a real click would. It does nothing except in the chosen
    // pass, so the dialog is stopped exactly once.
    spy.during_update = [&] {
      if (spy.calls != c.stop_at_update) return;
      stopped_at = spy.calls;
      const auto dialogs = toplevels(interp());
      // An ASSERT inside a lambda leaves only the lambda: the scan would run on to its end, and
      // the checks after it would fail as well.
      ASSERT_EQ(dialogs.size(), 1u);
      const std::string cancel = button(dialogs[0], "Cancel");
      // Asks Tk for the script bound to closing the window and runs it, which is what happens when
      // the user closes the dialog by its title bar.
      if (c.close)
        interp().call({"eval", interp().call({"wm", "protocol", dialogs[0], "WM_DELETE_WINDOW"})});
      else
        interp().call({cancel, "invoke"});
    };
    tamberlo::_find_duplicates(ctx, &ctx.log, std::chrono::milliseconds(0));
    // Shows that the scan got as far as the chosen pass; a scan that ended earlier would leave 0
    // here.
    EXPECT_EQ(stopped_at, c.stop_at_update);
    EXPECT_EQ(spy.calls, c.stop_at_update) << "not one event pass more after the stop";
    EXPECT_EQ(ctx.log_lines(), std::vector<std::string>{c.logged});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Find Duplicates");
    EXPECT_EQ(ctx.history_[0].details, c.logged);
    EXPECT_EQ(ctx.dialogs_.calls,
              std::vector<std::string>{"folder|Select Folder to Check for Duplicates|"})
        << "no box";
    EXPECT_TRUE(toplevels(interp()).empty()) << "no table, no dialog left";
  }

  // Uncancelled: the bar goes by the megabyte through the large files, never backwards.
  choose(root);
  UpdateSpy spy(interp());
  tamberlo::_find_duplicates(ctx, &ctx.log, std::chrono::milliseconds(0));
  std::vector<double> values;
  // Keeps only the passes in which the progress dialog was on show, since its bar is the only one
  // meant here.
  for (const auto& state : spy.seen)
    if (state.title == "Scanning for Duplicates") values.push_back(std::stod(state.value));
  // Three passes for the three files and more than six for the megabytes read: the bar must have
  // been redrawn at least ten times.
  ASSERT_GT(values.size(), 3u + 6u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // Values between 2 and 3 belong to the third file, with two finished and part of the next one
  // read. At least six such steps are needed, which a bar moving only from file to file would not
  // give.
  EXPECT_GT(std::count_if(values.begin(), values.end(),
                          [](double v) { return v > 2.0 && v < 3.0; }),
            5);
  EXPECT_FALSE(table_window().empty());
}

// A table of 30 rows with long paths at the window's size and at the main window's: scroll
// bars both ways, the two paths sharing the width, the size narrow at the right, the mouse
// wheel scrolling, and a row's whole paths shown under the table.
TEST_F(DuplicatesGui, ATableOfThirtyRowsCanBeReadWhole) {
  const fs::path root = dir_ / "many";
  const std::string deep = "a rather long folder name/that goes on/and on for a while";
  // The original lies in the top folder and is met first, so each of the 30 copies deeper down
  // becomes a row of its own.
  write_file(root / "original photograph of the summer holiday.jpg", "summer");
  for (int i = 0; i < 30; ++i)
    write_file(root / deep / ("copy " + std::to_string(i) + " of the summer holiday.jpg"),
               "summer");
  choose(root);
  tamberlo::find_duplicates(ctx, &ctx.log);
  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  const std::string tree = tree_of(top);
  ASSERT_EQ(rows(tree).size(), 30u);
  // Widths, mapping and scroll positions are only real once the window has been laid out.
  interp().update();

  // Scroll bars wired both ways.
  std::map<std::string, std::string> bars;
  // Keyed by direction, so the size of the map shows that there is one bar for each and not two of
  // the same kind.
  for (const auto& bar : test_support::find_class(interp(), top, "TScrollbar"))
    bars[cget(interp(), bar, "-orient")] = bar;
  ASSERT_EQ(bars.size(), 2u);
  // A scroll bar needs both halves of the wiring: its own command moves the table, and the table's
  // scroll command moves the bar. Without the second half the bar would not follow the wheel or
  // the keys.
  EXPECT_EQ(cget(interp(), bars["vertical"], "-command"), tree + " yview");
  EXPECT_EQ(cget(interp(), bars["horizontal"], "-command"), tree + " xview");
  EXPECT_EQ(cget(interp(), tree, "-yscrollcommand"), bars["vertical"] + " set");
  EXPECT_EQ(cget(interp(), tree, "-xscrollcommand"), bars["horizontal"] + " set");
  EXPECT_EQ(interp().call({"winfo", "ismapped", bars["vertical"]}), "1");

  const auto width = [&](const char* column) {
    return std::stoi(interp().call({tree, "column", column, "-width"}));
  };
  // Run at two window sizes. The path columns may differ by 2 pixels, which leaves room for
  // rounding when an odd width is halved, and the three together may fall 4 pixels short of the
  // table's width for its border. The window width serves only to label a failure.
  const auto check_columns = [&](int window_width) {
    SCOPED_TRACE(window_width);
    EXPECT_EQ(interp().call({tree, "column", "size", "-anchor"}), "e");
    EXPECT_EQ(interp().call({tree, "heading", "size", "-anchor"}), "e");
    EXPECT_LE(width("size"), 100);
    EXPECT_LE(std::abs(width("keep") - width("duplicate")), 2);
    EXPECT_GE(width("keep") + width("duplicate") + width("size"),
              std::stoi(interp().call({"winfo", "width", tree})) - 4);
  };
  check_columns(900);

  // The wheel scrolls, down and back up, in each toolkit's own event.
  const auto first_shown = [&] { return std::stod(interp().call_list({tree, "yview"})[0]); };
  ASSERT_EQ(first_shown(), 0.0);
  // A delta of -120 is one notch of the wheel towards the user, which scrolls down.
  interp().call({"event", "generate", tree, "<MouseWheel>", "-delta", -120, "-x", 50, "-y", 50});
  interp().update();
  EXPECT_GT(first_shown(), 0.0);
#ifndef _WIN32
  // On X11, Tk 8 reports the wheel as mouse buttons, with button 4 for up.
  interp().call({"event", "generate", tree, "<Button-4>", "-x", 50, "-y", 50});
  interp().update();
  EXPECT_EQ(first_shown(), 0.0);
#endif

  // Taken before the window is widened, to be compared with the width afterwards.
  const int narrow = width("keep");
  interp().call({"wm", "geometry", top, "1120x760"});
  interp().update();
  check_columns(1120);
  EXPECT_GT(width("keep"), narrow) << "the paths stretch with the window";

  // The whole paths of the row under the pointer, then of the selected row.
  const std::string paths = top + ".paths";
  const auto items = interp().call_list({tree, "children", ""});
  const auto bbox = interp().call_list({tree, "bbox", items[2]});
  // Tk gives x, y, width and height for a row in sight and an empty answer for one scrolled away,
  // so this also guards the two indices used next.
  ASSERT_EQ(bbox.size(), 4u);
  // Aims at the middle of the third row: its top edge plus half its height. A row at y = 40 that
  // is 20 high would be met at y = 50.
  interp().call({"event", "generate", tree, "<Motion>", "-x", 30, "-y",
                 std::stoi(bbox[1]) + std::stoi(bbox[3]) / 2});
  const auto row = interp().call_list({tree, "item", items[2], "-values"});
  EXPECT_EQ(cget(interp(), paths, "-text"), "Original: " + row[0] + "\nDuplicate: " + row[1]);
  select(tree, {items[5]});
  interp().update();
  // Leaving the table ends the hold of the row under the pointer, and the label must fall back to
  // the selected row, which is a different one here so that the change can be seen.
  interp().call({"event", "generate", tree, "<Leave>"});
  const auto selected = interp().call_list({tree, "item", items[5], "-values"});
  EXPECT_EQ(cget(interp(), paths, "-text"),
            "Original: " + selected[0] + "\nDuplicate: " + selected[1]);
  EXPECT_EQ(interp().call({"winfo", "ismapped", button(top, "Process Selected Duplicates")}),
            "1");
  // However long, the paths under the table are all in sight, over several lines if need be.
  interp().update();
  // The label asks for no more width than the window has, and below it gets at least the height it
  // asks for. Together these mean that no line of the paths is cut off at the side or at the
  // bottom.
  EXPECT_LE(std::stoi(interp().call({"winfo", "reqwidth", paths})),
            std::stoi(interp().call({"winfo", "width", top})));
  EXPECT_GE(std::stoi(interp().call({"winfo", "height", paths})),
            std::stoi(interp().call({"winfo", "reqheight", paths})));

  // A window too narrow for both paths scrolls sideways.
  interp().call({"wm", "geometry", top, "500x500"});
  interp().update();
  // The second fraction is the right end of what is in sight; below 1 it means that part of the
  // table lies beyond the edge.
  EXPECT_LT(std::stod(interp().call_list({tree, "xview"})[1]), 1.0);
  // Moves as far right as the table allows. A first fraction above 0 then proves that the content
  // really shifted and not only the bar.
  interp().call({tree, "xview", "moveto", 1});
  interp().update();
  EXPECT_GT(std::stod(interp().call_list({tree, "xview"})[0]), 0.0);
  // Back to the left edge, so the pictures below start with the first column.
  interp().call({tree, "xview", "moveto", 0});

  // Pictures of the table at both sizes, kept with the test's artifacts.
  const char* artifacts = std::getenv("TAMBERLO_ARTIFACTS");
  // The pictures are an extra. Without a folder for them or without the "import" program the test
  // ends here, with all its checks already made.
  if (!artifacts || std::system("command -v import >/dev/null 2>&1") != 0) return;
  fs::create_directories(artifacts);
  for (const char* geometry : {"900x500", "1120x760"}) {
    interp().call({"wm", "geometry", top, geometry});
    interp().update();
    // "after" with a time and no script simply waits, 300 ms here, without handling events. The
    // update that follows then draws whatever has come in meanwhile.
    interp().call({"after", 300});
    interp().update();
    const std::string shot =
        std::string(artifacts) + "/duplicate-table-30-rows-" + geometry + ".png";
    const std::string command =
        "import -window " + interp().call({"winfo", "id", top}) + " '" + shot + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

TEST_F(DiskToolsGui, NamesAreShownAsTheyAreAndDeletedByTheirRealName) {
  // Text that Tcl would run or substitute if it ever became code.
  const fs::path folder = dir_ / "odd [exit 3] $HOME {";
  // The plain name lies in the top folder and becomes the original, which puts the difficult names
  // in the duplicate column and makes them the ones deleted.
  write_file(folder / "a.txt", "same");
  write_file(folder / "sub" / "[exit 3] $HOME {.txt", "same");
#ifndef _WIN32
  // Not valid UTF-8: shown readably, deleted by the bytes it really has.
  const fs::path raw = folder / "sub2" / std::string("caf\xE9 \xFF.txt");
  write_file(raw, "same");
#endif
  // Each copy beside the first is a duplicate.
#ifdef _WIN32
  const std::string copies = "1";
#else
  // One copy more than on Windows, because the file with the raw bytes exists only here.
  const std::string copies = "2";
#endif
  ctx.dialogs_.folders.push_back(folder.string());
  tamberlo::find_duplicates(ctx, &ctx.log);
  EXPECT_EQ(ctx.log_lines(), std::vector<std::string>{"Scanned " + folder.string() + " - found " +
                                                      copies + " duplicate file(s)."});
  const std::string top = table_window();
  ASSERT_FALSE(top.empty());
  const std::string tree = tree_of(top);
  std::set<std::string> shown;
  for (const auto& row : rows(tree)) shown.insert(row[1]);
  std::set<std::string> expected = {(folder / "sub" / "[exit 3] $HOME {.txt").string()};
#ifndef _WIN32
  // EF BF BD is the UTF-8 form of the replacement character U+FFFD. Each bad byte turns into one
  // of them, so the shown path no longer names the file on disk.
  expected.insert((folder / "sub2").string() + "/caf\xEF\xBF\xBD \xEF\xBF\xBD.txt");
#endif
  EXPECT_EQ(shown, expected);

  // The select helper belongs to the other fixture, so its call is spelled out here.
  const auto items = interp().call_list({tree, "children", ""});
  interp().call(
      {tree, "selection", "set", tk::Obj::list(std::vector<tk::Obj>(items.begin(), items.end()))});
  set_flags(false, true);
  interp().call({button(top, "Process Selected Duplicates"), "invoke"});
  EXPECT_EQ(ctx.log_lines().back(), "Deleted " + copies + " duplicate file(s). Failures: 0.");
  EXPECT_FALSE(fs::exists(folder / "sub" / "[exit 3] $HOME {.txt"));
#ifndef _WIN32
  // The file is gone although the table shows a different name for it, so the deletion went by the
  // path the scan kept and not by the text of the cell.
  EXPECT_FALSE(fs::exists(raw));
#endif
  EXPECT_TRUE(fs::exists(folder / "a.txt"));
  // The main window still answers, so the "exit 3" in the names was not run as a command.
  EXPECT_TRUE(interp().exists("."));
}

// ---- Shredder ----------------------------------------------------------------------------

TEST_F(DiskToolsGui, ShredChecksInTheirOrder) {
  // 1024 + 512 = 1536 bytes, the 1.50 KB of the summaries below.
  write_file(dir_ / "a.txt", std::string(1024, 'a'));
  write_file(dir_ / "b.txt", std::string(512, 'b'));
#ifndef _WIN32
  fs::create_symlink("/etc/passwd", dir_ / "innocent.txt");
#endif
  const std::string a = (dir_ / "a.txt").string(), b = (dir_ / "b.txt").string();
  const std::string link = (dir_ / "innocent.txt").string();
  const std::string files_call = "files|Select File(s) to Shred|";
  const std::string confirm = "yesno|Confirm|Process 2 file(s)?\n\n" + a + "\n" + b;
  const std::string protected_box =
      "warning|Blocked|One or more selected files are in protected system directories.";
  // One run of the shredder: what the chooser returns, the two flags, the answer to the question
  // and the dialogs expected. The result box is not listed in calls; it is added from the summary.
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    bool preview, safe;
    // Left empty where the run must stop before the question. No answer is queued then, and the
    // exact list of calls shows that none was asked for.
    std::optional<bool> answer;
    std::vector<std::string> calls;
    std::string summary;  // empty: nothing logged or recorded
  };
  // The cases follow the checks from first to last: nothing chosen, protected or unplaceable
  // paths, live in Safe Mode, the question. One bad path among good ones refuses the whole choice.
  // The link case runs live and out of Safe Mode, so only the folder check can be what stops it.
  const Case cases[] = {
      {"nothing chosen", {}, true, true, std::nullopt, {files_call}, ""},
      {"protected file among others",
       {a, kProtectedFile},
       true,
       true,
       std::nullopt,
       {files_call, protected_box},
       ""},
#ifndef _WIN32
      {"link into a protected folder",
       {a, link},
       false,
       false,
       std::nullopt,
       {files_call, protected_box},
       ""},
#endif
      {"relative path", {"a.txt"}, true, false, std::nullopt, {files_call, protected_box}, ""},
      {"live in Safe Mode",
       {a, b},
       false,
       true,
       std::nullopt,
       {files_call, "warning|Blocked|Disable Safe Mode before live shredding."},
       ""},
      {"answered No", {a, b}, false, false, false, {files_call, confirm}, ""},
      {"preview in Safe Mode",
       {a, b},
       true,
       true,
       true,
       {files_call, confirm},
       "Would shred 2 file(s), total size 1.50 KB. Failures: 0."},
      {"preview out of Safe Mode",
       {a, b},
       true,
       false,
       true,
       {files_call, confirm},
       "Would shred 2 file(s), total size 1.50 KB. Failures: 0."},
  };
  tamberlo::create_manage_data(page(), ctx.log, ctx);
  const std::string shred = button(kPage, "Shred Selected File(s)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.dialogs_.calls.clear();
    ctx.history_.clear();
    interp().call({ctx.log.path, "delete", "1.0", "end"});
    set_flags(c.preview, c.safe);
    ctx.dialogs_.files.push_back(c.chosen);
    if (c.answer) ctx.dialogs_.yes_no.push_back(*c.answer);
    interp().call({shred, "invoke"});
    // Copied because the case is const; a run that went through ends with one more box, the
    // result.
    auto calls = c.calls;
    if (!c.summary.empty()) calls.push_back("info|Shred Files|" + c.summary);
    EXPECT_EQ(ctx.dialogs_.calls, calls);
    // Every run that stopped early, whether refused, cancelled or answered with No, must leave
    // neither a history entry nor a log line.
    if (c.summary.empty()) {
      EXPECT_TRUE(ctx.history_.empty());
      EXPECT_TRUE(ctx.log_lines().empty());
    } else {
      ASSERT_EQ(ctx.history_.size(), 1u);
      EXPECT_EQ(ctx.history_[0].task, "Shred Files");
      EXPECT_EQ(ctx.history_[0].details, c.summary);
      EXPECT_EQ(ctx.log_lines(),
                (std::vector<std::string>{"Files chosen to shred:", a, b, c.summary}));
    }
    // No case gets as far as a live run, so the file must keep its content throughout, which the
    // later cases also need for their sizes.
    EXPECT_EQ(file_bytes(dir_ / "a.txt"), std::string(1024, 'a'));
  }
}

TEST_F(DiskToolsGui, OneFailureAmongThreeFiles) {
  // two.bin is chosen but not created. It stands in the middle, so the third file shows that a
  // failure does not end the run. The total counts only the files shredded: 2048 + 1024 = 3072
  // bytes, 3.00 KB.
  write_file(dir_ / "one.bin", std::string(2048, '1'));
  write_file(dir_ / "three.bin", std::string(1024, '3'));
  const std::vector<std::string> chosen = {(dir_ / "one.bin").string(), (dir_ / "two.bin").string(),
                                           (dir_ / "three.bin").string()};
  ctx.dialogs_.files.push_back(chosen);
  ctx.dialogs_.yes_no.push_back(true);
  set_flags(false, false);
  tamberlo::shred_files(ctx, &ctx.log);
  const std::string summary = "Shredded 2 file(s), total size 3.00 KB. Failures: 1.";
  EXPECT_EQ(ctx.dialogs_.calls,
            (std::vector<std::string>{"files|Select File(s) to Shred|",
                                      "yesno|Confirm|Process 3 file(s)?\n\n" + chosen[0] + "\n" +
                                          chosen[1] + "\n" + chosen[2],
                                      "info|Shred Files|" + summary}));
  // The failure line comes first, since it is logged while the files are worked through, and the
  // list with the summary follows after the run. The missing file stays in that list, which tells
  // what was chosen and not what succeeded.
  EXPECT_EQ(ctx.log_lines(),
            (std::vector<std::string>{"Failed to shred " + chosen[1] + ": " + kMissingText,
                                      "Files chosen to shred:", chosen[0], chosen[1], chosen[2],
                                      summary}));
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].details, summary);
  EXPECT_FALSE(fs::exists(dir_ / "one.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "three.bin"));
}

// Tk's choosers join names with '/' on Windows too; every text a person reads gives the path
// as the system writes it (C:\...): the shredder's question, its log and failure lines, the
// duplicate scan's result and history.
TEST_F(DuplicatesGui, ChosenPathsAreShownInTheSystemsOwnForm) {
  write_file(dir_ / "shred me" / "secret.txt", "secret");
  const fs::path secret = dir_ / "shred me" / "secret.txt";
  const fs::path missing = dir_ / "shred me" / "gone.txt";
  // generic_string joins with '/', as Tk's choosers do, while the expectations below use string(),
  // the system's own form. The two differ only on Windows; elsewhere this checks that the text
  // passes through unchanged.
  ctx.dialogs_.files.push_back({secret.generic_string(), missing.generic_string()});
  ctx.dialogs_.yes_no.push_back(true);
  set_flags(false, false);
  tamberlo::shred_files(ctx, &ctx.log);
  // The 6 bytes are the content "secret"; the missing file adds nothing.
  const std::string summary = "Shredded 1 file(s), total size 6.00 B. Failures: 1.";
  EXPECT_EQ(ctx.dialogs_.calls,
            (std::vector<std::string>{"files|Select File(s) to Shred|",
                                      "yesno|Confirm|Process 2 file(s)?\n\n" + secret.string() +
                                          "\n" + missing.string(),
                                      "info|Shred Files|" + summary}));
  EXPECT_EQ(ctx.log_lines(),
            (std::vector<std::string>{"Failed to shred " + missing.string() + ": " + kMissingText,
                                      "Files chosen to shred:", secret.string(), missing.string(),
                                      summary}));
  EXPECT_FALSE(fs::exists(secret));

  // Log and calls are cleared but the history is not, so the scan's entry is the second one, after
  // the shredder's.
  interp().call({ctx.log.path, "delete", "1.0", "end"});
  ctx.dialogs_.calls.clear();
  ctx.dialogs_.folders.push_back(folder_.generic_string());
  tamberlo::_find_duplicates(ctx, &ctx.log, std::chrono::milliseconds(0));
  EXPECT_EQ(ctx.log_lines(), std::vector<std::string>{"Scanned " + folder_.string() +
                                                      " - found 2 duplicate file(s)."});
  ASSERT_EQ(ctx.history_.size(), 2u);
  EXPECT_EQ(ctx.history_[1].details, "Folder: " + folder_.string() + " | Duplicates: 2");
}

// The chooser may give other paths than the user meant (Tk's own joined typed names to one
// folder): the question shows every file that will be destroyed by its full path, and the
// log keeps the same list after the run.
TEST_F(DiskToolsGui, ShredConfirmationListsEveryChosenFileByItsFullPath) {
  write_file(dir_ / "junk" / "report.txt", "junk");
  write_file(dir_ / "keep" / "tmp.log", "log");
  write_file(dir_ / "keep" / "report.txt", "keep me");
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) {
    // Built in steps: GCC 12 warns falsely of overlapping copies in "f" + to_string(i).
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f');
    name += ".bin";
    // Even and odd numbers go to different folders, so neighbours in the list, such as even/f0.bin
    // and odd/f1.bin, can only be told apart by place if the full path is shown.
    const fs::path p = dir_ / (i % 2 ? "odd" : "even") / name;
    write_file(p, "x");
    many.push_back(p.string());
  }
  const std::string junk = (dir_ / "junk" / "report.txt").string();
  const std::string log = (dir_ / "keep" / "tmp.log").string();
  std::string many_listed;
  // Only the first ten of the twelve are spelled out. Each path brings its own line break in
  // front, so together with the one in the question below they form the same empty line as in the
  // short case.
  for (int i = 0; i < 10; ++i) many_listed += "\n" + many[i];
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    bool live;
    std::string question;
    std::vector<std::string> listed;  // in the log
  };
  const Case cases[] = {
      {"two folders, live",
       {junk, log},
       true,
       "Process 2 file(s)?\n\n" + junk + "\n" + log,
       {junk, log}},
      {"twelve files, preview",
       many,
       false,
       "Process 12 file(s)?\n" + many_listed + "\nand 2 more",
       {many[0], many[1], many[2], many[3], many[4], many[5], many[6], many[7], many[8], many[9],
        "and 2 more"}},
  };
  tamberlo::create_manage_data(page(), ctx.log, ctx);
  const std::string shred = button(kPage, "Shred Selected File(s)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.dialogs_.calls.clear();
    interp().call({ctx.log.path, "delete", "1.0", "end"});
    // A live case needs both flags off, as Safe Mode would block it; the other runs as a preview
    // in Safe Mode.
    set_flags(!c.live, !c.live);
    ctx.dialogs_.files.push_back(c.chosen);
    ctx.dialogs_.yes_no.push_back(true);
    interp().call({shred, "invoke"});
    // The chooser, the question and the result box, in that order, which makes index 1 the
    // question.
    ASSERT_EQ(ctx.dialogs_.calls.size(), 3u);
    EXPECT_EQ(ctx.dialogs_.calls[1], "yesno|Confirm|" + c.question);
    auto lines = ctx.log_lines();
    // Two lines more than the list: the heading before it and the summary after it.
    ASSERT_EQ(lines.size(), c.listed.size() + 2);
    // Failures are logged ahead of this heading, so finding it on the first line also means that
    // no file failed.
    EXPECT_EQ(lines.front(), "Files chosen to shred:");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), c.listed);
  }
  EXPECT_FALSE(fs::exists(dir_ / "junk" / "report.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "keep" / "tmp.log"));
  // It has the same name as the shredded report and lies in the same folder as the shredded log,
  // but it was not chosen itself.
  EXPECT_EQ(file_bytes(dir_ / "keep" / "report.txt"), "keep me");
  // The twelve files were only previewed, so they are still there.
  EXPECT_TRUE(fs::exists(many[0]));
}

#ifndef _WIN32
// The user chooses t7/dir/letter.txt; while "Confirm" is open the folder is swapped for a
// link to a precious folder that holds a letter.txt of its own, and Yes is pressed.
TEST_F(DiskToolsGui, ShredAFolderSwappedForALinkWhileConfirmIsOpenTouchesNothing) {
  test_support::PreciousFolder precious(dir_ / "precious");
  write_file(dir_ / "t7" / "dir" / "letter.txt", "shred me");
  const std::string chosen = (dir_ / "t7" / "dir" / "letter.txt").string();
  ctx.dialogs_.files.push_back({chosen});
  ctx.dialogs_.yes_no.push_back(true);
  // Runs while the question is open, before the queued Yes is given. From then on the chosen path
  // leads through the link to the precious letter.txt, so a shredder that simply opened the path
  // again would destroy a file the user was never asked about.
  ctx.dialogs_.on_question = [&](const std::string&) {
    fs::rename(dir_ / "t7" / "dir", dir_ / "t7" / "dir_real");
    fs::create_directory_symlink(precious.path(), dir_ / "t7" / "dir");
  };
  // Live and out of Safe Mode, so nothing but the check for a changed file stands between Yes and
  // the shredding.
  set_flags(false, false);
  tamberlo::create_manage_data(page(), ctx.log, ctx);
  interp().call({button(kPage, "Shred Selected File(s)"), "invoke"});
  const std::string summary = "Shredded 0 file(s), total size 0.00 B. Failures: 1.";
  EXPECT_EQ(ctx.dialogs_.calls,
            (std::vector<std::string>{"files|Select File(s) to Shred|",
                                      "yesno|Confirm|Process 1 file(s)?\n\n" + chosen,
                                      "info|Shred Files|" + summary}));
  EXPECT_EQ(ctx.log_lines(),
            (std::vector<std::string>{
                "Failed to shred " + chosen + ": it changed while you were asked; not touched",
                "Files chosen to shred:", chosen, summary}));
  // Neither file may be hurt: not the one the path leads to now, nor, as the next check shows, the
  // chosen one, which lies under its folder's new name. The run reports a failure and does not go
  // looking for it.
  EXPECT_TRUE(precious.unchanged());
  EXPECT_EQ(file_bytes(dir_ / "t7" / "dir_real" / "letter.txt"), "shred me");
}
#endif

}  // namespace
