// The Manage Programs page with real widgets over an in-memory registry: its rows, the gate
// of the flags, the confirmation, the progress dialog, what is logged, recorded and shown,
// and uninstall commands that really start (harmless fixture commands) and are not waited for.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/child_processes.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "support/memory_registry.h"
#include "support/update_spy.h"
#include "ui/manage_programs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryRoot;
using platform::RegistryView;
using test_support::cget;
using test_support::children;
using test_support::MemoryRegistry;
using test_support::UpdateSpy;

constexpr RegistryRoot HKLM = RegistryRoot::local_machine;
constexpr RegistryRoot HKCU = RegistryRoot::current_user;
constexpr RegistryView V64 = RegistryView::view64;
constexpr RegistryView V32 = RegistryView::view32;

// The dialog recorder writes each dialog as kind, title and message joined by bars, so this has to
// match the page's wording to the letter.
constexpr const char* kBlocked =
    "warning|Uninstall Blocked|Live uninstall is blocked while Safe Mode is enabled or uninstall "
    "permission is disabled.";

// Polls every 20 ms and returns as soon as the path exists, so a generous limit costs time only
// when the file never comes. The steady clock keeps a change of the system time from stretching or
// cutting the wait. A limit of zero returns false without looking.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A test fills the registry first, then builds the page, then drives it through the widgets by
// their visible text. What comes out is read from the activity log, the history and the recorded
// dialogs in ctx.
class ManageProgramsGui : public test_support::PageTest {
 protected:
  // Programs have to be in the registry before this call. One added later shows only after Refresh
  // Program List is pressed.
  void build_page() { tamberlo::_build_manage_programs(page(), ctx.log, ctx, registry); }
  // Looks the check buttons up anew at each call. A refresh destroys the old rows, so paths kept
  // from before it are dead.
  std::vector<std::string> rows() {
    return test_support::find_class(interp(), kPage, "TCheckbutton");
  }
  std::vector<std::string> row_labels() {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(cget(interp(), r, "-text"));
    return out;
  }
  // Finds a row by its full label, version and publisher included, and by its place among equal
  // labels. The count goes down only on a label that matches: for nth 1 and two "Twin" rows, the
  // first compares 1 with 0 and leaves 0, the second compares 0 with 0 and is returned. A miss
  // fails the test but goes on with an empty path.
  std::string row(const std::string& label, int nth = 0) {
    for (const auto& r : rows()) {
      if (cget(interp(), r, "-text") == label && nth-- == 0) return r;
    }
    ADD_FAILURE() << "no row " << label;
    return {};
  }
  // Reads the Tcl variable linked to the check button, which holds 1 while the row is ticked.
  bool ticked(const std::string& r) {
    return interp().call({"set", cget(interp(), r, "-variable")}) == "1";
  }
  // Runs the button's command directly, with no pointer or key event. The call comes back when the
  // command is over, so a whole run, dialogs included, has ended by the next line of the test.
  void press(const std::string& text) { interp().call({button(text), "invoke"}); }
  // Toggles the row: a second call on the same row takes the tick away again.
  void tick(const std::string& label, int nth = 0) { interp().call({row(label, nth), "invoke"}); }
  // Hides the two-flag function of the base class, so tests here state all three flags. The third
  // is the permission for live uninstalls.
  void set_flags(bool preview, bool safe, bool allow) {
    PageTest::set_flags(preview, safe);
    ctx.allow_program_uninstall.set(allow);
  }

  // Shared with the page, so a test can change the programs after the page is built and have a
  // refresh find the changes.
  std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
};

