// What platform/shred.h promises, held to on every system alike (natively and under Wine).
#include <string>

#include "platform/shred.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::ShredRefusal;
using test_support::file_bytes;
using test_support::TempDir;
using test_support::write_file;

TEST(ShredContract, LooksChangesNothingThenShredsOnlyTheFileLookedAt) {
  TempDir dir;
  write_file(dir / "secret.txt", std::string(5000, 's'));
  write_file(dir / "other.txt", "other");

  // The identity from this look goes to shred_file below, tying the shredding to one file and not
  // just to a name.
  const auto look = platform::look_before_shredding(dir / "secret.txt");
  EXPECT_EQ(look.refusal, ShredRefusal::none);
  EXPECT_EQ(look.size, 5000u);
  EXPECT_EQ(file_bytes(dir / "secret.txt"), std::string(5000, 's'));

  // For a folder only the fact of a refusal is checked, not its reason; a missing file must say
  // failed.
  EXPECT_NE(platform::look_before_shredding(dir.path()).refusal, ShredRefusal::none);
  EXPECT_EQ(platform::look_before_shredding(dir / "gone.txt").refusal, ShredRefusal::failed);

  // Another file at the name than the one looked at is left alone.
  const auto other = platform::look_before_shredding(dir / "other.txt");
  EXPECT_EQ(platform::shred_file(dir / "secret.txt", other.identity).refusal,
            ShredRefusal::changed);
  EXPECT_EQ(file_bytes(dir / "secret.txt"), std::string(5000, 's'));

  // Starts empty, so the size check below also proves that the callback ran, and ran while the
  // file could still be read under its name.
  std::string seen;
  const auto done = platform::shred_file(dir / "secret.txt", look.identity,
                                         [&] { seen = file_bytes(dir / "secret.txt"); });
  EXPECT_EQ(done.refusal, ShredRefusal::none);
  EXPECT_EQ(done.size, 5000u);
  EXPECT_EQ(seen.size(), 5000u);
  // A stray 's' among the new bytes is no failure; only a run of 64 counts as content left behind.
  EXPECT_EQ(seen.find(std::string(64, 's')), std::string::npos) << "overwritten before removal";
  EXPECT_FALSE(fs::exists(dir / "secret.txt"));
  EXPECT_EQ(file_bytes(dir / "other.txt"), "other");
}

}  // namespace
