// Undo in the window: a live clean from the Clean Junk page over a fixture with folders, a
// link and hostile names, then the Dashboard's "Undo..." window puts every item back byte for
// byte with its time, leaves the one whose place is taken and lists it; Empty Undo Now asks
// with the size first. At the keyboard alone, the window is walked in the order it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/undo.h"
#include "platform/platform.h"
#include "support/gui_support.h"
#include "support/tree_snapshot.h"
#include "ui/clean_junk.h"
#include "ui/dashboard.h"
#include "ui/manage_data.h"
#include "ui/optimize_disks.h"
#include "ui/theme.h"

namespace {

namespace fs = std::filesystem;
namespace undo = tamberlo::undo;
using namespace std::chrono_literals;
using test_support::cget;
using test_support::file_bytes;
using test_support::write_file;

// What a user would compare: each entry's kind, bytes (or a link's target) and time.
struct Entry {
  std::string kind;
  std::string content;
  fs::file_time_type modified{};
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> entries_of(const fs::path& root) {
  std::map<std::string, Entry> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    Entry e;
    if (it->is_symlink()) {
      e = {"link", fs::read_symlink(it->path()).string(), {}};
    } else if (it->is_directory()) {
#ifdef _WIN32
      // The C++ library for Windows sets no folder's time: it is not compared there.
      e = {"folder", "", {}};
#else
      e = {"folder", "", fs::last_write_time(it->path())};
#endif
    } else {
      e = {"file", file_bytes(it->path()), fs::last_write_time(it->path())};
    }
    out[fs::relative(it->path(), root).string()] = e;
  }
  return out;
}

class UndoGui : public test_support::PageTest {
 protected:
  UndoGui() : PageTest("frame", {"-fill", "both", "-expand", "1"}) {}
  void SetUp() override {
    PageTest::SetUp();
    tamberlo::theme::apply(interp());
    ctx.undo = std::make_unique<undo::UndoSettings>(
        undo::load_undo_settings(dir_ / "local" / "TamberloApp"));
  }
  void TearDown() override {
    for (const auto& w : test_support::toplevels(interp())) interp().call({"destroy", w});
  }
  fs::path temp() { return dir_ / "temp"; }

  void make_fixture() {
    write_file(temp() / "a.tmp", "alpha");
    write_file(temp() / "d1" / "b.tmp", std::string(70000, 'b'));
    write_file(temp() / "d1" / "d2" / "c.tmp", "gamma");
    fs::create_directories(temp() / "empty");
    write_file(temp() / "-rf", "dash");
    write_file(dir_ / "outside" / "kept.txt", "outside");
#ifndef _WIN32
    write_file(temp() / "new\nline $(x) [y] {z}", "hostile");
    fs::create_symlink(dir_ / "outside" / "kept.txt", temp() / "to-file");
#endif
    auto t = fs::file_time_type::clock::now() - 24h * 20;
    std::vector<fs::path> all;
    for (auto it = fs::recursive_directory_iterator(temp());
         it != fs::recursive_directory_iterator(); ++it)
      all.push_back(it->path());
    // Deepest first, so that setting a file's time leaves its folder's alone.
    for (auto p = all.rbegin(); p != all.rend(); ++p) {
      if (fs::is_symlink(*p)) continue;
#ifdef _WIN32
      if (fs::is_directory(*p)) continue;
#endif
      t += 7min;
      fs::last_write_time(*p, t);
    }
  }

  // A live temporary-files clean through its page button, Safe Mode on.
  void clean_from_page() {
    set_flags(false, true);
    tamberlo::_build_clean_junk(page(), ctx.log, ctx, ctx.junk);
    interp().call({button("Clean Temp Files"), "invoke"});
    for (const auto& w : test_support::children(interp(), kPage)) interp().call({"destroy", w});
  }