TEST_F(ManageProgramsGui, PageShowsTitleInformationRowsAndButtons) {
  // One program for each label form: name, version and publisher; name and version; name and
  // publisher; name alone. The lower-case "browser" pins the sort as one that ignores case: in
  // plain byte order it would come after "Zip Tool".
  registry->program(HKLM, V64, "full", "Zip Tool", "zip-un.exe", "Zip Corp", "2.1");
  registry->program(HKLM, V32, "version", "Editor", "ed-un.exe", "", "10.0");
  registry->program(HKCU, V64, "publisher", "browser", "br-un.exe", "Web Folk");
  registry->program(HKCU, V32, "bare", "Archiver", "ar-un.exe");
  build_page();

  // Tk lists packed widgets in packing order, so the indexes below also check the order in which
  // the page packs its parts.
  const auto top = interp().call_list({"pack", "slaves", kPage});
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(cget(interp(), top[0], "-text"), "Manage Installed Programs");
  EXPECT_EQ(cget(interp(), top[0], "-font"), "Arial 16");
  EXPECT_EQ(pack_options(top[0], {"-pady"})[0], "15");
  EXPECT_EQ(cget(interp(), top[1], "-text"),
            "Preview mode is recommended. Disable preview and enable uninstall only when ready.");
  EXPECT_EQ(cget(interp(), top[1], "-style"), "");
  EXPECT_EQ(pack_options(top[1], {"-pady"})[0], "4");

  // The action row is packed before the list, at the bottom, so the list is what gives way.
  const std::string actions = top[2];
  EXPECT_EQ(pack_options(actions, {"-side", "-pady"}), (std::vector<std::string>{"bottom", "20"}));

  // The list area: a canvas and its scroll bar, driving each other.
  const std::string list = top[3];
  EXPECT_EQ(interp().call({"winfo", "class", list}), "TFrame");
  EXPECT_EQ(pack_options(list, {"-fill", "-expand"}), (std::vector<std::string>{"both", "1"}));
  const auto list_parts = interp().call_list({"pack", "slaves", list});
  ASSERT_EQ(list_parts.size(), 2u);
  const std::string canvas = list_parts[0];
  const std::string scrollbar = list_parts[1];
  EXPECT_EQ(interp().call({"winfo", "class", canvas}), "Canvas");
  EXPECT_EQ(cget(interp(), canvas, "-background"), "#2e2e2e");
  // No focus ring or border for the rows to scroll over.
  EXPECT_EQ(cget(interp(), canvas, "-highlightthickness"), "0");
  EXPECT_EQ(cget(interp(), canvas, "-borderwidth"), "0");
  EXPECT_EQ(pack_options(canvas, {"-side", "-fill", "-expand"}),
            (std::vector<std::string>{"left", "both", "1"}));
  EXPECT_EQ(interp().call({"winfo", "class", scrollbar}), "TScrollbar");
  EXPECT_EQ(cget(interp(), scrollbar, "-orient"), "vertical");
  EXPECT_EQ(pack_options(scrollbar, {"-side", "-fill"}), (std::vector<std::string>{"right", "y"}));
  EXPECT_EQ(cget(interp(), scrollbar, "-command"), canvas + " yview");
  EXPECT_EQ(cget(interp(), canvas, "-yscrollcommand"), scrollbar + " set");

  // Rows in inventory order, each label in its form, none ticked; each stands on the canvas
  // as a window item, 20 pixels in, with 4 above and 4 below it.
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"Archiver", "browser - Web Folk",
                                                    "Editor (10.0)", "Zip Tool (2.1) - Zip Corp"}));
  const auto row_widgets = rows();
  const auto items = interp().call_list({canvas, "find", "all"});
  // Equal counts mean that the canvas holds the row windows and nothing else. The loop then pairs
  // item i with row i, so the items have to be made in display order.
  ASSERT_EQ(items.size(), row_widgets.size());
  long y = 0;
  long widest = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ticked(row_widgets[i]));
    EXPECT_EQ(interp().call({canvas, "type", items[i]}), "window");
    EXPECT_EQ(interp().call({canvas, "itemcget", items[i], "-window"}), row_widgets[i]);
    EXPECT_EQ(interp().call({canvas, "itemcget", items[i], "-anchor"}), "nw");
    // Follows the layout down the canvas. With rows 21 pixels high, the first stands at 4 and its
    // space ends at 4 + 21 + 4 = 29, so the second stands at 33. Tk reports canvas coordinates as
    // decimals, hence the ".0".
    y += 4;
    EXPECT_EQ(interp().call({canvas, "coords", items[i]}), "20.0 " + std::to_string(y) + ".0");
    // This test does not show the window itself, so it adds up the heights the rows ask for, not
    // the heights they are drawn with.
    y += std::stol(interp().call({"winfo", "reqheight", row_widgets[i]})) + 4;
    widest = std::max(widest, std::stol(interp().call({"winfo", "reqwidth", row_widgets[i]})));
  }
  // The scroll region is the widest row plus 20 pixels on each side, and y already includes the 4
  // below the last row. A smaller region would leave part of the list out of reach.
  EXPECT_EQ(cget(interp(), canvas, "-scrollregion"),
            "0 0 " + std::to_string(widest + 40) + " " + std::to_string(y));

  const auto buttons = interp().call_list({"pack", "slaves", actions});
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(cget(interp(), buttons[0], "-text"), "Refresh Program List");
  EXPECT_EQ(cget(interp(), buttons[1], "-text"), "Process Selected Programs");
  for (const auto& b : buttons)
    EXPECT_EQ(pack_options(b, {"-side", "-padx"}), (std::vector<std::string>{"left", "8"}));
}

