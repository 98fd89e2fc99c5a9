// What an operation may ask of the application: flags, the system folders of the cleanups,
// history, activity log, dialog owner, pending events and dialogs. Tests run operations on
// a small context without building the whole window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clean_junk.h"
#include "core/utils.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace tamberlo {

// The safety flags of the application.
enum class AppFlag { safe_mode, preview_only, allow_program_uninstall };

// The runner's state for one application (ui/operation owns its meaning): whether an operation
// the user started is running, and a close of the main window asked for meanwhile.
class Operation;
struct RunnerState {
  bool busy = false;
  std::function<void()> pending_close;
  // The innermost run under way: a run started inside it (the one-click pass's cleanups)
  // stops when it is cancelled, and keeps its window alive while it has none of its own.
  Operation* current = nullptr;
  // Told at each point where a run keeps its window alive (Operation::pace), before it does:
  // the units done, the bytes dealt with, and the total once the run knows it. Empty in the
  // program; a test uses it to act at a chosen point of a run, or to pace an engine that
  // would otherwise end before the test's user could reach it.
  struct PacePoint {
    std::uint64_t done = 0;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;
  };
  std::function<void(const PacePoint&)> on_pace;
};

class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual tk::Interp& interp() = 0;
  // The window that owns every dialog and on which pending events are processed.
  virtual std::string window() const = 0;
  virtual tk::Dialogs& dialogs() = 0;
  virtual std::vector<HistoryEntry>& history() = 0;
  // The flag's value now; nullopt when the application carries no such flag. A flag that no
  // longer holds a truth value throws.
  virtual std::optional<bool> flag(AppFlag which) const = 0;
  // The system folders the cleanups reach when Safe Mode is off.
  virtual const JunkFolders& junk_folders() const = 0;
  // Undo's settings as they are now (Keep Undo follows its switch), for an application that
  // keeps a journal of every live cleanup; none: each live cleanup deletes as it always did.
  virtual const undo::UndoSettings* undo_settings() const { return nullptr; }
  RunnerState& runner_state() { return runner_state_; }

 private:
  RunnerState runner_state_;
};

}  // namespace tamberlo
