// What a hostile environment tries against the cleanups on this system: links in the Trash,
// mount points, folders swapped for links mid-run, shortcuts whose targets cannot be judged,
// temporary-folder variables that name the wrong folder, trees deeper than the path limit and
// hard links. Each test keeps a folder of precious files outside the targets and shows it is
// left exactly as it was. The Windows build answers these by its own means
// (tests/windows/cleanup_safety_win_test.cpp).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core/clean_junk.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/junk_fixtures.h"
#include "support/lnk_writer.h"
#include "support/mounts.h"
#include "support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using test_support::PreciousFolder;
using test_support::RecycleBinTest;
using test_support::ShortcutsTest;
using test_support::TempLocationsTest;
using test_support::write_file;
using test_support::write_lnk;

// A Progress that acts once, when the engine announces the work ahead: between collection
// (or the walk for shortcuts) and deletion.
class BetweenPasses : public tamberlo::Progress {
 public:
  explicit BetweenPasses(std::function<void()> act) : act_(std::move(act)) {}
  void begin(std::uint64_t, std::string_view) override {
    if (act_) std::exchange(act_, nullptr)();
  }

 private:
  std::function<void()> act_;
};

std::string clean_temp(bool preview, const tamberlo::JunkFolders& folders = {{}, {}},
                       bool safe_mode = true) {
  return tamberlo::clean_temp_targets({preview, safe_mode}, folders, tamberlo::no_progress());
}

// ---- The Trash: files/ and info/ are never followed ------------------------------------------

