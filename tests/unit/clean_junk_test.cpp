// The cleanup engine and the scan passes of the operations, on real fixture trees. Live
// runs of the operations (with their dialogs) are covered by the GUI tests.
#include "core/clean_junk.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "support/fixture.h"
#include "support/lnk_writer.h"

namespace {

namespace fs = std::filesystem;
using tamberlo::DeleteTarget;
using test_support::TempDir;
using test_support::write_file;

// Dialogs and the interpreter must stay untouched by a scan: any use fails the test.
class NoDialogs : public tk::Dialogs {
 public:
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
  bool fail() {
    ADD_FAILURE() << "dialog used";
    return false;
  }
};

class ScanContext : public tamberlo::AppContext {
 public:
  tk::Interp& interp() override { throw std::logic_error("a scan must not reach the toolkit"); }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return dialogs_; }
  std::vector<tamberlo::HistoryEntry>& history() override { return history_; }
  std::optional<tamberlo::MemberValue> member(std::string_view name) const override {
    auto it = flags.find(std::string(name));
    if (it == flags.end()) return std::nullopt;
    return tamberlo::MemberValue{it->second};
  }
  std::map<std::string, bool> flags{{"safe_mode", true}, {"preview_only", true}};
  NoDialogs dialogs_;
  std::vector<tamberlo::HistoryEntry> history_;
};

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

  constexpr uid_t kNobody = 65534;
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
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(3);
    const auto result = tamberlo::_execute_delete_targets(targets, false);
    const std::uint64_t out[2] = {result.first, result.second};
    const bool ok = ::write(pipe_fds[1], out, sizeof out) == sizeof out;
    ::_exit(ok ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::uint64_t in[2] = {~0ull, ~0ull};
  const bool got = ::read(pipe_fds[0], in, sizeof in) == sizeof in;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the unprivileged run failed, status " + std::to_string(status));
  }
  return {in[0], in[1]};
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

class TempLocationsTest : public test_support::EnvTest {
 protected:
  fs::path temp() const { return dir_ / "temp"; }
};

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

TEST_F(TempLocationsTest, ScanCountsWhatALiveRunUnderTheSameSafeModeWouldTouch) {
  write_file(temp() / "t1.tmp", std::string(1024, 't'));
  write_file(temp() / "sub" / "t2.tmp", std::string(512, 't'));
  const fs::path sys_temp = dir_ / "sys" / "Temp";
  write_file(sys_temp / "s.tmp", std::string(2048, 's'));
  tamberlo::JunkFolders folders;
  folders.system_temp = {sys_temp, dir_ / "sys" / "Prefetch"};

  struct Case {
    const char* name;
    std::optional<bool> safe_mode;  // nullopt: the application carries no flags at all
    bool preview_only;
    std::string temp;
    std::string expected;
  };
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
    if (c.safe_mode) {
      ctx.flags = {{"safe_mode", *c.safe_mode}, {"preview_only", c.preview_only}};
    } else {
      ctx.flags.clear();
    }
    if (c.temp.empty())
      env_.unset("TEMP");
    else
      env_.set("TEMP", c.temp);
    EXPECT_EQ(tamberlo::clean_temp_files(ctx, nullptr, true, true, folders), c.expected);
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Temp Files");
    EXPECT_EQ(ctx.history_[0].details, c.expected);
  }
  EXPECT_TRUE(fs::exists(temp() / "sub" / "t2.tmp"));
  EXPECT_TRUE(fs::exists(sys_temp / "s.tmp"));
}

TEST_F(TempLocationsTest, DefaultSystemFoldersCanBeReplacedForAWholeTestProgram) {
  const tamberlo::JunkFolders saved = tamberlo::default_junk_folders();
  EXPECT_NE(saved.system_temp, platform::system_temp_folders()) << "the guard below is off";

  write_file(dir_ / "sys" / "s.tmp", "s");
  tamberlo::JunkFolders fixture;
  fixture.system_temp = {dir_ / "sys"};
  fixture.all_users_start_menu = dir_ / "all_users";
  tamberlo::set_default_junk_folders(fixture);
  ScanContext ctx;
  ctx.flags = {{"safe_mode", false}};
  const std::string details = tamberlo::clean_temp_files(ctx, nullptr, true, true);
  EXPECT_EQ(tamberlo::_shortcut_roots(false).back(), dir_ / "all_users");
  tamberlo::set_default_junk_folders(saved);
  EXPECT_EQ(details, "Would clean 1 temp items from 2 location(s). Estimated space: 1.00 B.");
}

#ifndef _WIN32
// ---- Recycle Bin ----------------------------------------------------------------------------

