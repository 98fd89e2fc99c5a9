#include "ui/widgets.h"

#include "ui/theme.h"

#include <cmath>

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
    log_widget->interp->call({log_widget->path, "insert", "end", line});
    log_widget->interp->call({log_widget->path, "see", "end"});
  } catch (...) {
    // The log is a courtesy: losing a line must never stop the action that wrote it.
  }
}

namespace {

// A top-level window owned by the application that takes its input until destroyed.
Widget open_modal(AppContext& parent, const std::string& title, const char* geometry) {
  auto& interp = parent.interp();
  const std::string owner = parent.window();
  Widget dialog{&interp, interp.child_path(owner)};
  interp.call({"toplevel", dialog.path, "-background", theme::BACKGROUND});
  interp.call({"wm", "title", dialog.path, title});
  interp.call({"wm", "geometry", dialog.path, geometry});
  interp.call({"wm", "transient", dialog.path, owner});
  // Without a window manager nothing else would stack it above its owner. Raised when it is
  // first drawn: raising at once would map it before its content is there.
  interp.call(
      {"after", "idle", tk::Obj::list({"catch", tk::Obj::list({"raise", dialog.path, owner})})});
  interp.call({"grab", "set", dialog.path});
  return dialog;
}

Widget add_label(const Widget& dialog, const std::string& text) {
  Widget label{dialog.interp, dialog.path + ".message"};
  dialog.interp->call({"ttk::label", label.path, "-text", text, "-background", theme::BACKGROUND,
                       "-foreground", theme::TEXT});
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
  parent.interp().call({"pack", d.label.path, "-pady", 30, "-padx", 20});
  parent.interp().update();
  return d;
}

ProgressDialog show_progress_bar_dialog(AppContext& parent, const std::string& title,
                                        double max_value) {
  ProgressDialog d;
  auto& interp = parent.interp();
  d.dialog = open_modal(parent, title, "420x180");
  d.label = add_label(d.dialog, "Starting...");
  interp.call({"pack", d.label.path, "-pady", 10});
  d.bar = Widget{&interp, d.dialog.path + ".bar"};
  interp.call({"ttk::progressbar", d.bar.path, "-orient", "horizontal", "-length", 360, "-mode",
               "determinate", "-maximum", number(max_value), "-value", 0});
  interp.call({"pack", d.bar.path, "-pady", 10});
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

void add_app_history(AppContext& main_app, std::string task, std::string details) {
  add_to_history(main_app.history(), std::move(task), std::move(details));
}

bool app_flag(const AppContext& main_app, std::string_view name, bool default_value) {
  try {
    const auto value = main_app.member(name);
    if (!value) return default_value;
    struct Truth {
      bool fallback;
      bool operator()(const tk::BoolVar* var) const {
        if (!var) return fallback;
        try {
          return var->get();
        } catch (...) {
          return fallback;
        }
      }
      bool operator()(bool b) const { return b; }
      bool operator()(long long n) const { return n != 0; }
      bool operator()(const std::string& s) const { return !s.empty(); }
    };
    return std::visit(Truth{default_value}, *value);
  } catch (...) {
    return default_value;
  }
}

}  // namespace tamberlo
