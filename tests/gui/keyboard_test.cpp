// The window at the keyboard alone: real key presses through the X server (xdotool), no
// pointer event. The Manage Programs list of 300 programs is walked by Tab, Page Down, End,
// Home and Down to its 250th row, which space ticks and a preview run then processes; the
// read-only text areas hand Tab on; Return presses the focused button.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/gui_support.h"
#include "support/memory_registry.h"
#include "ui/keyboard.h"
#include "ui/manage_programs.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

using namespace std::chrono_literals;
using platform::RegistryRoot;
using platform::RegistryView;
using test_support::cget;

bool have_xdotool() {
  return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

class KeyboardTest : public test_support::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    if (!have_xdotool()) GTEST_SKIP() << "no xdotool";
    tamberlo::theme::apply(interp());
  }
  void TearDown() override { interp().call({"wm", "withdraw", "."}); }

  void show_window() {
    interp().call({"wm", "geometry", ".", "800x600"});
    interp().call({"wm", "deiconify", "."});
    interp().update();
    interp().call({"raise", "."});
    interp().call({"focus", "-force", "."});
    interp().update();
  }
  // Presses the keys through the X server, then lets the window take them.
  void keys(const std::string& names) {
    ASSERT_EQ(std::system(("xdotool key --delay 2 " + names).c_str()), 0) << names;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(20ms);
      interp().update();
    }
  }
  std::string focused() { return interp().call({"focus"}); }
  bool mapped(const std::string& w) { return interp().call({"winfo", "ismapped", w}) == "1"; }

  std::shared_ptr<test_support::MemoryRegistry> registry =
      std::make_shared<test_support::MemoryRegistry>();
};

TEST_F(KeyboardTest, ManageProgramsListIsWalkedAndTickedByKeys) {
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(1000 + i);
    registry->program(RegistryRoot::local_machine, RegistryView::view64, n, "Program " + n,
                      "un" + n + ".exe");
  }
  tamberlo::_build_manage_programs(page(), ctx.log, ctx, registry);
  show_window();
  const auto rows = test_support::find_class(interp(), kPage, "TCheckbutton");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCount));

  keys("Tab");
  EXPECT_EQ(focused(), rows.front()) << "Tab enters the list at its first row";
  keys("Next Next");
  const std::string after_pages = focused();
  const auto at = std::find(rows.begin(), rows.end(), after_pages) - rows.begin();
  EXPECT_GT(at, 4) << "two pages down";
  EXPECT_TRUE(mapped(after_pages)) << "the focused row is scrolled into view";
  keys("End");
  EXPECT_EQ(focused(), rows.back());
  EXPECT_TRUE(mapped(rows.back()));
  EXPECT_FALSE(mapped(rows.front()));
  keys("Home");
  EXPECT_EQ(focused(), rows.front());
  EXPECT_TRUE(mapped(rows.front()));
  std::string downs;
  for (int i = 0; i < 249; ++i) downs += " Down";
  keys(downs);
  ASSERT_EQ(focused(), rows[249]);
  EXPECT_TRUE(mapped(rows[249]));
  keys("space");
  EXPECT_EQ(interp().call({"set", cget(interp(), rows[249], "-variable")}), "1");
  keys("Prior");
  const std::string left_on = focused();
  EXPECT_NE(left_on, rows[249]);
  EXPECT_TRUE(mapped(left_on));

  // Tab leaves the list at once, for its two buttons; Return presses the second.
  keys("Tab");
  EXPECT_EQ(cget(interp(), focused(), "-text"), "Refresh Program List");
  keys("shift+Tab");
  EXPECT_EQ(focused(), left_on) << "Shift+Tab comes back to the row the keyboard left";
  keys("Tab Tab");
  EXPECT_EQ(cget(interp(), focused(), "-text"), "Process Selected Programs");
  ctx.dialogs_.yes_no.push_back(true);
  keys("Return");
  const auto lines = ctx.log_lines();
  EXPECT_NE(std::find_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("Program 1249") != std::string::npos; }),
            lines.end())
      << "the preview names the 250th program; dialogs: "
      << testing::PrintToString(ctx.dialogs_.calls);
}

// A read-only text area (the activity log, Recent Activity) takes the focus, shows it in the
// focus colour, refuses typing, and hands Tab and Shift+Tab on.
TEST_F(KeyboardTest, TabLeavesAReadOnlyTextArea) {
  const std::string before = std::string(kPage) + ".before";
  const std::string frame = std::string(kPage) + ".log";
  const std::string after = std::string(kPage) + ".after";
  interp().call({"ttk::button", before, "-text", "Before"});
  interp().call({"pack", before});
  interp().call({"ttk::frame", frame});
  interp().call({"pack", frame});
  const tamberlo::Widget text = tamberlo::add_scrolled_text(interp(), frame, 5, "#ffffff", "x");
  interp().call({"ttk::button", after, "-text", "After"});
  interp().call({"pack", after});
  tamberlo::safe_log_insert(&text, "a line the program wrote");
  show_window();
  interp().call({"focus", before});
  interp().update();

  keys("Tab");
  ASSERT_EQ(focused(), text.path);
  EXPECT_EQ(cget(interp(), text.path, "-highlightcolor"), tamberlo::theme::FOCUS);
  keys("x BackSpace Return");
  EXPECT_EQ(interp().call({text.path, "get", "1.0", "end-1c"}), "a line the program wrote\n");
  keys("Tab");
  EXPECT_EQ(focused(), after);
  keys("shift+Tab");
  EXPECT_EQ(focused(), text.path);
  keys("shift+Tab");
  EXPECT_EQ(focused(), before);
  // Return presses the focused button, as space does.
  int pressed = 0;
  interp().call({before, "configure", "-command",
                 interp().command(before, [&pressed](const tk::Args&) { ++pressed; })});
  keys("Return");
  EXPECT_EQ(pressed, 1);
}

}  // namespace
