// What an operation may ask of the application: flags by name, history, activity log,
// dialog owner, pending events and dialogs. Tests run operations on a small context
// without building the whole window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace tamberlo {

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
};

}  // namespace tamberlo
