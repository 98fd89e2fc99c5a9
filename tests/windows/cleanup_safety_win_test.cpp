// The Windows build's own answers to what a hostile environment tries against the cleanups
// (the POSIX build's are in tests/unit/cleanup_safety_test.cpp):
//
// - A Trash whose files/ or info/ folder is a link has no counterpart: the Recycle Bin is the
//   shell's own, reached only through SHQueryRecycleBinW and SHEmptyRecycleBinW; Tamberlo
//   opens none of its folders, so there is nothing to swap for a link.
// - Mount points: junctions and volume mount points are reparse points, listed as links and
//   never entered (files_win_test.cpp, with a live cleanup over a junction).
// - Shortcut removal through a folder swapped for a junction: files_win_test.cpp.
// - Shortcut targets and the temporary folder's guard: here.
// - Hard links: a listing on Windows reports no link count (FindFirstFileW gives none, and
//   asking would mean opening every file), so a hard-linked file counts its size as freed.
#include <gtest/gtest.h>

#include "core/clean_junk.h"
#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;

// As the shell resolves a relative target: from the shortcut's own folder, never from the
// current one.
TEST(ShortcutTargetPath, RelativeTargetsAreJudgedFromTheShortcutsFolder) {
  test_support::TempDir dir;
  const fs::path lnk = dir / "Desktop" / "tool.lnk";
  struct Case {
    const char* target;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"app.exe", dir / "Desktop" / "app.exe"},
      {"..\\Apps\\app.exe", dir / "Apps" / "app.exe"},
      {"\\Tools\\t.exe", dir.path().root_name() / "\\Tools\\t.exe"},
      {"C:\\Program Files\\Tool\\t.exe", fs::path("C:\\Program Files\\Tool\\t.exe")},
      {"\\\\server\\share\\t.exe", fs::path("\\\\server\\share\\t.exe")},
      // Relative to drive D's own current folder, which only a command shell keeps.
      {"D:setup.exe", std::nullopt},
      {"", std::nullopt},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto got = platform::shortcut_target_path(lnk, c.target);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->lexically_normal(), c.expected->lexically_normal());
    }
  }
  // A share keeps both of its leading separators (a normal form would fold them).
  EXPECT_EQ(platform::shortcut_target_path(lnk, "\\\\server\\share\\t.exe")->native(),
            L"\\\\server\\share\\t.exe");
  fs::current_path(cwd);
}

class TempGuardTest : public test_support::EnvTest {};

TEST_F(TempGuardTest, TempInASystemFolderOrAtTheProfileIsLeftOut) {
  const fs::path temp = dir_ / "temp";
  const fs::path profile = dir_ / "profile";
  const std::string system_root = platform::env("SystemRoot");
  ASSERT_FALSE(system_root.empty());
  struct Case {
    const char* name;
    std::string value;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"the fixture's own", platform::path_to_utf8(temp), {temp}},
      {"the Windows folder's Temp", system_root + "\\Temp", {}},
      {"the profile folder (the home folder here)", platform::path_to_utf8(profile), {}},
      {"above the profile folder", platform::path_to_utf8(dir_.path()), {}},
      {"relative counts as unset", "temp", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("TEMP", c.value);
    EXPECT_EQ(tamberlo::_safe_mode_paths(), c.expected);
  }
}

}  // namespace
