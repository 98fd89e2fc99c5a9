// The Clean Junk page and its operations with real widgets: what the user sees on the page,
// in the dialogs while an operation works, and in the final message box.

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "support/cleanup_calls.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/lnk_writer.h"
#include "support/tree_snapshot.h"
#include "support/undeletable.h"
#include "support/update_spy.h"
#include "ui/clean_junk.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::children;
using test_support::toplevels;
using test_support::UpdateSpy;
using test_support::write_file;

// Every message box is to be shown with its dialog already gone (dialogs_at_message).
class CleanJunkGui : public test_support::PageTest {
 protected:
  // The page with fixture folders behind its buttons, so Safe Mode off stays inside them.
  void build_page() {
    // Safe Mode off adds these folders to the user's own. Prefetch is never created in these
    // tests, so it does not count as a location: the temp cases expect at most two.
    tamberlo::JunkFolders folders;
    folders.system_temp = {dir_ / "sys" / "Temp", dir_ / "sys" / "Prefetch"};
    folders.all_users_start_menu = dir_ / "all_users";
    tamberlo::_build_clean_junk(page(), ctx.log, ctx, folders);
  }
};

TEST_F(CleanJunkGui, PageShowsTabsHeadingsHintsAndButtonsInOrder) {
  // Uses the public entry point with its default folders, which is harmless here because this test
  // presses no button.
  tamberlo::create_clean_junk(page(), ctx.log, ctx);
  const auto top = children(interp(), kPage);
  ASSERT_EQ(top.size(), 2u);
  const std::string notebook = top[0];
  EXPECT_EQ(interp().call({"winfo", "class", notebook}), "TNotebook");
  EXPECT_EQ(cget(interp(), top[1], "-text"),
            "Choose a cleanup category. Use Preview mode first to review impact.");
  EXPECT_EQ(cget(interp(), top[1], "-foreground"), "#bbbbbb");
  // Packing order equals creation order, so the notebook is above the hint.
  EXPECT_EQ(interp().call_list({"pack", "slaves", kPage}), top);
  EXPECT_EQ(pack_options(notebook, {"-fill", "-expand", "-padx", "-pady"}),
            (std::vector<std::string>{"both", "1", "5", "5"}));
  // A padding of two numbers is Tk's form for different space before and after: 4 above and 6
  // below.
  EXPECT_EQ(pack_options(top[1], {"-anchor", "-padx", "-pady"}),
            (std::vector<std::string>{"w", "8", "4 6"}));

  struct Tab {
    const char* text;
    const char* heading;
    const char* hint;
    std::vector<std::string> buttons;
    const char* button_pady;
  };
  // Expected content of each tab, in tab order. The vertical button padding differs between tabs,
  // so it is part of the table.
  const Tab tabs[] = {
      {"Disk Cleaner",
       "System Temporary Files & Recycle Bin",
       "Safest starting point for routine cleanup.",
       {"Clean Temp Files", "Empty Recycle Bin", "Clean Old Restore Points"},
       "8"},
      {"Browser Cleaner",
       "Browser Cache Cleanup",
       "Safe Mode skips cookie databases to avoid forced sign-outs.",
       {"Clean Chrome", "Clean Firefox", "Clean Edge"},
       "6"},
      {"Broken Shortcuts",
       "Broken Shortcut Cleanup",
       "Removes .lnk shortcuts whose target no longer exists.",
       {"Remove Broken Shortcuts"},
       "20"},
  };
  const auto tab_frames = interp().call_list({notebook, "tabs"});
  // Stops the test on a wrong count, because the loop below indexes both lists together.
  ASSERT_EQ(tab_frames.size(), std::size(tabs));
  // Without an argument, select returns the current tab: the page opens on the first one.
  EXPECT_EQ(interp().call({notebook, "select"}), tab_frames[0]);
  for (std::size_t i = 0; i < std::size(tabs); ++i) {
    const Tab& tab = tabs[i];
    SCOPED_TRACE(tab.text);
    const std::string frame = tab_frames[i];
    EXPECT_EQ(interp().call({notebook, "tab", frame, "-text"}), tab.text);
    const auto widgets = interp().call_list({"pack", "slaves", frame});
    // The heading and the hint come first, then the buttons, so button b is at index 2 + b.
    ASSERT_EQ(widgets.size(), 2 + tab.buttons.size());
    EXPECT_EQ(cget(interp(), widgets[0], "-text"), tab.heading);
    // Tcl puts braces around the family name because it contains a space.
    EXPECT_EQ(cget(interp(), widgets[0], "-font"), "{Segoe UI} 12 bold");
    EXPECT_EQ(cget(interp(), widgets[1], "-text"), tab.hint);
    EXPECT_EQ(cget(interp(), widgets[1], "-foreground"), "#bbbbbb");
    EXPECT_EQ(pack_options(widgets[0], {"-pady"})[0], "12 6");
    EXPECT_EQ(pack_options(widgets[1], {"-pady"})[0], "0 8");
    for (std::size_t b = 0; b < tab.buttons.size(); ++b) {
      const std::string& w = widgets[2 + b];
      EXPECT_EQ(interp().call({"winfo", "class", w}), "TButton");
      EXPECT_EQ(cget(interp(), w, "-text"), tab.buttons[b]);
      EXPECT_EQ(pack_options(w, {"-pady", "-padx"}),
                (std::vector<std::string>{tab.button_pady, "20"}));
    }
  }
}

