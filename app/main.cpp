#include <exception>
#include <optional>
#include <string>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"

namespace {

constexpr const char* kCannotStartTitle = "Tamberlo Cannot Start";
constexpr const char* kStoppedTitle = "Tamberlo Stopped";

// What stands in the way of a start, found before anything is shown; empty when nothing.
std::string start_problem() {
  // A partly extracted folder: without this check Tcl would look for its scripts elsewhere
  // on the machine and might start with libraries of another version.
  if (const auto lib = platform::bundled_library_dir();
      !lib.empty() &&
      (platform::bundled_tcl_library().empty() || platform::bundled_tk_library().empty()))
    return "Tamberlo's Tcl/Tk libraries are missing. They belong in this folder, which is "
           "missing or incomplete:\n\n" +
           platform::path_to_utf8(lib) +
           "\n\nExtract the whole zip file again, then start Tamberlo from the extracted "
           "folder.";
  if (tamberlo::pin_security::APP_DIR().empty())
    return "The folder for Tamberlo's security file cannot be determined. It is the folder "
           "TamberloApp under LOCALAPPDATA or, when that variable is not set, under your home "
           "folder, and neither is known.";
  return {};
}

// The failure's own words after a sentence that says what could not be done.
std::string failure(const char* what_failed, const std::exception& e) {
  return std::string(what_failed) + "\n\n" + e.what();
}

}  // namespace

// Until the main window is up nothing of the toolkit can tell the user what went wrong, and
// on Windows standard error goes nowhere: such failures go through the system's own box.
int main(int argc, char** argv) {
  platform::set_program_args(argc, argv);
  if (const std::string problem = start_problem(); !problem.empty()) {
    platform::show_fatal_error(kCannotStartTitle, problem);
    return 1;
  }
  std::optional<tk::Interp> interp;
  try {
    interp.emplace();
  } catch (const std::exception& e) {
    std::string text = failure("Tamberlo could not start its user interface toolkit (Tcl/Tk):", e);
    if (const auto lib = platform::bundled_library_dir(); !lib.empty())
      text += "\n\nIts libraries are in the folder\n" + platform::path_to_utf8(lib);
    platform::show_fatal_error(kCannotStartTitle, text);
    return 1;
  }
  std::optional<tamberlo::TamberloApp> app;
  try {
    app.emplace(*interp);
  } catch (const std::exception& e) {
    platform::show_fatal_error(kCannotStartTitle,
                               failure("Tamberlo could not open its window:", e));
    return 1;
  }
  try {
    interp->main_loop();
  } catch (const std::exception& e) {
    platform::show_fatal_error(kStoppedTitle,
                               failure("Tamberlo met an error it cannot recover from:", e));
    return 1;
  }
  return 0;
}