// The wheel scrolls a long list with the pointer over a row or the space beside the rows,
// down and back up, as X11 (buttons 4 and 5) and Windows (wheel events) report it; after a
// refresh the new rows scroll too.
TEST_F(ManageProgramsGui, TheWheelScrollsALongList) {
  // 300 rows are far more than a window 600 pixels high can show, so there is room to scroll.
  // Counting from 1000 gives names of equal length, which sort as text in the order of their
  // numbers.
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(1000 + i);
    registry->program(HKLM, V64, "p" + n, "Program " + n, "un.exe");
  }
  interp().call({"wm", "geometry", ".", "800x600"});
  interp().call({"wm", "deiconify", "."});
  build_page();
  interp().update();
  // Taken once and used again after the refresh: a refresh has to replace the rows and keep the
  // canvas.
  const std::string canvas = test_support::find_class(interp(), kPage, "Canvas").at(0);
  // The first of the two fractions from yview is the part of the list above the view, 0.0 at the
  // very top.
  const auto top = [&] { return std::stod(interp().call_list({canvas, "yview"})[0]); };
  for (const bool refreshed : {false, true}) {
    SCOPED_TRACE(refreshed ? "after a refresh" : "as built");
    if (refreshed) {
      press("Refresh Program List");
      interp().update();
    }
    ASSERT_EQ(top(), 0.0);
    struct Turn {
      std::string over;
      const char* event;
      int delta;
      bool moves_down;
    };
    // Three turns down come before the two up, because at the top of the list a turn up could not
    // move anything. The rows are looked up within the loop, since the refresh has replaced them
    // by the second round. One wheel notch is 120, positive for up, so -240 is two notches down.
    const Turn turns[] = {
        {row("Program 1001"), "<Button-5>", 0, true},
        {canvas, "<Button-5>", 0, true},
        {row("Program 1002"), "<MouseWheel>", -240, true},
        {canvas, "<MouseWheel>", 120, false},
        {row("Program 1000"), "<Button-4>", 0, false},
    };
    for (const auto& turn : turns) {
      SCOPED_TRACE(turn.event);
      const double before = top();
      std::vector<tk::Obj> words = {"event", "generate", turn.over, turn.event};
      // Tk takes -delta only for wheel events and reports an error if a button event is given one.
      if (turn.delta != 0) {
        words.emplace_back("-delta");
        words.emplace_back(turn.delta);
      }
      interp().call(words);
      interp().update();
      if (turn.moves_down)
        EXPECT_GT(top(), before);
      else
        EXPECT_LT(top(), before);
    }
    // Starts the next round from the top whether or not the refresh resets the view itself.
    interp().call({canvas, "yview", "moveto", 0});
  }
  interp().call({"wm", "withdraw", "."});
}

