// The POSIX build links the system's Tcl and Tk: nothing ships beside the program.
#include "platform/library.h"

namespace platform {

// The POSIX build uses the system's Tcl and Tk.
fs::path bundled_library_dir() {
  return {};
}
fs::path bundled_tcl_library() {
  return {};
}
fs::path bundled_tk_library() {
  return {};
}
std::vector<fs::path> bundled_toolkit_libraries() {
  return {};
}
std::span<const BundledFile> bundled_library_files() {
  return {};
}

}  // namespace platform
