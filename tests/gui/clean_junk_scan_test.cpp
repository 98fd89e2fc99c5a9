// The cleanup operations in scan-only mode: details texts and history entries, without
// reaching the toolkit or any dialog.
#include <map>

#include "support/cleanup_calls.h"
#include "support/fixture.h"
#include "support/junk_fixtures.h"
#include "support/tree_snapshot.h"
#include "ui/clean_junk.h"

namespace {

namespace fs = std::filesystem;
using test_support::RecycleBinTest;
using test_support::ShortcutsTest;
using test_support::TempLocationsTest;
using test_support::write_file;

// Dialogs and the interpreter must stay untouched by a scan: any use fails the test.
class NoDialogs : public tk::Dialogs {
 public:
  // ADD_FAILURE records the failure without stopping the test, so the operation carries on and the
  // later checks still report.
  void message(tk::MessageKind, const std::string& title, const std::string&) override {
    ADD_FAILURE() << "message box " << title;
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return fail(); }
  std::optional<std::string> ask_masked(const std::string&, const std::string&) override {
    fail();
    return std::nullopt;
  }
  std::vector<std::string> choose_files(const std::string&) override {
    fail();
    return {};
  }
  std::optional<std::string> choose_folder(const std::string&) override {
    fail();
    return std::nullopt;
  }
  void clipboard_clear() override { fail(); }
  void clipboard_append(const std::string&) override { fail(); }

 private:
  // Returning false makes ask_yes_no answer no; the optional and list methods ignore it and hand
  // back an empty result, as if the user had cancelled.
  bool fail() {
    ADD_FAILURE() << "dialog used";
    return false;
  }
};

constexpr tamberlo::AppFlag kSafeMode = tamberlo::AppFlag::safe_mode;
constexpr tamberlo::AppFlag kPreviewOnly = tamberlo::AppFlag::preview_only;

// The context handed to the operations: a request for the interpreter throws, a dialog marks the
// test failed, and history lands in a plain vector that the tests read directly. Folders and flags
// are public, to be changed before a call.
class ScanContext : public tamberlo::AppContext {
 public:
  tk::Interp& interp() override { throw std::logic_error("a scan must not reach the toolkit"); }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return dialogs_; }
  std::vector<tamberlo::HistoryEntry>& history() override { return history_; }
  // A flag missing from the map gives nullopt, which differs from a stored false: the case without
  // flags depends on this and expects the Safe Mode result.
  std::optional<bool> flag(tamberlo::AppFlag which) const override {
    auto it = flags.find(which);
    if (it != flags.end()) return it->second;
    return std::nullopt;
  }
  const tamberlo::JunkFolders& junk_folders() const override { return junk; }
  tamberlo::JunkFolders junk = test_support::fixture_junk_folders();
  std::map<tamberlo::AppFlag, bool> flags{{kSafeMode, true}, {kPreviewOnly, true}};
  NoDialogs dialogs_;
  std::vector<tamberlo::HistoryEntry> history_;
};

TEST_F(TempLocationsTest, ScanCountsWhatALiveRunUnderTheSameSafeModeWouldTouch) {
  write_file(temp() / "t1.tmp", std::string(1024, 't'));
  write_file(temp() / "sub" / "t2.tmp", std::string(512, 't'));
  const fs::path sys_temp = dir_ / "sys" / "Temp";
  write_file(sys_temp / "s.tmp", std::string(2048, 's'));
  tamberlo::JunkFolders folders;
  // Prefetch is listed but not created here, and the expected texts count two locations at most:
  // an absent folder is no location.
  folders.system_temp = {sys_temp, dir_ / "sys" / "Prefetch"};

  struct Case {
    const char* name;
    std::optional<bool> safe_mode;  // nullopt: the application carries no flags at all
    bool preview_only;
    std::string temp;
    std::string expected;
  };
  // When TEMP names the system folder, the same path comes from two sources and must count once: 1
  // item and 2.00 KB from one location.
  const Case cases[] = {
      {"safe mode", true, true, temp().string(),
       "Would clean 3 temp items from 1 location(s). Estimated space: 1.50 KB."},
      {"safe mode off adds the system folder", false, true, temp().string(),
       "Would clean 4 temp items from 2 location(s). Estimated space: 3.50 KB."},
      {"scan while Preview Only is off", false, false, temp().string(),
       "Would clean 4 temp items from 2 location(s). Estimated space: 3.50 KB."},
      {"TEMP names the system folder", false, true, sys_temp.string(),
       "Would clean 1 temp items from 1 location(s). Estimated space: 2.00 KB."},
      {"no flags: safe mode", std::nullopt, false, temp().string(),
       "Would clean 3 temp items from 1 location(s). Estimated space: 1.50 KB."},
      {"TEMP unset", true, true, "",
       "Would clean 0 temp items from 0 location(s). Estimated space: 0.00 B."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanContext ctx;
    // This asks whether the optional holds a value, not whether Safe Mode is on: the cases with
    // Safe Mode off take this branch too.
    if (c.safe_mode) {
      ctx.flags = {{kSafeMode, *c.safe_mode}, {kPreviewOnly, c.preview_only}};
    } else {
      // Clearing is needed because a new ScanContext starts with both flags set to true.
      ctx.flags.clear();
    }
    if (c.temp.empty())
      env_.unset("TEMP");
    else
      env_.set("TEMP", c.temp);
    EXPECT_EQ(test_support::clean(ctx, "temp", nullptr, true, true, folders), c.expected);
    // The context is new for each case, so one entry is expected; the assertion stops the test
    // before [0] could read an empty vector.
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Temp Files");
    EXPECT_EQ(ctx.history_[0].details, c.expected);
  }
  // Checked after the whole table, so a deletion by one of the scans would show, including those
  // run with Preview Only off.
  EXPECT_TRUE(fs::exists(temp() / "sub" / "t2.tmp"));
  EXPECT_TRUE(fs::exists(sys_temp / "s.tmp"));
}

TEST_F(TempLocationsTest, TheSystemFoldersAreTheApplications) {
  ScanContext ctx;
  EXPECT_NE(ctx.junk_folders().system_temp, platform::system_temp_folders())
      << "the guard of the test contexts is off";

  write_file(dir_ / "sys" / "s.tmp", "s");
  ctx.junk.system_temp = {dir_ / "sys"};
  ctx.junk.all_users_start_menu = dir_ / "all_users";
  // Safe Mode has to be off, or the system folder would be skipped. Preview Only is absent from
  // the map, so its lookup gives nullopt.
  ctx.flags = {{kSafeMode, false}};
  // No folders are passed, so the context's are used: the user's temp folder, with nothing in it,
  // and dir_ / "sys" with one file of one byte, hence 1 item from 2 locations.
  const std::string details = test_support::clean(ctx, "temp", nullptr, true, true);
  EXPECT_EQ(details, "Would clean 1 temp items from 2 location(s). Estimated space: 1.00 B.");
}

#ifndef _WIN32
TEST_F(RecycleBinTest, ScanCountsItemsAndReportsFailuresWithoutHistory) {
  write_file(trash() / "files" / "a", "a");
  // Entries directly under files/ count, here a and dir; b lies inside dir and adds nothing, hence
  // 2 items.
  write_file(trash() / "files" / "dir" / "b", "b");
  ScanContext ctx;
  ctx.flags = {{kPreviewOnly, false}};
  EXPECT_EQ(test_support::clean(ctx, "recycle-bin", nullptr, true, true),
            "Would empty Recycle Bin (2 item(s)).");
  EXPECT_TRUE(fs::exists(trash() / "files" / "a"));
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].task, "Empty Recycle Bin");

  fs::remove_all(trash());
  // A regular file where the folder belongs makes the scan fail with the system's own reason,
  // which ends the expected text.
  write_file(trash(), "a file where the Trash should be");
  const std::string details = test_support::clean(ctx, "recycle-bin", nullptr, true, true);
  EXPECT_EQ(details, "Could not empty Recycle Bin: " + trash().string() + ": Not a directory");
  // Still the one entry of the first scan: the failure is returned as text but not recorded.
  EXPECT_EQ(ctx.history_.size(), 1u);
}

