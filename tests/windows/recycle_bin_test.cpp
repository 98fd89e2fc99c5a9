// The Recycle Bin of the test run's Wine prefix (kept in the run's own home folder), holding
// files this test deleted into it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;

// Deletes into the Recycle Bin, as Explorer does.
void recycle(const std::vector<fs::path>& paths) {
  std::wstring from;
  for (const auto& p : paths) from += p.native() + L'\0';
  from += L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ASSERT_EQ(SHFileOperationW(&op), 0);
  ASSERT_FALSE(op.fAnyOperationsAborted);
  for (const auto& p : paths) ASSERT_FALSE(fs::exists(p)) << p;
}

class RecycleBinTest : public test_support::EnvTest {};

TEST_F(RecycleBinTest, CountsWhatWasDeletedIntoItAndEmptiesIt) {
  platform::recycle_bin_empty();
  ASSERT_EQ(platform::recycle_bin_count(), 0u);

  const fs::path keep = dir_ / "keep.txt";
  test_support::write_file(keep, "stays");
  // Files only: Wine's shell leaves recycled folders behind when it empties the bin, which
  // the emptying then reports as a failure.
  std::vector<fs::path> doomed = {dir_ / "a.txt", dir_ / L"b \u00e9.txt", dir_ / "c.log"};
  for (const auto& p : doomed) test_support::write_file(p, "x");
  recycle(doomed);
  EXPECT_EQ(platform::recycle_bin_count(), 3u);

  platform::recycle_bin_empty();
  EXPECT_EQ(platform::recycle_bin_count(), 0u);
  // Emptying touches only what was in the bin.
  EXPECT_TRUE(fs::exists(keep));

  // An empty bin empties without a failure.
  EXPECT_NO_THROW(platform::recycle_bin_empty());
}

}  // namespace
