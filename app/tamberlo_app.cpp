/*
 * Builds the main window and switches its pages. The constructor runs the start-up in a fixed
 * order: bare window, administrator check, PIN gate, saved undo setting, header, body, first page.
 * A refused gate stops it early and has the empty window destroyed. Each page is drawn by its
 * builder from the PAGES table into a new frame, between a status bar and an activity log that
 * stay for the life of the window. Sidebar buttons and Ctrl+digit keys lead to show_page, and F5
 * does too when the page has no refresh button. The switches are Tcl variables shared with the
 * check buttons, and writing one updates the header chips or saves the Keep Undo setting.
 */
#include "app/tamberlo_app.h"

#include <algorithm>

#include "core/pin_security.h"
#include "ui/clean_junk.h"
#include "ui/dashboard.h"
#include "ui/keyboard.h"
#include "ui/manage_data.h"
#include "ui/manage_programs.h"
#include "ui/operation.h"
#include "ui/optimize_disks.h"
#include "ui/theme.h"

namespace tamberlo {

namespace {

constexpr const char* kTitle = "Tamberlo Application";
constexpr const char* kAdminTitle = "Admin Rights Required";
constexpr const char* kAdminText =
    "Many features need administrator privileges.\nRelaunching as admin...";

constexpr const char* kKeepUndo = "Keep Undo";
constexpr const char* kKeepUndoNotSaved = "Keep Undo could not be saved for the next start: ";

constexpr const char* kPromoLead = "New here? The guide explains every safety switch.";
constexpr const char* kPromoLink = " Open the user's guide";
constexpr const char* kGuideFile = "guide.html";
constexpr const char* kGuideTitle = "User's Guide";
constexpr const char* kGuideMissing =
    "The user's guide is not beside the program. It is guide.html in the zip file Tamberlo "
    "came in, and belongs here:";
constexpr const char* kGuideNotOpened =
    "The user's guide could not be opened: no program on this computer opens it. Open this "
    "file in a web browser:";

// The pages, in sidebar order. A page is one row here and one builder in its module.
struct Page {
  // Becomes the last part of the sidebar button's Tk path, as in .body.sidebar.dashboard. It
  // therefore has to be free of dots and differ from the sidebar's other children, such as nav or
  // tip. show_page and _refresh_page build the same path again to reach the button.
  const char* name;
  const char* sidebar_text;
  const char* status_text;
  PageBuilder builder;
};
// The row number ties a page to its button, its Ctrl key and the show_ methods at the end, so
// moving a row changes all of them.
constexpr Page PAGES[] = {
    {"dashboard", "Dashboard", "Dashboard: run smart one-click cleanup from scan results.",
     &create_dashboard},
    {"clean_junk", "Clean Junk", "Clean Junk: targeted cleanup tools with safety controls.",
     &create_clean_junk},
    {"manage_programs", "Manage Programs",
     "Manage Programs: review installed apps before processing uninstall actions.",
     &create_manage_programs},
    {"optimize_disks", "Optimize Disks", "Optimize Disks: scan for junk size and duplicate files.",
     &create_optimize_disks},
    {"manage_data", "Manage Data", "Manage Data: duplicate handling and secure file shred actions.",
     &create_manage_data},
};
// A row written without its last field would get a null builder, and show_page calls the builder
// unchecked. This turns the slip into a compile error.
static_assert(std::ranges::none_of(PAGES, [](const Page& page) { return page.builder == nullptr; }),
              "every page has a builder");

// Page keys: Ctrl+1 to Ctrl+5 open the pages in sidebar order; F5 refreshes the page shown.
constexpr const char* PAGE_KEYS[] = {"<Control-Key-1>", "<Control-Key-2>", "<Control-Key-3>",
                                     "<Control-Key-4>", "<Control-Key-5>"};
// build_body reads both arrays with one index, so a page without a key would read past the end of
// PAGE_KEYS.
static_assert(std::size(PAGE_KEYS) == std::size(PAGES), "a key for every page");

}  // namespace

// The switches start on the cautious side: nothing deleted, uninstall locked. The true given to
// keep_undo only holds until the saved setting is loaded after the gate.
TamberloApp::TamberloApp(tk::Interp& interp, const pin_security::SecurityStore& store,
                         tk::Dialogs* dialogs)
    : safe_mode(interp, true),
      preview_only(interp, true),
      allow_program_uninstall(interp, false),
      keep_undo(interp, true),
      section_status(interp, "Ready"),
      interp_(interp),
      store_(store) {
  // own_dialogs_ stays null when the caller passes dialogs; those remain the caller's and have to
  // outlive this object. dialogs_ is set before the administrator box and the PIN gate, which both
  // use it.
  if (!dialogs) {
    own_dialogs_ = std::make_unique<tk::TkDialogs>(interp, ".");
    dialogs = own_dialogs_.get();
  }
  dialogs_ = dialogs;

  interp_.call({"wm", "title", ".", kTitle});
  // The window's sizes are at 96 DPI, as every other size; a screen at 150% gets 1680x1140.
  interp_.call({"wm", "geometry", ".", theme::px_size(interp_, 1120, 760)});
  interp_.call({"wm", "minsize", ".", theme::px(interp_, 980), theme::px(interp_, 700)});
  interp_.call({".", "configure", "-background", theme::BACKGROUND});
  // The window is shown before the first box appears, so the real dialogs, made with "." as their
  // window, have a visible one to belong to.
  interp_.call({"wm", "deiconify", "."});
  history_.clear();

  // Where relaunch_as_admin returns, construction goes on, and this process still asks for the
  // PIN.
  if (!is_admin()) {
    dialogs_->message(tk::MessageKind::warning, kAdminTitle, kAdminText);
    relaunch_as_admin();
  }

  platform::trace_time("main window configured");
  // On refusal built_ stays false, so undo_settings() gives null, and the widget paths stay empty.
  if (!ensure_pin_access()) {
    // The interpreter, not this object, owns the timer: it must fire whatever happens to
    // the application object meanwhile.
    interp_.after(50, [&interp = interp_] {
      // The user may have closed the window within the 50 ms.
      if (interp.exists(".")) interp.call({"destroy", "."});
    });
    return;
  }

  platform::trace_time("access granted");
  // The saved value is put into the variable before its on_write callback is registered further
  // down; otherwise each start would write the setting straight back to disk.
  undo_settings_ = undo::load_undo_settings(store_.APP_DIR());
  keep_undo.set(undo_settings_.keep_undo);
  configure_styles();
  platform::trace_time("styles applied");
  build_header();
  // Registered after build_header, which creates the chips these callbacks configure. The direct
  // call that follows gives the chips their first text, since they are created without one.
  safe_mode.on_write([this] { _refresh_mode_chips(); });
  preview_only.on_write([this] { _refresh_mode_chips(); });
  allow_program_uninstall.on_write([this] { _refresh_mode_chips(); });
  _refresh_mode_chips();
  keep_undo.on_write([this] { _save_keep_undo(); });
  build_body();
  platform::trace_time("window body built");
  // Has to follow build_body, because what was freed is reported in log_text, which build_body
  // creates.
  _free_expired_undo();
  // A close request while an operation runs waits for its end. The window goes at the next
  // turn of the event loop, out of whatever command asked for it.
  tk::Interp* const window_interp = &interp_;
  // Handling WM_DELETE_WINDOW replaces Tk's default of destroying the window, so the callback has
  // to do that itself.
  interp_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW",
                interp_.command(".", [this, window_interp](const tk::Args&) {
                  close_after_operation(*this, [window_interp] {
                    window_interp->after(0, [window_interp] {
                      if (window_interp->exists(".")) window_interp->call({"destroy", "."});
                    });
                  });
                })});
  // A widget's default bindtags include its toplevel, so a binding on "." also fires while a
  // widget inside the window has the focus. The page keys in build_body work the same way.
  interp_.call({"bind", ".", "<Key-F5>",
                interp_.command(".", [this](const tk::Args&) { _refresh_page(); })});
  current_frame.reset();
  // Set before the first page is built: until then undo_settings() returns null, and the builder
  // receives this object as its context.
  built_ = true;
  show_dashboard();
  platform::trace_time("dashboard built");
}

