// What the keyboard does in every window: Return presses the focused button, Tab leaves a
// text area, Escape closes a dialog, and a dialog's Return presses its default button.
#pragma once

#include <string>

#include "tk/tk.h"

namespace tamberlo::keyboard {

// The bindings every widget of a class shares (Return on a focused button, the read-only
// text areas' Tab). Done once per interpreter; the helpers below do it themselves.
void install(tk::Interp& interp);

// A text area the user reads, selects and copies from (mouse or keys: arrows with Shift,
// Ctrl+A, Ctrl+C) but does not type into: Tab and Shift+Tab move on to the next widget,
// and a ring in the focus colour shows when it has the focus. The program writes to it
// through `append_text` and `clear_text`.
void make_read_only(tk::Interp& interp, const std::string& text);
void append_text(tk::Interp& interp, const std::string& text, const std::string& content);
void clear_text(tk::Interp& interp, const std::string& text);

// Escape anywhere in the top-level window `top` runs `command` (a Tcl command name or list).
void on_escape(tk::Interp& interp, const std::string& top, const tk::Obj& command);
// Return anywhere in `top` presses `button` (unless another focused button takes it first).
void default_button(tk::Interp& interp, const std::string& top, const std::string& button);

}  // namespace tamberlo::keyboard