TEST_F(CleanJunkGui, CleanTempFilesFromItsButton) {
  // Two files and the subfolder make 3 items, with 2048 + 1024 bytes shown as 3.00 KB. The file in
  // the system folder adds 1 item, 1.00 KB and a second location when Safe Mode is off.
  write_file(dir_ / "temp" / "a.tmp", std::string(2048, 'a'));
  write_file(dir_ / "temp" / "sub" / "b.tmp", std::string(1024, 'b'));
  write_file(dir_ / "sys" / "Temp" / "s.tmp", std::string(1024, 's'));
  build_page();

  struct Case {
    const char* name;
    bool preview, safe;
    const char* maximum;
    const char* value;
    const char* details;
  };
  // The order matters, because the live case removes what the previews counted. The last case then
  // finds nothing, and its bar has a maximum of 1 with a value of 0, so the maximum does not fall
  // to zero.
  const Case cases[] = {
      {"preview", true, true, "3", "3",
       "Would clean 3 temp items from 1 location(s). Estimated space: 3.00 KB."},
      {"preview, Safe Mode off", true, false, "4", "4",
       "Would clean 4 temp items from 2 location(s). Estimated space: 4.00 KB."},
      {"live", false, true, "3", "3",
       "Cleaned 3 temp items from 1 location(s). Estimated space: 3.00 KB."},
      {"live again, nothing left", false, true, "1", "0",
       "Cleaned 0 temp items from 1 location(s). Estimated space: 0.00 B."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_flags(c.preview, c.safe);
    ctx.dialogs_.calls.clear();
    ctx.history_.clear();
    UpdateSpy spy(interp());
    interp().call({button("Clean Temp Files"), "invoke"});

    // There is one event pass for the whole run, not one for each item, and it already sees the
    // final value of the bar.
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(spy.seen[0].title, "Cleaning Temp Files");
    EXPECT_EQ(spy.seen[0].text, "Scanning temporary file locations...");
    EXPECT_EQ(spy.seen[0].maximum, c.maximum);
    EXPECT_EQ(spy.seen[0].value, c.value);
    EXPECT_EQ(ctx.dialogs_.calls,
              std::vector<std::string>{std::string("info|Finished|") + c.details});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].details, c.details);
    EXPECT_EQ(ctx.log_lines().back(), c.details);
    EXPECT_TRUE(toplevels(interp()).empty());
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
  // Both live cases ran with Safe Mode on, so the system folder was not touched.
  EXPECT_TRUE(fs::exists(dir_ / "sys" / "Temp" / "s.tmp"));
  // This record is not cleared in the loop, so it holds one entry for each case, each saying that
  // no dialog was open. The parentheses matter: braces would make a list of two numbers.
  EXPECT_EQ(dialogs_at_message, std::vector<std::size_t>(std::size(cases), 0));
}