TEST_F(ManageProgramsGui, NothingTickedSaysSoAndDoesNothingElse) {
  registry->program(HKLM, V64, "a", "App", "un.exe");
  // The order of the two rounds matters: the first builds the page, and the second empties the
  // registry and refreshes that same page.
  for (const bool empty_inventory : {false, true}) {
    SCOPED_TRACE(empty_inventory ? "empty inventory" : "one program");
    if (empty_inventory) {
      registry->root(HKLM, V64).subkeys.clear();
      press("Refresh Program List");
    } else {
      build_page();
    }
    // Cleared after the build or refresh, so that only what the button press shows is compared.
    ctx.dialogs_.calls.clear();
    press("Process Selected Programs");
    EXPECT_EQ(ctx.dialogs_.calls,
              std::vector<std::string>{"info|No selection|No programs selected for uninstall."});
    EXPECT_TRUE(ctx.log_lines().empty());
    EXPECT_TRUE(ctx.history_.empty());
  }
  EXPECT_TRUE(rows().empty());
}

// Covers all eight settings of the three flags. With preview on, the other two do not matter. With
// preview off, only safe mode off together with the permission on gets as far as the question; the
// other three settings give the warning.
TEST_F(ManageProgramsGui, FlagsDecideBetweenPreviewBlockAndLiveAndNoStopsIt) {
  registry->program(HKLM, V64, "a", "App", "un.exe");
  build_page();
  // Ticked once for all eight rounds, so neither a block nor a No may clear the selection: each
  // later question still has to count 1 program.
  tick("App");
  const std::string confirm = "yesno|Confirm|Process 1 program(s)?";
  struct Case {
    bool preview, safe, allow;
    const char* expected;
  };
  const Case cases[] = {
      {true, true, true, confirm.c_str()},  {true, true, false, confirm.c_str()},
      {true, false, true, confirm.c_str()}, {true, false, false, confirm.c_str()},
      {false, true, true, kBlocked},        {false, true, false, kBlocked},
      {false, false, false, kBlocked},      {false, false, true, confirm.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("preview ") + (c.preview ? "on" : "off") + ", safe " +
                 (c.safe ? "on" : "off") + ", allow " + (c.allow ? "on" : "off"));
    set_flags(c.preview, c.safe, c.allow);
    ctx.dialogs_.calls.clear();
    // Assigned afresh, not appended, because a blocked round asks nothing and would leave its
    // answer behind for the next one.
    ctx.dialogs_.yes_no = {false};  // No at the confirmation
    // A new spy in each round starts the count of event passes at zero.
    UpdateSpy spy(interp());
    press("Process Selected Programs");
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{c.expected});
    EXPECT_EQ(spy.calls, 0) << "no dialog, no event pass";
    EXPECT_TRUE(ctx.log_lines().empty());
    EXPECT_TRUE(ctx.history_.empty());
    EXPECT_TRUE(test_support::toplevels(interp()).empty());
  }
}

