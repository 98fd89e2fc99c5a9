// The Manage Programs page of the Windows build over the real registry of the Wine prefix of
// the test run: programs the test writes into the prefix's Uninstall keys show as rows. A
// picture of the page is kept with the test's artifacts, and one of the duplicate table.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/memory_registry.h"
#include "support/registry_keys.h"
#include "ui/manage_programs.h"
#include "ui/optimize_disks.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::under_wine;
using test_support::wide;

// The window as drawn, as a 24-bit BMP file (no alpha channel for viewers to misread).
bool save_window_bmp(HWND window, const fs::path& file) {
  // GetWindowRect and GetWindowDC both cover the whole window, title bar and borders included, so
  // copying from 0,0 with this width and height takes in exactly the frame.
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
  // The outcome is kept instead of returned at once, so that the cleanup below runs after a failed
  // copy too. The bitmap must then be selected out of the memory context, because GetDIBits
  // requires one that is not selected into a context.
  const bool copied = ::BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
  ::SelectObject(memory, previous);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows, as the file keeps them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes. A width of 1121 needs 3363 bytes, and (3363 +
  // 3) with its two low bits cleared gives 3364; a width of 1120 needs 3360 and stays 3360.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<char> pixels(stride * static_cast<std::size_t>(height));
  // GetDIBits returns the number of rows it read, so anything but the full height counts as
  // failure. The bare info header can stand in for a BITMAPINFO because 24-bit pixels have no
  // colour table after it.
  const bool read =
      copied && ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(window, source);
  if (!read) return false;

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  // The pixels follow directly after the two headers: 14 + 40 = 54 bytes into the file.
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = static_cast<DWORD>(header.bfOffBits + pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // The stream keeps its failed state, so this one test covers a file that did not open as well as
  // a failed write.
  return static_cast<bool>(out);
}

// Fixture for tests that put programs into the real registry or build the page over one.
// GoogleTest constructs it anew for each test, so each draws its own tag.
class ManageProgramsWine : public test_support::EnvTest {
 protected:
  // An Uninstall entry of text values (given in UTF-8), removed at the end.
  void write_program(HKEY root, REGSAM view, const std::string& subkey,
                     const std::vector<std::pair<std::wstring, std::string>>& values) {
    std::vector<test_support::KeyValue> texts;
    for (const auto& [name, text] : values) texts.push_back({name, REG_SZ, wide(text)});
    // The tag in the key name keeps entries of different runs apart: "native" becomes
    // "TamberloTest-", the number, then "-native".
    keys.write(root, view,
               test_support::kUninstallKey + L"\\TamberloTest-" + wide(tag_ + "-" + subkey), texts);
  }

  test_support::RegistryKeys keys;
  const std::string tag_ = std::to_string(std::random_device{}());
  test_support::TestContext ctx;
};

// The three entries cover the 64-bit and 32-bit machine views and the user's own hive, and each
// has a different set of optional values, so the label format is tested along with the reading.
TEST_F(ManageProgramsWine, PageListsTheProgramsWrittenIntoThePrefix) {
  // The skip has to come before the first write, so that a real Windows registry is left
  // untouched.
  if (!under_wine()) GTEST_SKIP() << "writes Uninstall entries: only in a Wine test prefix";
  const std::string prefix = "Tamberlo Test " + tag_ + " ";
  write_program(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "native",
                {{L"DisplayName", prefix + "Native Tool"},
                 {L"UninstallString", "native-un.exe"},
                 {L"Publisher", "Native Corp"},
                 {L"DisplayVersion", "2.0"}});
  // There is no Publisher here, so the expected label stops after the version: "Legacy Tool
  // (1.5)".
  write_program(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "legacy",
                {{L"DisplayName", prefix + "Legacy Tool"},
                 {L"UninstallString", "legacy-un.exe"},
                 {L"DisplayVersion", "1.5"}});
  // There is no DisplayVersion, so the label goes straight from name to publisher. The escapes are
  // the UTF-8 bytes of Ä; the second one ends at the "p", which is not a hexadecimal digit.
  write_program(HKEY_CURRENT_USER, KEY_WOW64_64KEY, "mine",
                {{L"DisplayName", prefix + "\xC3\x84pfel Notes"},
                 {L"UninstallString", "mine-un.exe"},
                 {L"Publisher", "Me"}});

  tk::Interp& interp = test_support::shared_interp();
  const std::string page = ".page";
  interp.call({"frame", page, "-background", "#2e2e2e"});
  interp.call({"pack", page, "-fill", "both", "-expand", 1});
  tamberlo::create_manage_programs(tamberlo::Widget{&interp, page}, ctx.log, ctx);

  // Labels are gathered in the order the widgets are found, and the comparison below checks that
  // order too. Programs already in the prefix are passed over because their names lack this run's
  // tagged prefix.
  std::vector<std::string> ours;
  for (const auto& row : test_support::find_class(interp, page, "TCheckbutton")) {
    const std::string label = cget(interp, row, "-text");
    if (label.rfind(prefix, 0) == 0) ours.push_back(label);
  }
  // In the user's order (CompareStringEx, English under Wine): Äpfel with the A's.
  EXPECT_EQ(ours, (std::vector<std::string>{prefix + "\xC3\x84pfel Notes - Me",
                                            prefix + "Legacy Tool (1.5)",
                                            prefix + "Native Tool (2.0) - Native Corp"}));

  // The picture is copied from the screen contents, so the window must be sized, mapped and drawn
  // by the event loop before it is taken.
  interp.call({"wm", "geometry", ".", "900x600"});
  interp.call({"wm", "deiconify", "."});
  interp.update();
  const fs::path artifacts = platform::executable_path().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  // Tk answers with the outer frame's handle as hexadecimal text; base 16 accepts its leading
  // "0x".
  const auto frame = std::stoull(interp.call({"wm", "frame", "."}), nullptr, 16);
  EXPECT_TRUE(save_window_bmp(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(frame)),
                              artifacts / "wine-manage-programs.bmp"));
  // The interpreter is shared between tests, so its main window is hidden again.
  interp.call({"wm", "withdraw", "."});
}


// One notch of the wheel through the system's own input, with the pointer at a place of the
// screen.
void turn_wheel(int x, int y, int delta) {
  ::SetCursorPos(x, y);
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = MOUSEEVENTF_WHEEL;
  // The field is unsigned, so a turn towards the user travels as its two's complement: -120
  // becomes 0xFFFFFF88.
  input.mi.mouseData = static_cast<DWORD>(delta);
  ::SendInput(1, &input, static_cast<int>(sizeof input));
}

// The main window at its default size with Manage Programs showing 300 programs: both buttons
// and the rows show (a picture is kept), and the wheel, turned through the system's input
// with the pointer over the list, scrolls it down and back up.
TEST_F(ManageProgramsWine, TheWheelScrollsAListOf300ProgramsAtTheDefaultSize) {
  if (!under_wine()) GTEST_SKIP() << "moves the pointer and turns the wheel of the display";
  auto registry = std::make_shared<test_support::MemoryRegistry>();
  for (int i = 0; i < 300; ++i) {
    // Starting at 1000 gives every number four digits, 1000 to 1299, so the names sort the same
    // way as text and as numbers.
    const std::string n = std::to_string(1000 + i);
    registry->program(platform::RegistryRoot::local_machine, platform::RegistryView::view64,
                      "p" + n, "Program " + n, "un-" + n + ".exe", "Publisher " + n, "2." + n);
  }
  test_support::reset_interp();
  tk::Interp& interp = test_support::shared_interp();
  // Any stored PIN is dropped first, then a known one is set. The same PIN must be queued as the
  // dialog answer before the application is constructed, because its start asks for it.
  std::filesystem::remove(test_support::security_store().SECURITY_FILE());
  test_support::security_store().initialize_pin("2468");
  test_support::ScriptedDialogs dialogs;
  dialogs.masked.push_back(std::string("2468"));
  auto app = std::make_unique<tamberlo::TamberloApp>(interp, test_support::security_store(), &dialogs);
  ASSERT_TRUE(app->built());
  app->show_manage_programs();
  const std::string frame = *app->current_frame;
  // The page is emptied and built again in the same frame, this time over the in-memory registry,
  // so the row count does not depend on what the prefix has installed.
  for (const auto& child : test_support::children(interp, frame)) interp.call({"destroy", child});
  tamberlo::_build_manage_programs(tamberlo::Widget{&interp, frame}, app->log_text, *app,
                                   registry);
  // Windows by default sends wheel messages to the window with the keyboard focus, so the
  // pointer's position alone may not be enough.
  interp.call({"focus", "-force", "."});
  interp.update();
  ASSERT_EQ(interp.call({"winfo", "width", "."}), "1120");
  ASSERT_EQ(interp.call({"winfo", "height", "."}), "760");

  const fs::path artifacts = platform::executable_path().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  const auto window = std::stoull(interp.call({"wm", "frame", "."}), nullptr, 16);
  EXPECT_TRUE(save_window_bmp(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)),
                              artifacts / "wine-manage-programs-1120x760.bmp"));

  const auto number = [&](const char* what, const std::string& w) {
    return std::stol(interp.call({"winfo", what, w}));
  };
  for (const char* text : {"Refresh Program List", "Process Selected Programs"}) {
    SCOPED_TRACE(text);
    const std::string b = test_support::find_button(interp, frame, text);
    EXPECT_EQ(interp.call({"winfo", "ismapped", b}), "1");
    // A button squeezed by the layout is still mapped but gets less height than it requests, so
    // both are checked. The next check keeps its lower edge above the top of the log, in screen
    // coordinates.
    EXPECT_GE(number("height", b), number("reqheight", b));
    EXPECT_LE(number("rooty", b) + number("height", b), number("rooty", app->log_container));
  }

  const std::string canvas = test_support::find_class(interp, frame, "Canvas").at(0);
  const int x = static_cast<int>(number("rootx", canvas) + number("width", canvas) / 3);
  const int y = static_cast<int>(number("rooty", canvas) + number("height", canvas) / 2);
  // yview gives two fractions, the first being the share of the list hidden above the view: 0.0
  // means the very top.
  const auto top = [&] { return std::stod(interp.call_list({canvas, "yview"})[0]); };
  // Waits for the wheel's event to arrive and be handled.
  const auto settles = [&](const std::function<bool()>& done) {
    // At most 150 rounds of 20 ms, about three seconds plus the time for handling events; it ends
    // as soon as the condition holds.
    for (int i = 0; i < 150 && !done(); ++i) {
      interp.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };
  ASSERT_EQ(top(), 0.0);
  turn_wheel(x, y, -WHEEL_DELTA);
  EXPECT_TRUE(settles([&] { return top() > 0.0; })) << "a notch down did not scroll the list";
  // If the first notch did nothing this is 0.0, and the wait for a smaller value then fails as
  // well.
  const double after_down = top();
  turn_wheel(x, y, WHEEL_DELTA);
  EXPECT_TRUE(settles([&] { return top() < after_down; })) << "a notch up did not scroll back";
  EXPECT_EQ(top(), 0.0);

  // The application holds the interpreter, so it is destroyed before the interpreter is reset.
  app.reset();
  test_support::reset_interp();
}

