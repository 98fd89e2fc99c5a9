#include "ui/keyboard.h"

#include <algorithm>
#include <vector>

#include "ui/theme.h"

namespace tamberlo::keyboard {

namespace {

constexpr const char* READ_ONLY_TAG = "TamberloReadOnly";

// Fixed scripts, no data in them. A button pressed by Return as by space; a read-only text
// area hands Tab on as every other widget does (its class would type a tab character).
constexpr const char* CLASS_BINDINGS = R"tcl(
foreach ev {<Return> <KP_Enter>} {
    bind TButton $ev {if {[%W instate !disabled]} {%W invoke}; break}
}
bind TamberloReadOnly <Tab> {tk::TabToWindow [tk_focusNext %W]; break}
bind TamberloReadOnly <<PrevWindow>> {tk::TabToWindow [tk_focusPrev %W]; break}
bind TamberloReadOnly <Shift-Tab> {tk::TabToWindow [tk_focusPrev %W]; break}
bind TamberloReadOnly <1> {focus %W}
)tcl";

}  // namespace

void install(tk::Interp& interp) {
  if (!interp.call({"bind", READ_ONLY_TAG}).empty()) return;
  interp.eval_fixed(CLASS_BINDINGS);
}

void make_read_only(tk::Interp& interp, const std::string& text) {
  install(interp);
  // Disabled, a text area still selects, copies and moves through its text; it only refuses
  // typing. It takes the focus all the same.
  interp.call({text, "configure", "-state", "disabled", "-takefocus", 1, "-highlightthickness",
               theme::px(interp, 2), "-highlightcolor", theme::FOCUS, "-highlightbackground",
               theme::TEXT_AREA, "-inactiveselectbackground", theme::SELECTION_UNFOCUSED,
               "-selectbackground", theme::SELECTION, "-selectforeground", theme::TEXT});
  std::vector<std::string> tags = interp.call_list({"bindtags", text});
  if (std::find(tags.begin(), tags.end(), READ_ONLY_TAG) == tags.end()) {
    tags.insert(tags.begin(), READ_ONLY_TAG);
    interp.call({"bindtags", text, tk::Obj::list(std::vector<tk::Obj>(tags.begin(), tags.end()))});
  }
}

namespace {

// Runs `write` on the text area with its state opened for the program, then put back.
template <typename Write>
void writing(tk::Interp& interp, const std::string& text, Write write) {
  const std::string state = interp.call({text, "cget", "-state"});
  if (state != "normal") interp.call({text, "configure", "-state", "normal"});
  try {
    write();
  } catch (...) {
    if (state != "normal") interp.call({text, "configure", "-state", state});
    throw;
  }
  if (state != "normal") interp.call({text, "configure", "-state", state});
}

}  // namespace

void append_text(tk::Interp& interp, const std::string& text, const std::string& content) {
  writing(interp, text, [&] { interp.call({text, "insert", "end", content}); });
}

void clear_text(tk::Interp& interp, const std::string& text) {
  writing(interp, text, [&] { interp.call({text, "delete", "1.0", "end"}); });
}

void on_escape(tk::Interp& interp, const std::string& top, const tk::Obj& command) {
  interp.call({"bind", top, "<Escape>", command});
}

void default_button(tk::Interp& interp, const std::string& top, const std::string& button) {
  install(interp);
  const std::string press = interp.command(top, [&interp, button](const tk::Args&) {
    if (interp.exists(button) && interp.call({button, "instate", "!disabled"}) == "1")
      interp.call({button, "invoke"});
  });
  for (const char* event : {"<Return>", "<KP_Enter>"}) interp.call({"bind", top, event, press});
}

}  // namespace tamberlo::keyboard
