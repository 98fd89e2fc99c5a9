// Windows file services: junctions and symbolic links are links, never entered or followed
// by a removal; the security file is replaced in one step.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/clean_junk.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/tree_snapshot.h"
#include "support/windows_links.h"

namespace {

namespace fs = std::filesystem;
using test_support::make_junction;
using test_support::make_symlink;

// Each test starts with two sibling folders: tree_ with junk.tmp, which is listed and removed, and
// outside_ with precious.txt, which has to survive. Links are made inside tree_ and lead to
// outside_, so a removal that followed one would show up as a missing precious.txt.
class WindowsFilesTest : public test_support::EnvTest {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, so the base has to be called by hand before the
    // folders are laid out under dir_.
    EnvTest::SetUp();
    outside_ = dir_ / "outside";
    test_support::write_file(outside_ / "precious.txt", "keep me");
    tree_ = dir_ / "tree";
    test_support::write_file(tree_ / "junk.tmp", "junk");
  }
  fs::path outside_;
  fs::path tree_;
};

TEST_F(WindowsFilesTest, JunctionIsListedAsALinkAndRemovedWithoutEnteringIt) {
  if (!make_junction(tree_ / "junction", outside_))
    GTEST_SKIP() << "this system makes no junctions";
  std::vector<platform::DirEntry> entries;
  // A true result would be an error; the test stops here rather than search an incomplete list.
  ASSERT_FALSE(platform::list_dir(tree_, entries));
  auto it = std::find_if(entries.begin(), entries.end(),
                         [](const auto& e) { return e.path.filename() == "junction"; });
  ASSERT_NE(it, entries.end());
  EXPECT_TRUE(it->is_link);
  // A junction carries both flags, so is_dir alone does not tell a walk that it may go down:
  // is_link has to be asked too.
  EXPECT_TRUE(it->is_dir);

  std::vector<fs::path> walked;
  platform::walk_top_down(tree_, [&](const platform::DirEntry& e) { walked.push_back(e.path); });
  // A walk that entered the junction would report the file under the junction's own path, not
  // under outside_, so that spelling is the one counted. The junction itself may be reported.
  EXPECT_EQ(std::count(walked.begin(), walked.end(), tree_ / "junction" / "precious.txt"), 0);

  platform::remove_tree(tree_);
  EXPECT_FALSE(fs::exists(tree_));
  EXPECT_TRUE(fs::exists(outside_ / "precious.txt"));
}

TEST_F(WindowsFilesTest, SymbolicLinksAreListedAsLinksAndRemovedAsLinks) {
  // The last argument tells a folder link from a file link, which Windows keeps as two kinds. If
  // either cannot be made, the test is skipped.
  if (!make_symlink(tree_ / "dirlink", outside_, true) ||
      !make_symlink(tree_ / "filelink.txt", outside_ / "precious.txt", false))
    GTEST_SKIP() << "this system makes no symbolic links";
  std::vector<platform::SizedDirEntry> entries;
  ASSERT_FALSE(platform::list_dir_sized(tree_, entries));
  for (const auto& e : entries) {
    const auto name = e.path.filename();
    if (name == "dirlink") {
      EXPECT_TRUE(e.is_link);
      EXPECT_TRUE(e.is_dir);
    } else if (name == "filelink.txt") {
      EXPECT_TRUE(e.is_link);
      // For a link to a file is_dir stays false, while the folder link above has both flags set.
      EXPECT_FALSE(e.is_dir);
    }
  }
  platform::remove_tree(tree_);
  EXPECT_FALSE(fs::exists(tree_));
  EXPECT_TRUE(fs::exists(outside_ / "precious.txt"));
}

TEST_F(WindowsFilesTest, ListsNamesBeyondTheAnsiCodePage) {
  // U+1F600 takes two UTF-16 units, a surrogate pair. Narrowing the name to a code page without
  // these characters would give another path, and the search by whole path below would find
  // nothing.
  const fs::path name = tree_ / L"\u4e2d\u6587 \U0001F600.txt";
  test_support::write_file(name, "12345");
  std::vector<platform::SizedDirEntry> entries;
  ASSERT_FALSE(platform::list_dir_sized(tree_, entries));
  auto it =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == name; });
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->size, 5u);
  EXPECT_FALSE(platform::remove_file(name));
  EXPECT_FALSE(platform::entry_exists(name));
  // The second removal of the same name has to report the missing file, not success. The
  // comparison with std::errc works on the portable meaning of the error, whatever the system's
  // own code for it is.
  EXPECT_EQ(platform::remove_file(name), std::errc::no_such_file_or_directory);
}

