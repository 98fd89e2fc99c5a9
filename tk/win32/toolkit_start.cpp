// Tcl and Tk loaded at run time from the program's own folder (the Windows build), reached
// through their stub tables: bound at load time, a missing DLL would end the process before
// main with no word to the user, and the system would look for it along its search path.
#include <tk.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tk/tk.h"
#include "tk/toolkit_start.h"

namespace tk::toolkit {

namespace {

using FindExecutableFn = void (*)(const char*);
using CreateInterpFn = Tcl_Interp* (*)();
using TkInitFn = int (*)(Tcl_Interp*);

struct Loaded {
  CreateInterpFn create_interp = nullptr;
  TkInitFn tk_init = nullptr;
  std::string failure;  // why the toolkit cannot be had, when it cannot
};

platform::LibraryFunction function_of(void* library, const platform::fs::path& file,
                                      const char* name) {
  if (platform::LibraryFunction fn = platform::library_function(library, name)) return fn;
  throw platform::Error(platform::path_to_utf8(file) + " lacks " + name);
}

// Both DLLs, once per process; Tk's functions go through the stubs that Tk_InitStubs fills
// from the interpreter, the two named here are the ways in.
const Loaded& loaded() {
  static const Loaded instance = [] {
    Loaded out;
    try {
      const std::vector<platform::fs::path> files = platform::bundled_toolkit_libraries();
      if (files.size() != 2) throw platform::Error("the program's own folder is not known");
      void* tcl = platform::load_library(files[0]);
      const auto find_executable =
          reinterpret_cast<FindExecutableFn>(function_of(tcl, files[0], "Tcl_FindExecutable"));
      out.create_interp =
          reinterpret_cast<CreateInterpFn>(function_of(tcl, files[0], "Tcl_CreateInterp"));
      void* tk = platform::load_library(files[1]);
      out.tk_init = reinterpret_cast<TkInitFn>(function_of(tk, files[1], "Tk_Init"));
      find_executable(nullptr);
    } catch (const std::exception& e) {
      out = Loaded{};
      out.failure = e.what();
    }
    return out;
  }();
  return instance;
}

}  // namespace

void start_tcl() {
  if (const Loaded& toolkit = loaded(); !toolkit.failure.empty())
    throw TclError("cannot start the toolkit: " + toolkit.failure);
}

Tcl_Interp* create_interp() {
  start_tcl();
  Tcl_Interp* interp = loaded().create_interp();
  if (!interp) throw TclError("cannot start the toolkit: Tcl made no interpreter");
  // Every other call into Tcl goes through the stub table of the interpreter's Tcl.
  // Without them nothing of that Tcl can be called, not even to free the interpreter.
  if (!Tcl_InitStubs(interp, TCL_VERSION, 0))
    throw TclError("cannot start the toolkit: " +
                   platform::path_to_utf8(platform::bundled_toolkit_libraries().front()) +
                   " is not Tcl " TCL_VERSION);
  return interp;
}

int init_tk(Tcl_Interp* interp) {
  if (loaded().tk_init(interp) != TCL_OK) return TCL_ERROR;
  return Tk_InitStubs(interp, TK_VERSION, 0) ? TCL_OK : TCL_ERROR;
}

}  // namespace tk::toolkit
