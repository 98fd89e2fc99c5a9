// The Browser Cleaner buttons and the restore point button with real widgets: the dialog
// while an operation works, the final box, and what a scan shows (nothing).
#include <algorithm>
#include <memory>

#include "core/browser_cache.h"
#include "support/cleanup_calls.h"
#include "support/fake_vssadmin.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/tree_snapshot.h"
#include "support/update_spy.h"
#include "ui/clean_junk.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::children;
using test_support::toplevels;
using test_support::UpdateSpy;
using test_support::write_file;

// The tests share one pattern: prepare files under the fixture's folders, build the page, set
// Preview Only and Safe Mode, press a button, then compare the message box, the history entry and
// the log line with one expected text. The page is built by the test and not in setup, so that
// files can be laid out first.
class BrowserRestoreGui : public test_support::PageTest {
 protected:
  void build_page() { tamberlo::create_clean_junk(page(), ctx.log, ctx); }
  // Empties the records of message boxes, history and dialogs open at message time, so that a test
  // can demand exactly one entry for each press. The log is not emptied, which is why the tests
  // look at its last line or compare its length.
  void clear() {
    ctx.dialogs_.calls.clear();
    ctx.history_.clear();
    dialogs_at_message.clear();
  }
};

TEST_F(BrowserRestoreGui, ButtonsInTheirTabsAndOrder) {
  build_page();
  const std::string notebook = children(interp(), kPage)[0];
  const auto tabs = interp().call_list({notebook, "tabs"});
  ASSERT_EQ(tabs.size(), 3u);
  // Tk lists packed widgets in packing order, so an index here is also a position on the tab: the
  // heading, the hint, then the three buttons. That makes index 4 the third button.
  const auto disk = interp().call_list({"pack", "slaves", tabs[0]});
  ASSERT_EQ(disk.size(), 5u);
  EXPECT_EQ(cget(interp(), disk[4], "-text"), "Clean Old Restore Points");
  EXPECT_EQ(pack_options(disk[4], {"-pady", "-padx"}), (std::vector<std::string>{"8", "20"}));
  const auto browsers = interp().call_list({"pack", "slaves", tabs[1]});
  ASSERT_EQ(browsers.size(), 5u);
  const char* const names[] = {"Clean Chrome", "Clean Firefox", "Clean Edge"};
  // Index 2 is the first button, because the heading and the hint come before it.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(interp().call({"winfo", "class", browsers[2 + i]}), "TButton");
    EXPECT_EQ(cget(interp(), browsers[2 + i], "-text"), names[i]);
    EXPECT_EQ(pack_options(browsers[2 + i], {"-pady", "-padx"}),
              (std::vector<std::string>{"6", "20"}));
  }
}

