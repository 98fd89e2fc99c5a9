// What ships beside the program: the Tcl and Tk libraries of a self-contained build, found,
// checked whole and loaded from their full paths only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace platform {

// The folder of the Tcl and Tk script libraries that ship with the program (self-contained
// builds: "lib" beside the executable), whether it is there or not; empty when the
// installed ones are to be used.
fs::path bundled_library_dir();
// The Tcl and Tk libraries in that folder; empty when they are not there, or not shipped.
fs::path bundled_tcl_library();
fs::path bundled_tk_library();

// The DLLs of Tcl and Tk that ship beside the program, by their full paths, Tcl's first
// (the Windows build, which loads them at run time); empty where the toolkit is linked in.
std::vector<fs::path> bundled_toolkit_libraries();
// A library loaded from this full path only, never looked for along the system's search
// path; what it needs itself comes from its own folder or the system's. It stays loaded
// for the life of the process. Throws Error naming the file and the system's reason.
// (Windows only: the POSIX build links its toolkit in.)
void* load_library(const fs::path& file);
// A function the loaded library exports, or null; the caller casts it to its own type.
using LibraryFunction = void (*)();
LibraryFunction library_function(void* library, const char* name);

// One file that the bundled library folder must hold: its path below that folder, with '/'
// between names, and its size in bytes.
struct BundledFile {
  const char* path;
  std::uint64_t size;
};
// The files the release ships in its lib folder (made by the build from that folder); empty
// where the installed libraries are used.
std::span<const BundledFile> bundled_library_files();

// What keeps a copy of the bundled library folder from being whole: the first listed file
// whose folder (the outermost one missing is named) or the file itself is missing, or
// that has another size than listed (damaged). `lib` missing altogether is a missing folder.
struct BundleProblem {
  enum class Kind { none, missing_folder, missing_file, damaged_file };
  Kind kind = Kind::none;
  fs::path path;
};
BundleProblem find_bundle_problem(const fs::path& lib, std::span<const BundledFile> files);

}  // namespace platform