TEST_F(CleanJunkGui, TempWithoutLocationShowsAnEmptyBar) {
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    // With TEMP unset and Safe Mode on there is no folder to clean. The operation must still open
    // its dialog, with the bar at 0 of 1, and report zero locations instead of failing.
    env_.unset("TEMP");
    set_flags(preview, true);
    ctx.dialogs_.calls.clear();
    UpdateSpy spy(interp());
    const std::string details = test_support::clean(ctx, "temp", &ctx.log);
    const std::string verb = preview ? "Would clean" : "Cleaned";
    EXPECT_EQ(details, verb + " 0 temp items from 0 location(s). Estimated space: 0.00 B.");
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(spy.seen[0].maximum, "1");
    EXPECT_EQ(spy.seen[0].value, "0");
  }
}

#ifndef _WIN32
// An installer unpacks into TEMP and moves its folder into place while the user cleans: the
// folder is moved as soon as the cleanup removes its first entry, and files are saved into
// it at its new place. The page's message says the folder was left alone, and the files
// saved there stay.
TEST_F(CleanJunkGui, CleanTempFilesLeavesAFolderMovedAwayMidRunAlone) {
  // 30 folders of 400 files make 12000 deletions, enough work for the move to happen while the
  // cleanup is still running.
  constexpr int kFolders = 30;
  const fs::path big = dir_ / "temp" / "setup";
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < 400; ++f)
      write_file(big / ("d" + std::to_string(d)) / ("part" + std::to_string(f)), "x");
  const fs::path placed = dir_ / "Programs" / "setup";
  // A rename does not create the parent of its destination, so it must exist beforehand.
  fs::create_directories(placed.parent_path());
  build_page();
  set_flags(false, true);

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A watch on a directory reports its own entries, not those of its subfolders, and the cleanup
  // may start with any folder, so each one is watched. The watches are in place before the cleanup
  // starts, so the first deletion cannot be missed.
  for (int d = 0; d < kFolders; ++d)
    ASSERT_GE(::inotify_add_watch(watch, (big / ("d" + std::to_string(d))).c_str(), IN_DELETE), 0);
  // Written by the thread and read after join(), which orders the two accesses, so a plain bool is
  // enough.
  bool moved = false;
  std::thread installer([&] {
    char buffer[4096];
    // Blocks until the cleanup has deleted a first file; which file it was does not matter.
    if (::read(watch, buffer, sizeof buffer) <= 0) return;
    if (::rename(big.c_str(), placed.c_str()) != 0) return;
    moved = true;
    // A file goes into each numbered folder at the new place, including those the cleanup may
    // already have emptied. If the cleanup went on through the moved folder, some of these files
    // could disappear.
    for (int d = 0; d < kFolders; ++d)
      write_file(placed / ("d" + std::to_string(d)) / "settings.ini", "installed");
  });
  ctx.dialogs_.calls.clear();
  interp().call({button("Clean Temp Files"), "invoke"});
  // The thread must end before its watch descriptor is closed and before its results are read.
  installer.join();
  ::close(watch);
  // If the move did not happen, the checks below would prove nothing.
  ASSERT_TRUE(moved);

  for (int d = 0; d < kFolders; ++d)
    EXPECT_EQ(test_support::file_bytes(placed / ("d" + std::to_string(d)) / "settings.ini"),
              "installed");
  ASSERT_EQ(ctx.dialogs_.calls.size(), 1u);
  const std::string& shown = ctx.dialogs_.calls[0];
  // How many items went before the move varies from run to run, so the text is checked by its
  // start and by the sentence about the folder, not as a whole. rfind with position 0 is a test
  // for a prefix.
  EXPECT_EQ(shown.rfind("info|Finished|Cleaned ", 0), 0u) << shown;
  EXPECT_NE(shown.find(big.string() + " moved during the cleanup; left alone."), std::string::npos)
      << shown;
}

