// The cleanup engine on real fixture trees. The operations around it are covered by the
// GUI tests.
#include "core/clean_junk.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "support/fixture.h"
#include "support/junk_fixtures.h"
#include "support/lnk_writer.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using tamberlo::DeleteTarget;
using test_support::RecycleBinTest;
using test_support::ShortcutsTest;
using test_support::TempDir;
using test_support::TempLocationsTest;
using test_support::write_file;

std::vector<std::string> relative_paths(const std::vector<DeleteTarget>& targets,
                                        const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& t : targets)
    out.push_back(fs::path(t.path).lexically_relative(base).generic_string());
  return out;
}

// ---- Collection ---------------------------------------------------------------------------

TEST(CollectDeleteTargets, DeepestFirstInTheDocumentedOrder) {
  // One file and at most one folder per folder: the expected order then does not depend on
  // the order in which the system lists a folder.
  struct Case {
    const char* name;
    std::vector<const char*> files;  // folders are made by the paths
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {"file beside a folder", {"f", "D/g"}, {"D/g", "f", "D"}},
      {"chain of folders",
       {"f1", "A/f2", "A/B/f3", "A/B/C/f4"},
       {"A/B/C/f4", "A/B/f3", "A/B/C", "A/f2", "A/B", "f1", "A"}},
      {"empty folder", {"E/"}, {"E"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "loc");
    for (const std::string f : c.files) {
      if (f.back() == '/')
        fs::create_directories(dir / "loc" / f);
      else
        write_file(dir / "loc" / f, "x");
    }
    const auto targets = tamberlo::_collect_delete_targets({dir / "loc"});
    EXPECT_EQ(relative_paths(targets, dir / "loc"),
              std::vector<std::string>(c.expected.begin(), c.expected.end()));
    for (const auto& t : targets) {
      EXPECT_EQ(t.is_dir, fs::is_directory(t.path)) << fs::path(t.path);
    }
  }
}

TEST(CollectDeleteTargets, WideTreeKeepsEveryFolderAfterItsContents) {
  TempDir dir;
  const fs::path loc = dir / "loc";
  for (const char* f : {"a", "b", "c", "X/a", "X/b", "X/Y/a", "X/Y/b", "X/Z/a", "W/a", "W/V/U/a"}) {
    write_file(loc / f, std::string(std::string(f).size(), 'x'));
  }
  const auto targets = tamberlo::_collect_delete_targets({loc});
  const auto paths = relative_paths(targets, loc);
  const std::set<std::string> unique(paths.begin(), paths.end());
  EXPECT_EQ(unique.size(), paths.size());
  EXPECT_EQ(paths.size(), 10u + 6u);  // every file and every folder, the location excluded

  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& t = targets[i];
    SCOPED_TRACE(paths[i]);
    if (!t.is_dir) {
      EXPECT_EQ(t.size, fs::path(t.path).lexically_relative(loc).string().size());
      continue;
    }
    EXPECT_EQ(t.size, 0u);
    // Everything under a folder comes before it, in one unbroken run.
    const std::string prefix = paths[i] + "/";
    std::vector<std::size_t> inside;
    for (std::size_t j = 0; j < targets.size(); ++j) {
      if (paths[j].rfind(prefix, 0) == 0) inside.push_back(j);
    }
    for (const std::size_t j : inside) EXPECT_LT(j, i);
    if (!inside.empty()) {
      EXPECT_EQ(inside.back() - inside.front() + 1, inside.size());
    }
  }
  // Within one folder, files come before folder targets.
  const auto pos = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  for (const char* file : {"a", "b", "c"}) {
    for (const char* folder : {"X", "W"}) EXPECT_LT(pos(file), pos(folder));
  }
}