TamberloApp::~TamberloApp() = default;

// Keep Undo is not among these flags; it is reached through undo_settings(). A TclError from get()
// is not caught here and goes on to the caller.
std::optional<bool> TamberloApp::flag(AppFlag which) const {
  switch (which) {
    case AppFlag::safe_mode: return safe_mode.get();
    case AppFlag::preview_only: return preview_only.get();
    case AppFlag::allow_program_uninstall: return allow_program_uninstall.get();
  }
  return std::nullopt;
}

void TamberloApp::configure_styles() {
  theme::apply(interp_);
}

// Creates the title, the guide link and the three chips. The chip paths filled in here are what
// tells _refresh_mode_chips that there is something to update.
void TamberloApp::build_header() {
  auto& t = interp_;
  header = ".header";
  t.call({"ttk::frame", header});
  // Tk reads a pair for -pady as top and bottom: 10 above and 6 below at 96 DPI, so 15 and 9 at
  // 150%.
  t.call({"pack", header, "-side", "top", "-fill", "x", "-padx", theme::px(t, 10), "-pady",
          theme::px_pair(t, 10, 6)});

  const std::string title_col = header + ".title_col";
  t.call({"ttk::frame", title_col});
  t.call({"pack", title_col, "-side", "left", "-fill", "x", "-expand", 1});
  t.call({"ttk::label", title_col + ".title", "-text", "Tamberlo", "-style", "Header.TLabel"});
  t.call({"pack", title_col + ".title", "-anchor", "w"});
  t.call({"ttk::label", title_col + ".subtitle", "-text",
          "Safe cleanup with scan-first controls and PIN protection", "-style",
          "SubHeader.TLabel"});
  t.call({"pack", title_col + ".subtitle", "-anchor", "w", "-pady", theme::px_pair(t, 2, 0)});

  const std::string promo = title_col + ".promo";
  // Classic Tk widgets are used for this line: ttk::frame has no -background option, and
  // ttk::label has none of the -highlight options that draw the link's focus ring.
  t.call({"frame", promo, "-background", theme::BACKGROUND});
  t.call({"pack", promo, "-anchor", "w", "-pady", theme::px_pair(t, 6, 0)});
  t.call({"label", promo + ".lead", "-text", kPromoLead, "-background", theme::BACKGROUND,
          "-foreground", theme::PROMO, "-font", theme::font(theme::MAIN_FONT, 10)});
  t.call({"pack", promo + ".lead", "-side", "left"});
  const std::string link = promo + ".link";
  // In the Tab order, ringed in the focus colour when it has the focus (the ring's place is
  // kept in the background's colour otherwise), and opened by Return or space as by a click.
  t.call({"label",
          link,
          "-text",
          kPromoLink,
          "-background",
          theme::BACKGROUND,
          "-foreground",
          theme::LINK,
          "-font",
          theme::font(theme::MAIN_FONT, 10, "underline"),
          "-cursor",
          "hand2",
          "-takefocus",
          1,
          "-highlightthickness",
          theme::px(t, 2),
          "-highlightcolor",
          theme::FOCUS,
          "-highlightbackground",
          theme::BACKGROUND});
  t.call({"pack", link, "-side", "left"});
  // One Tcl command serves the click and the keys alike. The guide's path is worked out when the
  // link is used, not when the header is built.
  const std::string open_guide = t.command(link, [this](const tk::Args&) {
    _open_users_guide(platform::executable_path().parent_path() / kGuideFile);
  });
  // The keypad's Enter can arrive as a keysym of its own, which a binding on Return does not
  // match.
  for (const char* event : {"<Button-1>", "<Return>", "<KP_Enter>", "<space>"})
    t.call({"bind", link, event, open_guide});

  const std::string chip_col = header + ".chip_col";
  t.call({"ttk::frame", chip_col});
  t.call({"pack", chip_col, "-side", "right", "-padx", theme::px(t, 4)});
  mode_chip = chip_col + ".mode";
  safe_chip = chip_col + ".safe";
  uninstall_chip = chip_col + ".uninstall";
  for (const auto& chip : {mode_chip, safe_chip, uninstall_chip}) {
    t.call({"ttk::label", chip, "-style", "Chip.TLabel"});
    t.call({"pack", chip, "-side", "left", "-padx", theme::px(t, 4)});
  }
}