TEST_F(BrowserRestoreGui, EachBrowserButtonCleansItsOwnBrowser) {
  struct Browser {
    const char* id;
    const char* name;
  };
  // The id selects the browser's paths; the name builds the button caption, the dialog title and
  // the expected messages.
  const Browser browsers[] = {{"chrome", "Chrome"}, {"firefox", "Firefox"}, {"edge", "Edge"}};
  // Two cache files and a cookie store for each browser.
  for (const auto& b : browsers) {
    const auto paths = tamberlo::_browser_paths(b.id);
    // Finds the first path with the given last component, or end when the browser's list has none.
    // The callers test for end, so a browser without such a folder gets no file here.
    const auto first = [&](const char* name) {
      return std::find_if(paths.begin(), paths.end(),
                          [&](const fs::path& p) { return p.filename() == name; });
    };
    if (auto cache = first("Cache"); cache != paths.end())
      write_file(*cache / "a" / "f", std::string(512, 'c'));
    if (auto cookies = first("Cookies"); cookies != paths.end())
      write_file(*cookies, std::string(1024, 'k'));
  }
  // Firefox keeps its files inside a profile folder, so they are written separately: the cache
  // under the first profile root, the cookie store under the last. The sizes match the other
  // browsers, so one table of expected numbers serves all three.
  const auto roots = platform::browser_locations(platform::Browser::firefox).profile_roots;
  write_file(roots.front() / "p.default" / "cache2" / "entries" / "e", std::string(512, 'c'));
  write_file(roots.back() / "p.default" / "cookies.sqlite", std::string(1024, 'k'));
  build_page();

  struct Case {
    const char* name;
    bool preview, safe;
    const char* verb;
    const char* count;
    const char* size;
    const char* tail;
    const char* value;
  };
  // The cases run in this order on the same files. A cache holds a 512-byte file in one subfolder,
  // so 2 items and 512.00 B; with Safe Mode off the 1024-byte cookie store joins them, making 3
  // items and 1536 bytes, shown as 1.50 KB. The first live run removes the cache, so the second
  // finds just the cookie store: 1 item, 1.00 KB.
  const Case cases[] = {
      {"preview", true, true, "Would clean", "2", "512.00 B",
       " Safe Mode skipped cookie DB cleanup.", "2"},
      {"preview, Safe Mode off", true, false, "Would clean", "3", "1.50 KB", "", "3"},
      {"live", false, true, "Cleaned", "2", "512.00 B", " Safe Mode skipped cookie DB cleanup.",
       "2"},
      {"live again, cookie stores too", false, false, "Cleaned", "1", "1.00 KB", "", "1"},
  };
  for (const auto& c : cases) {
    for (const auto& b : browsers) {
      SCOPED_TRACE(std::string(c.name) + ", " + b.name);
      set_flags(c.preview, c.safe);
      clear();
      UpdateSpy spy(interp());
      interp().call({button(std::string("Clean ") + b.name), "invoke"});
      // For Chrome in the first case this gives "Would clean Chrome cache items: 2. Estimated
      // space: 512.00 B. Safe Mode skipped cookie DB cleanup." The box, the history and the log
      // must all carry this same text.
      const std::string details = std::string(c.verb) + " " + b.name + " cache items: " + c.count +
                                  ". Estimated space: " + c.size + "." + c.tail;
      ASSERT_EQ(spy.seen.size(), 1u);
      EXPECT_EQ(spy.seen[0].title, std::string("Cleaning ") + b.name);
      EXPECT_EQ(spy.seen[0].text, "Preparing paths...");
      // Events are processed once for the whole operation, and by then the bar is full: its value
      // equals its maximum, the number of items handled.
      EXPECT_EQ(spy.seen[0].maximum, c.value);
      EXPECT_EQ(spy.seen[0].value, c.value);
      EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Finished|" + details});
      ASSERT_EQ(ctx.history_.size(), 1u);
      EXPECT_EQ(ctx.history_[0].task, std::string("Clean ") + b.name);
      EXPECT_EQ(ctx.history_[0].details, details);
      EXPECT_EQ(ctx.log_lines().back(), details);
      // One entry means one message box; its value 0 means that no dialog was open when the box
      // appeared.
      EXPECT_EQ(dialogs_at_message, std::vector<std::size_t>{0});
    }
  }
  // The cache folders stay, emptied.
  for (const auto& b : browsers) {
    for (const auto& path : tamberlo::_browser_paths(b.id)) {
      // The path list also names cookie files and may name folders that do not exist; neither can
      // be checked for emptiness.
      if (fs::is_directory(path)) {
        EXPECT_TRUE(fs::is_empty(path)) << path;
      }
    }
  }
}

#ifndef _WIN32
// Pressed as a user would, live with Safe Mode off: a cache folder, a browser's own folder
// and a Firefox profile that are links lead to folders the user keeps, which stay byte for
// byte; the box names each link.
TEST_F(BrowserRestoreGui, FoldersThatAreLinksAreLeftAloneWhenAButtonIsPressed) {
  test_support::PreciousFolder chrome_target(dir_ / "precious-chrome");
  test_support::PreciousFolder edge_target(dir_ / "precious-edge");
  write_file(edge_target / "Default" / "Cache" / "data_0", "a page");
  // The snapshot is taken again after the extra file is written, so that unchanged() compares with
  // the folder including that file. The Chrome target gets no extra file and needs no second
  // snapshot.
  edge_target.remember();
  test_support::PreciousFolder firefox_target(dir_ / "precious-firefox");
  write_file(firefox_target / "cache2" / "entries" / "E1", "entry");
  write_file(firefox_target / "cookies.sqlite", "signed in");
  firefox_target.remember();

  const fs::path chrome_cache = dir_ / "cache" / "google-chrome" / "Default" / "Cache";
  fs::create_directories(chrome_cache.parent_path());
  // The three links sit at different depths: one cache folder for Chrome, the whole browser folder
  // for Edge, and one profile for Firefox. Each level has to be recognised as a link before
  // anything below it is listed.
  fs::create_directory_symlink(chrome_target.path(), chrome_cache);
  // A real cache folder beside the linked one: its 3-byte file must still be cleaned, which shows
  // that a link stops the work on that folder and not on the whole browser.
  write_file(dir_ / "cache" / "google-chrome" / "Default" / "Code Cache" / "js", "123");
  const fs::path edge_folder = dir_ / "cache" / "microsoft-edge";
  fs::create_directory_symlink(edge_target.path(), edge_folder);
  const fs::path profile = dir_ / "home" / ".mozilla" / "firefox" / "abc.default";
  fs::create_directories(profile.parent_path());
  fs::create_directory_symlink(firefox_target.path(), profile);
  build_page();
  set_flags(false, false);

  // Chrome counts the one real file, 1 item of 3 bytes, and nothing from behind its link. Edge and
  // Firefox have nothing but the linked folder, so they count 0, and the link is named once rather
  // than once for each cache path below it.
  const std::pair<const char*, std::string> presses[] = {
      {"Chrome", "Cleaned Chrome cache items: 1. Estimated space: 3.00 B. " +
                     chrome_cache.string() + " is a link; left alone."},
      {"Firefox", "Cleaned Firefox cache items: 0. Estimated space: 0.00 B. " + profile.string() +
                      " is a link; left alone."},
      {"Edge", "Cleaned Edge cache items: 0. Estimated space: 0.00 B. " + edge_folder.string() +
                   " is a link; left alone."},
  };
  for (const auto& [name, details] : presses) {
    SCOPED_TRACE(name);
    clear();
    interp().call({button(std::string("Clean ") + name), "invoke"});
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Finished|" + details});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].details, details);
  }
  EXPECT_TRUE(chrome_target.unchanged());
  EXPECT_TRUE(edge_target.unchanged());
  EXPECT_TRUE(firefox_target.unchanged());
  // The links themselves must survive too, not just the folders they lead to.
  EXPECT_TRUE(fs::is_symlink(chrome_cache) && fs::is_symlink(edge_folder) &&
              fs::is_symlink(profile));
}
#endif

