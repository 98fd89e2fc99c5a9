#include "tk/dialogs.h"

#include "platform/platform.h"
#include "tk/tk.h"

namespace tk {

namespace {
const char* icon_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return "warning";
    case MessageKind::error: return "error";
    case MessageKind::info: break;
  }
  return "info";
}
}  // namespace

// Without a window manager nothing keeps a dialog above its owner: X stacks windows in
// the order they are made, and Tk makes a top-level window when it is first shown, so an
// owner whose first showing is still pending (the main window while the first-launch box
// opens) would cover its dialog. The owner's pending work is therefore done first, and
// the dialog, once it exists (Tk's standard dialogs make it as the owner's child NAME),
// is raised.
//
// An owner shown by that pending work (the main window, when the first box or prompt of the
// start-up opens) has the events of its showing still to come. Handled now, before the
// dialog is made: under Wine a dialog made transient for an owner whose showing is not yet
// handled waits two seconds for a window manager before it appears. Nothing of the user's
// can be among those events, since the owner was not on the screen.
void TkDialogs::open_above_owner(const std::string& name) {
  const bool owner_was_shown = interp_.call({"winfo", "ismapped", parent_}) == "1";
  interp_.call({"update", "idletasks"});
  if (!owner_was_shown && interp_.call({"winfo", "ismapped", parent_}) == "1") interp_.update();
  if (name.empty()) return;
  const std::string dialog = (parent_ == "." ? "" : parent_) + "." + name;
  // Tk's dialogs place themselves (running idle work) before they show; on Windows they
  // are native and the path never exists.
  interp_.call({"after", "idle", Obj::list({"catch", Obj::list({"raise", dialog})})});
}

void TkDialogs::message(MessageKind kind, const std::string& title, const std::string& text) {
  platform::trace_time("box opens: " + title);
  open_above_owner("__tk__messagebox");
  interp_.call({"tk_messageBox", "-parent", parent_, "-title", title, "-message",
                break_long_paths(text), "-icon", icon_name(kind), "-type", "ok"});
  platform::trace_time("box closed: " + title);
}

bool TkDialogs::ask_yes_no(const std::string& title, const std::string& text) {
  open_above_owner("__tk__messagebox");
  return interp_.call({"tk_messageBox", "-parent", parent_, "-title", title, "-message",
                       break_long_paths(text), "-icon", "question", "-type", "yesno"}) == "yes";
}

bool TkDialogs::ask_yes_no_default_no(const std::string& title, const std::string& text) {
  open_above_owner("__tk__messagebox");
  return interp_.call({"tk_messageBox", "-parent", parent_, "-title", title, "-message",
                       break_long_paths(text), "-icon", "question", "-type", "yesno", "-default",
                       "no"}) == "yes";
}

// The code stands in a read-only entry, selected and with the focus: Ctrl+C copies it, and
// the arrows and Shift select a part. OK (Return, Escape, or closing) ends the box.
void TkDialogs::show_code(const std::string& title, const std::string& text,
                          const std::string& code) {
  const std::string top = interp_.child_path(parent_);
  open_above_owner("");
  interp_.call(
      {"toplevel", top, "-background", interp_.call({"ttk::style", "lookup", ".", "-background"})});
  interp_.call({"wm", "withdraw", top});
  interp_.call({"wm", "title", top, title});
  interp_.call({"wm", "resizable", top, 0, 0});
  if (interp_.call({"winfo", "ismapped", parent_}) == "1")
    interp_.call({"wm", "transient", top, parent_});
  const std::string body = top + ".body";
  interp_.call({"ttk::frame", body, "-padding", scaled(interp_, 16)});
  interp_.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string message = body + ".message";
  interp_.call({"ttk::label", message, "-text", text, "-wraplength", scaled(interp_, 420),
                "-justify", "left"});
  interp_.call({"pack", message, "-anchor", "w"});
  Var code_text(interp_, code);
  const std::string entry = body + ".code";
  interp_.call({"ttk::entry", entry, "-textvariable", code_text.name(), "-width",
                static_cast<int>(code.size()) + 2, "-justify", "center"});
  interp_.call({entry, "state", "readonly"});
  interp_.call({"pack", entry, "-fill", "x", "-pady", Obj::list({scaled(interp_, 12), 0})});
  const std::string ok = body + ".ok";
  const std::string close = interp_.command(top, [&](const Args&) {
    if (interp_.exists(top)) interp_.call({"destroy", top});
  });
  interp_.call({"ttk::button", ok, "-text", "OK", "-command", close});
  interp_.call({"pack", ok, "-pady", Obj::list({scaled(interp_, 12), 0})});
  for (const char* event : {"<Return>", "<KP_Enter>", "<Escape>"})
    interp_.call({"bind", top, event, close});
  interp_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", close});
  interp_.call({"::tk::PlaceWindow", top, "widget", parent_});
  interp_.call({"raise", top});
  try {
    interp_.call({"tkwait", "visibility", top});
  } catch (const TclError&) {
  }
  if (interp_.exists(top)) {
    try {
      interp_.call({"grab", "set", top});
    } catch (const TclError&) {
    }
    interp_.call({"focus", "-force", entry});
    interp_.call({entry, "selection", "range", 0, "end"});
    interp_.call({"tkwait", "window", top});
  }
}