// The guide is opened by its path, which the system hands to the program that opens .html
// files (a file address would need every blank and '#' of the folder's name escaped). Where
// nothing opens it, the box gives the whole path, to be opened by hand.
void TamberloApp::_open_users_guide(const platform::fs::path& guide) {
  const std::string shown = platform::path_to_utf8(guide);
  // Checked first so that a missing file gets the advice about the zip file, while a failure to
  // open one that exists gets the advice about a browser.
  if (!platform::is_regular_file(guide)) {
    dialogs().message(tk::MessageKind::warning, kGuideTitle,
                      std::string(kGuideMissing) + "\n\n" + shown);
    return;
  }
  try {
    platform::open_url(shown);
  } catch (const platform::Error&) {
    dialogs().message(tk::MessageKind::warning, kGuideTitle,
                      std::string(kGuideNotOpened) + "\n\n" + shown);
  }
}

// Lays out the sidebar on the left and the content area on the right. The packer hands out space
// in packing order, so the status bar and the log, packed here, claim the top and bottom edges,
// and a page frame packed later gets what is left between them.
void TamberloApp::build_body() {
  auto& t = interp_;
  body = ".body";
  t.call({"ttk::frame", body});
  t.call({"pack", body, "-side", "top", "-fill", "both", "-expand", 1, "-padx", theme::px(t, 10),
          "-pady", theme::px_pair(t, 0, 10)});

  sidebar = body + ".sidebar";
  t.call({"ttk::frame", sidebar, "-width", theme::px(t, 250)});
  t.call({"pack", sidebar, "-side", "left", "-fill", "y", "-padx", theme::px_pair(t, 0, 10),
          "-pady", theme::px(t, 0)});
  t.call({"ttk::label", sidebar + ".nav", "-text", "Navigation", "-style", "Section.TLabel"});
  t.call({"pack", sidebar + ".nav", "-anchor", "w", "-padx", theme::px(t, 8), "-pady",
          theme::px_pair(t, 4, 8)});

  // The index is captured by value, so each button keeps its own row after the loop has moved on.
  for (std::size_t i = 0; i < std::size(PAGES); ++i) {
    const std::string button = action_button(*this, sidebar + "." + PAGES[i].name,
                                             PAGES[i].sidebar_text, [this, i] { show_page(i); });
    // A key opens the page as its button does: not while an operation runs.
    t.call({"bind", ".", PAGE_KEYS[i], tk::Obj::list({button, "invoke"})});
    t.call({"pack", button, "-fill", "x", "-pady", theme::px(t, 4), "-padx", theme::px(t, 8),
            "-ipady", theme::px(t, 4)});
  }
  t.call({"ttk::separator", sidebar + ".sep1", "-orient", "horizontal"});
  t.call({"pack", sidebar + ".sep1", "-fill", "x", "-pady", theme::px(t, 10), "-padx",
          theme::px(t, 8)});
  t.call(
      {"ttk::label", sidebar + ".safety", "-text", "Safety Controls", "-style", "Section.TLabel"});
  t.call({"pack", sidebar + ".safety", "-anchor", "w", "-padx", theme::px(t, 8), "-pady",
          theme::px_pair(t, 0, 4)});
  // Pointers to the members themselves, so a check button is tied to the same variable that the
  // rest of the program reads.
  const std::pair<const char*, const tk::BoolVar*> checks[] = {
      {"Safe Mode", &safe_mode},
      {"Preview Only (No Delete)", &preview_only},
      {"Allow Program Uninstall", &allow_program_uninstall},
      {kKeepUndo, &keep_undo},
  };
  int index = 0;
  for (const auto& [text, var] : checks) {
    // Numbered in table order, from .body.sidebar.check0 for Safe Mode to .body.sidebar.check3 for
    // Keep Undo.
    const std::string check = sidebar + ".check" + std::to_string(index++);
    // No -command is needed: ticking the box writes the variable, and that write runs the on_write
    // callback registered in the constructor.
    t.call({"ttk::checkbutton", check, "-text", text, "-variable", var->name()});
    t.call({"pack", check, "-anchor", "w", "-padx", theme::px(t, 10), "-pady", theme::px(t, 2)});
  }
  t.call({"ttk::separator", sidebar + ".sep2", "-orient", "horizontal"});
  t.call({"pack", sidebar + ".sep2", "-fill", "x", "-pady", theme::px(t, 10), "-padx",
          theme::px(t, 8)});
  t.call({"ttk::label", sidebar + ".tip", "-text",
          "Tip: keep Preview Only enabled for routine use.", "-style", "Hint.TLabel", "-wraplength",
          theme::px(t, 220)});
  t.call({"pack", sidebar + ".tip", "-anchor", "w", "-padx", theme::px(t, 10), "-pady",
          theme::px_pair(t, 0, 6)});

  content = body + ".content";
  t.call({"ttk::frame", content});
  t.call({"pack", content, "-side", "right", "-fill", "both", "-expand", 1});

  status_bar = content + ".status_bar";
  t.call({"ttk::frame", status_bar});
  t.call({"pack", status_bar, "-side", "top", "-fill", "x", "-pady", theme::px_pair(t, 0, 8)});
  // The label follows the variable, so _set_section_status changes the text shown without knowing
  // the widget's path.
  t.call({"ttk::label", status_bar + ".text", "-textvariable", section_status.name(), "-style",
          "Hint.TLabel"});
  t.call({"pack", status_bar + ".text", "-side", "left", "-padx", theme::px(t, 2)});

  log_container = content + ".log_container";
  t.call({"ttk::frame", log_container});
  t.call(
      {"pack", log_container, "-side", "bottom", "-fill", "x", "-pady", theme::px_pair(t, 8, 0)});
  const std::string log_header = log_container + ".log_header";
  t.call({"ttk::frame", log_header});
  t.call({"pack", log_header, "-fill", "x"});
  t.call(
      {"ttk::label", log_header + ".title", "-text", "Activity Log", "-style", "Section.TLabel"});
  t.call({"pack", log_header + ".title", "-side", "left", "-padx", theme::px(t, 2), "-pady",
          theme::px_pair(t, 0, 4)});
  const std::string clear = log_header + ".clear";
  t.call({"ttk::button", clear, "-text", "Clear Log"});
  t.call({clear, "configure", "-command",
          t.command(clear, [this](const tk::Args&) { _clear_log(); })});
  t.call({"pack", clear, "-side", "right", "-padx", theme::px(t, 2)});

  // The text area and its scroll bar share a frame so the bar runs beside the text.
  const std::string log_frame = log_container + ".log";
  t.call({"ttk::frame", log_frame});
  t.call({"pack", log_frame, "-side", "bottom", "-fill", "x"});
  // The page builders, the undo clean-up and _save_keep_undo all write to this one text area.
  log_text = add_scrolled_text(t, log_frame, 9, theme::TEXT_AREA_TEXT, "x");
}

