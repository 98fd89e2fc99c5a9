#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"

namespace {

constexpr const char* kCannotStartTitle = "Tamberlo Cannot Start";
constexpr const char* kStoppedTitle = "Tamberlo Stopped";

constexpr const char* kExtractAgain =
    "Extract the whole zip file again, then start Tamberlo from the extracted folder.";
constexpr const char* kStartLogName = "tamberlo-start-failure.log";

// The library folder's problem in one sentence with the path on a line of its own.
std::string library_problem_text(const platform::fs::path& lib) {
  using Kind = platform::BundleProblem::Kind;
  const platform::BundleProblem problem =
      platform::find_bundle_problem(lib, platform::bundled_library_files());
  // Without the list of files (or with the whole folder gone) only the two folders that Tcl
  // and Tk look for can be checked.
  const bool whole_folder_missing =
      (problem.kind == Kind::missing_folder && problem.path == lib) ||
      (problem.kind == Kind::none &&
       (platform::bundled_tcl_library().empty() || platform::bundled_tk_library().empty()));
  if (whole_folder_missing)
    return "Tamberlo's Tcl/Tk libraries are missing. They belong in this folder, which is "
           "missing or incomplete:\n\n" +
           platform::path_to_utf8(lib) + "\n\n" + kExtractAgain;
  const char* sentence = nullptr;
  switch (problem.kind) {
    case Kind::none: return {};
    case Kind::missing_folder: sentence = "A folder of Tamberlo's Tcl/Tk libraries is missing:"; break;
    case Kind::missing_file: sentence = "A file of Tamberlo's Tcl/Tk libraries is missing:"; break;
    case Kind::damaged_file:
      sentence = "A file of Tamberlo's Tcl/Tk libraries is damaged (it does not have its size):";
      break;
  }
  return std::string(sentence) + "\n\n" + platform::path_to_utf8(problem.path) + "\n\n" +
         kExtractAgain;
}

// What stands in the way of a start, found before anything is shown; empty when nothing.
std::string start_problem(const tamberlo::pin_security::SecurityStore& store) {
  // A partly extracted folder: without this check Tcl would look for its scripts elsewhere
  // on the machine and might start with libraries of another version, or fail halfway
  // through them with a trace that tells the user nothing.
  // The DLLs first: without them nothing of the toolkit can even say what it lacks.
  for (const auto& dll : platform::bundled_toolkit_libraries()) {
    if (!platform::is_regular_file(dll))
      return "A file of Tamberlo's Tcl/Tk libraries is missing:\n\n" +
             platform::path_to_utf8(dll) + "\n\n" + kExtractAgain;
  }
  if (const auto lib = platform::bundled_library_dir(); !lib.empty()) {
    if (std::string text = library_problem_text(lib); !text.empty()) return text;
  }
  if (store.APP_DIR().empty())
    return "The folder for Tamberlo's security file cannot be determined. It is the folder "
           "TamberloApp under LOCALAPPDATA or, when that variable is not set, under your home "
           "folder, and neither is known.";
  if (auto reason = store.untrusted_reason()) return *reason;
  return {};
}

// Keeps the toolkit's own report (Tcl's trace, some thirty lines) in a log file for whoever
// helps the user; returns the file, or nothing when none could be written.
std::optional<platform::fs::path> write_start_log(const std::string& report) {
  std::vector<platform::fs::path> folders;
  if (auto temp = platform::user_temp_folder()) folders.push_back(*temp);
  folders.push_back(platform::executable_path().parent_path());
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    try {
      const auto file = folder / kStartLogName;
      platform::write_file_atomic(file, report);
      return file;
    } catch (...) {
    }
  }
  return std::nullopt;
}

// The toolkit failed while loading the bundled libraries that the check found whole (a file
// damaged inside, say): the same advice, and the trace in a log rather than in the box.
std::string toolkit_failure_text(const platform::fs::path& lib, const tk::TclError& e) {
  const auto* start = dynamic_cast<const tk::StartError*>(&e);
  const std::string report = std::string(e.what()) + "\n\n" + (start ? start->trace() : "") + "\n";
  std::string text = "Tamberlo's Tcl/Tk libraries in this folder could not be loaded; a part of "
                     "them is damaged:\n\n" +
                     platform::path_to_utf8(lib) + "\n\n" + kExtractAgain;
  if (const auto log = write_start_log(report))
    text += "\n\nWhat Tcl/Tk reported is in the file\n" + platform::path_to_utf8(*log);
  else
    text += "\n\nTcl/Tk reported: " + std::string(e.what());
  return text;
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
  platform::trace_time("main");
  const auto store = tamberlo::pin_security::SecurityStore::from_environment();
  if (const std::string problem = start_problem(store); !problem.empty()) {
    platform::show_fatal_error(kCannotStartTitle, problem);
    return 1;
  }
  std::optional<tk::Interp> interp;
  try {
    interp.emplace();
  } catch (const tk::TclError& e) {
    const auto lib = platform::bundled_library_dir();
    platform::show_fatal_error(
        kCannotStartTitle,
        lib.empty() ? failure("Tamberlo could not start its user interface toolkit (Tcl/Tk):", e)
                    : toolkit_failure_text(lib, e));
    return 1;
  } catch (const std::exception& e) {
    platform::show_fatal_error(
        kCannotStartTitle,
        failure("Tamberlo could not start its user interface toolkit (Tcl/Tk):", e));
    return 1;
  }
  platform::trace_time("toolkit started");
  std::optional<tamberlo::TamberloApp> app;
  try {
    app.emplace(*interp, store);
  } catch (const std::exception& e) {
    platform::show_fatal_error(kCannotStartTitle,
                               failure("Tamberlo could not open its window:", e));
    return 1;
  }
  // The first turn of the event loop with nothing left to do: the window is drawn.
  interp->after(0, [&interp] {
    interp->call({"update", "idletasks"});
    platform::trace_time("main window drawn");
  });
  try {
    interp->main_loop();
  } catch (const std::exception& e) {
    platform::show_fatal_error(kStoppedTitle,
                               failure("Tamberlo met an error it cannot recover from:", e));
    return 1;
  }
  return 0;
}
