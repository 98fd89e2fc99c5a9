// Nothing is clipped at the screen's DPI: every page, Clean Junk tab and dialog is laid out
// at the window's default size and at its least size, and each label, button and check box
// gets at least the room its text asks for, inside its window. CTest runs these at 96, 144
// and 192 DPI (an X server of that DPI each), and under Wine at 144; a picture of each
// window at each size goes to the artifacts, in a folder named after the DPI.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"
#include "platform/platform.h"
#include "support/gui_support.h"
#include "support/memory_registry.h"
#include "ui/dashboard.h"
#include "ui/manage_programs.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

namespace fs = std::filesystem;
using test_support::cget;
using test_support::descendants;
using test_support::find_class;
using test_support::shared_interp;

constexpr const char* kPin = "2468";

// Tk answers `winfo` in text, and `std::stol` throws on a reply that does not start with a number,
// so pass only queries that give pixels.
long number(tk::Interp& t, const char* what, const std::string& w) {
  return std::stol(t.call({"winfo", what, w}));
}

// What of `top` is clipped: widgets given less than their text needs, or standing past the
// window's edge. Widgets on a canvas scroll, so only their own room counts.
std::vector<std::string> clipped(tk::Interp& t, const std::string& top) {
  std::vector<std::string> faults;
  // `rootx` and `rooty` are screen positions, so a widget's place inside the window is its own
  // root position minus these.
  const long top_x = number(t, "rootx", top), top_y = number(t, "rooty", top);
  const long top_w = number(t, "width", top), top_h = number(t, "height", top);
  for (const auto& w : descendants(t, top)) {
    // A nested toplevel's widgets belong to another window and must not be measured against this
    // one's edges.
    if (t.call({"winfo", "toplevel", w}) != top) continue;
    // Viewable means that the widget and its ancestors are mapped. Widgets on an unselected tab
    // are passed over here, so a caller has to select a tab before checking it.
    if (t.call({"winfo", "viewable", w}) != "1") continue;
    const std::string cls = t.call({"winfo", "class", w});
    const bool texted = cls == "TLabel" || cls == "Label" || cls == "TButton" ||
                        cls == "TCheckbutton" || cls == "Button";
    if (!texted) continue;
    std::ostringstream where;
    where << w << " (" << cls << " \"" << t.call({w, "cget", "-text"}) << "\")";
    const long width = number(t, "width", w), height = number(t, "height", w);
    // An exact fit passes; a label that asks for 120 pixels and has 100 is reported. One widget
    // can give up to three faults: width, height and edge.
    if (number(t, "reqwidth", w) > width)
      faults.push_back(where.str() + ": needs width " + t.call({"winfo", "reqwidth", w}) +
                       ", has " + std::to_string(width));
    if (number(t, "reqheight", w) > height)
      faults.push_back(where.str() + ": needs height " + t.call({"winfo", "reqheight", w}) +
                       ", has " + std::to_string(height));
    bool on_canvas = false;
    // Climbs from the parent towards `top`. Tk gives an empty parent for the root window, which
    // also ends the walk.
    for (std::string p = t.call({"winfo", "parent", w}); !p.empty() && p != top;
         p = t.call({"winfo", "parent", p})) {
      if (t.call({"winfo", "class", p}) == "Canvas") on_canvas = true;
    }
    if (on_canvas) continue;
    // In a window 980 wide, a label at x 900 with width 90 ends at 990 and is reported; one that
    // ends exactly at 980 is not.
    const long x = number(t, "rootx", w) - top_x, y = number(t, "rooty", w) - top_y;
    if (x < 0 || y < 0 || x + width > top_w || y + height > top_h)
      faults.push_back(where.str() + ": past the window's edge");
  }
  return faults;
}

std::vector<std::string> all_toplevels(tk::Interp& t) {
  std::vector<std::string> out;
  // The second test catches toplevels that were given a class name of their own. The order of
  // `descendants` is kept, and callers rely on it when they take the last entry.
  for (const auto& w : descendants(t, "."))
    if (t.call({"winfo", "class", w}) == "Toplevel" || t.call({"winfo", "toplevel", w}) == w)
      out.push_back(w);
  return out;
}