// Runs at each write of the Keep Undo variable. The setting in memory changes first and the file
// second, so a failed save is only logged and does not undo the switch.
void TamberloApp::_save_keep_undo() {
  bool keep = true;
  try {
    keep = keep_undo.get();
  } catch (const tk::TclError&) {
    // A value that cannot be read as on or off changes neither the setting in memory nor the file.
    return;
  }
  undo_settings_.keep_undo = keep;
  try {
    undo::save_keep_undo(undo_settings_.app_dir, keep);
  } catch (const std::exception& error) {
    // The switch holds for this run all the same; only the next start will not know it.
    safe_log_insert(&log_text, std::string(kKeepUndoNotSaved) + error.what());
  }
}

// Both steps work from the same moment, so a run cannot age between them. Expired runs go first,
// and only then does free_when_low look at the space, with what they held already dealt with. The
// messages are collected and logged at the end.
void TamberloApp::_free_expired_undo() {
  std::vector<std::string> lines;
  const std::int64_t now = undo::now_seconds();
  undo::purge_runs(undo_settings_, now, std::nullopt, &lines);
  undo::free_when_low(undo_settings_, now, &lines);
  for (const auto& line : lines) safe_log_insert(&log_text, line);
}

void TamberloApp::_clear_log() {
  keyboard::clear_text(interp_, log_text.path);
}