TEST_F(WindowsFilesTest, ReplacesTheFileInOneStep) {
  const fs::path folder = dir_ / "local" / "TamberloApp";
  platform::create_private_dirs(folder);
  const fs::path file = folder / "security.json";
  platform::write_file_atomic(file, "old");

  // The two halves of the atomic write are called apart so that the state between them can be
  // examined: the new text waits under another name in the same folder, and the commit then puts
  // it in the old file's place.
  const fs::path written = platform::write_file_atomic_prepare(file, "{\"new\": true}");
  EXPECT_NE(written, file);
  EXPECT_EQ(written.parent_path(), folder);
  EXPECT_TRUE(GetFileAttributesW(written.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // Until the commit the old file is whole.
  EXPECT_EQ(platform::read_file(file), "old");
  platform::write_file_atomic_commit(written, file);
  EXPECT_EQ(platform::read_file(file), "{\"new\": true}");
  // The hidden attribute belongs to the waiting file only and must not stay on the final one. For
  // a missing file the call returns a value with all bits set, so this check also needs the file
  // to be there.
  EXPECT_FALSE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  std::vector<platform::DirEntry> left;
  ASSERT_FALSE(platform::list_dir(folder, left));
  // Only security.json is left; a waiting file that outlived the commit would make two.
  EXPECT_EQ(left.size(), 1u);
}

// The counterpart of a mount point inside a temporary folder: a junction (a mount-point
// reparse point) is a link, removed as a link; nothing behind it is collected or removed.
TEST_F(WindowsFilesTest, ACleanupRemovesAJunctionAndNothingBehindIt) {
  test_support::PreciousFolder precious(dir_ / "precious");
  const fs::path temp = dir_ / "temp";
  test_support::write_file(temp / "junk.tmp", "junk");
  if (!make_junction(temp / "junction", precious.path()))
    GTEST_SKIP() << "this system makes no junctions";
  // The two items are junk.tmp and the junction. The size is the four bytes of "junk" alone, since
  // the junction adds nothing for what lies behind it. The live call below finds the same two
  // items, so this first one removed nothing.
  EXPECT_EQ(tamberlo::clean_temp_targets({true, true}, {}, tamberlo::no_progress()),
            "Would clean 2 temp items from 1 location(s). Estimated space: 4.00 B.");
  EXPECT_EQ(tamberlo::clean_temp_targets({false, true}, {}, tamberlo::no_progress()),
            "Cleaned 2 temp items from 1 location(s). Estimated space: 4.00 B.");
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_TRUE(precious.unchanged());
}

// A folder swapped for a junction after the walk: a removal going down from the root does not
// pass through it (the shortcut cleanup removes its shortcuts this way).
TEST_F(WindowsFilesTest, ARemovalBeneathARootDoesNotPassThroughAJunction) {
  test_support::PreciousFolder precious(dir_ / "precious");
  const fs::path desktop = dir_ / "profile" / "Desktop";
  fs::create_directories(desktop);
  if (!make_junction(desktop / "Sub", precious.path()))
    GTEST_SKIP() << "this system makes no junctions";
  // Both paths lie beneath desktop when read as text, so comparing prefixes would let them pass;
  // the error must come from meeting the junction at Sub on the way down.
  EXPECT_TRUE(platform::remove_file_beneath(desktop, desktop / "Sub" / "letter.txt"));
  EXPECT_TRUE(platform::remove_tree_beneath(desktop, desktop / "Sub" / "photos"));
  EXPECT_TRUE(precious.unchanged());
}

TEST_F(WindowsFilesTest, FailedReplaceLeavesNothingBehind) {
  const fs::path folder = dir_ / "app";
  const fs::path target = folder / "security.json";
  // This also creates the parent folder, so the new text has a place to be written and the folder
  // standing under the target's name is what blocks the replacement.
  fs::create_directories(target);  // a folder where the file should go
  try {
    platform::write_file_atomic(target, "data");
    FAIL() << "replacing a folder must fail";
  } catch (const fs::filesystem_error& e) {
    // The error names the file the caller asked for, not the temporary name used on the way.
    EXPECT_EQ(e.path1(), target);
    EXPECT_TRUE(e.code());
  }
  std::vector<platform::DirEntry> left;
  ASSERT_FALSE(platform::list_dir(folder, left));
  // The folder in the target's place is the one entry allowed; a leftover temporary file would be
  // a second. The check is fatal because left[0] is read next.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, target);
  EXPECT_THROW(platform::read_file(target), fs::filesystem_error);
}

}  // namespace