TEST_F(ManageProgramsGui, PreviewRunLogsEachCommandAsStoredInDisplayOrder) {
  // Text that a shell or Tcl would act on is only shown.
  const fs::path pwned = dir_ / "pwned";
  // If a shell ran this text, the touch would leave the "pwned" file behind; if Tcl evaluated it,
  // [exit] would end the test program. The log has to show it unchanged.
  const std::string odd =
      "\"C:\\Program Files\\Odd\\un.exe\" /S $(touch '" + pwned.string() + "') [exit] {x} ;";
  registry->program(HKLM, V64, "c", "Cello", "cello-un.exe");
  registry->program(HKLM, V64, "b", "Bass", odd);
  registry->program(HKLM, V64, "a", "Accordion", "acc-un.exe");
  build_page();
  // Safe mode is off and uninstalling is allowed, so preview alone keeps this run from being live.
  set_flags(true, false, true);
  // Ticked out of order: processed in display order.
  tick("Cello");
  tick("Bass");
  ctx.dialogs_.yes_no = {true};
  UpdateSpy spy(interp());
  // A press on a page button while the run processes events does nothing.
  spy.during_update = [this] { press("Refresh Program List"); };
  press("Process Selected Programs");

  const std::string summary = "Previewed uninstall for 2 program(s). Failures: 0.";
  // One event pass for each program. The dialog shows the program's number, counted from 1, both
  // in its text and as the value of its bar.
  ASSERT_EQ(spy.seen.size(), 2u);
  EXPECT_EQ(spy.seen[0].title, "Uninstalling Programs");
  EXPECT_EQ(spy.seen[0].text, "Processing: Bass (1/2)");
  EXPECT_EQ(spy.seen[0].maximum, "2");
  EXPECT_EQ(spy.seen[0].value, "1");
  EXPECT_EQ(spy.seen[1].text, "Processing: Cello (2/2)");
  EXPECT_EQ(spy.seen[1].value, "2");
  EXPECT_EQ(ctx.log_lines(), (std::vector<std::string>{
                                 "[Preview] Would run uninstall for Bass: " + odd,
                                 "[Preview] Would run uninstall for Cello: cello-un.exe",
                                 summary,
                             }));
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].task, "Manage Programs");
  EXPECT_EQ(ctx.history_[0].details, summary);
  EXPECT_EQ(ctx.dialogs_.calls, (std::vector<std::string>{"yesno|Confirm|Process 2 program(s)?",
                                                          "info|Manage Programs|" + summary}));
  // A single entry of 0: one message was shown, and no dialog window was open at that moment.
  EXPECT_EQ(dialogs_at_message, std::vector<std::size_t>{0}) << "the dialog closes first";
  EXPECT_FALSE(fs::exists(pwned));
  // The list is not read again and the ticks stay.
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"Accordion", "Bass", "Cello"}));
  EXPECT_FALSE(ticked(row("Accordion")));
  EXPECT_TRUE(ticked(row("Bass")));
  EXPECT_TRUE(ticked(row("Cello")));
}

// The two entries differ only in registry view and command, and their labels are equal. A
// selection kept by label would run the wrong command, or both.
TEST_F(ManageProgramsGui, RowsOfTheSameNameSelectTheirOwnEntry) {
  registry->program(HKLM, V64, "x64", "Twin", "twin64.exe");
  registry->program(HKLM, V32, "x86", "Twin", "twin32.exe");
  build_page();
  set_flags(true, true, false);
  for (const int nth : {0, 1}) {
    SCOPED_TRACE(nth);
    tick("Twin", nth);
    ctx.dialogs_.yes_no = {true};
    press("Process Selected Programs");
    EXPECT_EQ(ctx.log_lines(), (std::vector<std::string>{
                                   std::string("[Preview] Would run uninstall for Twin: ") +
                                       (nth == 0 ? "twin64.exe" : "twin32.exe"),
                                   "Previewed uninstall for 1 program(s). Failures: 0.",
                               }));
    // If the first row stayed ticked, the second round would process both entries and count 2
    // programs.
    tick("Twin", nth);  // unticked again
    interp().call({ctx.log.path, "delete", "1.0", "end"});
  }
}

