// What platform/disk_tools.h promises, held to on every system alike (natively and under
// Wine).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_tools.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;
using test_support::TempDir;
using test_support::write_file;

// The facts taken by inspect_file are handed to the later reads and comparisons, which use them to
// tell whether a path still names the file looked at. The calls checked with EXPECT_FALSE return
// an error that is false on success. The removals come last because they change the fixture.
TEST(DiskToolsContract, ReadsComparesAndRemovesOnlyTheFilesLookedAt) {
  TempDir dir;
  const std::string data(10000, 'x');
  write_file(dir / "a", data);
  write_file(dir / "b", data);
  // Same size as a and different only in byte 9999, so neither the size nor the first two
  // 4096-byte blocks can tell them apart.
  write_file(dir / "c", data.substr(0, 9999) + "y");
  platform::FileFacts fa, fb, fc;
  ASSERT_FALSE(platform::inspect_file((dir / "a").c_str(), fa));
  ASSERT_FALSE(platform::inspect_file((dir / "b").c_str(), fb));
  ASSERT_FALSE(platform::inspect_file((dir / "c").c_str(), fc));
  EXPECT_EQ(fa.kind, platform::EntryKind::regular);
  EXPECT_EQ(fa.size, data.size());
  // Equal bytes do not make equal identities: a and b are two separate files.
  EXPECT_NE(fa.identity, fb.identity);
  platform::FileFacts folder;
  // A folder is no error for inspect_file; it is reported through its kind.
  EXPECT_FALSE(platform::inspect_file(dir.path().c_str(), folder));
  EXPECT_EQ(folder.kind, platform::EntryKind::other);

  // Read in blocks of the buffer's size, the last one shorter.
  std::vector<std::uint8_t> buffer(4096), other(1000);
  std::string read;
  std::vector<std::size_t> blocks;
  EXPECT_FALSE(platform::read_file_range((dir / "a").c_str(), fa, 0, data.size(), buffer,
                                         [&](std::span<const std::uint8_t> block) {
                                           blocks.push_back(block.size());
                                           read.append(block.begin(), block.end());
                                           return true;
                                         }));
  EXPECT_EQ(read, data);
  // 10000 bytes through a 4096-byte buffer: 4096 + 4096 leaves 1808.
  EXPECT_EQ(blocks, (std::vector<std::size_t>{4096, 4096, 1808}));
  // A file that is not the one looked at is not read.
  read.clear();
  // b has the size and bytes of a, so the refusal has to come from another fact in fa, such as the
  // identity.
  EXPECT_TRUE(platform::read_file_range((dir / "b").c_str(), fa, 0, data.size(), buffer,
                                        [&](std::span<const std::uint8_t>) { return true; }));

  bool same = false;
  const auto any = [](std::size_t) { return true; };
  // The two buffers differ in size, 4096 and 1000 bytes, and the comparison must still line up the
  // same offsets.
  EXPECT_FALSE(platform::compare_file_ranges((dir / "a").c_str(), fa, (dir / "b").c_str(), fb, 0,
                                             data.size(), buffer, other, same, any));
  EXPECT_TRUE(same);
  // A difference is an answer and not an error: the call succeeds and sets same, still true from
  // the comparison before, to false.
  EXPECT_FALSE(platform::compare_file_ranges((dir / "a").c_str(), fa, (dir / "c").c_str(), fc, 0,
                                             data.size(), buffer, other, same, any));
  EXPECT_FALSE(same);

  // Only a proven copy goes, and the original stays.
  EXPECT_EQ(platform::remove_duplicate(dir.path(), (dir / "a").c_str(), (dir / "c").c_str(),
                                       data.size(), buffer, other),
            std::make_error_code(std::errc::operation_canceled));
  EXPECT_FALSE(platform::remove_duplicate(dir.path(), (dir / "a").c_str(), (dir / "b").c_str(),
                                          data.size(), buffer, other));
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_EQ(file_bytes(dir / "a"), data);
  // c outlived the refused removal above, its last byte included.
  EXPECT_EQ(file_bytes(dir / "c"), data.substr(0, 9999) + "y");

  const auto resolved = platform::resolve_path(dir / "." / "a");
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->is_absolute());
  EXPECT_EQ(resolved->filename(), "a");
  // A path that does not exist gives an empty result.
  EXPECT_FALSE(platform::resolve_path(dir / "gone"));
}

}  // namespace