#ifndef _WIN32
TEST(CollectDeleteTargets, LinksAreTargetsButNeverEntered) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  write_file(outside / "o1.txt", "outside");
  write_file(outside / "sub" / "o2.txt", "outside");
  const fs::path loc = dir / "loc";
  write_file(loc / "D" / "g", "g");
  fs::create_directory_symlink(outside, loc / "D" / "to_outside");
  fs::create_symlink(outside / "o1.txt", loc / "to_file");

  const auto targets = tamberlo::_collect_delete_targets({loc});
  std::map<std::string, DeleteTarget> by_path;
  for (const auto& t : targets)
    by_path[fs::path(t.path).lexically_relative(loc).generic_string()] = t;
  ASSERT_EQ(by_path.size(), 4u) << ::testing::PrintToString(relative_paths(targets, loc));
  EXPECT_TRUE(by_path.at("D/to_outside").is_dir);
  EXPECT_FALSE(by_path.at("to_file").is_dir);
  for (const auto& t : targets)
    EXPECT_EQ(fs::path(t.path).string().find("o1.txt"), std::string::npos);

  // A live run removes the links themselves and nothing behind them.
  const auto [removed, bytes] = tamberlo::_execute_delete_targets(targets, false);
  EXPECT_EQ(removed, 4u);
  EXPECT_TRUE(fs::is_empty(loc));
  EXPECT_TRUE(fs::exists(outside / "o1.txt"));
  EXPECT_TRUE(fs::exists(outside / "sub" / "o2.txt"));
}

// Between collection and deletion another user swaps a collected folder for a link to a
// folder of someone else's: the deletion must not reach through it.
TEST(ExecuteDeleteTargets, FolderSwappedForALinkAfterCollectionIsNotPassedThrough) {
  TempDir dir;
  const fs::path victim = dir / "victim";
  write_file(victim / "f", "precious");
  write_file(victim / "deep" / "g", "precious");
  const fs::path loc = dir / "loc";
  write_file(loc / "D" / "f", "junk");
  write_file(loc / "D" / "deep" / "g", "junk");

  const auto targets = tamberlo::_collect_delete_targets({loc});
  ASSERT_EQ(relative_paths(targets, loc),
            (std::vector<std::string>{"D/deep/g", "D/f", "D/deep", "D"}));
  fs::remove_all(loc / "D");
  fs::create_directory_symlink(victim, loc / "D");

  const auto [removed, bytes] = tamberlo::_execute_delete_targets(targets, false);
  EXPECT_TRUE(fs::exists(victim / "f"));
  EXPECT_TRUE(fs::exists(victim / "deep" / "g"));
  // Only the link itself, the last target, went.
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(loc / "D")));
}

#endif

TEST(CollectDeleteTargets, FoldersThatCannotBeListedGiveNothing) {
  TempDir dir;
  write_file(dir / "a" / "f", "x");
  const auto targets =
      tamberlo::_collect_delete_targets({dir / "missing", dir / "a" / "f", dir / "a"});
  EXPECT_EQ(relative_paths(targets, dir.path()), std::vector<std::string>{"a/f"});
}

// ---- Deletion and counting ----------------------------------------------------------------

// The Windows services have their own tests (tests/windows); links, permissions, the Trash
// and shortcut files written with local paths are this system's.
#ifndef _WIN32
using test_support::kNobody;