  // The Undo window, opened from the Dashboard's Recent Activity.
  std::string open_undo_window() {
    tamberlo::create_dashboard(page(), ctx.log, ctx);
    interp().call({button(std::string(kPage) + ".recent", "Undo..."), "invoke"});
    for (const auto& w : test_support::toplevels(interp())) {
      if (interp().call({"wm", "title", w}) == "Undo") return w;
    }
    ADD_FAILURE() << "no Undo window";
    return {};
  }
  std::vector<std::vector<std::string>> rows(const std::string& top) {
    std::vector<std::vector<std::string>> out;
    const std::string tree = top + ".table.tree";
    for (const auto& row : interp().call_list({tree, "children", ""}))
      out.push_back(interp().call_list({tree, "item", row, "-values"}));
    return out;
  }
  std::string last_call() {
    return ctx.dialogs_.calls.empty() ? std::string() : ctx.dialogs_.calls.back();
  }
};

TEST_F(UndoGui, UndoSelectedRunPutsEveryItemBackAndListsTheOneWhosePlaceIsTaken) {
  make_fixture();
  const auto before = entries_of(temp());
  clean_from_page();
  EXPECT_TRUE(fs::is_empty(temp())) << "the clean moved everything";
  EXPECT_EQ(file_bytes(dir_ / "outside" / "kept.txt"), "outside");
  // The page's own wording, then a line for Undo.
  const std::string cleaned = last_call();
  EXPECT_NE(cleaned.find(".\nMoved to Undo: "), std::string::npos) << cleaned;
  EXPECT_TRUE(cleaned.ends_with("; freed in 7 days or with Empty Undo Now.")) << cleaned;

  // The junk size scan shows what Undo holds on a line of its own.
  tamberlo::scan_disks_for_junk(ctx, &ctx.log, {});
  EXPECT_NE(last_call().find("\nUndo: "), std::string::npos) << last_call();
  EXPECT_TRUE(last_call().ends_with(" items; freed in 7 days or with Empty Undo Now)")) << last_call();

  // A newer file now stands where one was.
  write_file(temp() / "a.tmp", "newer");
  const std::string top = open_undo_window();
  ASSERT_FALSE(top.empty());
  auto listed = rows(top);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0].size(), 5u);
  EXPECT_EQ(listed[0][1], "Clean Temp Files");
#ifndef _WIN32
  EXPECT_EQ(listed[0][2], "6") << "five files and the link; the empty folders are made again";
#else
  EXPECT_EQ(listed[0][2], "4");
#endif
  EXPECT_EQ(listed[0][4], "7");
  EXPECT_EQ(interp().call({top + ".table.tree", "selection"}), "run0");

  interp().call({button(top, "Undo Selected Run"), "invoke"});
  const std::string box = last_call();
  const std::string taken = "not restored: " + platform::path_to_utf8(temp() / "a.tmp") + " exists";
  EXPECT_EQ(box.rfind("warning|Undo|Undo of temp (", 0), 0u) << box;
  EXPECT_NE(box.find(" 1 not restored.\n" + taken), std::string::npos) << box;
  auto expected = before;
  expected["a.tmp"].content = "newer";
  auto after = entries_of(temp());
  expected["a.tmp"].modified = after["a.tmp"].modified;
  EXPECT_EQ(after, expected);
  ASSERT_FALSE(ctx.history_.empty());
  EXPECT_EQ(ctx.history_.back().task, "Undo");
  EXPECT_NE(ctx.history_.back().details.find(taken), std::string::npos);
  // The Recent Activity view follows, and the run keeps the item that stayed.
  EXPECT_NE(
      interp().call({std::string(kPage) + ".recent.hist.text", "get", "1.0", "end"}).find("| Undo"),
      std::string::npos);
  listed = rows(top);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0][2], "1");

  // Empty Undo Now says how much first; "no" keeps it, "yes" frees it and empties the list.
  std::vector<std::string> log;
  const auto runs = undo::list_runs(*ctx.undo, undo::now_seconds(), &log);
  ASSERT_EQ(runs.size(), 1u);
  const std::string size = tamberlo::format_bytes(static_cast<double>(runs[0].bytes_in_undo));
  EXPECT_EQ(listed[0][3], size);
  ctx.dialogs_.yes_no.push_back(false);
  interp().call({button(top, "Empty Undo Now"), "invoke"});
  EXPECT_EQ(last_call(), "yesno|Empty Undo Now|Free " + size +
                             " held in Undo (1 items of 1 run(s)) for good? What is freed can no "
                             "longer be taken back.");
  EXPECT_EQ(rows(top).size(), 1u);
  ctx.dialogs_.yes_no.push_back(true);
  interp().call({button(top, "Empty Undo Now"), "invoke"});
  EXPECT_EQ(last_call(), "info|Empty Undo Now|Undo: freed 1 run(s), 1 items, " + size + ".");
  EXPECT_TRUE(rows(top).empty());
  EXPECT_EQ(cget(interp(), top + ".nothing", "-text"), "Nothing is in Undo.");
  EXPECT_EQ(interp().call({top + ".buttons.undo", "instate", "disabled"}), "1");
  EXPECT_TRUE(fs::is_empty(dir_ / "local" / "TamberloApp" / "undo"));
  EXPECT_EQ(file_bytes(temp() / "a.tmp"), "newer");
}