class DpiLayout : public test_support::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    test_support::reset_interp();
    fs::remove(test_support::security_store().SECURITY_FILE());
    test_support::security_store().initialize_pin(kPin);
    // Queued before the app is constructed, so that the PIN set just above is ready as the answer
    // to a masked prompt.
    dialogs.masked.push_back(std::string(kPin));
    app = std::make_unique<tamberlo::TamberloApp>(t(), test_support::security_store(), &dialogs);
    ASSERT_TRUE(app->built());
    // Rounded rather than cut, so a scale a hair under 1.5 still gives 144 and the folder name
    // stays right.
    dpi = static_cast<int>(std::lround(tamberlo::theme::ui_scale(t()) * 96));
    const std::string artifacts = platform::env("TAMBERLO_ARTIFACTS");
    if (!artifacts.empty()) {
      pictures = fs::path(artifacts) / ("dpi-" + std::to_string(dpi));
      fs::create_directories(pictures);
    }
  }
  void TearDown() override {
    // The app was built on the shared interpreter, so it goes before that interpreter is reset.
    app.reset();
    test_support::reset_interp();
  }
  tk::Interp& t() { return shared_interp(); }

  void settle(const std::string& top) {
    t().call({"raise", top});
    // Handling one resize can queue more layout work, so the event queue is run several times
    // before anything is measured.
    for (int i = 0; i < 3; ++i) t().update();
  }
  void picture(const std::string& top, const std::string& name) {
    // Pictures are optional: without an artifacts folder or the `import` tool the layout checks
    // still run, and a failed capture does not fail the test.
    if (pictures.empty() || std::system("command -v import >/dev/null 2>&1") != 0) return;
    platform::run_process(
        "import",
        {"-window", t().call({"winfo", "id", top}), (pictures / (name + ".png")).string()},
        std::chrono::seconds(60));
  }
  void expect_whole(const std::string& top, const std::string& name) {
    settle(top);
    // `ADD_FAILURE` does not stop the test, so every fault is listed and the faulty window is
    // still photographed.
    for (const auto& fault : clipped(t(), top)) ADD_FAILURE() << name << ": " << fault;
    picture(top, name);
  }

  test_support::ScriptedDialogs dialogs;
  std::unique_ptr<tamberlo::TamberloApp> app;
  int dpi = 96;
  fs::path pictures;
};

TEST_F(DpiLayout, EveryPageIsWholeAtDefaultAndLeastSize) {
  // Sizes at 96 DPI, scaled below; at a scale of 1.5 the default width of 1120 becomes 1680.
  const std::pair<const char*, std::pair<int, int>> sizes[] = {{"default", {1120, 760}},
                                                               {"least", {980, 700}}};
  for (const auto& [size_name, size] : sizes) {
    const std::string geometry = tamberlo::theme::px_size(t(), size.first, size.second);
    t().call({"wm", "geometry", ".", geometry});
    settle(".");
    EXPECT_EQ(t().call({"winfo", "width", "."}),
              std::to_string(tamberlo::theme::px(t(), size.first)))
        << "the window scales with the screen";
    for (const char* page :
         {"Dashboard", "Clean Junk", "Manage Programs", "Optimize Disks", "Manage Data"}) {
      t().call({test_support::find_button(t(), app->sidebar, page), "invoke"});
      std::string name = std::string(page) + "-" + size_name;
      // "Clean Junk" at the default size becomes "clean-junk-default", and its first tab adds
      // "-tab1".
      for (char& c : name) c = c == ' ' ? '-' : static_cast<char>(std::tolower(c));
      const auto notebooks = find_class(t(), *app->current_frame, "TNotebook");
      if (notebooks.empty()) {
        expect_whole(".", name);
        continue;
      }
      const auto tabs = t().call_list({notebooks[0], "tabs"});
      for (std::size_t i = 0; i < tabs.size(); ++i) {
        t().call({notebooks[0], "select", tabs[i]});
        expect_whole(".", name + "-tab" + std::to_string(i + 1));
      }
    }
  }
  // The chips, whole, with the room their text needs.
  for (const auto& chip : {app->mode_chip, app->safe_chip, app->uninstall_chip})
    EXPECT_GE(number(t(), "width", chip), number(t(), "reqwidth", chip))
        << cget(t(), chip, "-text");
}