TEST_F(BrowserRestoreGui, ABrowserScanShowsNothingAndAFailingRootShowsNothingEither) {
  const auto roots = platform::browser_locations(platform::Browser::firefox).profile_roots;
  write_file(roots.front() / "p" / "cache2" / "x", "x");
  // Preview Only is off, so the "Would clean" text and the file that still exists below come from
  // the scan argument alone.
  set_flags(false, true);
  {
    UpdateSpy spy(interp());
    // The last two arguments are whether to show the final box and whether this is a scan. The box
    // is asked for here, yet a scan must not show it.
    EXPECT_EQ(test_support::clean(ctx, "firefox", &ctx.log, true, true),
              "Would clean Firefox cache items: 1. Estimated space: 1.00 B. Safe Mode skipped "
              "cookie DB cleanup.");
    EXPECT_EQ(spy.calls, 0);
    EXPECT_TRUE(ctx.dialogs_.calls.empty());
    // A scan shows nothing but is still recorded in the history.
    EXPECT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Firefox");
  }
  EXPECT_TRUE(fs::exists(roots.front() / "p" / "cache2" / "x"));

  // The failure passes to the caller before any dialog opens; nothing is logged.
  clear();
  // The scan above has already written to the log, so the length is noted now and compared at the
  // end.
  const auto lines = ctx.log_lines().size();
  fs::remove_all(roots.front());
  // A plain file where the profile root should be makes listing it fail with a filesystem error,
  // on any account, without changing permissions.
  write_file(roots.front(), "not a folder");
  for (const bool scan_only : {false, true}) {
    UpdateSpy spy(interp());
    EXPECT_THROW(test_support::clean(ctx, "firefox", &ctx.log, true, scan_only),
                 fs::filesystem_error);
    EXPECT_EQ(spy.calls, 0);
    EXPECT_TRUE(toplevels(interp()).empty());
  }
  EXPECT_TRUE(ctx.dialogs_.calls.empty());
  EXPECT_TRUE(ctx.history_.empty());
  EXPECT_EQ(ctx.log_lines().size(), lines);
}

// From its button, the same failure reaches the user as the page's own failures do: an error
// box titled as the operation's box, "{Task} failed: {error}", a log line and a history
// entry; no background error, no dialog left open, and the page takes the next press.
TEST_F(BrowserRestoreGui, AFailureEscapingTheButtonsOperationIsReported) {
  const auto roots = platform::browser_locations(platform::Browser::firefox).profile_roots;
  fs::remove_all(roots.front());
  write_file(roots.front(), "not a folder");
  std::string error;
  try {
    // Runs the operation once without the button, as a scan with no box, to obtain the error text.
    // The wording depends on the system and the path, so it cannot be written into the test.
    test_support::clean(ctx, "firefox", &ctx.log, false, true);
  } catch (const fs::filesystem_error& e) {
    error = e.what();
  }
  // Without this check an operation that did not throw would leave an empty text and a meaningless
  // expectation.
  ASSERT_FALSE(error.empty());
  build_page();
  clear();
  const std::string details = "Clean Firefox failed: " + error;
  // Nothing is cleared between the presses, so the counts grow with the press number. The second
  // press shows that the failure did not leave the page marked as busy.
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    interp().call({button("Clean Firefox"), "invoke"});
    EXPECT_EQ(ctx.dialogs_.calls.size(), static_cast<std::size_t>(press));
    EXPECT_EQ(ctx.dialogs_.calls.back(), "error|Finished|" + details);
    ASSERT_EQ(ctx.history_.size(), static_cast<std::size_t>(press));
    EXPECT_EQ(ctx.history_.back().task, "Clean Firefox");
    EXPECT_EQ(ctx.history_.back().details, details);
    EXPECT_EQ(ctx.log_lines().back(), details);
    EXPECT_TRUE(toplevels(interp()).empty());
    EXPECT_TRUE(interp().take_background_errors().empty());
  }
  // One line for each press: the direct call above logged nothing before it threw.
  EXPECT_EQ(ctx.log_lines().size(), 2u);
}