TEST_F(ManageProgramsGui, ClosingTheDialogLetsTheRunFinishAndReport) {
  registry->program(HKLM, V64, "a", "One", "1.exe");
  registry->program(HKLM, V64, "b", "Two", "2.exe");
  build_page();
  tick("One");
  tick("Two");
  ctx.dialogs_.yes_no = {true};
  UpdateSpy spy(interp());
  spy.close_dialog = true;
  press("Process Selected Programs");
  EXPECT_EQ(spy.seen.size(), 1u) << "closed at the first event pass";
  // There is still one event pass for each of the two programs, but by the second the dialog is
  // gone and there is nothing left to record.
  EXPECT_EQ(spy.calls, 2);
  const std::string summary = "Previewed uninstall for 2 program(s). Failures: 0.";
  // Two preview lines and the summary, the same as when the dialog stays open.
  EXPECT_EQ(ctx.log_lines().size(), 3u);
  EXPECT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.dialogs_.calls.back(), "info|Manage Programs|" + summary);
  // A callback that touched a widget of the closed dialog would leave its error here.
  EXPECT_TRUE(ctx.interp().take_background_errors().empty());
}

// GCC 12 inlines the string concatenation below into its library's memcpy and then warns
// that source and destination may overlap, which two distinct strings cannot (a known
// false -Wrestrict of that compiler at -O3).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// The middle one of three commands cannot start. The run has to log that, go on to the third, and
// count 2 launched and 1 failed.
TEST_F(ManageProgramsGui, LiveRunStartsEachCommandWithoutWaitingAndCountsAFailedStart) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // Each command waits a little, then leaves a file behind: the run must be over first.
  auto delayed_touch = [&](const std::string& name) {
#ifdef _WIN32
    // Windows uses a helper program from the folder beside the test program, once to sleep and
    // once to make the file. The && makes the file wait for the sleep to end.
    const fs::path fake = platform::executable_path().parent_path() / "fake-bin" / "vssadmin.exe";
    auto q = [](const fs::path& p) { return "\"" + platform::path_to_utf8(p) + "\""; };
    return q(fake) + " sleep 3 " + q(out / (name + ".pid")) + " && " + q(fake) + " touch " +
           q(out / name);
#else
    return "sleep 3; touch '" + (out / name).string() + "'";
#endif
  };
  registry->program(HKLM, V64, "1", "First", delayed_touch("ran-1"));
  // Longer than any command line a shell can be started with.
  registry->program(HKLM, V64, "2", "Second", "echo " + std::string(300000, 'x'));
  registry->program(HKCU, V64, "3", "Third", delayed_touch("ran-3"));
  build_page();
  for (const char* name : {"First", "Second", "Third"}) tick(name);
  // The only setting of the flags that lets commands really start.
  set_flags(false, false, true);
  ctx.dialogs_.yes_no = {true};
  UpdateSpy spy(interp());
  press("Process Selected Programs");
  // Has to come straight after the press: the file appears about 3 seconds after its command
  // starts, so finding it here means that the run waited.
  EXPECT_FALSE(fs::exists(out / "ran-1")) << "the run waited for the first command";
  EXPECT_FALSE(fs::exists(out / "ran-3")) << "the run waited for the last command";

  const std::string summary = "Launched uninstall for 2 program(s). Failures: 1.";
  const auto lines = ctx.log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Launched uninstall for First");
  const std::string failed = "Failed uninstall launch for Second: cannot start the command shell: ";
  // Only the beginning is compared, because the reason that follows comes from the system and
  // differs between platforms.
  EXPECT_EQ(lines[1].substr(0, failed.size()), failed);
  EXPECT_GT(lines[1].size(), failed.size()) << "the launcher's reason follows";
  EXPECT_EQ(lines[2], "Launched uninstall for Third");
  EXPECT_EQ(lines[3], summary);
  EXPECT_EQ(spy.seen.size(), 3u);
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].details, summary);
  EXPECT_EQ(ctx.dialogs_.calls.back(), "info|Manage Programs|" + summary);

  // Shows that the launched commands really ran to their end. The limit is far above the 3 seconds
  // they need, to allow for a slow machine.
  EXPECT_TRUE(wait_for_file(out / "ran-1", 60s));
  EXPECT_TRUE(wait_for_file(out / "ran-3", 60s));