std::optional<std::string> TkDialogs::ask_masked(const std::string& title,
                                                 const std::string& prompt) {
  platform::trace_time("prompt opens: " + title);
  const std::string top = interp_.child_path(parent_);
  std::optional<std::string> answer;
  Var entry_text(interp_, "");

  open_above_owner("");
  // The window's own colour is the theme's, whatever theme is in force when it opens.
  interp_.call(
      {"toplevel", top, "-background", interp_.call({"ttk::style", "lookup", ".", "-background"})});
  // Kept hidden until it is placed, so it never flashes at the screen's corner.
  interp_.call({"wm", "withdraw", top});
  interp_.call({"wm", "title", top, title});
  interp_.call({"wm", "resizable", top, 0, 0});
  if (interp_.call({"winfo", "ismapped", parent_}) == "1")
    interp_.call({"wm", "transient", top, parent_});

  const std::string body = top + ".body";
  interp_.call({"ttk::frame", body, "-padding", scaled(interp_, 16)});
  interp_.call({"pack", body, "-fill", "both", "-expand", 1});
  const std::string label = body + ".prompt";
  interp_.call({"ttk::label", label, "-text", prompt});
  interp_.call({"pack", label, "-anchor", "w", "-pady", Obj::list({0, scaled(interp_, 6)})});
  const std::string entry = body + ".entry";
  interp_.call(
      {"ttk::entry", entry, "-show", "*", "-width", 32, "-textvariable", entry_text.name()});
  interp_.call({"pack", entry, "-fill", "x"});

  const std::string ok = interp_.command(top, [&](const Args&) {
    answer = entry_text.get_text();
    interp_.call({"destroy", top});
  });
  const std::string cancel = interp_.command(top, [&](const Args&) {
    answer.reset();
    interp_.call({"destroy", top});
  });
  const std::string buttons = body + ".buttons";
  interp_.call({"ttk::frame", buttons});
  interp_.call({"pack", buttons, "-fill", "x", "-pady", Obj::list({scaled(interp_, 12), 0})});
  // Made in the order they stand, left to right, which is the order Tab takes.
  interp_.call({"ttk::button", buttons + ".ok", "-text", "OK", "-command", ok});
  interp_.call({"ttk::button", buttons + ".cancel", "-text", "Cancel", "-command", cancel});
  interp_.call({"pack", buttons + ".cancel", "-side", "right"});
  interp_.call(
      {"pack", buttons + ".ok", "-side", "right", "-padx", Obj::list({0, scaled(interp_, 6)})});

  // Return anywhere but on Cancel is OK, the default.
  interp_.call({"bind", entry, "<Return>", ok});
  interp_.call({"bind", entry, "<KP_Enter>", ok});
  interp_.call({"bind", buttons + ".ok", "<Return>", ok});
  interp_.call({"bind", buttons + ".cancel", "<Return>", cancel});
  interp_.call({"bind", top, "<Escape>", cancel});
  interp_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cancel});

  // Centred over the main window, as the message boxes are (over the screen while the main
  // window is not shown), and above it.
  interp_.call({"::tk::PlaceWindow", top, "widget", parent_});
  interp_.call({"raise", top});

  // The grab fails while the window is not yet viewable, so wait for it; the user (or a
  // script) may also have answered before it ever showed.
  try {
    interp_.call({"tkwait", "visibility", top});
  } catch (const TclError&) {
  }
  platform::trace_time("prompt shown: " + title);
  if (interp_.exists(top)) {
    try {
      interp_.call({"grab", "set", top});
    } catch (const TclError&) {
    }
    interp_.call({"focus", "-force", entry});
    interp_.call({"tkwait", "window", top});
  }
  platform::trace_time("prompt answered: " + title);
  return answer;
}