TEST_F(RecycleBinTest, ALinkInPlaceOfFilesOrInfoFailsAndDeletesNothing) {
  PreciousFolder precious(dir_ / "precious");
  write_file(precious / "report.trashinfo", "[Trash Info]\nPath=/home/me/report\n");
  precious.remember();
  struct Case {
    const char* name;
    const char* linked;  // the part of the Trash that is a link to the precious folder
  };
  const Case cases[] = {{"files is a link", "files"}, {"info is a link", "info"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(trash());
    write_file(trash() / "files" / "old.txt", "old");
    write_file(trash() / "info" / "old.txt.trashinfo", "[Trash Info]\n");
    fs::remove_all(trash() / c.linked);
    fs::create_directory_symlink(precious.path(), trash() / c.linked);
    const auto trash_before = test_support::snapshot_tree(trash());
    const std::string failure = (trash() / c.linked).string() + ": is a link, not a folder";
    for (const bool empty : {false, true}) {
      try {
        if (empty)
          platform::recycle_bin_empty();
        else
          platform::recycle_bin_count();
        ADD_FAILURE() << "no failure";
      } catch (const platform::Error& e) {
        EXPECT_EQ(e.what(), failure);
      }
    }
    EXPECT_TRUE(precious.unchanged());
    EXPECT_TRUE(test_support::snapshot_tree(trash()) == trash_before)
        << "nothing at all is emptied, the other part neither";
  }
}

// ---- Mount points: neither entered nor removed ----------------------------------------------

TEST_F(TempLocationsTest, AMountPointInsideTempIsNeitherEnteredNorRemoved) {
  struct Case {
    const char* name;
    bool bind;  // a bind mount of a folder of the same file system, else a tmpfs
  };
  const Case cases[] = {{"bind mount, same device", true}, {"another file system", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp());
    fs::create_directories(temp() / "mnt");
    write_file(temp() / "junk.tmp", "junk");
    write_file(temp() / "sub" / "more.tmp", "more");
    const fs::path source = dir_ / (c.bind ? "precious-bind" : "unused");
    fs::remove_all(source);
    std::optional<PreciousFolder> precious;
    if (c.bind) precious.emplace(source);
    auto mount = c.bind ? test_support::Mount::bind(source, temp() / "mnt")
                        : test_support::Mount::tmpfs(temp() / "mnt");
    if (!mount.active()) GTEST_SKIP() << mount.why_not();
    if (!c.bind) precious.emplace(temp() / "mnt" / "precious");

    EXPECT_EQ(clean_temp(true),
              "Would clean 3 temp items from 1 location(s). Estimated space: 8.00 B.");
    EXPECT_EQ(clean_temp(false),
              "Cleaned 3 temp items from 1 location(s). Estimated space: 8.00 B.");
    EXPECT_TRUE(precious->unchanged());
    EXPECT_TRUE(fs::is_directory(temp() / "mnt"));
    EXPECT_FALSE(fs::exists(temp() / "junk.tmp"));
    EXPECT_FALSE(fs::exists(temp() / "sub"));
  }
}

// A folder collected as an ordinary one has something mounted on it before the deletion.
TEST_F(TempLocationsTest, AMountAppearingAfterCollectionIsNotEntered) {
  PreciousFolder precious(dir_ / "precious");
  fs::create_directories(temp() / "D");
  write_file(temp() / "junk.tmp", "junk");
  std::optional<test_support::Mount> mount;
  BetweenPasses swap(
      [&] { mount.emplace(test_support::Mount::bind(precious.path(), temp() / "D")); });
  const std::string details = tamberlo::clean_temp_targets({false, true}, {}, swap);
  ASSERT_TRUE(mount);
  if (!mount->active()) GTEST_SKIP() << mount->why_not();
  EXPECT_EQ(details, "Cleaned 1 temp items from 1 location(s). Estimated space: 4.00 B.");
  EXPECT_TRUE(precious.unchanged());
}

// ---- Shortcut removal goes down from its root without passing through a link ------------------

TEST_F(ShortcutsTest, AFolderSwappedForALinkAfterTheWalkSendsNoRemovalElsewhere) {
  PreciousFolder precious(dir_ / "precious");
  // A broken shortcut of the same name behind the link: the one a removal by full path takes.
  write_lnk(precious / "gone.lnk", (dir_ / "uninstalled.exe").string());
  precious.remember();
  fs::remove_all(desktop());
  fs::remove_all(start_menu());
  write_lnk(desktop() / "Sub" / "gone.lnk", (dir_ / "uninstalled.exe").string());

  BetweenPasses swap([&] {
    fs::remove_all(desktop() / "Sub");
    fs::create_directory_symlink(precious.path(), desktop() / "Sub");
  });
  const std::string details = tamberlo::clean_shortcut_targets({false, true}, {}, swap);
  EXPECT_EQ(details, "Removed 0 broken shortcut(s) out of 1 checked.");
  EXPECT_TRUE(precious.unchanged());
}

// ---- Shortcut targets: judged as the shell resolves them, or not at all -----------------------

TEST_F(ShortcutsTest, TargetsAreJudgedFromTheShortcutsFolderOrNotAtAll) {
  PreciousFolder precious(dir_ / "precious");
  fs::remove_all(desktop());
  fs::remove_all(start_menu());
  write_file(desktop() / "Apps" / "app.exe", "MZ");
  // The current folder holds what the shortcuts' folder lacks, and the other way round: a
  // target looked up there would be judged wrongly both ways.
  write_file(dir_ / "cwd" / "only_in_cwd.exe", "MZ");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "cwd");

  struct Case {
    const char* shortcut;  // below the desktop
    std::string target;
    bool removed;
  };
  const Case cases[] = {
      {"Apps/beside.lnk", "app.exe", false},
      {"Other/up_and_over.lnk", "../Apps/app.exe", false},
      {"cwd_only.lnk", "only_in_cwd.exe", true},
      {"absolute_missing.lnk", (dir_ / "uninstalled.exe").string(), true},
      {"absolute_present.lnk", (desktop() / "Apps" / "app.exe").string(), false},
      {"drive.lnk", "C:\\Program Files\\Tool\\tool.exe", false},
      {"drive_slash.lnk", "D:/Games/game.exe", false},
      {"drive_relative.lnk", "E:setup.exe", false},
      {"share.lnk", "\\\\server\\share\\tool.exe", false},
      {"backslash.lnk", "Tools\\tool.exe", false},
      // A name the system refuses to look up (too long): not judged, so kept.
      {"unexaminable.lnk", (dir_ / std::string(300, 'n') / "x.exe").string(), false},
  };
  for (const auto& c : cases) write_lnk(desktop() / c.shortcut, c.target);
  const std::string details =
      tamberlo::clean_shortcut_targets({false, true}, {}, tamberlo::no_progress());
  fs::current_path(cwd);
  EXPECT_EQ(details, "Removed 2 broken shortcut(s) out of 11 checked.");
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(desktop() / c.shortcut), !c.removed) << c.shortcut;
  EXPECT_TRUE(precious.unchanged());
}

