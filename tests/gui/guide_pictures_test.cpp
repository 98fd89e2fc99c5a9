// The pictures of the user's guide, taken from the main window with real widgets: each page
// (and each tab of Clean Junk) is opened through the sidebar, its title read back from the
// window, and only then is the window photographed. They go to the build's guide folder,
// beside guide.html (or to TAMBERLO_GUIDE_PICTURES), so that every test run makes them anew.
// The Windows build's are taken under Wine (tests/windows/guide_pictures.sh), and are the
// ones docs/guide holds and the release ships.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"
#include "platform/platform.h"
#include "support/gui_support.h"
#include "support/memory_registry.h"
#include "ui/manage_programs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::cget;
using test_support::find_class;
using test_support::shared_interp;

constexpr const char* kPin = "1357";
constexpr int kWidth = 1120, kHeight = 760;

// One picture: the sidebar button that opens the page, the Clean Junk tab to select (or
// none), the title the page (or tab) shows, and the file name the guide refers to.
struct Shot {
  const char* sidebar;
  const char* tab;
  const char* title;
  const char* file;
};
constexpr Shot kShots[] = {
    {"Dashboard", nullptr, "Dashboard", "dashboard.png"},
    {"Clean Junk", "Disk Cleaner", "System Temporary Files & Recycle Bin", "clean-junk-disk.png"},
    {"Clean Junk", "Browser Cleaner", "Browser Cache Cleanup", "clean-junk-browsers.png"},
    {"Clean Junk", "Broken Shortcuts", "Broken Shortcut Cleanup", "clean-junk-shortcuts.png"},
    {"Manage Programs", nullptr, "Manage Installed Programs", "manage-programs.png"},
    {"Optimize Disks", nullptr, "Optimize Disks", "optimize-disks.png"},
    {"Manage Data", nullptr, "Manage Data", "manage-data.png"},
};

// Width and height from a PNG's header; nullopt when the file is no PNG.
std::optional<std::pair<int, int>> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head) ||
      std::string(reinterpret_cast<char*>(head + 12), 4) != "IHDR")
    return std::nullopt;
  auto be32 = [&](int at) {
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  return std::pair{be32(16), be32(20)};
}

class GuidePictures : public test_support::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    test_support::reset_interp();
    std::filesystem::remove(test_support::security_store().SECURITY_FILE());
    test_support::security_store().initialize_pin(kPin);
    dialogs.masked.push_back(std::string(kPin));
    app = std::make_unique<tamberlo::TamberloApp>(interp(), test_support::security_store(), &dialogs);
    ASSERT_TRUE(app->built());
  }
  void TearDown() override {
    app.reset();
    test_support::reset_interp();
  }
  tk::Interp& interp() { return shared_interp(); }

  // The first label of a widget's tree: the title of a page or of a tab.
  std::string title_of(const std::string& root) {
    const auto labels = find_class(interp(), root, "TLabel");
    return labels.empty() ? std::string() : cget(interp(), labels.front(), "-text");
  }

  // Manage Programs lists what the system's registry holds: nothing on Linux. For the
  // guide the same page is built over a few programs.
  void show_sample_programs() {
    auto registry = std::make_shared<test_support::MemoryRegistry>();
    using platform::RegistryRoot;
    using platform::RegistryView;
    registry->program(RegistryRoot::local_machine, RegistryView::view64, "a", "Photo Viewer",
                      "viewer-uninstall.exe", "Example Imaging", "3.2");
    registry->program(RegistryRoot::local_machine, RegistryView::view32, "b", "Office Notes",
                      "notes-uninstall.exe", "Example Software", "11.0");
    registry->program(RegistryRoot::current_user, RegistryView::view64, "c", "Music Player",
                      "player-uninstall.exe", "Example Audio", "1.4.2");
    const std::string frame = *app->current_frame;
    for (const auto& child : test_support::children(interp(), frame))
      interp().call({"destroy", child});
    tamberlo::_build_manage_programs(tamberlo::Widget{&interp(), frame}, app->log_text, *app,
                                     registry);
  }

  test_support::ScriptedDialogs dialogs;
  std::unique_ptr<tamberlo::TamberloApp> app;
};

TEST_F(GuidePictures, EveryPageIsPhotographedShowingItsTitle) {
#ifdef _WIN32
  // Under Wine the window is photographed on the X display, from outside the program.
  if (platform::env("TAMBERLO_GUIDE_PHOTOGRAPHER").empty())
    GTEST_SKIP() << "tests/windows/guide_pictures.sh takes the pictures of the window";
#endif
  const std::string named = platform::env("TAMBERLO_GUIDE_PICTURES");
  const fs::path out = named.empty() ? fs::path(TAMBERLO_GUIDE_DIR) : fs::path(named);
  fs::create_directories(out);
  for (const Shot& shot : kShots) {
    SCOPED_TRACE(shot.file);
    fs::remove(out / shot.file);
    interp().call({test_support::find_button(interp(), app->sidebar, shot.sidebar), "invoke"});
    ASSERT_TRUE(app->current_frame);
    std::string titled = *app->current_frame;
    if (std::string(shot.sidebar) == "Manage Programs") show_sample_programs();
    if (shot.tab) {
      const auto notebooks = find_class(interp(), titled, "TNotebook");
      ASSERT_EQ(notebooks.size(), 1u);
      for (const auto& tab : interp().call_list({notebooks[0], "tabs"})) {
        if (interp().call({notebooks[0], "tab", tab, "-text"}) == shot.tab) {
          interp().call({notebooks[0], "select", tab});
          titled = tab;
        }
      }
      ASSERT_EQ(interp().call({notebooks[0], "tab", "current", "-text"}), shot.tab);
    }
    interp().call({"raise", "."});
    interp().update();
    // What the picture will show: the page's own title, and the status line of that page.
    ASSERT_EQ(title_of(titled), shot.title);
    ASSERT_EQ(interp().call({"winfo", "ismapped", titled}), "1");
    ASSERT_EQ(app->section_status.get().rfind(std::string(shot.sidebar) + ":", 0), 0u)
        << app->section_status.get();

#ifdef _WIN32
    // The photographer takes the picture while the file that asks for it is there, and
    // removes that file once the picture is in place.
    const fs::path asked = out / (std::string(shot.file) + ".ready");
    { std::ofstream(asked) << shot.file; }
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (fs::exists(asked) && std::chrono::steady_clock::now() < give_up) {
      interp().update();
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(fs::exists(asked)) << "no picture taken";
#else
    // No dates in the file: the same window gives the same bytes.
    const auto result = platform::run_process(
        "import", {"-window", interp().call({"winfo", "id", "."}), "-strip", "-define",
                   "png:exclude-chunks=date,time", (out / shot.file).string()},
        60s);
    ASSERT_EQ(result.exit_code, 0) << result.output;
#endif
    const auto size = png_size(out / shot.file);
    ASSERT_TRUE(size) << "not a PNG picture";
    EXPECT_EQ(*size, (std::pair{kWidth, kHeight}));
  }
}

// The guide shows each picture it names, and names each one the test takes.
TEST(GuideText, ShowsEveryPicture) {
  std::ifstream in(fs::path(TAMBERLO_SOURCE_DIR) / "docs" / "guide.html");
  const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(guide.empty());
  for (const Shot& shot : kShots) {
    EXPECT_NE(guide.find("src=\"guide/" + std::string(shot.file) + "\""), std::string::npos)
        << shot.file;
  }
}

}  // namespace