class WineViews : public test_support::EnvTest {};

// The duplicate table of thirty rows at the main window's default size under Wine: rows,
// scroll bar and button shown, and a picture kept.
TEST_F(WineViews, TheDuplicateTableShowsItsRowsAndButtonAtTheDefaultSize) {
  if (!under_wine()) GTEST_SKIP() << "takes a picture of the display";
  const fs::path root = dir_ / "many";
  test_support::write_file(root / "original photograph of the summer holiday.jpg", "summer");
  // With the original this makes 31 files of equal content. The table is expected to have 30 rows,
  // one fewer than the files in the group.
  for (int i = 0; i < 30; ++i) {
    test_support::write_file(
        root / "a rather long folder name" / ("copy " + std::to_string(i) + " of it.jpg"),
        "summer");
  }
  // In the program's own window and theme.
  test_support::reset_interp();
  tk::Interp& interp = test_support::shared_interp();
  std::filesystem::remove(test_support::security_store().SECURITY_FILE());
  test_support::security_store().initialize_pin("2468");
  test_support::ScriptedDialogs dialogs;
  dialogs.masked.push_back(std::string("2468"));
  // This answers the folder chooser that the duplicate search opens, so it must be queued before
  // the search starts.
  dialogs.folders.push_back(root.string());
  auto app = std::make_unique<tamberlo::TamberloApp>(interp, test_support::security_store(), &dialogs);
  ASSERT_TRUE(app->built());
  tamberlo::find_duplicates(*app, &app->log_text);

  // The table's path is not known beforehand, so it is looked up by class and title among the main
  // window's children; it stays empty when none matches.
  std::string top;
  for (const auto& child : interp.call_list({"winfo", "children", "."})) {
    if (interp.call({"winfo", "class", child}) == "Toplevel" &&
        interp.call({"wm", "title", child}) == "Duplicate Files")
      top = child;
  }
  ASSERT_FALSE(top.empty()) << "no table window";
  interp.call({"wm", "geometry", top, "1120x760"});
  interp.update();
  const std::string tree = test_support::find_class(interp, top, "Treeview").at(0);
  // The empty item name is the tree's root, so this counts the top-level rows.
  EXPECT_EQ(interp.call_list({tree, "children", ""}).size(), 30u);
  const auto number = [&](const char* what, const std::string& w) {
    return std::stol(interp.call({"winfo", what, w}));
  };
  const std::string button = test_support::find_button(interp, top, "Process Selected Duplicates");
  EXPECT_EQ(interp.call({"winfo", "ismapped", button}), "1");
  EXPECT_GE(number("height", button), number("reqheight", button));
  for (const auto& bar : test_support::find_class(interp, top, "TScrollbar"))
    EXPECT_EQ(interp.call({"winfo", "ismapped", bar}), "1") << bar;

  const fs::path artifacts = platform::executable_path().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  const auto window = std::stoull(interp.call({"wm", "frame", top}), nullptr, 16);
  EXPECT_TRUE(save_window_bmp(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)),
                              artifacts / "wine-duplicate-table-1120x760.bmp"));
  // The table goes first, while the application it was opened for still exists.
  interp.call({"destroy", top});
  app.reset();
  test_support::reset_interp();
}

}  // namespace

#endif