// Shows the switches' present state in the header: preview_only off, for instance, reads "Live". A
// variable that cannot be read is shown with the value the constructor starts it with, which is
// the cautious one.
void TamberloApp::_refresh_mode_chips() {
  // The path is empty until build_header has run, and there is no label to configure before that.
  if (mode_chip.empty()) return;
  auto flag = [](const tk::BoolVar& var, bool fallback) {
    try {
      return var.get();
    } catch (const tk::TclError&) {
      return fallback;
    }
  };
  interp_.call({mode_chip, "configure", "-text", flag(preview_only, true) ? "Preview" : "Live"});
  interp_.call(
      {safe_chip, "configure", "-text", flag(safe_mode, true) ? "Safe Mode ON" : "Safe Mode OFF"});
  interp_.call({uninstall_chip, "configure", "-text",
                flag(allow_program_uninstall, false) ? "Uninstall Allowed" : "Uninstall Locked"});
}

void TamberloApp::_set_section_status(const std::string& text) {
  section_status.set(text);
}

// Empties the content area for the next page. The tracked frame goes first, then whatever else was
// placed directly in content.
void TamberloApp::clear_content() {
  if (current_frame && interp_.exists(*current_frame)) interp_.call({"destroy", *current_frame});
  current_frame.reset();
  for (const auto& child : interp_.call_list({"winfo", "children", content})) {
    // winfo children returns full paths, so they compare directly with the stored ones. Another
    // widget meant to stay in content across pages has to be excepted here too, or the first page
    // change destroys it.
    if (child != status_bar && child != log_container) interp_.call({"destroy", child});
  }
}

