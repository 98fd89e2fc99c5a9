// The toolkit binding and the shared dialog helpers on real widgets.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/gui_support.h"
#include "ui/widgets.h"

namespace {

using test_support::cget;
using test_support::shared_interp;
using test_support::TestContext;

// Drives a live Tk interpreter through its C++ binding and reads widget state back with Tcl
// queries, so the checks see what Tk holds and not what the C++ side believes. The plain tests
// build their own TestContext, which supplies the interpreter, the log widget and the flags.
// Dialogs that block are tested the other way round: a timer is set first, the dialog is opened,
// and the timer callback answers it from inside the dialog's own event loop. Several tests end by
// checking that no background error was left behind, since a failure inside a callback would not
// reach the caller.
constexpr const char* kHostile[] = {"[exit 3]", "$x", "{", "\"", "\\", "}{[set y 1]} $::env(HOME)"};

TEST(Binding, DataGoesThroughLiterallyAndRunsNothing) {
  TestContext ctx;
  auto& t = ctx.interp();
  t.call({"set", "::y", "0"});
  // Each string has characters that are special to Tcl. If one were parsed as script, "[exit 3]"
  // would end the process and "[set y 1]" would change the ::y set above.
  for (const char* text : kHostile) {
    SCOPED_TRACE(text);
    t.call({"ttk::label", ".hostile", "-text", text});
    EXPECT_EQ(cget(t, ".hostile", "-text"), text);
    t.call({"destroy", ".hostile"});

    t.call({"wm", "title", ".", text});
    EXPECT_EQ(t.call({"wm", "title", "."}), text);

    // Empties the log so that the lines read back below belong to this string alone.
    t.call({ctx.log.path, "delete", "1.0", "end"});
    tamberlo::safe_log_insert(&ctx.log, text);
    EXPECT_EQ(ctx.log_lines(), std::vector<std::string>{text});
  }
  // Still "0" after the last string, so the "[set y 1]" inside it never ran on any of the three
  // routes.
  EXPECT_EQ(t.call({"set", "::y"}), "0");
  EXPECT_EQ(t.call({"info", "commands", "send"}), "") << "send is removed at start";
}

TEST(Binding, CommandArgumentsArriveLiterallyAndDieWithTheirWidget) {
  TestContext ctx;
  auto& t = ctx.interp();
  t.call({"ttk::frame", ".owner"});
  std::vector<std::string> seen;
  // The command is tied to .owner, and its callback writes to a local by reference, so seen has to
  // outlive the calls made through cmd.
  const std::string cmd = t.command(".owner", [&](const tk::Args& args) { seen = args; });
  t.call({cmd, "[exit 3]", "$x", "{"});
  EXPECT_EQ(seen, (std::vector<std::string>{"[exit 3]", "$x", "{"}));
  t.call({"destroy", ".owner"});
  // An empty answer means Tcl no longer knows the command: destroying the owner removed it too.
  EXPECT_EQ(t.call({"info", "commands", cmd}), "");
}

TEST(Binding, VariableTracesSeeEveryWriteAndSurviveUnset) {
  TestContext ctx;
  auto& t = ctx.interp();
  tk::BoolVar flag(t, true);
  int writes = 0;
  flag.on_write([&] { ++writes; });
  // The flag is already true, so this shows that a write counts even when the value stays the
  // same. Together with the direct Tcl write below it makes 2.
  flag.set(true);
  t.call({"set", flag.name(), "0"});
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(flag.get());
  // Tcl drops a variable's traces when it is unset, so the count can only reach 3 if tracing is
  // set up again. The unset itself is not counted as a write.
  t.call({"unset", flag.name()});
  t.call({"set", flag.name(), "1"});
  EXPECT_EQ(writes, 3);
  EXPECT_TRUE(flag.get());
}

TEST(AppFlag, MissingAndObservableFlags) {
  TestContext ctx;
  ctx.preview_only.set(false);
  using tamberlo::AppFlag;
  EXPECT_FALSE(tamberlo::flag(ctx, AppFlag::preview_only));
  EXPECT_TRUE(tamberlo::flag(ctx, AppFlag::safe_mode));
  EXPECT_FALSE(tamberlo::flag(ctx, AppFlag::allow_program_uninstall));
  // A flag that no longer holds a truth value gives its safe value.
  ctx.interp().call({"set", ctx.safe_mode.name(), "banana"});
  // Written by variable name, because the typed setter could not store such text. The two
  // fallbacks differ in value, true for safe_mode and false for uninstall, but both are the
  // restrictive choice.
  ctx.interp().call({"set", ctx.allow_program_uninstall.name(), "banana"});
  EXPECT_TRUE(tamberlo::flag(ctx, AppFlag::safe_mode));
  EXPECT_FALSE(tamberlo::flag(ctx, AppFlag::allow_program_uninstall));
  // An object without the flags: every action previews, in Safe Mode, uninstall locked.
  ctx.has_flags = false;
  // preview_only was set to false at the top, so true here shows that has_flags overrides the
  // stored value.
  EXPECT_TRUE(tamberlo::flag(ctx, AppFlag::preview_only));
  EXPECT_TRUE(tamberlo::flag(ctx, AppFlag::safe_mode));
  EXPECT_FALSE(tamberlo::flag(ctx, AppFlag::allow_program_uninstall));
}

TEST(SafeLogInsert, AppendsScrollsAndSkipsMissingWidgets) {
  TestContext ctx;
  tamberlo::safe_log_insert(&ctx.log, "a");
  // Each insert ends its own line, and a newline inside the text splits it further, so two inserts
  // give three lines.
  tamberlo::safe_log_insert(&ctx.log, "b\nc");
  EXPECT_EQ(ctx.log_lines(), (std::vector<std::string>{"a", "b", "c"}));
  tamberlo::safe_log_insert(nullptr, "nowhere");
  // The handle keeps its path after the widget is destroyed, which is the state a late log call
  // would meet.
  const tamberlo::Widget gone = ctx.log;
  ctx.interp().call({"destroy", gone.path});
  tamberlo::safe_log_insert(&gone, "after close");
  EXPECT_TRUE(ctx.interp().take_background_errors().empty());
}

TEST(Dialogs, StatusDialogIsDrawnAtOnceProgressDialogWaits) {
  TestContext ctx;
  auto& t = ctx.interp();
  t.call({"wm", "deiconify", "."});
  auto status = tamberlo::show_status_dialog(ctx, "Emptying", "This may take a moment...");
  // No update() comes before this check, so the dialog must have drawn itself. Blocking work can
  // then start at once with the message already visible.
  EXPECT_EQ(t.call({"winfo", "ismapped", status.dialog.path}), "1");
  EXPECT_EQ(t.call({"wm", "title", status.dialog.path}), "Emptying");
  EXPECT_EQ(t.call({"grab", "current"}), status.dialog.path);
  tamberlo::destroy_dialog(status.dialog);

  auto progress = tamberlo::show_progress_bar_dialog(ctx, "Cleaning", 7);
  // Not mapped until events are handled, though its options can already be read and changed. The
  // update() further down is what brings it to the screen.
  EXPECT_EQ(t.call({"winfo", "ismapped", progress.dialog.path}), "0");
  EXPECT_EQ(cget(t, progress.bar.path, "-maximum"), "7");
  EXPECT_EQ(cget(t, progress.bar.path, "-value"), "0");
  EXPECT_EQ(cget(t, progress.label.path, "-text"), "Starting...");
  tamberlo::update_progress(&progress.bar, 3);
  tamberlo::update_status(&progress.label, "Halfway");
  EXPECT_EQ(cget(t, progress.bar.path, "-value"), "3");
  EXPECT_EQ(cget(t, progress.label.path, "-text"), "Halfway");
  t.update();
  EXPECT_EQ(t.call({"winfo", "ismapped", progress.dialog.path}), "1");
  tamberlo::destroy_dialog(progress.dialog);
}

TEST(Dialogs, UpdatesAfterTheUserClosedThemDoNothing) {
  TestContext ctx;
  auto& t = ctx.interp();
  auto status = tamberlo::show_status_dialog(ctx);
  auto progress = tamberlo::show_progress_bar_dialog(ctx);
  // What the window manager's close button does to a dialog without a handler.
  t.call({"destroy", status.dialog.path});
  // Bypasses destroy_dialog, so the C++ structs still hold paths of widgets that are gone when the
  // calls below use them.
  t.call({"destroy", progress.dialog.path});
  tamberlo::update_status(&status.label, "late");
  tamberlo::update_status(&progress.label, "late");
  tamberlo::update_progress(&progress.bar, 50);
  tamberlo::update_status(nullptr, "none");
  tamberlo::update_progress(nullptr, 1);
  tamberlo::destroy_dialog(status.dialog);
  tamberlo::destroy_dialog(progress.dialog);
  EXPECT_FALSE(status.dialog.exists());
  // A grab left behind would keep input away from the rest of the program.
  EXPECT_EQ(t.call({"grab", "current"}), "");
  EXPECT_TRUE(t.take_background_errors().empty());
}

// The real masked prompt, answered by events while it waits.
class MaskedPrompt : public ::testing::Test {
 protected:
  // ask_masked blocks until the prompt is answered, so the answer must be scheduled before it is
  // called. The references captured by the callback stay valid because this function is still
  // waiting when it runs.
  std::optional<std::string> ask(const std::function<void(const std::string& top)>& answer) {
    auto& t = ctx.interp();
    t.call({"wm", "deiconify", "."});
    // The prompt's path is not known in advance. It is found as the child of the main window that
    // is absent from this list.
    const auto before = t.call_list({"winfo", "children", "."});
    // The prompt may handle events before it makes its window (the main window's first
    // showing), and on a busy machine the answer's time can come then: it waits for the
    // window instead of finding none and leaving the prompt unanswered.
    std::function<void()> answer_when_open = [&, before] {
      std::string opened;
      for (const auto& w : t.call_list({"winfo", "children", "."})) {
        // A new child alone is not enough: the cancel button must exist as well, so other new
        // windows and a half-built prompt are passed over.
        if (std::find(before.begin(), before.end(), w) == before.end() &&
            t.call({"winfo", "exists", w + ".body.buttons.cancel"}) == "1")
          opened = w;
      }
      if (opened.empty()) {
        t.after(50, answer_when_open);
        return;
      }
      const std::string& w = opened;
      title = t.call({"wm", "title", w});
      show = cget(t, w + ".body.entry", "-show");
      prompt = cget(t, w + ".body.prompt", "-text");
      // Lets pending layout finish, so the position and size read next are the final ones.
      t.update();
      for (const char* what : {"rootx", "rooty", "width", "height"}) {
        // Nothing clears this list between prompts, so indexes 0 to 3 describe the first prompt of
        // a test.
        placed.push_back(std::stoi(t.call({"winfo", what, w})));
      }
      answer(w);
    };
    t.after(50, answer_when_open);
    tk::TkDialogs dialogs(t, ".");
    return dialogs.ask_masked("Unlock App", "Enter your PIN:");
  }
  TestContext ctx;
  std::string title, show, prompt;
  std::vector<int> placed;  // the prompt's x, y, width and height on the screen
};

TEST_F(MaskedPrompt, OkGivesTextEmptyOkGivesEmptyCancelAndCloseGiveNothing) {
  auto& t = ctx.interp();
  EXPECT_EQ(ask([&](const std::string& w) {
              t.call({w + ".body.entry", "insert", 0, "12[x]$y"});
              t.call({w + ".body.buttons.ok", "invoke"});
            }),
            std::optional<std::string>("12[x]$y"));
  EXPECT_EQ(title, "Unlock App");
  EXPECT_EQ(show, "*");
  EXPECT_EQ(prompt, "Enter your PIN:");
  // OK on an empty entry gives an empty string, not nullopt, so a caller can tell it from a
  // cancelled prompt.
  EXPECT_EQ(ask([&](const std::string& w) {
              t.call({w + ".body.buttons.ok", "invoke"});
            }),
            std::optional<std::string>(""));
  EXPECT_EQ(ask([&](const std::string& w) {
              t.call({w + ".body.entry", "insert", 0, "99"});
              t.call({w + ".body.buttons.cancel", "invoke"});
            }),
            std::nullopt);
  EXPECT_EQ(ask([&](const std::string& w) {
              t.call({w + ".body.entry", "insert", 0, "99"});
              t.call_list({"wm", "protocol", w, "WM_DELETE_WINDOW"});
              // The inner call fetches the handler registered for the close button and the outer
              // one runs it. It is passed as a single word, so the handler must be a bare command
              // name.
              t.call({t.call({"wm", "protocol", w, "WM_DELETE_WINDOW"})});
            }),
            std::nullopt);
  EXPECT_TRUE(t.take_background_errors().empty());
}

TEST_F(MaskedPrompt, OpensCentredOverTheMainWindow) {
  auto& t = ctx.interp();
  // Where a window manager draws frames (Windows), the placed position and the one read
  // back differ by the frame; under X without one they are the same.
  if (t.call({"tk", "windowingsystem"}) != "x11") GTEST_SKIP() << "measured under X only";
  t.call({"wm", "geometry", ".", "700x500+300+200"});
  t.call({"wm", "deiconify", "."});
  t.update();
  ask([&](const std::string& w) { t.call({w + ".body.buttons.cancel", "invoke"}); });
  // Stops the test here if the prompt was never measured, before placed is indexed.
  ASSERT_EQ(placed.size(), 4u);
  const int main_x = std::stoi(t.call({"winfo", "rootx", "."}));
  const int main_y = std::stoi(t.call({"winfo", "rooty", "."}));
  // Half of 700 is 350. With the main window at x 300 its centre is 650, so a prompt 200 wide
  // belongs at 550, as 550 + 100 = 650. The tolerance of 2 absorbs rounding when sizes are halved.
  EXPECT_NEAR(placed[0] + placed[2] / 2, main_x + 350, 2);
  EXPECT_NEAR(placed[1] + placed[3] / 2, main_y + 250, 2);
}

// With no window manager (as under Xvfb) nothing but the dialog itself keeps it above its
// owner, even when the owner's own first showing is still pending as the dialog opens.
TEST(Dialogs, RealDialogsOpenAboveAnOwnerNotShownYet) {
  TestContext ctx;
  auto& t = ctx.interp();
  if (t.call({"tk", "windowingsystem"}) != "x11") GTEST_SKIP() << "the system's own dialogs";
  const std::vector<std::pair<const char*, std::function<void(tk::TkDialogs&)>>> cases = {
      {"message box",
       [](tk::TkDialogs& d) { d.message(tk::MessageKind::info, "First Launch Security", "Hi"); }},
      {"yes/no box", [](tk::TkDialogs& d) { d.ask_yes_no("Incorrect PIN", "Recover?"); }},
      {"masked prompt", [](tk::TkDialogs& d) { d.ask_masked("Unlock App", "Enter your PIN:"); }},
  };
  for (const auto& [name, open] : cases) {
    SCOPED_TRACE(name);
    // No events are handled between this and opening the dialog, so the owner's first showing is
    // still pending, which is the case under test.
    t.call({"toplevel", ".owner", "-width", 400, "-height", 300});
    std::string dialog, above;
    t.after(100, [&] {
      for (const auto& w : t.call_list({"winfo", "children", ".owner"})) {
        dialog = w;
        // Tk raises an error here if either window is not mapped. Keeping its message in above
        // makes the failed comparison with "1" say why.
        try {
          above = t.call({"wm", "stackorder", w, "isabove", ".owner"});
        } catch (const tk::TclError& e) {
          above = e.what();
        }
        t.call({"destroy", w});  // answers the dialog as closing it would
      }
    });
    tk::TkDialogs dialogs(t, ".owner");
    open(dialogs);
    EXPECT_NE(dialog, "");
    EXPECT_EQ(above, "1");
    // The next case creates .owner again, and Tk refuses a path that is in use.
    t.call({"destroy", ".owner"});
  }
  EXPECT_TRUE(t.take_background_errors().empty());
}

// Tk's own chooser joined every name typed into it to the folder of the last one: two full
// paths from two folders came back as two names in the second folder.
TEST(Dialogs, FileChooserGivesTypedFullPathsBackUnchanged) {
  TestContext ctx;
  auto& t = ctx.interp();
  if (t.call({"tk", "windowingsystem"}) != "x11") GTEST_SKIP() << "the system's own chooser";
  test_support::TempDir dir;
  // Resolves symbolic links in the temporary folder's path, so the comparison with the returned
  // names does not fail on a different spelling of the same place.
  const auto base = std::filesystem::canonical(dir.path());
  test_support::write_file(base / "junk" / "report.txt", "junk");
  test_support::write_file(base / "keep" / "tmp.log", "log");
  // Shares its name with the file in junk. Joining "report.txt" to the wrong folder would
  // therefore give a file that exists, and the mistake would pass without an error.
  test_support::write_file(base / "keep" / "report.txt", "keep me");
  const std::vector<std::string> typed = {(base / "junk" / "report.txt").string(),
                                          (base / "keep" / "tmp.log").string()};
  std::string title;
  t.after(200, [&] {
    const std::string data = "::tk::dialog::file::__tk_filedialog";
    title = t.call({"wm", "title", ".__tk_filedialog"});
    const std::string entry = t.call({"set", data + "(ent)"});
    t.call({entry, "delete", 0, "end"});
    // Both paths go in as one Tcl list, so a space or brace in a folder name cannot split a path
    // in two.
    t.call({entry, "insert", 0, tk::Obj::list({typed[0], typed[1]})});
    t.call({t.call({"set", data + "(okBtn)"}), "invoke"});
  });
  tk::TkDialogs dialogs(t, ".");
  // Blocks until the timer above presses the OK button, then compares full paths in the order they
  // were typed.
  EXPECT_EQ(dialogs.choose_files("Select File(s) to Shred"), typed);
  EXPECT_EQ(title, "Select File(s) to Shred");
  EXPECT_TRUE(t.take_background_errors().empty());
}

}  // namespace
