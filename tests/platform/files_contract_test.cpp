// What platform/files.h promises, held to on every system alike (natively and under Wine).
#include <algorithm>

#include "platform/files.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// The listing and lookups run first, on an untouched tree, and the removals last, from a single
// file up to the whole folder. Calls that return an error give false on success, so EXPECT_TRUE on
// them expects a refusal.
TEST(FilesContract, ListsLooksReachesAndRemovesByPath) {
  TempDir dir;
  write_file(dir / "top" / "a.txt", "abc");
  write_file(dir / "top" / "sub" / "b.txt", "hello");

  std::vector<platform::SizedDirEntry> entries;
  ASSERT_FALSE(platform::list_dir_sized(dir / "top", entries));
  // A folder lists its entries in no fixed order; sorted by path, a.txt comes before sub.
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.path < y.path; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, dir / "top" / "a.txt");
  EXPECT_FALSE(entries[0].is_dir || entries[0].is_link);
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_TRUE(entries[1].is_dir && !entries[1].is_link);
  std::vector<platform::DirEntry> none;
  EXPECT_TRUE(platform::list_dir(dir / "top" / "a.txt", none)) << "a file is no folder";

  EXPECT_TRUE(platform::path_exists(dir / "top" / "a.txt"));
  EXPECT_TRUE(platform::is_regular_file(dir / "top" / "a.txt"));
  EXPECT_TRUE(platform::is_directory(dir / "top" / "sub"));
  EXPECT_EQ(platform::file_size(dir / "top" / "sub" / "b.txt"), 5u);
  // Here the parent folder is missing too, not just the last name.
  EXPECT_TRUE(platform::path_missing(dir / "nothing" / "here"));
  EXPECT_TRUE(platform::entry_missing(dir / "nothing"));
  EXPECT_FALSE(platform::is_link(dir / "top" / "sub"));
  const auto a = platform::file_identity(dir / "top" / "a.txt");
  // Another spelling of the same file, by way of sub and back, must give the same identity.
  const auto again = platform::file_identity(dir / "top" / "sub" / ".." / "a.txt");
  ASSERT_TRUE(a && again && a->known());
  EXPECT_EQ(*a, *again);
  // If b.txt had no identity, value_or would supply that of a.txt and the check would fail instead
  // of passing by accident.
  EXPECT_NE(*a, platform::file_identity(dir / "top" / "sub" / "b.txt").value_or(*a));

  const auto reached = platform::reach_beneath(dir.path(), dir / "top" / "sub" / "b.txt");
  EXPECT_EQ(reached.kind, platform::ReachedEntry::Kind::file);
  EXPECT_EQ(reached.size, 5u);
  // Though this path leads back to a.txt inside top, its ".." keeps it from being reached.
  EXPECT_EQ(platform::reach_beneath(dir / "top", dir / "top" / ".." / "top" / "a.txt").kind,
            platform::ReachedEntry::Kind::missing);

  EXPECT_TRUE(platform::remove_file(fs::path("relative.txt")))
      << "never against the current folder";
  EXPECT_FALSE(platform::remove_file(dir / "top" / "a.txt"));
  EXPECT_FALSE(platform::entry_exists(dir / "top" / "a.txt"));
  // sub still holds b.txt, so the contents have to go before the folder can.
  EXPECT_FALSE(platform::remove_tree_beneath(dir.path(), dir / "top" / "sub"));
  EXPECT_TRUE(platform::entry_missing(dir / "top" / "sub"));
  // No result is checked here; the next line shows whether the folder went.
  platform::remove_tree(dir / "top");
  EXPECT_TRUE(platform::entry_missing(dir / "top"));
}

}  // namespace