TEST_F(CleanJunkGui, LiveRunLeavesLinkedFoldersAlone) {
  write_file(dir_ / "precious" / "keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "precious", dir_ / "temp" / "linked");
  write_file(dir_ / "temp" / "junk.tmp", "junk");
  set_flags(false, true);
  test_support::clean(ctx, "temp", &ctx.log, false);
  // An empty folder means that the link itself was removed along with the junk file, while the
  // file behind the link stays.
  EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
  EXPECT_TRUE(fs::exists(dir_ / "precious" / "keep.txt"));
  EXPECT_TRUE(ctx.dialogs_.calls.empty());
}

TEST_F(CleanJunkGui, EmptyRecycleBinFromItsButton) {
  const fs::path trash = dir_ / "xdg" / "Trash";
  // One trashed file with its info record: the bin counts this pair as 1 item.
  write_file(trash / "files" / "old.txt", "old");
  write_file(trash / "info" / "old.txt.trashinfo", "[Trash Info]\n");
  test_support::PreciousFolder precious(dir_ / "precious");
  build_page();

  struct Case {
    const char* name;
    bool preview, safe;
    // Changes the bin just before the press, for the cases that need a state the earlier ones did
    // not leave behind.
    std::function<void()> before;
    std::string details;
    // Whether a history entry is expected. A failure is shown and logged but not recorded.
    bool recorded;
  };
  // The cases share one bin and run in order: both previews leave the item, the first live case
  // removes it, and the next finds the bin already empty and reports the same success.
  const Case cases[] = {
      {"preview", true, true, [] {}, "Would empty Recycle Bin (1 item(s)).", true},
      {"Safe Mode makes no difference", true, false, [] {}, "Would empty Recycle Bin (1 item(s)).",
       true},
      {"live", false, true, [] {}, "Recycle Bin has been emptied.", true},
      {"live on an empty bin", false, true, [] {}, "Recycle Bin has been emptied.", true},
      // A link in place of files/ is never followed: nothing behind it goes.
      {"live, files is a link", false, true,
       [&] {
         // A plain remove is enough, since the live cases have left files/ empty; it would throw
         // on a folder that still had content.
         fs::remove(trash / "files");
         fs::create_directory_symlink(precious.path(), trash / "files");
       },
       "Could not empty Recycle Bin: " + (trash / "files").string() + ": is a link, not a folder",
       false},
      {"failing enumeration", true, true,
       [&] {
         // remove_all removes the link left by the previous case without following it, so the
         // linked folder is not harmed by the test itself.
         fs::remove_all(trash);
         write_file(trash, "not a folder");
       },
       "Could not empty Recycle Bin: " + trash.string() + ": Not a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    set_flags(c.preview, c.safe);
    ctx.dialogs_.calls.clear();
    ctx.history_.clear();
    UpdateSpy spy(interp());
    interp().call({button("Empty Recycle Bin"), "invoke"});
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(spy.seen[0].title, "Emptying Recycle Bin");
    EXPECT_EQ(spy.seen[0].text, "This may take a moment...");
    // A failure uses the same information box and title as a success; only the text differs.
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Result|" + c.details});
    EXPECT_EQ(ctx.history_.size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(ctx.log_lines().back(), c.details);
    EXPECT_TRUE(toplevels(interp()).empty());
  }
  EXPECT_EQ(dialogs_at_message, std::vector<std::size_t>(std::size(cases), 0));
  EXPECT_TRUE(precious.unchanged());
}

TEST_F(CleanJunkGui, RemoveBrokenShortcutsFromItsButton) {
  const fs::path desktop = dir_ / "profile" / "Desktop";
  const std::string missing = (dir_ / "uninstalled.exe").string();
  write_file(dir_ / "installed.exe", "MZ");
  // The Desktop has a broken, a working and an unreadable shortcut. The shared one is also broken,
  // but is looked at just with Safe Mode off; its upper-case extension must match as well.
  test_support::write_lnk(desktop / "a_broken.lnk", missing);
  test_support::write_lnk(desktop / "b_fine.lnk", (dir_ / "installed.exe").string());
  write_file(desktop / "c_garbage.lnk", "garbage");
  test_support::write_lnk(dir_ / "all_users" / "shared.LNK", missing);
  build_page();

  struct Case {
    const char* name;
    bool preview, safe;
    const char* maximum;
    int readable;  // shortcuts read without failure: one event pass each
    std::string details;
  };
  // The unreadable shortcut is examined but processes no events.
  const Case cases[] = {
      {"preview", true, true, "3", 2, "Would remove 1 broken shortcut(s) out of 3 checked."},
      {"preview, Safe Mode off", true, false, "4", 3,
       "Would remove 2 broken shortcut(s) out of 4 checked."},
      {"live", false, true, "3", 2, "Removed 1 broken shortcut(s) out of 3 checked."},
      {"live again", false, true, "2", 1, "Removed 0 broken shortcut(s) out of 2 checked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_flags(c.preview, c.safe);
    ctx.dialogs_.calls.clear();
    ctx.history_.clear();
    UpdateSpy spy(interp());
    interp().call({button("Remove Broken Shortcuts"), "invoke"});
    // Once when the dialog opens, with an empty bar, then after each shortcut read, with the
    // number examined so far (the order of a folder's listing is the system's).
    ASSERT_EQ(spy.seen.size(), 1u + c.readable);
    int previous = -1;
    for (const auto& s : spy.seen) {
      EXPECT_EQ(s.title, "Cleaning Broken Shortcuts");
      EXPECT_EQ(s.text, "Scanning Desktop & Start Menu...");
      EXPECT_EQ(s.maximum, c.maximum);
      const int value = std::stoi(s.value);
      // Zero is allowed in the first pass and required there; previous is -1 just at that point.
      EXPECT_EQ(value == 0, previous == -1) << s.value;
      // The number must grow but may skip one: if the unreadable shortcut is listed second of
      // three, the passes show 0, 1 and 3.
      EXPECT_GT(value, previous);
      EXPECT_LE(value, std::stoi(c.maximum));
      previous = value;
    }
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Finished|" + c.details});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Broken Shortcuts");
    EXPECT_EQ(ctx.log_lines().back(), c.details);
  }
  EXPECT_FALSE(fs::exists(desktop / "a_broken.lnk"));
  EXPECT_TRUE(fs::exists(desktop / "b_fine.lnk"));
  // A shortcut that cannot be read is counted as checked but not taken for broken, so it stays.
  EXPECT_TRUE(fs::exists(desktop / "c_garbage.lnk"));
  // Broken as well, but both live cases ran with Safe Mode on, which leaves the shared menu out.
  EXPECT_TRUE(fs::exists(dir_ / "all_users" / "shared.LNK"));
  EXPECT_TRUE(toplevels(interp()).empty());
}

#ifdef __linux__
using test_support::Undeletable;

TEST_F(CleanJunkGui, ABrokenShortcutThatCannotBeRemovedIsNotCounted) {
  const fs::path desktop = dir_ / "profile" / "Desktop";
  // The stuck shortcut has a folder of its own, apart from the loose one, which must remain
  // removable.
  test_support::write_lnk(desktop / "Locked" / "stuck.lnk", (dir_ / "gone.exe").string());
  test_support::write_lnk(desktop / "loose.lnk", (dir_ / "gone.exe").string());
  Undeletable stuck(desktop / "Locked" / "stuck.lnk");
  // If the file could not be made undeletable, the failure under test cannot be produced, so the
  // test is skipped rather than failed.
  if (!stuck.active()) GTEST_SKIP() << "running as root on a file system without immutable files";
  set_flags(false, true);
  UpdateSpy spy(interp());
  const std::string details = test_support::clean(ctx, "shortcuts", &ctx.log);
  EXPECT_EQ(details, "Removed 1 broken shortcut(s) out of 2 checked. 1 could not be removed.");
  EXPECT_TRUE(fs::exists(desktop / "Locked" / "stuck.lnk"));
  EXPECT_FALSE(fs::exists(desktop / "loose.lnk"));
  // One pass when the dialog opens and one after the loose shortcut is removed.
  EXPECT_EQ(spy.calls, 2) << "no event pass for the shortcut whose removal failed";
}
#endif

#endif

TEST_F(CleanJunkGui, NoShortcutsStillOpensTheDialog) {
  set_flags(true, true);
  UpdateSpy spy(interp());
  EXPECT_EQ(test_support::clean(ctx, "shortcuts", &ctx.log),
            "Would remove 0 broken shortcut(s) out of 0 checked.");
  ASSERT_EQ(spy.seen.size(), 1u);
  // With nothing to examine, the bar still gets a maximum of 1.
  EXPECT_EQ(spy.seen[0].maximum, "1");
  EXPECT_EQ(spy.seen[0].value, "0");
}

// The scan pass and the live pass of the Dashboard: no dialog at all, or no final box.
TEST_F(CleanJunkGui, ScanOnlyShowsNothingAndShowPopupFalseShowsNoBox) {
  write_file(dir_ / "temp" / "a.tmp", "a");
  write_file(dir_ / "xdg" / "Trash" / "files" / "x", "x");
  test_support::write_lnk(dir_ / "profile" / "Desktop" / "gone.lnk", (dir_ / "gone.exe").string());
  struct Case {
    const char* name;
    const char* task;
    const char* scan_text;
  };
  const Case cases[] = {
      {"temp", "temp", "Would clean 1 temp items from 1 location(s). Estimated space: 1.00 B."},
#ifndef _WIN32  // the Trash and shortcut files written with local paths are this system's
      {"recycle bin", "recycle-bin", "Would empty Recycle Bin (1 item(s))."},
      {"shortcuts", "shortcuts", "Would remove 1 broken shortcut(s) out of 1 checked."},
#endif
  };
  set_flags(false, true);  // a scan is a preview whatever Preview Only says
  // The scan comes first and must leave the files in place, or the live pass after it would have
  // nothing to remove. The message boxes are not cleared between cases, since none may appear at
  // all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.history_.clear();
    {
      // Each pass has its own scope, so the spy of the scan is gone before the one of the live
      // pass is made.
      UpdateSpy spy(interp());
      EXPECT_EQ(test_support::clean(ctx, c.task, &ctx.log, true, true), c.scan_text);
      EXPECT_EQ(spy.calls, 0);
      EXPECT_TRUE(ctx.dialogs_.calls.empty());
      EXPECT_EQ(ctx.log_lines().back(), c.scan_text);
      EXPECT_EQ(ctx.history_.size(), 1u);
    }
    {
      UpdateSpy spy(interp());
      // The arguments ask for no final box and no scan: the work is done for real and its dialog
      // is shown, but the result goes just to the log, the history and the caller.
      test_support::clean(ctx, c.task, &ctx.log, false, false);
      EXPECT_FALSE(spy.seen.empty()) << "the dialog opens in the live pass";
      EXPECT_TRUE(ctx.dialogs_.calls.empty());
      EXPECT_TRUE(toplevels(interp()).empty());
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "temp" / "a.tmp"));
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(dir_ / "xdg" / "Trash" / "files" / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "profile" / "Desktop" / "gone.lnk"));
#endif
}

#ifndef _WIN32
TEST_F(CleanJunkGui, ClosingTheDialogMidwayLetsTheOperationFinish) {
  const fs::path desktop = dir_ / "profile" / "Desktop";
  for (const char* name : {"one.lnk", "two.lnk", "three.lnk"}) {
    test_support::write_lnk(desktop / name, (dir_ / "gone.exe").string());
  }
  set_flags(false, true);
  UpdateSpy spy(interp());
  // The spy closes the dialog during the first event pass, while all the shortcuts are still
  // waiting.
  spy.close_dialog = true;
  EXPECT_EQ(test_support::clean(ctx, "shortcuts", &ctx.log),
            "Removed 3 broken shortcut(s) out of 3 checked.");
  EXPECT_EQ(spy.seen.size(), 1u);
  // Events are still processed after the dialog has gone: one pass at opening and one for each of
  // the three shortcuts. Just the first of them found a dialog to record.
  EXPECT_EQ(spy.calls, 4);
  EXPECT_EQ(
      ctx.dialogs_.calls,
      std::vector<std::string>{"info|Finished|Removed 3 broken shortcut(s) out of 3 checked."});
  EXPECT_TRUE(fs::is_empty(desktop));
}

TEST_F(CleanJunkGui, APressWhileAnOperationRunsDoesNothing) {
  // The dialog's close button also drops its input grab: the page's buttons take presses
  // again while the operation goes on.
  const fs::path desktop = dir_ / "profile" / "Desktop";
  for (const char* name : {"one.lnk", "two.lnk", "three.lnk"}) {
    test_support::write_lnk(desktop / name, (dir_ / "gone.exe").string());
  }
  // Preview keeps the three shortcuts in place, so the press at the end has the same work to do.
  set_flags(true, true);
  build_page();
  const std::string remove = button("Remove Broken Shortcuts");
  const std::string temp = button("Clean Temp Files");
  {
    UpdateSpy spy(interp());
    spy.close_dialog = true;
    // Presses both buttons inside each event pass: the one whose operation is running and another,
    // because a running operation must block the whole page and not just its own button.
    spy.during_update = [&] {
      interp().call({remove, "invoke"});
      interp().call({temp, "invoke"});
    };
    interp().call({remove, "invoke"});
    // One pass at opening plus three shortcuts. A nested operation would have added passes of its
    // own.
    EXPECT_EQ(spy.calls, 4);
  }
  const std::string details = "Would remove 3 broken shortcut(s) out of 3 checked.";
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].details, details);
  EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Finished|" + details});
  // The whole log is compared, so the presses that were ignored may not leave a line either.
  EXPECT_EQ(ctx.log_lines(), std::vector<std::string>{details});

  // Once it has ended, the next press runs as usual.
  interp().call({remove, "invoke"});
  // The spy is gone by now, so this press runs without interference, and the second entry shows
  // that the page was released.
  EXPECT_EQ(ctx.history_.size(), 2u);
}