TEST_F(DpiLayout, EveryDialogIsWhole) {
  // The one-click selection dialog with texts as long as the scan gives.
  std::vector<tamberlo::ScanRow> rows;
  for (const char* label : {"Temp Files", "Recycle Bin", "Chrome Cache", "Firefox Cache",
                            "Edge Cache", "Broken Shortcuts", "Restore Points"}) {
    rows.push_back({label,
                    "[Preview] Found 1,234 item(s) (109.38 KB) across 3 location(s). Estimated "
                    "space: 109.38 KB. Failures: 0.",
                    [] { return std::string("done"); }});
  }
  tamberlo::_show_selection_dialog(tamberlo::Widget{&t(), *app->current_frame}, rows, *app,
                                   app->log_text, {});
  // The dialog's path is not handed back, so it is looked up as the last toplevel.
  const auto tops = all_toplevels(t());
  ASSERT_FALSE(tops.empty());
  expect_whole(tops.back(), "selection-dialog");
  // Tk sends generated key events to the window with the focus, so the focus is forced and settled
  // before Escape is sent.
  t().call({"focus", "-force", tops.back()});
  t().update();
  t().call({"event", "generate", tops.back(), "<Escape>"});
  t().update();
  EXPECT_FALSE(t().exists(tops.back())) << "Escape closes the selection dialog";

  const auto status = tamberlo::show_status_dialog(*app, "Emptying Recycle Bin",
                                                   "Emptying the Recycle Bin, please wait...");
  expect_whole(status.dialog.path, "status-dialog");
  tamberlo::destroy_dialog(status.dialog);
  const auto progress = tamberlo::show_progress_bar_dialog(*app, "Cleaning Temp Files", 100);
  // The long text is set before measuring, so the layout is judged with it in place; 41,230 of
  // 100,034 is about 41 percent, the value given to the bar.
  tamberlo::update_status(&progress.label, "Deleting 41,230 of 100,034 items...");
  tamberlo::update_progress(&progress.bar, 41);
  expect_whole(progress.dialog.path, "progress-dialog");
  tamberlo::destroy_dialog(progress.dialog);

  // The real PIN prompt and recovery code box, looked at while they are open.
  tk::TkDialogs real(t(), ".");
  std::string seen;
  // These dialogs block their caller until closed, so the check is scheduled beforehand and runs
  // from the event loop while the dialog is open. The function holds only a weak pointer to
  // itself, which avoids an ownership cycle; the caller must keep the returned pointer or the
  // retries stop.
  const auto look_then = [&](const char* name, const char* key) {
    auto look = std::make_shared<std::function<void()>>();
    *look = [this, &seen, name, key, weak = std::weak_ptr(look)] {
      std::string top;
      for (const auto& w : all_toplevels(t()))
        if (t().call({"winfo", "viewable", w}) == "1") top = w;
      // Until a window is viewable and a widget has the focus, the look is repeated every 50 ms; a
      // key sent earlier could miss the dialog.
      if (top.empty() || t().call({"focus"}).empty()) {
        if (auto again = weak.lock()) t().after(50, *again);
        return;
      }
      expect_whole(top, name);
      // Noted before the key is sent, since that key closes the dialog.
      seen += name;
      t().call({"event", "generate", t().call({"focus"}), key});
    };
    t().after(100, *look);
    return look;
  };
  auto keep = look_then("pin-prompt", "<Escape>");
  EXPECT_FALSE(real.ask_masked("Unlock App", "Enter your PIN:").has_value())
      << "Escape cancels the prompt";
  keep = look_then("recovery-code", "<Escape>");
  real.show_code("Recovery Code",
                 "Your recovery code has been generated and copied to clipboard.\n\nRecovery "
                 "Code: ABCD-EFGH-JKLM-NPQR\n\nSave this code now. You need it if you forget "
                 "your PIN.",
                 "ABCD-EFGH-JKLM-NPQR");
  // Both names in this order prove that each dialog was really measured, not merely closed.
  EXPECT_EQ(seen, "pin-promptrecovery-code");
}

}  // namespace
