// Shortcut targets read through WScript.Shell, from shortcuts this test saves with the
// shell's own IShellLinkW.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;

class ShortcutTest : public test_support::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { CoUninitialize(); }

  // Saves a shortcut; an empty target makes one that leads to no file-system item.
  void save(const fs::path& lnk, const fs::path& target) {
    IShellLinkW* link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IShellLinkW, reinterpret_cast<void**>(&link))));
    if (!target.empty()) {
      EXPECT_TRUE(SUCCEEDED(link->SetPath(target.c_str())));
    } else {
      // The Control Panel: a shell item, not a file.
      PIDLIST_ABSOLUTE pidl = nullptr;
      ASSERT_TRUE(SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_CONTROLS, &pidl)));
      EXPECT_TRUE(SUCCEEDED(link->SetIDList(pidl)));
      CoTaskMemFree(pidl);
    }
    link->SetDescription(L"Tamberlo test shortcut");
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    EXPECT_TRUE(SUCCEEDED(file->Save(lnk.c_str(), TRUE)));
    file->Release();
    link->Release();
    ASSERT_TRUE(fs::exists(lnk));
  }
};

TEST_F(ShortcutTest, ReadsTheTargetsOfSavedShortcuts) {
  const fs::path folder = dir_ / L"Start Menu \u00e9";
  fs::create_directories(folder);
  // Within the ANSI code page: Wine's shell link keeps the local path only in that form.
  const fs::path existing = dir_ / L"Program \u00e9" / L"app.exe";
  test_support::write_file(existing, "MZ");
  const fs::path missing = dir_ / "Removed" / "gone.exe";
  fs::create_directories(missing.parent_path());
  test_support::write_file(missing, "MZ");

  save(folder / "existing.lnk", existing);
  save(folder / "missing.lnk", missing);
  fs::remove(missing);
  save(folder / "empty.lnk", {});

  auto reader = platform::make_shortcut_reader();
  struct Case {
    const char* name;
    fs::path target;
  };
  const Case cases[] = {
      {"existing.lnk", existing},
      {"missing.lnk", missing},
      {"empty.lnk", {}},
  };
  for (const auto& c : cases) {
    const std::string target = reader->target_path(folder / c.name);
    EXPECT_EQ(target, platform::path_to_utf8(c.target)) << c.name;
    // What the broken-shortcut cleanup then decides.
    EXPECT_EQ(!target.empty() && platform::path_exists(platform::path_from_utf8(target)),
              c.target == existing)
        << c.name;
  }
}

// GCC 12 inlines the string concatenation below into its library's memcpy and then warns
// that source and destination may overlap, which two distinct strings cannot (a known
// false -Wrestrict of that compiler at -O3).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(ShortcutTest, OneReaderServesManyShortcuts) {
  const fs::path target = dir_ / "t.txt";
  test_support::write_file(target, "x");
  auto reader = platform::make_shortcut_reader();
  for (int i = 0; i < 20; ++i) {
    const fs::path lnk = dir_ / ("s" + std::to_string(i) + ".lnk");
    save(lnk, target);
    EXPECT_EQ(reader->target_path(lnk), platform::path_to_utf8(target)) << i;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