// Runs the live deletion where file permissions hold. As root they do not, so the run
// happens in a child process that has given up root for the "nobody" user; the tree is
// handed to that user first, except the folders meant to stay locked.
std::pair<std::uint64_t, std::uint64_t> execute_live_without_privilege(
    const std::vector<DeleteTarget>& targets, const fs::path& tree,
    const std::vector<fs::path>& locked) {
  for (const auto& dir : locked)
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  if (::geteuid() != 0) return tamberlo::_execute_delete_targets(targets, false);

  const auto hand_over = [&](const fs::path& p) {
    if (std::find(locked.begin(), locked.end(), p) != locked.end()) return;
    if (::lchown(p.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << p;
  };
  hand_over(tree);
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    const bool in_locked = std::any_of(locked.begin(), locked.end(), [&](const fs::path& l) {
      return entry.path().string().rfind(l.string() + "/", 0) == 0;
    });
    if (!in_locked) hand_over(entry.path());
  }
  const auto answer = test_support::run_as_nobody([&] {
    const auto result = tamberlo::_execute_delete_targets(targets, false);
    return std::to_string(result.first) + " " + std::to_string(result.second);
  });
  std::pair<std::uint64_t, std::uint64_t> counted{~0ull, ~0ull};
  if (!answer || !(std::istringstream(*answer) >> counted.first >> counted.second))
    throw std::runtime_error("the unprivileged run failed");
  return counted;
}

TEST(ExecuteDeleteTargets, PreviewCountsEverythingAndLiveMatchesIt) {
  TempDir dir;
  const fs::path loc = dir / "loc";
  write_file(loc / "a.bin", std::string(100, 'a'));
  write_file(loc / "D" / "b.bin", std::string(20, 'b'));
  write_file(loc / "D" / "E" / "c.bin", std::string(3, 'c'));
  fs::create_directories(loc / "F");

  const auto targets = tamberlo::_collect_delete_targets({loc});
  const auto preview = tamberlo::_execute_delete_targets(targets, true);
  EXPECT_EQ(preview, std::make_pair(std::uint64_t{6}, std::uint64_t{123}));
  EXPECT_EQ(tamberlo::_collect_delete_targets({loc}).size(), 6u) << "preview touched the tree";

  EXPECT_EQ(tamberlo::_execute_delete_targets(targets, false), preview);
  EXPECT_TRUE(fs::is_directory(loc));
  EXPECT_TRUE(fs::is_empty(loc));
}

TEST(ExecuteDeleteTargets, AFileThatStaysIsNotCountedNorItsFolder) {
  TempDir dir;
  const fs::path loc = dir / "loc";
  write_file(loc / "free.txt", "12345");
  write_file(loc / "Locked" / "stuck.txt", "1234567");
  write_file(loc / "Open" / "inner.txt", "123");

  const auto targets = tamberlo::_collect_delete_targets({loc});
  EXPECT_EQ(tamberlo::_execute_delete_targets(targets, true),
            std::make_pair(std::uint64_t{5}, std::uint64_t{15}));

  const auto live = execute_live_without_privilege(targets, loc, {loc / "Locked"});
  // free.txt, Open/inner.txt and Open; the stuck file and the folder holding it stay.
  EXPECT_EQ(live, std::make_pair(std::uint64_t{3}, std::uint64_t{8}));
  EXPECT_TRUE(fs::exists(loc / "Locked" / "stuck.txt"));
  EXPECT_FALSE(fs::exists(loc / "free.txt"));
  EXPECT_FALSE(fs::exists(loc / "Open"));
}

// After a removal, a look that fails for any reason but "no such entry" (here: a folder on
// the way that may no longer be searched) says nothing about whether the entry is gone: it
// is still there and is not counted.
TEST(ExecuteDeleteTargets, AnEntryThatCannotBeExaminedIsNotCountedAsRemoved) {
  TempDir dir;
  test_support::PreciousFolder precious(dir / "precious");
  const fs::path loc = dir / "loc";
  write_file(loc / "free.txt", "12345");
  write_file(loc / "Shut" / "Inner" / "stuck.txt", "1234567");
  fs::create_directories(loc / "Shut" / "Empty");

  const auto targets = tamberlo::_collect_delete_targets({loc});
  EXPECT_EQ(tamberlo::_execute_delete_targets(targets, true),
            std::make_pair(std::uint64_t{5}, std::uint64_t{12}));
  // Readable but not searchable: its entries can be listed, but not looked at or removed.
  fs::permissions(loc / "Shut", fs::perms::owner_read | fs::perms::owner_write);
  const auto live = execute_live_without_privilege(targets, loc, {});
  fs::permissions(loc / "Shut", fs::perms::owner_all);
  EXPECT_EQ(live, std::make_pair(std::uint64_t{1}, std::uint64_t{5}));
  EXPECT_TRUE(fs::exists(loc / "Shut" / "Inner" / "stuck.txt"));
  EXPECT_TRUE(fs::exists(loc / "Shut" / "Empty"));
  EXPECT_FALSE(fs::exists(loc / "free.txt"));
  EXPECT_TRUE(precious.unchanged());
}

#endif

TEST(ExecuteDeleteTargets, TargetsGoneMeanwhileAreNotCounted) {
  TempDir dir;
  write_file(dir / "loc" / "f", "abc");
  const auto targets = tamberlo::_collect_delete_targets({dir / "loc"});
  fs::remove(dir / "loc" / "f");
  EXPECT_EQ(tamberlo::_execute_delete_targets(targets, false),
            std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

// ---- Locations ------------------------------------------------------------------------------

TEST_F(TempLocationsTest, TempMustNameAnExistingFolderByAnAbsolutePath) {
  // A current folder holding a folder of the relative name proves nothing is looked up there.
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir_ / "cwd" / "relative");
  fs::current_path(dir_ / "cwd");
  write_file(dir_ / "a_file", "x");
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool listed;
  };
  const Case cases[] = {
      {"set", temp().string(), true},
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"missing folder", (dir_ / "missing").string(), false},
      {"a file", (dir_ / "a_file").string(), false},
      {"relative", "relative", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value)
      env_.set("TEMP", *c.value);
    else
      env_.unset("TEMP");
    const auto paths = tamberlo::_safe_mode_paths();
    EXPECT_EQ(paths, c.listed ? std::vector<fs::path>{temp()} : std::vector<fs::path>{});
    const auto extended = tamberlo::_extended_paths({});
    EXPECT_EQ(extended, paths);
  }
  fs::current_path(cwd);
}

