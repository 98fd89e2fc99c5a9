// The main window with real widgets; only the modal dialogs are scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"
#include "support/gui_support.h"

namespace {

using test_support::cget;
using test_support::find_class;
using test_support::ScriptedDialogs;
using test_support::shared_interp;

constexpr const char* kPin = "2468";

// A main window past the access gate: a stored PIN, typed in at the prompt.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::reset_interp();
    std::filesystem::remove(tamberlo::pin_security::SECURITY_FILE());
    tamberlo::pin_security::initialize_pin(kPin);
    dialogs.masked.push_back(std::string(kPin));
    app = std::make_unique<tamberlo::TamberloApp>(interp(), &dialogs);
    ASSERT_TRUE(app->built());
    interp().update();
  }
  void TearDown() override {
    app.reset();
    test_support::reset_interp();
  }
  tk::Interp& interp() { return shared_interp(); }
  std::string text_of(const std::string& w) { return cget(interp(), w, "-text"); }
  std::vector<std::string> chips() {
    return {text_of(app->mode_chip), text_of(app->safe_chip), text_of(app->uninstall_chip)};
  }
  std::string log_content() { return interp().call({app->log_text.path, "get", "1.0", "end-1c"}); }

  ScriptedDialogs dialogs;
  std::unique_ptr<tamberlo::TamberloApp> app;
};

TEST_F(ShellTest, WindowShowsHeaderChipsSidebarAndDashboardStatus) {
  EXPECT_EQ(interp().call({"wm", "title", "."}), "Tamberlo Application");
  EXPECT_EQ(interp().call({"wm", "minsize", "."}), "980 700");
  EXPECT_EQ(interp().call({"winfo", "width", "."}), "1120");
  EXPECT_EQ(interp().call({"winfo", "height", "."}), "760");
  EXPECT_EQ(chips(), (std::vector<std::string>{"Preview", "Safe Mode ON", "Uninstall Locked"}));
  EXPECT_EQ(app->section_status.get(), "Dashboard: run smart one-click cleanup from scan results.");

  std::vector<std::string> nav;
  for (const auto& b : find_class(interp(), app->sidebar, "TButton")) nav.push_back(text_of(b));
  EXPECT_EQ(nav, (std::vector<std::string>{"Dashboard", "Clean Junk", "Manage Programs",
                                           "Optimize Disks", "Manage Data"}));
  std::vector<std::string> checks;
  for (const auto& c : find_class(interp(), app->sidebar, "TCheckbutton"))
    checks.push_back(text_of(c));
  EXPECT_EQ(checks, (std::vector<std::string>{"Safe Mode", "Preview Only (No Delete)",
                                              "Allow Program Uninstall"}));
  // The status line, the page and the log, in packing order.
  auto packed = interp().call_list({"pack", "slaves", app->content});
  ASSERT_EQ(packed.size(), 3u);
  EXPECT_EQ(packed[0], app->status_bar);
  EXPECT_EQ(packed[1], app->log_container);
  EXPECT_EQ(packed[2], *app->current_frame);
}