// ---- Temporary folder: which variable, and which folders are refused -----------------------

TEST_F(TempLocationsTest, TempIsGuardedAndTmpdirReadWhenTempIsUnset) {
  PreciousFolder home(dir_ / "home");
  env_.set("HOME", home.path().string());
  write_file(dir_ / "tmpdir" / "t.tmp", "t");
  fs::create_directory_symlink("/usr", dir_ / "to_usr");
  fs::create_directory_symlink(home.path(), dir_ / "to_home");
  home.remember();
  const fs::path tmpdir = dir_ / "tmpdir";

  struct Case {
    const char* name;
    std::optional<std::string> temp, tmpdir;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"TEMP", temp().string(), tmpdir.string(), {temp()}},
      {"TEMP unset: TMPDIR", std::nullopt, tmpdir.string(), {tmpdir}},
      {"TEMP empty: TMPDIR", "", tmpdir.string(), {tmpdir}},
      {"TEMP relative counts as unset", "temp", tmpdir.string(), {tmpdir}},
      {"TEMP missing: TMPDIR not taken", (dir_ / "missing").string(), tmpdir.string(), {}},
      {"neither", std::nullopt, std::nullopt, {}},
      {"TMPDIR is the shared /tmp", std::nullopt, "/tmp", {}},
      {"TEMP is the shared /tmp", "/tmp/", tmpdir.string(), {}},
      {"the root", "/", std::nullopt, {}},
      {"a protected folder", "/usr/share", std::nullopt, {}},
      {"a protected folder spelled otherwise", "/var/../usr/lib", std::nullopt, {}},
      {"a link to a protected folder", (dir_ / "to_usr").string(), std::nullopt, {}},
      {"the home folder", home.path().string(), std::nullopt, {}},
      {"the home folder spelled otherwise", (home / "photos" / "..").string(), std::nullopt, {}},
      {"a link to the home folder", (dir_ / "to_home").string(), std::nullopt, {}},
      {"above the home folder", dir_.path().string(), std::nullopt, {}},
      {"inside the home folder", (home / "photos").string(), std::nullopt, {home / "photos"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : {std::pair{"TEMP", c.temp}, std::pair{"TMPDIR", c.tmpdir}}) {
      if (value)
        env_.set(name, *value);
      else
        env_.unset(name);
    }
    EXPECT_EQ(tamberlo::_safe_mode_paths(), c.expected);
    // Only previews here: a guard that failed must not cost the test machine its files.
    const std::string count = std::to_string(c.expected.size());
    EXPECT_NE(clean_temp(true).find("from " + count + " location(s)"), std::string::npos);
  }
  // The one refused folder a live run may be pointed at here: the fixture's home.
  env_.set("TEMP", home.path().string());
  EXPECT_EQ(clean_temp(false), "Cleaned 0 temp items from 0 location(s). Estimated space: 0.00 B.");
  env_.unset("TEMP");
  env_.set("TMPDIR", tmpdir.string());
  EXPECT_EQ(clean_temp(false), "Cleaned 1 temp items from 1 location(s). Estimated space: 1.00 B.");
  EXPECT_TRUE(home.unchanged());
}