TEST_F(CleanJunkGui, ClosingTheDialogStillRecordsAndShowsTheResult) {
  write_file(dir_ / "temp" / "t.tmp", "t");
  write_file(dir_ / "xdg" / "Trash" / "files" / "old", "o");
  test_support::write_lnk(dir_ / "profile" / "Desktop" / "gone.lnk", (dir_ / "gone.exe").string());
  struct Case {
    const char* button;
    const char* task;
    const char* box;
  };
  // For the shortcuts the name in the history differs from the button caption, so the table holds
  // both.
  const Case cases[] = {
      {"Clean Temp Files", "Clean Temp Files",
       "info|Finished|Cleaned 1 temp items from 1 location(s). Estimated space: 1.00 B."},
      {"Empty Recycle Bin", "Empty Recycle Bin", "info|Result|Recycle Bin has been emptied."},
      {"Remove Broken Shortcuts", "Clean Broken Shortcuts",
       "info|Finished|Removed 1 broken shortcut(s) out of 1 checked."},
  };
  set_flags(false, true);
  build_page();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ctx.history_.clear();
    ctx.dialogs_.calls.clear();
    UpdateSpy spy(interp());
    spy.close_dialog = true;
    interp().call({button(c.button), "invoke"});
    // The dialog is seen once, in the pass that closes it. The shortcut operation goes on to
    // process events after that, but with no dialog left to record.
    EXPECT_EQ(spy.seen.size(), 1u);
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, c.task);
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{c.box});
    // An empty answer means that no window holds the input grab. One left behind by the closed
    // dialog would keep the page from taking further presses.
    EXPECT_EQ(interp().call({"grab", "current"}), "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "temp" / "t.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "profile" / "Desktop" / "gone.lnk"));
}

#endif

}  // namespace
