// The temporary-files cleanup while other programs are busy in the same folders: a folder
// moved out of TEMP while it is being emptied, a folder exchanged with one outside, entries
// someone else removed first, a tree deeper than the walk goes. Each keeps precious files
// outside the targets and shows them byte for byte as they were, and checks that the counts
// say only what this cleanup removed.
#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/clean_junk.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/junk_fixtures.h"
#include "support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using test_support::PreciousFolder;
using test_support::TempLocationsTest;
using test_support::write_file;

class BetweenPasses : public tamberlo::Progress {
 public:
  explicit BetweenPasses(std::function<void()> act) : act_(std::move(act)) {}
  void begin(std::uint64_t, std::string_view) override {
    if (act_) std::exchange(act_, nullptr)();
  }

 private:
  std::function<void()> act_;
};

struct Outcome {
  std::string text;
  tamberlo::CleanupCounts counts;
};

Outcome clean_temp(bool preview, tamberlo::Progress& progress) {
  Outcome run;
  run.text = tamberlo::clean_temp_targets({preview, true}, {{}, {}}, progress, &run.counts);
  return run;
}

Outcome clean_temp(bool preview) {
  return clean_temp(preview, tamberlo::no_progress());
}

// `folders` folders of `files` files each under `root`.
void make_tree(const fs::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    const fs::path folder = root / ("d" + std::to_string(1000 + d));
    fs::create_directories(folder);
    for (int f = 0; f < files; ++f) {
      const int fd = ::open((folder / ("f" + std::to_string(f))).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
}

std::uint64_t count_entries(const fs::path& root) {
  std::uint64_t n = 0;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++n;
  return n;
}

// ---- A folder moved out of TEMP mid-run is left alone from then on --------------------------

// The folder is moved as soon as the first entry inside it is removed (inotify tells), and
// files are saved into it at its new place, as an installer that unpacks into TEMP and moves
// its folder into place does.
TEST_F(TempLocationsTest, AFolderMovedOutOfTempMidRunIsLeftAloneAndNotCounted) {
  constexpr int kFolders = 40;
  constexpr int kFiles = 500;
  make_tree(temp() / "big", kFolders, kFiles);
  write_file(temp() / "loose.tmp", "junk");
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const std::uint64_t before = count_entries(temp());

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& sub : fs::directory_iterator(temp() / "big"))
    ASSERT_GE(::inotify_add_watch(watch, sub.path().c_str(), IN_DELETE), 0);
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    char buffer[4096];
    if (::read(watch, buffer, sizeof buffer) <= 0) return;
    if (::rename((temp() / "big").c_str(), (out / "big").c_str()) != 0) return;
    moved = true;
    for (int d = 0; d < kFolders; ++d)
      write_file(out / "big" / ("d" + std::to_string(1000 + d)) / "saved.doc", "the user's work");
  });
  const Outcome run = clean_temp(false);
  mover.join();
  ::close(watch);
  ASSERT_TRUE(moved) << "the folder was not moved";

  for (int d = 0; d < kFolders; ++d) {
    EXPECT_EQ(test_support::file_bytes(out / "big" / ("d" + std::to_string(1000 + d)) / "saved.doc"),
              "the user's work")
        << "a file saved into the moved folder is gone";
  }
  EXPECT_NE(run.text.find((temp() / "big").string() + " moved during the cleanup; left alone."),
            std::string::npos)
      << run.text;
  // What disappeared from the tree (TEMP and the moved folder, without the files saved
  // afterwards) is what the cleanup says it removed.
  const std::uint64_t left = count_entries(temp()) + count_entries(out / "big") + 1 - kFolders;
  ASSERT_TRUE(run.counts.items);
  EXPECT_EQ(*run.counts.items, before - left) << run.text;
  EXPECT_EQ(run.counts.failures.value_or(99), 0u) << run.text;
  EXPECT_EQ(run.text.rfind("Cleaned " + std::to_string(before - left) + " temp items", 0), 0u)
      << run.text;
}

// ---- A folder exchanged with one outside is never entered ------------------------------------