// A deletion keeps the folders on its way down open from one target to the next. A folder it
// holds open that is swapped for a link to precious files meanwhile still sends the next
// removal to the folder it reached, never through the link; a remover that reaches it anew
// refuses the way down, and the link itself, as a target, goes as a link.
TEST_F(TempLocationsTest, AFolderKeptOpenAndSwappedForALinkSendsNoRemovalElsewhere) {
  PreciousFolder precious(dir_ / "precious");
  write_file(precious / "a.tmp", "precious a");
  write_file(precious / "b.tmp", "precious b");
  precious.remember();
  write_file(temp() / "D" / "a.tmp", "junk a");
  write_file(temp() / "D" / "b.tmp", "junk b");
  const auto root = temp().native();
  const auto a = (temp() / "D" / "a.tmp").native();
  const auto b = (temp() / "D" / "b.tmp").native();

  platform::BeneathRemover remover;
  EXPECT_FALSE(remover.remove_file(root, a));
  fs::rename(temp() / "D", temp() / "D-old");
  fs::create_directory_symlink(precious.path(), temp() / "D");
  EXPECT_FALSE(remover.remove_file(root, b)) << "the junk file in the folder reached first";
  EXPECT_FALSE(fs::exists(temp() / "D-old" / "b.tmp"));
  EXPECT_TRUE(precious.unchanged());

  write_file(temp() / "D-old" / "b.tmp", "junk b");
  platform::BeneathRemover fresh;
  EXPECT_TRUE(fresh.remove_file(root, b)) << "a link on the way down is refused";
  EXPECT_FALSE(fresh.remove_tree(root, (temp() / "D").native()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp() / "D")));
  EXPECT_TRUE(precious.unchanged());
}

// ---- Counting only what is verified gone --------------------------------------------------------

// Deeper than the path length limit: the walk and the deletion both go down from open
// folders, so the preview counts what the live run removes, and the live run counts it.
TEST_F(TempLocationsTest, TreesDeeperThanThePathLimitAreCountedAsTheyAreRemoved) {
  PreciousFolder precious(dir_ / "precious");
  const std::string name(200, 'd');
  constexpr int kLevels = 25;  // 25 x 201 bytes: beyond PATH_MAX
  int fd = ::open(temp().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(sub, 0);
    fd = sub;
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
  }
  ::close(fd);
  ASSERT_GT(temp().string().size() + kLevels * (name.size() + 1), std::size_t{PATH_MAX});

  const std::string figures = " " + std::to_string(2 * kLevels) +
                              " temp items from 1 location(s). Estimated space: 25.00 B.";
  EXPECT_EQ(clean_temp(true), "Would clean" + figures);
  EXPECT_EQ(clean_temp(false), "Cleaned" + figures);
  EXPECT_TRUE(fs::is_empty(temp()));
  EXPECT_TRUE(precious.unchanged());
  // Whatever a failure above left is too deep for the fixture's own removal.
  platform::remove_tree(temp() / name);
}

TEST_F(TempLocationsTest, AFileWithOtherLinksCountsButFreesNothing) {
  PreciousFolder precious(dir_ / "precious");
  write_file(temp() / "own.bin", std::string(100, 'o'));
  // A second name, in the temporary folder, of a precious file.
  fs::create_hard_link(precious / "letter.txt", temp() / "letter name.txt");
  precious.remember();
  EXPECT_EQ(clean_temp(true),
            "Would clean 2 temp items from 1 location(s). Estimated space: 100.00 B.");
  EXPECT_EQ(clean_temp(false),
            "Cleaned 2 temp items from 1 location(s). Estimated space: 100.00 B.");
  EXPECT_TRUE(fs::is_empty(temp()));
  EXPECT_TRUE(precious.unchanged());
}

// ---- Nested locations are walked once ------------------------------------------------------

TEST_F(TempLocationsTest, ATempInsideASystemFolderIsWalkedOnce) {
  const fs::path sys_temp = dir_ / "sys" / "Temp";
  write_file(sys_temp / "s.tmp", std::string(2048, 's'));
  write_file(sys_temp / "user" / "u.tmp", std::string(1024, 'u'));
  tamberlo::JunkFolders folders;
  folders.system_temp = {sys_temp};
  struct Case {
    const char* name;
    fs::path temp;
    std::string expected;
  };
  const Case cases[] = {
      {"TEMP inside the system folder", sys_temp / "user",
       "Would clean 3 temp items from 1 location(s). Estimated space: 3.00 KB."},
      {"the system folder inside TEMP", dir_ / "sys",
       "Would clean 4 temp items from 1 location(s). Estimated space: 3.00 KB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("TEMP", c.temp.string());
    EXPECT_EQ(clean_temp(true, folders, false), c.expected);
  }
}

}  // namespace

#endif  // _WIN32
