// What an operation may ask of the application: flags by name, history, activity log,
// dialog owner, pending events and dialogs. Tests run operations on a small context
// without building the whole window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace tamberlo {

// The runner's state for one application (ui/operation owns its meaning): whether an operation
// the user started is running, and a close of the main window asked for meanwhile.
struct RunnerState {
  bool busy = false;
  std::function<void()> pending_close;
};

// A member looked up by name: an observable flag, or a plain value.
using MemberValue = std::variant<const tk::BoolVar*, bool, long long, std::string>;

class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual tk::Interp& interp() = 0;
  // The window that owns every dialog and on which pending events are processed.
  virtual std::string window() const = 0;
  virtual tk::Dialogs& dialogs() = 0;
  virtual std::vector<HistoryEntry>& history() = 0;
  // nullopt when the application carries no member of that name.
  virtual std::optional<MemberValue> member(std::string_view name) const = 0;
  RunnerState& runner_state() { return runner_state_; }

 private:
  RunnerState runner_state_;
};

}  // namespace tamberlo
