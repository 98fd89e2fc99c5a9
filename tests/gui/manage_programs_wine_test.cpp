// The Manage Programs page of the Windows build over the real registry of the Wine prefix of
// the test run: programs the test writes into the prefix's Uninstall keys show as rows. A
// picture of the page is kept with the test's artifacts.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/registry_keys.h"
#include "ui/manage_programs.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::under_wine;
using test_support::wide;

// The window as drawn, as a 24-bit BMP file (no alpha channel for viewers to misread).
bool save_window_bmp(HWND window, const fs::path& file) {
  RECT rect{};
  if (!::GetWindowRect(window, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;
  HDC source = ::GetWindowDC(window);
  if (!source) return false;
  HDC memory = ::CreateCompatibleDC(source);
  HBITMAP bitmap = ::CreateCompatibleBitmap(source, width, height);
  HGDIOBJ previous = ::SelectObject(memory, bitmap);
  const bool copied = ::BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
  ::SelectObject(memory, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows, as the file keeps them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<char> pixels(stride * static_cast<std::size_t>(height));
  const bool read =
      copied && ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(window, source);
  if (!read) return false;

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = static_cast<DWORD>(header.bfOffBits + pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

class ManageProgramsWine : public test_support::EnvTest {
 protected:
  // An Uninstall entry of text values (given in UTF-8), removed at the end.
  void write_program(HKEY root, REGSAM view, const std::string& subkey,
                     const std::vector<std::pair<std::wstring, std::string>>& values) {
    std::vector<test_support::KeyValue> texts;
    for (const auto& [name, text] : values) texts.push_back({name, REG_SZ, wide(text)});
    keys.write(root, view,
               test_support::kUninstallKey + L"\\TamberloTest-" + wide(tag_ + "-" + subkey), texts);
  }

  test_support::RegistryKeys keys;
  const std::string tag_ = std::to_string(std::random_device{}());
  test_support::TestContext ctx;
};

TEST_F(ManageProgramsWine, PageListsTheProgramsWrittenIntoThePrefix) {
  if (!under_wine()) GTEST_SKIP() << "writes Uninstall entries: only in a Wine test prefix";
  const std::string prefix = "Tamberlo Test " + tag_ + " ";
  write_program(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "native",
                {{L"DisplayName", prefix + "Native Tool"},
                 {L"UninstallString", "native-un.exe"},
                 {L"Publisher", "Native Corp"},
                 {L"DisplayVersion", "2.0"}});
  write_program(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "legacy",
                {{L"DisplayName", prefix + "Legacy Tool"},
                 {L"UninstallString", "legacy-un.exe"},
                 {L"DisplayVersion", "1.5"}});
  write_program(HKEY_CURRENT_USER, KEY_WOW64_64KEY, "mine",
                {{L"DisplayName", prefix + "\xC3\x84pfel Notes"},
                 {L"UninstallString", "mine-un.exe"},
                 {L"Publisher", "Me"}});

  tk::Interp& interp = test_support::shared_interp();
  const std::string page = ".page";
  interp.call({"frame", page, "-background", "#2e2e2e"});
  interp.call({"pack", page, "-fill", "both", "-expand", 1});
  tamberlo::create_manage_programs(tamberlo::Widget{&interp, page}, ctx.log, ctx);

  std::vector<std::string> ours;
  for (const auto& row : test_support::find_class(interp, page, "TCheckbutton")) {
    const std::string label = cget(interp, row, "-text");
    if (label.rfind(prefix, 0) == 0) ours.push_back(label);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{prefix + "Legacy Tool (1.5)",
                                            prefix + "Native Tool (2.0) - Native Corp",
                                            prefix + "\xC3\x84pfel Notes - Me"}));

  interp.call({"wm", "geometry", ".", "900x600"});
  interp.call({"wm", "deiconify", "."});
  interp.update();
  const fs::path artifacts = platform::executable_path().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  const auto frame = std::stoull(interp.call({"wm", "frame", "."}), nullptr, 16);
  EXPECT_TRUE(save_window_bmp(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(frame)),
                              artifacts / "wine-manage-programs.bmp"));
  interp.call({"wm", "withdraw", "."});
}

}  // namespace

#endif