// The index is not checked, so callers have to pass a row of PAGES. A page is built anew at each
// visit and keeps no widgets from the last one. Tab follows the stacking order of siblings and a
// new frame is created on top, which is why the log has to be raised again each time.
void TamberloApp::show_page(std::size_t index) {
  const Page& page = PAGES[index];
  clear_content();
  const std::string frame = interp_.child_path(content);
  interp_.call({"frame", frame, "-background", theme::BACKGROUND});
  interp_.call({"pack", frame, "-fill", "both", "-expand", 1});
  current_frame = frame;
  // The keyboard goes through the page before the activity log below it, as the eye does.
  interp_.call({"raise", log_container});
  current_page_ = index;
  // Every button is set, not just the new one, so the page left behind loses its Current style.
  for (std::size_t i = 0; i < std::size(PAGES); ++i) {
    interp_.call({sidebar + "." + PAGES[i].name, "configure", "-style",
                  i == index ? "Current.TButton" : "TButton"});
  }
  // Set before the builder runs, so a status that the builder sets itself is not overwritten.
  _set_section_status(page.status_text);
  page.builder(Widget{&interp_, frame}, log_text, *this);
}

// F5: the page's own refresh button where it has one ("Refresh Activity", "Refresh Program
// List"), else the page built anew, as its sidebar button does.
void TamberloApp::_refresh_page() {
  // Without a live page frame, as before the first page is shown, F5 does nothing.
  if (!current_frame || !current_page_ || !interp_.exists(*current_frame)) return;
  // Walks the page's widget tree with a stack rather than recursion. The last child pushed is
  // taken first: with children a, b and c, c and everything inside it come before b. If a page had
  // two refresh buttons, the one found first in this order would be used.
  std::vector<std::string> pending{*current_frame};
  while (!pending.empty()) {
    const std::string widget = pending.back();
    pending.pop_back();
    // TButton is the class of ttk buttons; a classic Tk button has the class Button and is passed
    // over.
    if (interp_.call({"winfo", "class", widget}) == "TButton") {
      const std::string text = interp_.call({widget, "cget", "-text"});
      // True only when the text begins with the word: "Refresh Activity" matches, "Quick Refresh"
      // would not.
      if (text.rfind("Refresh", 0) == 0) {
        // Tk ignores invoke on a disabled button. The search ends here even so, and the page is
        // not rebuilt in its place.
        interp_.call({widget, "invoke"});
        return;
      }
    }
    for (const auto& child : interp_.call_list({"winfo", "children", widget}))
      pending.push_back(child);
  }
  // Goes through the sidebar button instead of calling show_page, so F5 is held back during an
  // operation just as the button is.
  interp_.call({sidebar + "." + PAGES[*current_page_].name, "invoke"});
}

// This and the next two methods name their page by its row number in PAGES: 0, 1 and 2. A row
// inserted above them would make them open the wrong page without any compile error.
void TamberloApp::show_dashboard() {
  show_page(0);
}
void TamberloApp::show_clean_junk() {
  show_page(1);
}
void TamberloApp::show_manage_programs() {
  show_page(2);
}

}  // namespace tamberlo
