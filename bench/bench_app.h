// The application object of the benchmarks that drive a page: the interpreter and the
// dialogs given, no flags (each reads as its default), the platform's system folders, a
// history of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/dialogs.h"
#include "tk/tk.h"
#include "ui/app_context.h"

namespace bench {

class BenchApp : public tamberlo::AppContext {
 public:
  BenchApp(tk::Interp& interp, tk::Dialogs& dialogs) : interp_(interp), dialogs_(dialogs) {}
  tk::Interp& interp() override { return interp_; }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return dialogs_; }
  std::vector<tamberlo::HistoryEntry>& history() override { return history_; }
  std::optional<bool> flag(tamberlo::AppFlag) const override { return std::nullopt; }
  const tamberlo::JunkFolders& junk_folders() const override { return junk_folders_; }

 private:
  const tamberlo::JunkFolders junk_folders_;
  tk::Interp& interp_;
  tk::Dialogs& dialogs_;
  std::vector<tamberlo::HistoryEntry> history_;
};

}  // namespace bench
