// Real widgets under a display; only the modal standard dialogs are scripted.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pin_security.h"
#include "support/fixture.h"
#include "tk/dialogs.h"
#include "tk/tk.h"
#include "ui/app_context.h"
#include "ui/widgets.h"

namespace tamberlo::undo {
struct UndoSettings;
}

namespace test_support {

// One interpreter for the whole test program; its main window "." is withdrawn between
// tests and every child of it is destroyed by reset_interp().
tk::Interp& shared_interp();
void reset_interp();
// The security store of the whole test program, in a fixture folder ("local/TamberloApp"
// under it); the applications the tests start use it.
tamberlo::pin_security::SecurityStore& security_store();

// Every call is recorded as "kind|title|text"; answers are taken from queues, and a call
// with no answer queued fails the test.
class ScriptedDialogs : public tk::Dialogs {
 public:
  void message(tk::MessageKind kind, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  std::optional<std::string> ask_masked(const std::string& title,
                                        const std::string& prompt) override;
  std::vector<std::string> choose_files(const std::string& title) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  void clipboard_clear() override;
  void clipboard_append(const std::string& text) override;

  std::deque<bool> yes_no;
  std::deque<std::optional<std::string>> masked;
  std::deque<std::vector<std::string>> files;
  std::deque<std::optional<std::string>> folders;
  std::vector<std::string> calls;  // "info|Title|Text", "masked|Title|Prompt", ...
  std::string clipboard;
  // Runs inside each message box, while it would be open (to look at dialogs behind it).
  std::function<void(const std::string& title)> on_message;
  // Runs inside each yes/no question, while it would be open (as the user thinks it over).
  std::function<void(const std::string& title)> on_question;
};

// A small application object: flags, history, a log text area and scripted dialogs.
class TestContext : public tamberlo::AppContext {
 public:
  TestContext();
  ~TestContext() override;
  tk::Interp& interp() override { return shared_interp(); }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return dialogs_; }
  std::vector<tamberlo::HistoryEntry>& history() override { return history_; }
  std::optional<bool> flag(tamberlo::AppFlag which) const override;
  const tamberlo::JunkFolders& junk_folders() const override { return junk; }
  const tamberlo::undo::UndoSettings* undo_settings() const override {
    return undo.get();
  }

  ScriptedDialogs dialogs_;
  std::vector<tamberlo::HistoryEntry> history_;
  tk::BoolVar safe_mode;
  tk::BoolVar preview_only;
  tk::BoolVar allow_program_uninstall;
  bool has_flags = true;  // false: the object carries no flag members at all
  tamberlo::JunkFolders junk = fixture_junk_folders();
  // Undo's settings for a test of Undo in the window; none: live runs delete as before.
  std::unique_ptr<tamberlo::undo::UndoSettings> undo;
  tamberlo::Widget log;                                // a text area ".testlog"
  std::vector<std::string> log_lines() const;
};

// Children of a widget as Tk lists them.
std::vector<std::string> children(tk::Interp& interp, const std::string& widget);
std::string cget(tk::Interp& interp, const std::string& widget, const std::string& option);
// Every widget below `root`, depth first, in Tk's order.
std::vector<std::string> descendants(tk::Interp& interp, const std::string& root);
// Widgets below `root` whose class is `cls` (e.g. "TButton").
std::vector<std::string> find_class(tk::Interp& interp, const std::string& root,
                                    const std::string& cls);
// The toplevel windows right below the main window: the dialogs an operation opens.
std::vector<std::string> toplevels(tk::Interp& interp);
// The lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);
// The values a widget was packed with for each of the options named ("" for one not given).
std::vector<std::string> pack_options(tk::Interp& interp, const std::string& widget,
                                      const std::vector<std::string>& names);
// The button below `root` showing `text`; the test fails when there is none.
std::string find_button(tk::Interp& interp, const std::string& root, const std::string& text);

// A page's frame ".page" packed into the main window, over the fixture folders of EnvTest,
// with a test application object behind it. Each message box notes how many dialogs were
// still open when it showed.
class PageTest : public EnvTest {
 protected:
  // The frame is made with the widget command `frame_class` and packed with `pack`.
  explicit PageTest(std::string frame_class = "ttk::frame", std::vector<std::string> pack = {});
  void SetUp() override;

  tk::Interp& interp() { return shared_interp(); }
  tamberlo::Widget page() { return tamberlo::Widget{&interp(), kPage}; }
  std::string button(const std::string& text) { return find_button(interp(), kPage, text); }
  std::string button(const std::string& root, const std::string& text) {
    return find_button(interp(), root, text);
  }
  std::vector<std::string> pack_options(const std::string& widget,
                                        const std::vector<std::string>& names) {
    return test_support::pack_options(interp(), widget, names);
  }
  void set_flags(bool preview, bool safe) {
    ctx.preview_only.set(preview);
    ctx.safe_mode.set(safe);
  }

  static constexpr const char* kPage = ".page";
  TestContext ctx;
  std::vector<std::size_t> dialogs_at_message;

 private:
  std::string frame_class_;
  std::vector<std::string> pack_;
};

}  // namespace test_support
