// The duplicate finder's status line names the file alone, cut from its folder by the
// system's own separators (platform::native_file_name).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/duplicate_finder.h"

namespace {

namespace fs = std::filesystem;

TEST(HashingStatus, NamesTheFileWithoutItsFolder) {
  struct Case {
    fs::path file;
    std::string expected;
  };
  const Case cases[] = {
      {fs::path("folder") / "sub" / "report.txt", "Hashing: report.txt (2/5)"},
      {fs::path("folder/sub/report.txt"), "Hashing: report.txt (2/5)"},
      {fs::path("report.txt"), "Hashing: report.txt (2/5)"},
      {fs::path("/report.txt"), "Hashing: report.txt (2/5)"},
#ifdef _WIN32
      // Either separator ends a folder's name on Windows.
      {fs::path(L"C:\\data/sub\\x.bin"), "Hashing: x.bin (2/5)"},
      {fs::path(L"C:x.bin"), "Hashing: C:x.bin (2/5)"},
#else
      // A backslash is a character of a name on POSIX.
      {fs::path("folder/a\\b.txt"), "Hashing: a\\b.txt (2/5)"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tamberlo::_hashing_status(c.file.native(), 2, 5), c.expected) << c.file;
  }
}

}  // namespace