namespace {

// Tk's own file chooser (X11) joins every name typed into its entry to the folder of the
// last one, so two full paths from two folders come back as two names in one folder, one of
// them another file than the user meant. Here each name is resolved against the folder
// shown when OK was pressed, as a single one is, and comes back with its own folder.
constexpr const char* EXACT_CHOSEN_FILES = R"tcl(
if {[tk windowingsystem] eq "x11" && ![info exists ::tamberlo::exact_chosen_files]} {
    namespace eval ::tamberlo { variable exact_chosen_files 1 }
    auto_load ::tk::dialog::file::
    proc ::tk::dialog::file::ActivateEnt {w} {
        upvar ::tk::dialog::file::[winfo name $w] data
        set text [$data(ent) get]
        if {!$data(-multiple)} {
            VerifyFileName $w $text
            return
        }
        set shown $data(selectPath)
        set data(selectFile) {}
        foreach t $text {
            SetPathSilently $w $shown
            set before [llength $data(selectFile)]
            VerifyFileName $w $t
            if {[llength $data(selectFile)] > $before} {
                lset data(selectFile) end                     [file join $data(selectPath) [lindex $data(selectFile) end]]
            }
        }
    }
}
)tcl";

}  // namespace

std::vector<std::string> TkDialogs::choose_files(const std::string& title) {
  interp_.eval_fixed(EXACT_CHOSEN_FILES);
  open_above_owner("__tk_filedialog");
  return interp_.call_list({"tk_getOpenFile", "-parent", parent_, "-title", title, "-multiple", 1});
}

std::optional<std::string> TkDialogs::choose_folder(const std::string& title) {
  open_above_owner("__tk_choosedir");
  // It opens in the user's home folder, not wherever the program happened to start.
  std::vector<Obj> words = {"tk_chooseDirectory", "-parent", parent_, "-title", title,
                            "-mustexist",         1};
  const platform::fs::path home = platform::home_dir();
  if (!home.empty() && platform::is_directory(home)) {
    words.emplace_back("-initialdir");
    words.emplace_back(platform::path_to_utf8(home));
  }
  std::string folder = interp_.call(words);
  if (folder.empty()) return std::nullopt;
  return folder;
}

void TkDialogs::clipboard_clear() {
  interp_.call({"clipboard", "clear", "-displayof", parent_});
}

void TkDialogs::clipboard_append(const std::string& text) {
  interp_.call({"clipboard", "append", "-displayof", parent_, "--", text});
}

std::string break_long_paths(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text.find_first_of(" \t\n", i);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    const std::string word = text.substr(i, stop - i);
    if (word.size() > width && word.find_first_of("/\\") != std::string::npos) {
      std::size_t line = 0;
      std::size_t piece_start = 0;
      while (piece_start < word.size()) {
        std::size_t sep = word.find_first_of("/\\", piece_start);
        const std::size_t piece_end = sep == std::string::npos ? word.size() : sep + 1;
        const std::size_t piece = piece_end - piece_start;
        if (line > 0 && line + piece > width) {
          out += '\n';
          line = 0;
        }
        out.append(word, piece_start, piece);
        line += piece;
        piece_start = piece_end;
      }
    } else {
      out += word;
    }
    if (stop < text.size()) out += text[stop];
    i = stop + 1;
  }
  return out;
}

}  // namespace tk