TEST_F(ShellTest, EachCheckBoxChangesExactlyItsChip) {
  const auto checks = find_class(interp(), app->sidebar, "TCheckbutton");
  ASSERT_EQ(checks.size(), 3u);
  const std::string background =
      interp().call({"ttk::style", "lookup", "Chip.TLabel", "-background"});
  struct Case {
    std::size_t check;
    std::vector<std::string> after_first, after_second;
  };
  const Case cases[] = {
      {0,
       {"Preview", "Safe Mode OFF", "Uninstall Locked"},
       {"Preview", "Safe Mode ON", "Uninstall Locked"}},
      {1,
       {"Live", "Safe Mode ON", "Uninstall Locked"},
       {"Preview", "Safe Mode ON", "Uninstall Locked"}},
      {2,
       {"Preview", "Safe Mode ON", "Uninstall Allowed"},
       {"Preview", "Safe Mode ON", "Uninstall Locked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text_of(checks[c.check]));
    interp().call({checks[c.check], "invoke"});
    EXPECT_EQ(chips(), c.after_first);
    interp().call({checks[c.check], "invoke"});
    EXPECT_EQ(chips(), c.after_second);
  }
  // A write from code with the same value still refreshes; colours never change.
  interp().call({app->mode_chip, "configure", "-text", "stale"});
  app->preview_only.set(true);
  EXPECT_EQ(text_of(app->mode_chip), "Preview");
  EXPECT_EQ(interp().call({"ttk::style", "lookup", "Chip.TLabel", "-background"}), background);
}

TEST_F(ShellTest, PageSwitchKeepsLogAndSetsStatus) {
  tamberlo::safe_log_insert(&app->log_text, "first line");
  const struct {
    const char* button;
    const char* status;
  } pages[] = {
      {"clean_junk", "Clean Junk: targeted cleanup tools with safety controls."},
      {"manage_programs",
       "Manage Programs: review installed apps before processing uninstall actions."},
      {"optimize_disks", "Optimize Disks: scan for junk size and duplicate files."},
      {"manage_data", "Manage Data: duplicate handling and secure file shred actions."},
      {"dashboard", "Dashboard: run smart one-click cleanup from scan results."},
      {"dashboard", "Dashboard: run smart one-click cleanup from scan results."},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.button);
    const std::string before = *app->current_frame;
    interp().call({app->sidebar + "." + p.button, "invoke"});
    EXPECT_EQ(app->section_status.get(), p.status);
    EXPECT_NE(*app->current_frame, before) << "the page is built anew on every visit";
    EXPECT_EQ(interp().call({"winfo", "exists", before}), "0");
    EXPECT_EQ(log_content(), "first line\n");
    EXPECT_EQ(interp().call_list({"winfo", "children", app->content}).size(), 3u);
  }
}

TEST_F(ShellTest, ClearLogEmptiesLogAndKeepsHistory) {
  tamberlo::safe_log_insert(&app->log_text, "one");
  tamberlo::safe_log_insert(&app->log_text, "two\nthree");
  tamberlo::add_app_history(*app, "Clean Temp Files", "details");
  interp().call({app->log_container + ".log_header.clear", "invoke"});
  EXPECT_EQ(log_content(), "");
  ASSERT_EQ(app->history().size(), 1u);
  EXPECT_EQ(app->history()[0].task, "Clean Temp Files");
}

TEST_F(ShellTest, ThrowingCallbackLeavesWindowUsable) {
  const std::string button = interp().child_path(*app->current_frame);
  interp().call({"ttk::button", button, "-text", "boom"});
  interp().call({button, "configure", "-command", interp().command(button, [](const tk::Args&) {
                   throw std::runtime_error("kaput");
                 })});
  interp().after(0, [&] { interp().call({button, "invoke"}); });
  interp().update();
  const auto errors = interp().take_background_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "kaput");
  interp().call({app->sidebar + ".clean_junk", "invoke"});
  EXPECT_EQ(app->section_status.get(), "Clean Junk: targeted cleanup tools with safety controls.");
}

TEST_F(ShellTest, NoAdminCheckOnThisSystemAndGateAskedOnce) {
  // The only dialog of a start with a stored PIN is the one unlock prompt.
  EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"masked|Unlock App|Enter your PIN:"}));
}

// Hovered and pressed buttons, a hovered check button and the selected tab keep their
// white text on a dark shade (clam's own state colours are light).
double luminance(tk::Interp& t, const std::string& colour) {
  const auto rgb = t.call_list({"winfo", "rgb", ".", colour});
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::stod(rgb[i]) / 65535.0;
    channels[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

TEST_F(ShellTest, StateColoursKeepTextReadable) {
  struct Case {
    const char* style;
    const char* state;
  };
  const Case cases[] = {{"TButton", "active"},         {"TButton", "pressed"},
                        {"TButton", "!active"},        {"TCheckbutton", "active"},
                        {"TNotebook.Tab", "selected"}, {"TNotebook.Tab", "active"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.state);
    const auto look = [&](const char* option) {
      return interp().call({"ttk::style", "lookup", c.style, option, tk::Obj::list({c.state})});
    };
    const double fg = luminance(interp(), look("-foreground"));
    const double bg = luminance(interp(), look("-background"));
    const double contrast = (std::max(fg, bg) + 0.05) / (std::min(fg, bg) + 0.05);
    EXPECT_GE(contrast, 4.5) << look("-foreground") << " on " << look("-background");
  }
}

TEST_F(ShellTest, HoveredAndPressedStatesScreenshot) {
  app->show_clean_junk();
  interp().update();
  std::string hovered, pressed;
  for (const auto& b : find_class(interp(), app->content, "TButton")) {
    if (cget(interp(), b, "-text") == "Clean Temp Files") hovered = b;
    if (cget(interp(), b, "-text") == "Empty Recycle Bin") pressed = b;
  }
  ASSERT_FALSE(hovered.empty());
  ASSERT_FALSE(pressed.empty());
  interp().call({hovered, "state", "active"});
  interp().call({pressed, "state", tk::Obj::list({"active", "pressed"})});
  interp().call({app->sidebar + ".check0", "state", "active"});
  interp().update();
  const char* artifacts = std::getenv("TAMBERLO_ARTIFACTS");
  if (!artifacts || std::system("command -v import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no artifact folder or no screenshot tool";
  std::filesystem::create_directories(artifacts);
  const std::string shot = std::string(artifacts) + "/button-states.png";
  const std::string command =
      "import -window " + interp().call({"winfo", "id", "."}) + " '" + shot + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