TEST_F(BrowserRestoreGui, RestorePointsFromTheirButton) {
  test_support::FakeVssadmin fake(dir_ / "bin", env_);
  fake.listing(
      "Contents of shadow copy set ID: {s1}\n"
      "   Contained 1 shadow copies at creation time: 10/2/2023 8:00:00 AM\n"
      "      Shadow Copy ID: {newest}\n"
      "Contents of shadow copy set ID: {s2}\n"
      "   Contained 1 shadow copies at creation time: 9/30/2023 8:00:00 AM\n"
      "      Shadow Copy ID: {older}\n"
      "Contents of shadow copy set ID: {s3}\n"
      "   Contained 1 shadow copies at creation time: 1/1/2023 8:00:00 AM\n"
      "      Shadow Copy ID: {oldest}\n");
  // Deleting the oldest copy fails. The live case must still go on to the next one and report 1
  // deleted out of 2 attempted.
  fake.exit_code("oldest", "1");
  build_page();

  struct Case {
    const char* name;
    bool preview, safe;
    std::string box;
    std::vector<std::string> calls;
  };
  const std::string list = test_support::FakeVssadmin::LISTING_CALL;
  // Of the three copies listed, the newest is kept and two are candidates. Safe Mode still lets
  // the tool list the copies but allows no deletion call. In the live case the oldest goes first,
  // the reverse of the listing order.
  const Case cases[] = {
      {"preview",
       true,
       true,
       "info|Restore Points|Found 3 restore point(s). Would delete 2 old one(s), keeping the "
       "most recent.",
       {list}},
      {"Safe Mode refuses",
       false,
       true,
       "warning|Restore Points|Restore point deletion blocked \xE2\x80\x94 Safe Mode is enabled.",
       {list}},
      {"live",
       false,
       false,
       "info|Restore Points|Deleted 1 old restore point(s) out of 2 attempted. Most recent "
       "restore point was kept.",
       {list, test_support::FakeVssadmin::deletion("oldest"),
        test_support::FakeVssadmin::deletion("older")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_flags(c.preview, c.safe);
    clear();
    fake.clear_calls();
    UpdateSpy spy(interp());
    interp().call({button("Clean Old Restore Points"), "invoke"});
    // No dialog and no pending events while the tool runs.
    EXPECT_EQ(spy.calls, 0);
    EXPECT_EQ(dialogs_at_message, std::vector<std::size_t>{0});
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{c.box});
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Restore Points");
    // The inner find gives the first bar and the outer one the second, so the rest is the message
    // text. In "info|Restore Points|Found..." the bars are at 4 and 19, and the text starts at 20.
    EXPECT_EQ(c.box.substr(c.box.find('|', c.box.find('|') + 1) + 1), ctx.history_[0].details);
    EXPECT_EQ(ctx.log_lines().back(), ctx.history_[0].details);
    EXPECT_EQ(fake.calls(), c.calls);
  }

  // A scan never warns nor shows a box: it is a preview whatever the flags say.
  set_flags(false, true);
  clear();
  // With these same flags the button was refused with a warning; the scan returns the preview text
  // instead.
  EXPECT_EQ(test_support::clean(ctx, "restore-points", &ctx.log, true, true),
            "Found 3 restore point(s). Would delete 2 old one(s), keeping the most recent.");
  EXPECT_TRUE(ctx.dialogs_.calls.empty());
  EXPECT_EQ(ctx.history_.size(), 1u);
  // The live pass of the Dashboard: no box either.
  clear();
  EXPECT_EQ(test_support::clean(ctx, "restore-points", &ctx.log, false, false),
            "Restore point deletion blocked \xE2\x80\x94 Safe Mode is enabled.");
  EXPECT_TRUE(ctx.dialogs_.calls.empty());

  // A tool that is not there: nothing found, in an information box.
  env_.set("PATH", platform::path_to_utf8(dir_ / "temp"));
  clear();
  interp().call({button("Clean Old Restore Points"), "invoke"});
  EXPECT_EQ(ctx.dialogs_.calls,
            std::vector<std::string>{"info|Restore Points|No restore points found."});
}

}  // namespace