TEST_F(TempLocationsTest, AFolderExchangedWithOneOutsideIsNotEmptied) {
  make_tree(temp() / "big", 3, 50);
  // Outside TEMP, a folder whose file names match the junk folder's.
  PreciousFolder precious(dir_ / "precious");
  for (int f = 0; f < 50; ++f) write_file(precious / "mine" / ("f" + std::to_string(f)), "keep");
  precious.remember();
  const fs::path junk = temp() / "big" / "d1001";

  BetweenPasses exchange([&] {
    ASSERT_EQ(::renameat2(AT_FDCWD, junk.c_str(), AT_FDCWD, (precious / "mine").c_str(),
                          RENAME_EXCHANGE),
              0);
  });
  const Outcome run = clean_temp(false, exchange);
  // Put back as they were, so the precious folder can be compared where it was.
  ASSERT_EQ(::renameat2(AT_FDCWD, junk.c_str(), AT_FDCWD, (precious / "mine").c_str(),
                        RENAME_EXCHANGE),
            0);
  EXPECT_TRUE(precious.unchanged()) << run.text;
  // The exchanged junk folder's files were not reached either: they stay, and are not
  // counted; the other two folders and their files went.
  EXPECT_EQ(count_entries(precious / "mine"), 50u);
  ASSERT_TRUE(run.counts.items);
  EXPECT_EQ(*run.counts.items, 2u * 51u) << run.text;
  EXPECT_TRUE(fs::exists(temp() / "big"));
}

// ---- Entries someone else removed first ------------------------------------------------------

TEST_F(TempLocationsTest, EntriesAlreadyGoneAreNeitherRemovalsNorFailures) {
  make_tree(temp() / "app", 4, 25);
  write_file(temp() / "a.tmp", "a");
  write_file(temp() / "b.tmp", "b");
  const std::uint64_t total = count_entries(temp());

  // An application removes its own folder and one file between the walk and the deletion.
  BetweenPasses app_cleans([&] {
    fs::remove_all(temp() / "app" / "d1002");
    fs::remove(temp() / "a.tmp");
  });
  const Outcome run = clean_temp(false, app_cleans);
  const std::uint64_t gone = 1 + 26;
  ASSERT_TRUE(run.counts.items);
  EXPECT_EQ(*run.counts.items, total - gone) << run.text;
  EXPECT_EQ(run.counts.failures.value_or(99), 0u) << run.text;
  EXPECT_NE(run.text.find(" " + std::to_string(gone) + " already gone."), std::string::npos)
      << run.text;
  EXPECT_TRUE(fs::is_empty(temp()));

  // Two cleanups of the same tree, the second run whole between the first one's walk and its
  // deletion: together they count each entry once, and neither fails.
  make_tree(temp() / "app", 4, 25);
  write_file(temp() / "a.tmp", "a");
  const std::uint64_t second_total = count_entries(temp());
  Outcome inner;
  BetweenPasses other_run([&] { inner = clean_temp(false); });
  const Outcome outer = clean_temp(false, other_run);
  ASSERT_TRUE(inner.counts.items && outer.counts.items);
  EXPECT_EQ(*inner.counts.items, second_total) << inner.text;
  EXPECT_EQ(*outer.counts.items, 0u) << outer.text;
  EXPECT_EQ(inner.counts.failures.value_or(99) + outer.counts.failures.value_or(99), 0u)
      << inner.text << "\n" << outer.text;
}

// ---- What the walk could not reach is said, and the preview foretells it ----------------------

TEST_F(TempLocationsTest, ATreeDeeperThanTheWalkIsSaidAndForetold) {
  // 520 levels, a file at each: the walk stops at 512.
  fs::path at = temp();
  for (int i = 0; i < 520; ++i) {
    at /= "d";
    write_file(at / "f", "x");
  }
  const std::uint64_t total = count_entries(temp());
  const Outcome preview = clean_temp(true);
  const Outcome live = clean_temp(false);
  ASSERT_TRUE(preview.counts.items && live.counts.items);
  EXPECT_EQ(*preview.counts.items, *live.counts.items) << preview.text << "\n" << live.text;
  EXPECT_EQ(preview.counts.failures, live.counts.failures) << preview.text << "\n" << live.text;
  // Removed and left add up to everything below the deepest folder reached.
  EXPECT_EQ(*live.counts.items + count_entries(temp()), total);
  for (const Outcome* run : {&preview, &live}) {
    EXPECT_NE(run->text.find("1 folder(s) could not be looked into (some lie too deep)"),
              std::string::npos)
        << run->text;
    EXPECT_NE(run->text.find(" item(s) " + std::string(run == &preview ? "would stay" : "could not be removed")),
              std::string::npos)
        << run->text;
  }
}

}  // namespace
#endif