class RecycleBinTest : public test_support::EnvTest {
 protected:
  fs::path trash() const { return dir_ / "xdg" / "Trash"; }
};

TEST_F(RecycleBinTest, ScanCountsItemsAndReportsFailuresWithoutHistory) {
  write_file(trash() / "files" / "a", "a");
  write_file(trash() / "files" / "dir" / "b", "b");
  ScanContext ctx;
  ctx.flags = {{"preview_only", false}};
  EXPECT_EQ(tamberlo::empty_recycle_bin(ctx, nullptr, true, true),
            "Would empty Recycle Bin (2 item(s)).");
  EXPECT_TRUE(fs::exists(trash() / "files" / "a"));
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].task, "Empty Recycle Bin");

  fs::remove_all(trash());
  write_file(trash(), "a file where the Trash should be");
  const std::string details = tamberlo::empty_recycle_bin(ctx, nullptr, true, true);
  EXPECT_EQ(details, "Could not empty Recycle Bin: " + trash().string() + ": Not a directory");
  EXPECT_EQ(ctx.history_.size(), 1u);
}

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
      ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0) << p;
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      std::string message = "no failure";
      try {
        platform::recycle_bin_empty();
      } catch (const platform::Error& e) {
        message = e.what();
      }
      const bool ok = ::write(pipe_fds[1], message.data(), message.size()) ==
                      static_cast<ssize_t>(message.size());
      ::_exit(ok ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    char buffer[1024];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) failure.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

class ShortcutsTest : public test_support::EnvTest {
 protected:
  fs::path desktop() const { return dir_ / "profile" / "Desktop"; }
  fs::path start_menu() const {
    return dir_ / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
  fs::path all_users() const { return dir_ / "all_users"; }

  void SetUp() override {
    EnvTest::SetUp();
    const std::string existing = (dir_ / "target.exe").string();
    const std::string missing = (dir_ / "uninstalled.exe").string();
    write_file(dir_ / "target.exe", "MZ");
    test_support::write_lnk(desktop() / "good.lnk", existing);
    test_support::write_lnk(desktop() / "broken.LNK", missing);
    test_support::write_lnk(desktop() / "empty.lnk", std::nullopt);
    write_file(desktop() / "garbage.lnk", "not a shortcut");
    test_support::write_lnk(desktop() / "broken.txt", missing);
    test_support::write_lnk(desktop() / "Tools" / "windows.Lnk", std::string("C:\\Tools\\x.exe"));
    fs::create_directories(desktop() / "folder.lnk");
    test_support::write_lnk(start_menu() / "App" / "gone.lnk", missing);
    test_support::write_lnk(start_menu() / "App" / "fine.lnk", (dir_ / "profile").string());
    // Shortcuts behind a link to a folder are never found.
    test_support::write_lnk(dir_ / "elsewhere" / "hidden.lnk", missing);
    fs::create_directory_symlink(dir_ / "elsewhere", start_menu() / "linked");
    test_support::write_lnk(all_users() / "Shared" / "gone_too.lnk", missing);
  }
};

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

TEST_F(ShortcutsTest, ScanJudgesEveryShortcutFound) {
  tamberlo::JunkFolders folders;
  folders.all_users_start_menu = all_users();
  struct Case {
    const char* name;
    bool safe_mode;
    std::string expected;
  };
  // Desktop: good, broken.LNK, empty, garbage, Tools/windows.Lnk (a Windows path does not
  // exist here); Start Menu: gone, fine; all users: gone_too.
  const Case cases[] = {
      {"safe mode", true, "Would remove 3 broken shortcut(s) out of 7 checked."},
      {"safe mode off", false, "Would remove 4 broken shortcut(s) out of 8 checked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanContext ctx;
    ctx.flags = {{"safe_mode", c.safe_mode}, {"preview_only", false}};
    EXPECT_EQ(tamberlo::clean_broken_shortcuts(ctx, nullptr, true, true, folders), c.expected);
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].task, "Clean Broken Shortcuts");
    EXPECT_EQ(ctx.history_[0].details, c.expected);
  }
  EXPECT_TRUE(fs::exists(desktop() / "broken.LNK"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "hidden.lnk"));
}

TEST_F(ShortcutsTest, NoRootsNoShortcuts) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "profile");  // holds Desktop: a relative root would find it
  env_.unset("USERPROFILE");
  env_.set("APPDATA", "");
  ScanContext ctx;
  EXPECT_EQ(tamberlo::clean_broken_shortcuts(ctx, nullptr, true, true),
            "Would remove 0 broken shortcut(s) out of 0 checked.");
  fs::current_path(cwd);
}

#endif

}  // namespace
