// The Undo window: the runs whose items still wait in Undo, the undo of one of them and
// Empty Undo Now. Both act through the same core calls as the command line's `undo` and
// `empty-undo`, under the application's Undo settings.
#pragma once

#include <functional>
#include <string>

#include "ui/widgets.h"

namespace tamberlo {

inline constexpr const char* UNDO_TASK = "Undo";
inline constexpr const char* EMPTY_UNDO_TASK = "Empty Undo Now";

// What a live run that empties, destroys or uninstalls by purpose adds to its result while
// the application keeps Undo ("\nNot undoable."); nothing for a preview or with Keep Undo off.
std::string not_undoable_line(const AppContext& main_app, bool preview);

// Opens the modal Undo window over the application's window and returns at once.
// `refresh_history_cb` runs after each operation of the window has entered its history.
void show_undo_window(AppContext& main_app, const Widget& log_widget,
                      std::function<void()> refresh_history_cb);

// Puts every item of the run `id` back where it was, never over anything; what stayed is
// listed in the summary box and the history entry ("not restored: {path} exists").
void undo_selected_run(AppContext& main_app, const Widget* log_widget, const std::string& id);
// Frees everything Undo keeps, after a question that says how much. Returns whether the
// user said yes.
bool empty_undo_now(AppContext& main_app, const Widget* log_widget);

}  // namespace tamberlo
