// What the pages and their operations share on screen: the log, the modal status and
// progress dialogs, the history and the flags of the application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/app_context.h"

namespace tamberlo {

// A widget seen from C++: its interpreter and its path. An empty path means "none".
struct Widget {
  tk::Interp* interp = nullptr;
  std::string path;
  bool exists() const;
};

// Builds a page into its fresh frame: `create_*(parent_frame, log_widget, main_app)`.
using PageBuilder = void (*)(const Widget& parent_frame, const Widget& log_widget,
                             AppContext& main_app);

struct StatusDialog {
  Widget dialog;
  Widget label;
};
struct ProgressDialog {
  Widget dialog;
  Widget label;
  Widget bar;
};

void safe_log_insert(const Widget* log_widget, std::string_view text);
// A "WxH" written at 96 DPI, scaled for the screen; any other geometry as it is.
std::string scaled_geometry(tk::Interp& interp, const std::string& geometry);
// The top-level window `path` over `owner` that takes the application's input until it is
// destroyed: titled, sized, kept above its owner, and stacked there once it is first drawn.
Widget open_modal(tk::Interp& interp, const std::string& path, const std::string& owner,
                  const std::string& title, const std::string& geometry);
// The same as a new child of the application's window, which owns it.
Widget open_modal(AppContext& parent, const std::string& title, const std::string& geometry);
StatusDialog show_status_dialog(AppContext& parent, const std::string& title = "Processing",
                                const std::string& initial_msg = "Starting...");
ProgressDialog show_progress_bar_dialog(AppContext& parent, const std::string& title = "Progress",
                                        double max_value = 100);
void update_status(const Widget* label, std::string_view msg);
void update_progress(const Widget* bar, double value);
// Destroying a dialog the user already closed is harmless.
void destroy_dialog(const Widget& dialog);

// The mouse wheel over `root` or anything inside it, now or added later by another call,
// scrolls `scrolled` up and down (Button-4/5 under X11, MouseWheel on Windows), three units
// a notch. Call it again for rows created after the first call.
inline constexpr long WHEEL_UNITS_PER_NOTCH = 3;
void scroll_with_wheel(const Widget& root, const std::string& scrolled);

// A text area "{frame}.text" in the text-area colours, read-only for the user (Tab leaves
// it) and wrapped at words, `height` lines high, and its vertical
// scroll bar "{frame}.scroll", both packed in `frame`, which the caller made: the bar down the
// right edge, the text in the rest, filling it in `fill` ("x" or "both"). Returns the text.
Widget add_scrolled_text(tk::Interp& interp, const std::string& frame, int height,
                         const std::string& foreground, const char* fill);

// A canvas "{parent}.canvas" on the page background, with neither focus ring nor border,
// and its vertical scroll bar "{parent}.scroll", driving each other. Neither is packed: the
// caller places them.
struct ScrolledCanvas {
  std::string canvas;
  std::string bar;
};
ScrolledCanvas add_scrolled_canvas(tk::Interp& interp, const std::string& parent);

void add_app_history(AppContext& main_app, std::string task, std::string details);
// The flag's value now; its safe value (preview, Safe Mode on, uninstall locked) when the
// application carries no such flag or it no longer holds a truth value.
bool flag(const AppContext& main_app, AppFlag which);

}  // namespace tamberlo