#ifndef _WIN32
  // Comes after both waits, since a command that is still running cannot be a zombie yet. Nobody
  // waits for these commands in the run, but they still have to be reaped.
  EXPECT_TRUE(test_support::no_zombie_children());
#endif
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// More rows than one window can be tall: scrolling to the end shows the last rows, drawn
// where they belong, and the first ones leave the view.
TEST_F(ManageProgramsGui, ALongListScrollsToItsLastRow) {
  // X11 keeps window positions in signed 16-bit numbers, up to 32767. Rows of 21 pixels with 4
  // above and below take 29 each, and 1500 of them 43500, so a single tall frame holding them all
  // could not reach the last ones.
  constexpr int kCount = 1500;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(10000 + i);
    registry->program(HKLM, V64, n, "Program " + n, "un" + n + ".exe");
  }
  build_page();
  interp().call({"wm", "geometry", ".", "800x600"});
  interp().call({"wm", "deiconify", "."});
  interp().update();
  const auto all = rows();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kCount));
  const std::string canvas = interp().call({"winfo", "parent", all.front()});
  EXPECT_EQ(interp().call({"winfo", "ismapped", all.front()}), "1");
  // Asks for a point past the last full view. The canvas stops where the end of the scroll region
  // meets its lower edge.
  interp().call({canvas, "yview", "moveto", 1.0});
  interp().update();
  // The canvas unmaps window items that are out of view, so this tells whether the row is really
  // on show.
  EXPECT_EQ(interp().call({"winfo", "ismapped", all.front()}), "0");
  EXPECT_EQ(interp().call({"winfo", "ismapped", all.back()}), "1");
  const long canvas_top = std::stol(interp().call({"winfo", "rooty", canvas}));
  const long canvas_height = std::stol(interp().call({"winfo", "height", canvas}));
  const long last_top = std::stol(interp().call({"winfo", "rooty", all.back()}));
  const long last_height = std::stol(interp().call({"winfo", "height", all.back()}));
  // A focus ring and border would take this much from each edge of the canvas, so the visible part
  // ends that far above its lower edge.
  const long inset = std::stol(cget(interp(), canvas, "-highlightthickness")) +
                     std::stol(cget(interp(), canvas, "-borderwidth"));
  // All positions are screen coordinates, so the place of the window cancels out. With a canvas at
  // 100, 400 high and no inset, the last row has to end at 496, which leaves its 4 pixels of
  // space.
  EXPECT_EQ(last_top + last_height + 4, canvas_top + canvas_height - inset) << "at the very bottom";
  interp().call({"wm", "withdraw", "."});
}

