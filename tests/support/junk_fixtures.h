// Fixture trees shared by the engine's tests and the operations' tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/fixture.h"
#include "support/lnk_writer.h"

namespace test_support {

namespace fs = std::filesystem;

// The accessor only composes a path below the fixture folder; calling it creates nothing.
class TempLocationsTest : public EnvTest {
 protected:
  fs::path temp() const { return dir_ / "temp"; }
};

class RecycleBinTest : public EnvTest {
 protected:
  fs::path trash() const { return dir_ / "xdg" / "Trash"; }
};

class ShortcutsTest : public EnvTest {
 protected:
  fs::path desktop() const { return dir_ / "profile" / "Desktop"; }
  fs::path start_menu() const {
    return dir_ / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
  fs::path all_users() const { return dir_ / "all_users"; }

  void SetUp() override {
    EnvTest::SetUp();
    const std::string existing = (dir_ / "target.exe").string();
    // Only target.exe gets written, so a shortcut to this path names a file that does not exist.
    const std::string missing = (dir_ / "uninstalled.exe").string();
    write_file(dir_ / "target.exe", "MZ");
    write_lnk(desktop() / "good.lnk", existing);
    // The upper-case extension, like the mixed case of windows.Lnk below, covers matching without
    // regard to letter case.
    write_lnk(desktop() / "broken.LNK", missing);
    // With no target the bytes carry no LinkInfo, so there is no path to look up.
    write_lnk(desktop() / "empty.lnk", std::nullopt);
    write_file(desktop() / "garbage.lnk", "not a shortcut");
    // A well-formed shortcut with a missing target, set apart from broken.LNK by its extension
    // alone.
    write_lnk(desktop() / "broken.txt", missing);
    write_lnk(desktop() / "Tools" / "windows.Lnk", std::string("C:\\Tools\\x.exe"));
    // A folder, so its name alone would mislead a search by extension.
    fs::create_directories(desktop() / "folder.lnk");
    write_lnk(start_menu() / "App" / "gone.lnk", missing);
    // This target is a folder, and it exists because the desktop was made inside it.
    write_lnk(start_menu() / "App" / "fine.lnk", (dir_ / "profile").string());
    // Shortcuts behind a link to a folder are never found.
    write_lnk(dir_ / "elsewhere" / "hidden.lnk", missing);
    // Needs the start menu folder to exist already, which the shortcuts written under App see to.
    fs::create_directory_symlink(dir_ / "elsewhere", start_menu() / "linked");
    write_lnk(all_users() / "Shared" / "gone_too.lnk", missing);
  }
};

}  // namespace test_support
