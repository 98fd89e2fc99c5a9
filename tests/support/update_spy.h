// Replaces Tcl's `update` for its lifetime, so each time an operation processes pending
// events the open dialogs are looked at first: what a user would see at that moment. The
// dialog is closed before the final message box, so this is where its contents show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/gui_support.h"

namespace test_support {

// What an operation's dialog shows at the moment pending events are processed.
struct DialogState {
  std::string title;
  std::string text;
  std::string maximum;  // empty for the status dialog, which has no bar
  std::string value;
};

class UpdateSpy {
 public:
  explicit UpdateSpy(tk::Interp& interp) : interp_(interp) {
    interp_.call({"rename", "::update", kSaved});
    const std::string cmd = interp_.command("", [this](const tk::Args&) {
      for (const auto& top : toplevels(interp_)) {
        DialogState state;
        state.title = interp_.call({"wm", "title", top});
        for (const auto& w : find_class(interp_, top, "TLabel"))
          state.text = cget(interp_, w, "-text");
        for (const auto& w : find_class(interp_, top, "TProgressbar")) {
          state.maximum = cget(interp_, w, "-maximum");
          state.value = cget(interp_, w, "-value");
        }
        seen.push_back(state);
        if (close_dialog) interp_.call({"destroy", top});
      }
      ++calls;
      if (during_update) during_update();
      interp_.call({kSaved});
      if (after_update) after_update();
    });
    interp_.call({"rename", cmd, "::update"});
  }
  ~UpdateSpy() {
    interp_.call({"rename", "::update", ""});
    interp_.call({"rename", kSaved, "::update"});
  }
  UpdateSpy(const UpdateSpy&) = delete;
  UpdateSpy& operator=(const UpdateSpy&) = delete;

  // The titles of the dialogs seen, in order.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& state : seen) out.push_back(state.title);
    return out;
  }

  std::vector<DialogState> seen;
  int calls = 0;
  bool close_dialog = false;  // the user closes the dialog through the window manager
  // Runs at each update, as events the user caused would (a press on another button).
  std::function<void()> during_update;
  // Runs once the real update has handled the pending events (a timer set here falls due
  // only at a later pass).
  std::function<void()> after_update;

 private:
  static constexpr const char* kSaved = "::tamberlo_test_real_update";
  tk::Interp& interp_;
};

}  // namespace test_support
