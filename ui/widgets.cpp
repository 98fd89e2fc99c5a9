#include "ui/widgets.h"

#include "ui/keyboard.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace tamberlo {

bool Widget::exists() const {
  if (!interp || path.empty()) return false;
  try {
    return interp->exists(path);
  } catch (...) {
    return false;
  }
}

void safe_log_insert(const Widget* log_widget, std::string_view text) {
  if (!log_widget || !log_widget->exists()) return;
  try {
    std::string line(text);
    line += '\n';
    keyboard::append_text(*log_widget->interp, log_widget->path, line);
    log_widget->interp->call({log_widget->path, "see", "end"});
  } catch (...) {
    // The log is a courtesy: losing a line must never stop the action that wrote it.
  }
}

std::string scaled_geometry(tk::Interp& interp, const std::string& geometry) {
  int width = 0, height = 0;
  char rest = 0;
  if (std::sscanf(geometry.c_str(), "%dx%d%c", &width, &height, &rest) != 2) return geometry;
  return theme::px_size(interp, width, height);
}

Widget open_modal(tk::Interp& interp, const std::string& path, const std::string& owner,
                  const std::string& title, const std::string& geometry) {
  Widget dialog{&interp, path};
  interp.call({"toplevel", dialog.path, "-background", theme::BACKGROUND});
  interp.call({"wm", "title", dialog.path, title});
  interp.call({"wm", "geometry", dialog.path, scaled_geometry(interp, geometry)});
  interp.call({"wm", "transient", dialog.path, owner});
  // Without a window manager nothing else would stack it above its owner. Raised when it is
  // first drawn: raising at once would map it before its content is there.
  interp.call(
      {"after", "idle", tk::Obj::list({"catch", tk::Obj::list({"raise", dialog.path, owner})})});
  interp.call({"grab", "set", dialog.path});
  return dialog;
}

Widget open_modal(AppContext& parent, const std::string& title, const std::string& geometry) {
  tk::Interp& interp = parent.interp();
  const std::string owner = parent.window();
  return open_modal(interp, interp.child_path(owner), owner, title, geometry);
}

namespace {

Widget add_label(const Widget& dialog, const std::string& text) {
  Widget label{dialog.interp, dialog.path + ".message"};
  dialog.interp->call({"ttk::label", label.path, "-text", text, "-background", theme::BACKGROUND,
                       "-foreground", theme::TEXT, "-wraplength", theme::px(*dialog.interp, 360)});
  return label;
}

}  // namespace

namespace {
// Whole numbers stay whole, so the bar reads back "3" rather than "3.0".
tk::Obj number(double value) {
  if (value == std::floor(value) && std::fabs(value) < 9e15)
    return tk::Obj(static_cast<long long>(value));
  return tk::Obj(value);
}

}  // namespace

StatusDialog show_status_dialog(AppContext& parent, const std::string& title,
                                const std::string& initial_msg) {
  StatusDialog d;
  d.dialog = open_modal(parent, title, "400x150");
  d.label = add_label(d.dialog, initial_msg);
  parent.interp().call({"pack", d.label.path, "-pady", theme::px(parent.interp(), 30), "-padx",
                        theme::px(parent.interp(), 20)});
  parent.interp().update();
  return d;
}

ProgressDialog show_progress_bar_dialog(AppContext& parent, const std::string& title,
                                        double max_value) {
  ProgressDialog d;
  auto& interp = parent.interp();
  d.dialog = open_modal(parent, title, "420x180");
  d.label = add_label(d.dialog, "Starting...");
  interp.call({"pack", d.label.path, "-pady", theme::px(interp, 10)});
  d.bar = Widget{&interp, d.dialog.path + ".bar"};
  interp.call({"ttk::progressbar", d.bar.path, "-orient", "horizontal", "-length",
               theme::px(interp, 360), "-mode", "determinate", "-maximum", number(max_value),
               "-value", 0});
  interp.call({"pack", d.bar.path, "-pady", theme::px(interp, 10)});
  return d;
}

void update_status(const Widget* label, std::string_view msg) {
  if (!label || !label->exists()) return;
  label->interp->call({label->path, "configure", "-text", msg});
}

void update_progress(const Widget* bar, double value) {
  if (!bar || !bar->exists()) return;
  bar->interp->call({bar->path, "configure", "-value", number(value)});
}

void destroy_dialog(const Widget& dialog) {
  if (!dialog.exists()) return;
  dialog.interp->call({"destroy", dialog.path});
}