// A name wider than the list shows whole in a tip under its row, wrapped to the list's width,
// while the pointer is on the row or the row has the focus; a name that fits shows none. The
// rows stay one line each, their check boxes in one column.
TEST_F(ManageProgramsGui, ALongNameShowsWholeInATip) {
  std::string long_name = "Contoso Enterprise Suite";
  // Makes a name of 24 + 8 * 24 = 216 characters, too wide for a window of 800 pixels.
  for (int i = 0; i < 8; ++i) long_name += " with a Long Add-in Name";
  registry->program(HKLM, V64, "long", long_name, "long.exe", "Contoso", "12.0");
  registry->program(HKLM, V64, "short", "Zip", "zip.exe");
  build_page();
  interp().call({"wm", "geometry", ".", "800x600"});
  interp().call({"wm", "deiconify", "."});
  interp().update();
  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  // Takes whichever row is not "Zip", so the long label, with its version and publisher, need not
  // be spelled out.
  const std::string long_row = all[0] == row("Zip") ? all[1] : all[0];
  const std::string short_row = row("Zip");
  const std::string canvas = interp().call({"winfo", "parent", long_row});
  // The page has to give the tip exactly this path. The checks below ask for it by name and would
  // not find a tip made elsewhere.
  const std::string tip = canvas + ".tip";
  const auto number = [&](const char* what, const std::string& w) {
    return std::stol(interp().call({"winfo", what, w}));
  };
  EXPECT_EQ(number("rootx", long_row), number("rootx", short_row));
  EXPECT_EQ(number("height", long_row), number("height", short_row)) << "one line each";
  // Stops the test here if the name fits, because the checks of the tip would then mean nothing.
  ASSERT_GT(number("reqwidth", long_row), number("width", canvas)) << "the name must not fit";

  interp().call({"event", "generate", short_row, "<Enter>"});
  interp().update();
  EXPECT_EQ(interp().call({"winfo", "exists", tip}), "0");
  interp().call({"event", "generate", long_row, "<Enter>"});
  interp().update();
  ASSERT_EQ(interp().call({"winfo", "exists", tip}), "1");
  EXPECT_EQ(interp().call({"winfo", "ismapped", tip}), "1");
  EXPECT_EQ(cget(interp(), tip + ".text", "-text"), cget(interp(), long_row, "-text"));
  // The tip equals the row's label, and the label holds the full name, so together the two checks
  // rule out a shortened name in the tip.
  EXPECT_NE(cget(interp(), long_row, "-text").find(long_name), std::string::npos);
  EXPECT_LE(number("reqwidth", tip), number("width", canvas)) << "wrapped to the list's width";
  // The tip begins at or below the lower edge of the row, so it does not cover the name it belongs
  // to.
  EXPECT_GE(number("rooty", tip), number("rooty", long_row) + number("height", long_row));
  interp().call({"event", "generate", long_row, "<Leave>"});
  interp().update();
  EXPECT_EQ(interp().call({"winfo", "exists", tip}), "0");

  // By keyboard: the tip follows the focus.
  interp().call({"event", "generate", long_row, "<FocusIn>"});
  interp().update();
  EXPECT_EQ(interp().call({"winfo", "exists", tip}), "1");
  interp().call({"event", "generate", long_row, "<FocusOut>"});
  interp().update();
  EXPECT_EQ(interp().call({"winfo", "exists", tip}), "0");
  EXPECT_TRUE(interp().take_background_errors().empty());
  interp().call({"wm", "withdraw", "."});
}

TEST_F(ManageProgramsGui, RefreshReadsAgainAndDropsEveryTick) {
  registry->program(HKLM, V64, "a", "Alpha", "a.exe");
  registry->program(HKLM, V64, "b", "Beta", "b.exe");
  build_page();
  tick("Alpha");
  tick("Beta");
  const auto old_rows = rows();
  // The first key is Alpha's, which was added first. Together with the new Gamma under another
  // root and view, one refresh has to show both a removal and an addition.
  registry->uninstall(HKLM, V64).subkeys.erase(registry->uninstall(HKLM, V64).subkeys.begin());
  registry->program(HKCU, V32, "g", "Gamma", "g.exe", "G Corp", "1");
  press("Refresh Program List");
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"Beta", "Gamma (1) - G Corp"}));
  for (const auto& r : rows()) EXPECT_FALSE(ticked(r));
  // This includes the row of Beta, which is still installed: it gets a new widget, and its tick
  // goes with the old one.
  for (const auto& r : old_rows) EXPECT_EQ(interp().call({"winfo", "exists", r}), "0");
  EXPECT_TRUE(ctx.log_lines().empty());
  EXPECT_TRUE(ctx.history_.empty());
  EXPECT_TRUE(ctx.dialogs_.calls.empty());
  // Each registry key opened while reading the list has been closed again.
  EXPECT_EQ(registry->still_open(), 0u);
  // The new rows are the ones processed.
  tick("Gamma (1) - G Corp");
  // No flags are set in this test, so the preview line expected below relies on the fixture
  // starting with preview on.
  ctx.dialogs_.yes_no = {true};
  press("Process Selected Programs");
  EXPECT_EQ(ctx.log_lines().front(), "[Preview] Would run uninstall for Gamma: g.exe");
}

}  // namespace
