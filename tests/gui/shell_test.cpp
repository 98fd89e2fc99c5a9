// The main window with real widgets; only the modal dialogs are scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/lnk_writer.h"
#include "support/memory_registry.h"
#include "support/update_spy.h"
#include "ui/manage_programs.h"

namespace {

using test_support::cget;
using test_support::find_class;
using test_support::ScriptedDialogs;
using test_support::shared_interp;

constexpr const char* kPin = "2468";

// A main window past the access gate: a stored PIN, typed in at the prompt. The user
// folders are the test's own.
class ShellTest : public test_support::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    test_support::reset_interp();
    std::filesystem::remove(test_support::security_store().SECURITY_FILE());
    test_support::security_store().initialize_pin(kPin);
    dialogs.masked.push_back(std::string(kPin));
    app = std::make_unique<tamberlo::TamberloApp>(interp(), test_support::security_store(), &dialogs);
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
                                              "Allow Program Uninstall", "Keep Undo"}));
  // The status line, the page and the log, in packing order.
  auto packed = interp().call_list({"pack", "slaves", app->content});
  ASSERT_EQ(packed.size(), 3u);
  EXPECT_EQ(packed[0], app->status_bar);
  EXPECT_EQ(packed[1], app->log_container);
  EXPECT_EQ(packed[2], *app->current_frame);
}