namespace {

constexpr const char* WHEEL_TAG = "TamberloWheel";
// Carried by each widget the wheel scrolls, so that the mark goes with the widget.
constexpr const char* WHEEL_TARGET_TAG = "TamberloWheelTarget";

bool has_tag(tk::Interp& interp, const std::string& widget, const char* tag) {
  const std::vector<std::string> tags = interp.call_list({"bindtags", widget});
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// One handler for every scrolled widget: the event's window names where the pointer is, and
// the nearest scrolled widget at or above it is the one to move.
void wheel_turned(tk::Interp& interp, const tk::Args& args) {
  if (args.size() < 2) return;
  const long delta = std::strtol(args[1].c_str(), nullptr, 10);
  if (delta == 0) return;
  // Windows reports 120 a notch; finer wheels report less, still worth one notch.
  const long notches = std::max(1L, std::labs(delta) / 120);
  const long units = (delta > 0 ? -1 : 1) * notches * WHEEL_UNITS_PER_NOTCH;
  std::string path = args[0];
  while (!path.empty()) {
    if (interp.exists(path) && has_tag(interp, path, WHEEL_TARGET_TAG)) {
      interp.call({path, "yview", "scroll", units, "units"});
      return;
    }
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path == ".") return;
    path = dot == 0 ? "." : path.substr(0, dot);
  }
}

// The tag's bindings name the handler, so the interpreter itself tells whether it has one.
void install_wheel_tag(tk::Interp& interp) {
  const std::vector<std::string> bound =
      interp.call_list({"bind", WHEEL_TAG, "<MouseWheel>"});
  if (!bound.empty() && !interp.call({"info", "commands", bound.front()}).empty()) return;
  const std::string handler =
      interp.command("", [&interp](const tk::Args& args) { wheel_turned(interp, args); });
  // The tag comes before the widget's class, and stops there: a class that scrolls by itself
  // does not scroll a second time.
  const std::pair<const char*, tk::Obj> events[] = {
      {"<MouseWheel>", "%D"}, {"<Button-4>", 120}, {"<Button-5>", -120}};
  for (const auto& [event, delta] : events) {
    const std::string script = tk::Obj::list({handler, "%W", delta}).str() + "\nbreak";
    interp.call({"bind", WHEEL_TAG, event, script});
  }
}

void add_wheel_tag(tk::Interp& interp, const std::string& widget) {
  std::vector<std::string> tags = interp.call_list({"bindtags", widget});
  if (std::find(tags.begin(), tags.end(), WHEEL_TAG) == tags.end()) {
    tags.insert(tags.begin() + (tags.empty() ? 0 : 1), WHEEL_TAG);
    std::vector<tk::Obj> list(tags.begin(), tags.end());
    interp.call({"bindtags", widget, tk::Obj::list(list)});
  }
  for (const auto& child : interp.call_list({"winfo", "children", widget}))
    add_wheel_tag(interp, child);
}

}  // namespace

void scroll_with_wheel(const Widget& root, const std::string& scrolled) {
  if (!root.exists()) return;
  tk::Interp& interp = *root.interp;
  install_wheel_tag(interp);
  if (interp.exists(scrolled) && !has_tag(interp, scrolled, WHEEL_TARGET_TAG)) {
    std::vector<std::string> tags = interp.call_list({"bindtags", scrolled});
    tags.push_back(WHEEL_TARGET_TAG);
    interp.call({"bindtags", scrolled, tk::Obj::list(std::vector<tk::Obj>(tags.begin(), tags.end()))});
  }
  add_wheel_tag(interp, root.path);
}

Widget add_scrolled_text(tk::Interp& interp, const std::string& frame, int height,
                         const std::string& foreground, const char* fill) {
  const Widget text{&interp, frame + ".text"};
  const std::string bar = frame + ".scroll";
  // Lines break between words, so neither a word nor a number is cut in two.
  interp.call({"text", text.path, "-height", height, "-background", theme::TEXT_AREA, "-foreground",
               foreground, "-insertbackground", "white", "-relief", "flat", "-borderwidth", 0,
               "-wrap", "word", "-yscrollcommand", tk::Obj::list({bar, "set"})});
  keyboard::make_read_only(interp, text.path);
  interp.call({"ttk::scrollbar", bar, "-orient", "vertical", "-command",
               tk::Obj::list({text.path, "yview"})});
  interp.call({"pack", bar, "-side", "right", "-fill", "y"});
  interp.call({"pack", text.path, "-side", "left", "-fill", fill, "-expand", 1});
  return text;
}

ScrolledCanvas add_scrolled_canvas(tk::Interp& interp, const std::string& parent) {
  ScrolledCanvas area{parent + ".canvas", parent + ".scroll"};
  // No focus ring and no border: what scrolls passes over the canvas's edge, and a frame
  // there shows as a pale band across it.
  interp.call({"canvas", area.canvas, "-background", theme::BACKGROUND, "-highlightthickness", 0,
               "-borderwidth", 0, "-yscrollcommand", tk::Obj::list({area.bar, "set"})});
  interp.call({"ttk::scrollbar", area.bar, "-orient", "vertical", "-command",
               tk::Obj::list({area.canvas, "yview"})});
  return area;
}

void add_app_history(AppContext& main_app, std::string task, std::string details) {
  add_to_history(main_app.history(), std::move(task), std::move(details));
}

bool flag(const AppContext& main_app, AppFlag which) {
  const bool safe_value = which != AppFlag::allow_program_uninstall;
  try {
    return main_app.flag(which).value_or(safe_value);
  } catch (const tk::TclError&) {
    return safe_value;
  }
}

}  // namespace tamberlo
