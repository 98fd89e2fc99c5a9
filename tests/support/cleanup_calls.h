// The window's operation of a cleanup of the table, called by its command-line name as a
// page button or a Dashboard pass calls it; its details text returned.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "ui/clean_junk.h"

namespace test_support {

inline const tamberlo::Cleanup& cleanup_named(std::string_view name) {
  const tamberlo::Cleanup* cleanup = tamberlo::find_cleanup(name);
  if (!cleanup) throw std::invalid_argument("no cleanup is named " + std::string(name));
  return *cleanup;
}

inline std::string clean(tamberlo::AppContext& app, std::string_view name,
                         const tamberlo::Widget* log, bool show_popup = true,
                         bool scan_only = false) {
  return tamberlo::run_cleanup_operation(app, cleanup_named(name), log, show_popup, scan_only)
      .details;
}

inline std::string clean(tamberlo::AppContext& app, std::string_view name,
                         const tamberlo::Widget* log, bool show_popup, bool scan_only,
                         const tamberlo::JunkFolders& folders) {
  return tamberlo::run_cleanup_operation(app, cleanup_named(name), log, show_popup, scan_only,
                                         folders)
      .details;
}

}  // namespace test_support
