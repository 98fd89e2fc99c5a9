// Tcl and Tk linked into the program (the X11 build).
#include <tk.h>

#include <mutex>

#include "tk/toolkit_start.h"

namespace tk::toolkit {

void start_tcl() {
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}

Tcl_Interp* create_interp() {
  return Tcl_CreateInterp();
}

int init_tk(Tcl_Interp* interp) {
  return Tk_Init(interp);
}

}  // namespace tk::toolkit