TEST_F(TempLocationsTest, SystemFoldersJoinOnceEach) {
  const fs::path sys_temp = dir_ / "sys" / "Temp";
  const fs::path prefetch = dir_ / "sys" / "Prefetch";
  fs::create_directories(sys_temp);
  fs::create_directories(prefetch);
  const std::vector<fs::path> system = {sys_temp, prefetch, dir_ / "sys" / "Missing"};

  struct Case {
    const char* name;
    std::string temp;
    std::vector<fs::path> expected;
  };
  std::vector<Case> cases = {
      {"distinct", temp().string(), {temp(), sys_temp, prefetch}},
      {"TEMP is a system folder", sys_temp.string(), {sys_temp, prefetch}},
      {"other spelling",
       (dir_ / "sys" / "." / "Prefetch").string(),
       {dir_ / "sys" / "." / "Prefetch", sys_temp}},
  };
#ifndef _WIN32
  fs::create_directory_symlink(sys_temp, dir_ / "temp_link");
  cases.push_back(
      {"through a link", (dir_ / "temp_link").string(), {dir_ / "temp_link", prefetch}});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("TEMP", c.temp);
    EXPECT_EQ(tamberlo::_extended_paths(system), c.expected);
  }
}

#ifndef _WIN32
// ---- Recycle Bin ----------------------------------------------------------------------------

TEST_F(RecycleBinTest, EmptyingReportsItemsThatStay) {
  write_file(trash() / "files" / "gone.txt", "x");
  write_file(trash() / "files" / "Stuck" / "inner.txt", "x");
  write_file(trash() / "info" / "gone.txt.trashinfo", "[Trash Info]\n");
  write_file(trash() / "info" / "Stuck.trashinfo", "[Trash Info]\n");
  const auto stuck = trash() / "files" / "Stuck";
  // Emptying is a platform call without a seam: run it in the same unprivileged way.
  fs::permissions(stuck, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string failure;
  if (::geteuid() == 0) {
    for (const auto& p : {dir_.path(), dir_ / "xdg", trash(), trash() / "files", trash() / "info",
                          trash() / "files" / "gone.txt", trash() / "info" / "gone.txt.trashinfo",
                          trash() / "info" / "Stuck.trashinfo"}) {
      ASSERT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0) << p;
    }
    const auto answer = test_support::run_as_nobody([] {
      std::string message = "no failure";
      try {
        platform::recycle_bin_empty();
      } catch (const platform::Error& e) {
        message = e.what();
      }
      return message;
    });
    ASSERT_TRUE(answer) << "the unprivileged run failed";
    failure = *answer;
  } else {
    try {
      platform::recycle_bin_empty();
      failure = "no failure";
    } catch (const platform::Error& e) {
      failure = e.what();
    }
  }
  EXPECT_EQ(failure, "1 item(s) in " + (trash() / "files").string() + " could not be removed");
  EXPECT_FALSE(fs::exists(trash() / "files" / "gone.txt"));
  EXPECT_FALSE(fs::exists(trash() / "info" / "gone.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(trash() / "info" / "Stuck.trashinfo"));
}

// ---- Broken shortcuts ---------------------------------------------------------------------

TEST_F(ShortcutsTest, RootsFollowSafeModeAndIgnoreUnsetBases) {
  EXPECT_EQ(tamberlo::_shortcut_roots(true, all_users()),
            (std::vector<fs::path>{desktop(), start_menu()}));
  EXPECT_EQ(tamberlo::_shortcut_roots(false, all_users()),
            (std::vector<fs::path>{desktop(), start_menu(), all_users()}));
  for (const char* value : {"", "relative"}) {
    SCOPED_TRACE(value);
    env_.set("USERPROFILE", value);
    env_.unset("APPDATA");
    EXPECT_EQ(tamberlo::_shortcut_roots(true, all_users()), std::vector<fs::path>{});
  }
}

#endif

}  // namespace