TEST_F(UndoGui, KeepUndoOffDeletesAndLeavesNothingToUndo) {
  write_file(temp() / "a.tmp", "alpha");
  ctx.undo->keep_undo = false;
  clean_from_page();
  EXPECT_FALSE(fs::exists(temp() / "a.tmp"));
  EXPECT_EQ(last_call().find("Moved to Undo"), std::string::npos) << last_call();
  const std::string top = open_undo_window();
  EXPECT_TRUE(rows(top).empty());
  EXPECT_EQ(interp().call({top + ".buttons.empty", "instate", "disabled"}), "1");
}

// What empties or destroys by purpose says so in a line of its own while Undo is kept, and
// only then; a preview says nothing of it.
TEST_F(UndoGui, LiveResultsOfWhatCannotComeBackSayNotUndoable) {
  const fs::path victim = dir_ / "data" / "secret.txt";
  struct Case {
    const char* name;
    bool keep_undo;
    bool preview;
    bool said;
  };
  for (const Case c : {Case{"kept", true, false, true}, Case{"off", false, false, false},
                       Case{"preview", true, true, false}}) {
    SCOPED_TRACE(c.name);
    ctx.undo->keep_undo = c.keep_undo;
    ctx.dialogs_.calls.clear();
    write_file(victim, "secret");
#ifndef _WIN32
    write_file(dir_ / "xdg" / "Trash" / "files" / "old.txt", "old");
    write_file(dir_ / "xdg" / "Trash" / "info" / "old.txt.trashinfo", "[Trash Info]\n");
    set_flags(c.preview, true);
    tamberlo::_build_clean_junk(page(), ctx.log, ctx, ctx.junk);
    interp().call({button("Empty Recycle Bin"), "invoke"});
    for (const auto& w : test_support::children(interp(), kPage)) interp().call({"destroy", w});
    EXPECT_EQ(last_call().ends_with(".\nNot undoable."), c.said) << last_call();
#endif
    set_flags(c.preview, false);
    ctx.dialogs_.files.push_back({platform::path_to_utf8(victim)});
    ctx.dialogs_.yes_no.push_back(true);
    tamberlo::shred_files(ctx, &ctx.log);
    const std::string shred = last_call();
    EXPECT_EQ(shred.rfind("info|Shred Files|", 0), 0u) << shred;
    EXPECT_EQ(shred.ends_with(". Failures: 0.\nNot undoable."), c.said) << shred;
    EXPECT_EQ(fs::exists(victim), c.preview);
  }
}

bool have_xdotool() {
  return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

// Tab goes from the list through the three buttons left to right, Return presses the
// focused button (and, on the list, the default one), Escape closes the window.
TEST_F(UndoGui, KeyboardWalksTheWindowInReadingOrder) {
  if (!have_xdotool()) GTEST_SKIP() << "no xdotool";
  write_file(temp() / "a.tmp", "alpha");
  clean_from_page();
  interp().call({"wm", "geometry", ".", "800x600"});
  interp().call({"wm", "deiconify", "."});
  interp().update();
  const std::string top = open_undo_window();
  interp().update();
  interp().call({"focus", "-force", top + ".table.tree"});
  interp().update();
  const auto keys = [this](const std::string& names) {
    ASSERT_EQ(std::system(("xdotool key --delay 2 " + names).c_str()), 0) << names;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(20ms);
      interp().update();
    }
  };
  const auto focused = [this] { return interp().call({"focus"}); };
  ASSERT_EQ(focused(), top + ".table.tree");
  keys("Tab");
  EXPECT_EQ(focused(), top + ".buttons.undo");
  keys("Tab");
  EXPECT_EQ(focused(), top + ".buttons.empty");
  keys("Tab");
  EXPECT_EQ(focused(), top + ".buttons.close");
  keys("shift+Tab shift+Tab shift+Tab");
  EXPECT_EQ(focused(), top + ".table.tree");
  // Return on the list is Undo Selected Run.
  keys("Return");
  EXPECT_EQ(last_call().rfind("info|Undo|Undo of temp (", 0), 0u) << last_call();
  EXPECT_EQ(file_bytes(temp() / "a.tmp"), "alpha");
  keys("Escape");
  EXPECT_EQ(interp().call({"winfo", "exists", top}), "0");
  interp().call({"wm", "withdraw", "."});
}

}  // namespace