// Five shortcuts on the Desktop and two in the Start Menu make 7 checked; with Safe Mode off, the
// one for all users makes 8 and is the third broken one. Empty and garbage files count as checked,
// not as broken.
TEST_F(ShortcutsTest, ScanJudgesEveryShortcutFound) {
  tamberlo::JunkFolders folders;
  folders.all_users_start_menu = all_users();
  struct Case {
    const char* name;
    bool safe_mode;
    std::string expected;
  };
  // Desktop: good, broken.LNK, empty, garbage, Tools/windows.Lnk (a Windows path, which
  // this system cannot judge: kept); Start Menu: gone, fine; all users: gone_too.
  const Case cases[] = {
      {"safe mode", true, "Would remove 2 broken shortcut(s) out of 7 checked."},
      {"safe mode off", false, "Would remove 3 broken shortcut(s) out of 8 checked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanContext ctx;
    ctx.flags = {{kSafeMode, c.safe_mode}, {kPreviewOnly, false}};
    EXPECT_EQ(test_support::clean(ctx, "shortcuts", nullptr, true, true, folders), c.expected);
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Broken Shortcuts");
    EXPECT_EQ(ctx.history_[0].details, c.expected);
  }
  EXPECT_TRUE(fs::exists(desktop() / "broken.LNK"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "hidden.lnk"));

  // Called without folders, the operation reaches the application's.
  ScanContext ctx;
  ctx.junk = folders;
  ctx.flags = {{kSafeMode, false}};
  EXPECT_EQ(test_support::clean(ctx, "shortcuts", nullptr, true, true), cases[1].expected);
}

// The failure text carries the reason a Trash with a link in place of its files/ folder is
// not emptied (the live run from the page: clean_junk_gui_test.cpp).
TEST_F(RecycleBinTest, ALinkInPlaceOfFilesIsReportedAsTheFailure) {
  test_support::PreciousFolder precious(dir_ / "precious");
  fs::create_directories(trash());
  fs::create_directory_symlink(precious.path(), trash() / "files");
  // The reason names the link files/ itself, not the Trash folder above it.
  const std::string expected =
      "Could not empty Recycle Bin: " + (trash() / "files").string() + ": is a link, not a folder";
  ScanContext ctx;
  EXPECT_EQ(test_support::clean(ctx, "recycle-bin", nullptr, true, true), expected);
  EXPECT_TRUE(ctx.history_.empty());
  EXPECT_TRUE(precious.unchanged());
}

TEST_F(ShortcutsTest, NoRootsNoShortcuts) {
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end. The check in between is an EXPECT, so a mismatch does not skip the restoring.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "profile");  // holds Desktop: a relative root would find it
  env_.unset("USERPROFILE");
  env_.set("APPDATA", "");
  ScanContext ctx;
  EXPECT_EQ(test_support::clean(ctx, "shortcuts", nullptr, true, true),
            "Would remove 0 broken shortcut(s) out of 0 checked.");
  fs::current_path(cwd);
}

#endif

}  // namespace