TEST_F(ShellTest, EachCheckBoxChangesExactlyItsChip) {
  const auto checks = find_class(interp(), app->sidebar, "TCheckbutton");
  ASSERT_EQ(checks.size(), 4u);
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

// Keep Undo is a setting, not a flag: it changes no chip, the application's runs follow it
// at once, and the next start finds it as it was left.
TEST_F(ShellTest, KeepUndoIsSavedForTheNextStart) {
  const std::filesystem::path settings =
      test_support::security_store().APP_DIR() / "settings.json";
  std::filesystem::remove(settings);
  const auto checks = find_class(interp(), app->sidebar, "TCheckbutton");
  ASSERT_EQ(checks.size(), 4u);
  const std::string keep = checks[3];
  ASSERT_EQ(text_of(keep), "Keep Undo");
  // A fresh start without settings keeps Undo.
  ASSERT_NE(app->undo_settings(), nullptr);
  EXPECT_TRUE(app->keep_undo.get());
  EXPECT_TRUE(app->undo_settings()->keep_undo);
  EXPECT_EQ(app->undo_settings()->app_dir, test_support::security_store().APP_DIR());

  const auto chips_before = chips();
  interp().call({keep, "invoke"});
  EXPECT_EQ(chips(), chips_before);
  EXPECT_FALSE(app->undo_settings()->keep_undo);
  EXPECT_FALSE(tamberlo::undo::load_undo_settings(test_support::security_store().APP_DIR()).keep_undo);

  app.reset();
  test_support::reset_interp();
  dialogs.masked.push_back(std::string(kPin));
  app = std::make_unique<tamberlo::TamberloApp>(interp(), test_support::security_store(), &dialogs);
  ASSERT_TRUE(app->built());
  EXPECT_FALSE(app->keep_undo.get());
  EXPECT_FALSE(app->undo_settings()->keep_undo);
  interp().call({find_class(interp(), app->sidebar, "TCheckbutton")[3], "invoke"});
  EXPECT_TRUE(tamberlo::undo::load_undo_settings(test_support::security_store().APP_DIR()).keep_undo);
  std::filesystem::remove(settings);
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

// The header's link to the guide: when the guide is not there, or nothing on the computer
// opens it (no program for its kind of file, no opener on the path), a box gives its whole
// path instead of nothing at all.
TEST_F(ShellTest, TheGuideThatCannotBeOpenedIsNamedInABox) {
  namespace fs = std::filesystem;
  const fs::path guide = dir_ / "Tamberlo 0.1" / "guide.tamberlo-unopenable";
  const std::string shown = platform::path_to_utf8(guide);
  fs::create_directories(dir_ / "empty");
  env_.set("PATH", platform::path_to_utf8(dir_ / "empty"));
  dialogs.calls.clear();
  app->_open_users_guide(guide);
  test_support::write_file(guide, "<html></html>");
  app->_open_users_guide(guide);
  EXPECT_EQ(dialogs.calls,
            (std::vector<std::string>{
                "warning|User's Guide|The user's guide is not beside the program. It is "
                "guide.html in the zip file Tamberlo came in, and belongs here:\n\n" + shown,
                "warning|User's Guide|The user's guide could not be opened: no program on this "
                "computer opens it. Open this file in a web browser:\n\n" + shown}));
  EXPECT_TRUE(interp().take_background_errors().empty());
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

double contrast(tk::Interp& t, const std::string& fg_colour, const std::string& bg_colour) {
  const double fg = luminance(t, fg_colour);
  const double bg = luminance(t, bg_colour);
  return (std::max(fg, bg) + 0.05) / (std::min(fg, bg) + 0.05);
}

// A picture of a window into the artifact folder, or false when there is no folder or no
// screenshot tool.
bool screenshot(tk::Interp& t, const std::string& window, const std::string& name) {
  const char* artifacts = std::getenv("TAMBERLO_ARTIFACTS");
  if (!artifacts || std::system("command -v import >/dev/null 2>&1") != 0) return false;
  std::filesystem::create_directories(artifacts);
  const std::string shot = std::string(artifacts) + "/" + name;
  const std::string command = "import -window " + t.call({"winfo", "id", window}) + " '" + shot + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(std::filesystem::exists(shot));
  return true;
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
    EXPECT_GE(contrast(interp(), look("-foreground"), look("-background")), 4.5)
        << look("-foreground") << " on " << look("-background");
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

// Every field a user types into or picks from: light text on the dark field, a selection and
// an insertion cursor that show, whatever its state (clam's fields are white, under the
// theme's white text).
TEST_F(ShellTest, FieldsKeepTextSelectionAndCursorReadable) {
  struct Case {
    const char* style;
    const char* state;
    const char* fg;
    const char* bg;
  };
  const Case cases[] = {
      {"Treeview", "!selected", "-foreground", "-background"},
      {"Treeview", "!selected", "-foreground", "-fieldbackground"},
      {"Treeview", "selected", "-foreground", "-background"},
      {"Heading", "!active", "-foreground", "-background"},
      {"Heading", "active", "-foreground", "-background"},
      {"TEntry", "focus", "-foreground", "-fieldbackground"},
      {"TEntry", "focus", "-insertcolor", "-fieldbackground"},
      {"TEntry", "focus", "-selectforeground", "-selectbackground"},
      {"TEntry", "!focus", "-selectforeground", "-selectbackground"},
      {"TEntry", "disabled", "-foreground", "-fieldbackground"},
      {"TCombobox", "!focus", "-foreground", "-fieldbackground"},
      {"TCombobox", "focus", "-insertcolor", "-fieldbackground"},
      {"TCombobox", "readonly", "-foreground", "-fieldbackground"},
      {"TCombobox", "readonly focus", "-foreground", "-fieldbackground"},
      {"TCombobox", "!disabled", "-arrowcolor", "-background"},
      {"TSpinbox", "focus", "-foreground", "-fieldbackground"},
      {"TSpinbox", "focus", "-insertcolor", "-fieldbackground"},
      {"TMenubutton", "!disabled", "-foreground", "-background"},
      {"TMenubutton", "active", "-foreground", "-background"},
      {"TMenubutton", "disabled", "-foreground", "-background"},
      {"TLabel", "disabled", "-foreground", "-background"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.state + " " + c.fg + " on " + c.bg);
    // A state is a list of flags; the words of c.state are read as one.
    const auto look = [&](const char* option) {
      return interp().call({"ttk::style", "lookup", c.style, option, c.state});
    };
    ASSERT_FALSE(look(c.fg).empty());
    ASSERT_FALSE(look(c.bg).empty());
    EXPECT_GE(contrast(interp(), look(c.fg), look(c.bg)), 4.5) << look(c.fg) << " on " << look(c.bg);
  }
  // The combo box's drop-down list is a classic list box, coloured through the options.
  const std::string combo = *app->current_frame + ".combo";
  interp().call({"ttk::combobox", combo, "-values", tk::Obj::list({"one", "two"})});
  const std::string list = interp().call({"ttk::combobox::PopdownWindow", combo}) + ".f.l";
  EXPECT_GE(contrast(interp(), cget(interp(), list, "-foreground"), cget(interp(), list, "-background")),
            4.5);
  EXPECT_GE(contrast(interp(), cget(interp(), list, "-selectforeground"),
                     cget(interp(), list, "-selectbackground")),
            4.5);
}

// A duplicate-style table and a combo box as drawn on a page, kept as a picture.
TEST_F(ShellTest, TableAndComboBoxScreenshot) {
  const std::string frame = *app->current_frame;
  for (const auto& child : test_support::children(interp(), frame))
    interp().call({"destroy", child});
  const std::string tree = frame + ".tree";
  interp().call({"ttk::treeview", tree, "-columns", tk::Obj::list({"size"}), "-height", 6});
  for (int i = 0; i < 6; ++i)
    interp().call({tree, "insert", "", "end", "-id", "row" + std::to_string(i), "-text",
                   "/home/user/pictures/copy-" + std::to_string(i) + ".jpg", "-values",
                   tk::Obj::list({std::to_string(1024 * (i + 1))})});
  interp().call({tree, "selection", "set", "row2"});
  interp().call({"pack", tree, "-fill", "x", "-padx", 10, "-pady", 10});
  const std::string combo = frame + ".combo";
  interp().call({"ttk::combobox", combo, "-values", tk::Obj::list({"one", "two"})});
  interp().call({combo, "set", "typed into a combo box"});
  interp().call({"pack", combo, "-padx", 10, "-anchor", "w"});
  interp().call({"focus", "-force", combo});
  interp().call({combo, "selection", "range", 0, 5});
  interp().update();
  // The rows as drawn: every row shows its text on the dark field.
  for (const char* row : {"row0", "row2"}) {
    SCOPED_TRACE(row);
    const auto selection = interp().call_list({tree, "selection"});
    const bool selected = std::find(selection.begin(), selection.end(), row) != selection.end();
    const tk::Obj state(selected ? "selected" : "!selected");
    const auto look = [&](const char* option) {
      return interp().call({"ttk::style", "lookup", "Treeview", option, state});
    };
    EXPECT_GE(contrast(interp(), look("-foreground"), look("-background")), 4.5);
  }
  if (!screenshot(interp(), ".", "fields-table-combobox.png"))
    GTEST_SKIP() << "no artifact folder or no screenshot tool";
}

#ifndef _WIN32  // the toolkit draws its own choosers only under X11; Windows' are the system's
// The standard choosers, with the application's theme: the text a user types into "File
// names:" and "Selection:" shows, and so does the disabled "Files of type".
TEST_F(ShellTest, ChoosersShowTypedTextReadably) {
  struct Case {
    const char* dialog;
    const char* picture;
    std::function<void(tk::TkDialogs&)> open;
  };
  const Case cases[] = {
      {".__tk_filedialog", "chooser-files.png",
       [](tk::TkDialogs& d) { EXPECT_TRUE(d.choose_files("Select File(s) to Shred").empty()); }},
      {".__tk_choosedir", "chooser-folder.png",
       [](tk::TkDialogs& d) {
         EXPECT_FALSE(d.choose_folder("Select Folder to Check for Duplicates").has_value());
       }},
  };
  tk::TkDialogs real(interp(), ".");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    bool looked = false;
    bool pictured = false;
    std::function<void()> look_and_cancel;
    look_and_cancel = [&] {
      if (!interp().exists(c.dialog) ||
          interp().call({"winfo", "viewable", c.dialog}) != "1") {
        interp().after(50, look_and_cancel);
        return;
      }
      // Checked apart, so the dialog is cancelled whatever fails.
      const auto check = [&] {
      // The chooser's one text field (its file list's frame is an entry too, but drawn only).
      const std::string entry = std::string(c.dialog) + ".contents.f2.ent";
      ASSERT_TRUE(interp().exists(entry));
      ASSERT_EQ(interp().call({"winfo", "class", entry}), "TEntry");
      interp().call({entry, "delete", 0, "end"});
      interp().call({entry, "insert", 0, "/home/user/typed path/report.txt"});
      interp().call({"focus", "-force", entry});
      interp().call({entry, "selection", "range", 0, 5});
      interp().call({entry, "icursor", "end"});
      interp().update();
      const std::string state = interp().call({entry, "state"});
      const auto look = [&](const std::string& style, const char* option, const std::string& st) {
        return interp().call({"ttk::style", "lookup", style, option, st});
      };
      const std::string style = interp().call({"winfo", "class", entry});
      EXPECT_GE(contrast(interp(), look(style, "-foreground", state),
                         look(style, "-fieldbackground", state)),
                4.5);
      EXPECT_GE(contrast(interp(), look(style, "-insertcolor", state),
                         look(style, "-fieldbackground", state)),
                4.5);
      EXPECT_GE(contrast(interp(), look(style, "-selectforeground", state),
                         look(style, "-selectbackground", state)),
                4.5);
      for (const auto& button : find_class(interp(), c.dialog, "TMenubutton")) {
        SCOPED_TRACE(button);
        const std::string button_state = interp().call({button, "state"});
        EXPECT_GE(contrast(interp(), look("TMenubutton", "-foreground", button_state),
                           look("TMenubutton", "-background", button_state)),
                  4.5);
      }
      looked = true;
      pictured = screenshot(interp(), c.dialog, c.picture);
      };
      check();
      interp().call({test_support::find_button(interp(), c.dialog, "Cancel"), "invoke"});
    };
    interp().after(50, look_and_cancel);
    c.open(real);
    EXPECT_TRUE(looked);
    if (!pictured) std::cout << "no screenshot of " << c.dialog << "\n";
  }
}
#endif

// Manage Programs with a long list, at the window's own size and at its smallest: the list
// gives way, and both buttons show whole above the log.
TEST_F(ShellTest, ManageProgramsKeepsItsButtonsAtEverySize) {
  auto registry = std::make_shared<test_support::MemoryRegistry>();
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    registry->program(platform::RegistryRoot::local_machine, platform::RegistryView::view64,
                      "p" + n, "Program " + n, "un-" + n + ".exe", "Publisher " + n, "1." + n);
  }
  app->show_manage_programs();
  const std::string frame = *app->current_frame;
  for (const auto& child : test_support::children(interp(), frame))
    interp().call({"destroy", child});
  tamberlo::_build_manage_programs(tamberlo::Widget{&interp(), frame}, app->log_text, *app,
                                   registry);
  const auto number = [&](const char* what, const std::string& w) {
    return std::stol(interp().call({"winfo", what, w}));
  };
  struct Size {
    int width, height;
    const char* picture;
  };
  const Size sizes[] = {{1120, 760, "manage-programs-1120x760.png"},
                        {980, 700, "manage-programs-minimum.png"}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.picture);
    interp().call({"wm", "geometry", ".",
                   std::to_string(size.width) + "x" + std::to_string(size.height)});
    interp().update();
    ASSERT_EQ(number("height", "."), size.height);
    const long page_bottom = number("rooty", frame) + number("height", frame);
    for (const char* text : {"Refresh Program List", "Process Selected Programs"}) {
      SCOPED_TRACE(text);
      const std::string b = test_support::find_button(interp(), frame, text);
      EXPECT_EQ(interp().call({"winfo", "ismapped", b}), "1");
      EXPECT_GE(number("height", b), number("reqheight", b));
      EXPECT_LE(number("rooty", b) + number("height", b), page_bottom);
      EXPECT_LE(number("rooty", b) + number("height", b), number("rooty", app->log_container));
    }
    // The list keeps room for rows.
    const auto canvases = find_class(interp(), frame, "Canvas");
    ASSERT_EQ(canvases.size(), 1u);
    EXPECT_GE(number("height", canvases[0]), 150);
    screenshot(interp(), ".", size.picture);
  }
}

#ifndef _WIN32  // the shortcuts written with local paths are this system's
// A close request while an operation runs (the re-entry scenario's three broken shortcuts):
// the window stays until the operation has ended, its result is recorded and shown, and then
// the window closes.
TEST_F(ShellTest, CloseRequestDuringAnOperationWaitsForItsEnd) {
  const std::filesystem::path desktop = dir_.path() / "profile" / "Desktop";
  for (const char* name : {"one.lnk", "two.lnk", "three.lnk"})
    test_support::write_lnk(desktop / name, (dir_.path() / "gone.exe").string());
  app->show_clean_junk();
  const std::string remove =
      test_support::find_button(interp(), *app->current_frame, "Remove Broken Shortcuts");
  const std::string close = interp().call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
  ASSERT_FALSE(close.empty()) << "no close handler: the window manager destroys the window";
  dialogs.calls.clear();
  {
    test_support::UpdateSpy spy(interp());
    int requests = 0;
    spy.during_update = [&] {
      interp().call({close});
      ++requests;
      // Nothing is destroyed under the running operation: window, page and dialog stay.
      EXPECT_TRUE(interp().exists("."));
      EXPECT_TRUE(interp().exists(remove));
      EXPECT_EQ(test_support::toplevels(interp()).size(), 1u);
    };
    interp().call({remove, "invoke"});
    EXPECT_GE(requests, 1);
  }
  const std::string details = "Would remove 3 broken shortcut(s) out of 3 checked.";
  ASSERT_EQ(app->history().size(), 1u);
  EXPECT_EQ(app->history()[0].details, details);
  EXPECT_EQ(dialogs.calls, std::vector<std::string>{"info|Finished|" + details});
  EXPECT_EQ(log_content(), details + "\n");
  // Closed at the next turn of the event loop. (The shared interpreter would start afresh
  // once its main window is gone: the one the window lives in is asked.)
  tk::Interp& t = interp();
  EXPECT_TRUE(t.exists("."));
  t.update();
  EXPECT_FALSE(t.exists("."));
  EXPECT_TRUE(t.take_background_errors().empty());
  EXPECT_TRUE(std::filesystem::exists(desktop / "one.lnk"));  // a preview
}
#endif

// With no operation running, a close request closes the window at once.
TEST_F(ShellTest, CloseRequestWithNothingRunningCloses) {
  tk::Interp& t = interp();
  const std::string close = t.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});
  ASSERT_FALSE(close.empty());
  t.call({close});
  t.update();
  EXPECT_FALSE(t.exists("."));
}

}  // namespace
