// How the binding reaches Tcl and Tk at start, which the build picks with the windowing
// system: linked into the program (X11), or loaded from the program's own folder (Win32).
#pragma once

#include <tcl.h>

namespace tk::toolkit {

// Makes Tcl ready for its first interpreter: the process's executable told to Tcl once.
// Throws TclError when Tcl cannot be had.
void start_tcl();
// A new interpreter, Tcl's library not yet read; throws TclError when none can be made.
Tcl_Interp* create_interp();
// Tk in the interpreter (Tk_Init); TCL_OK, or TCL_ERROR with the reason as the result.
// Throws TclError when Tk itself cannot be had.
int init_tk(Tcl_Interp* interp);

}  // namespace tk::toolkit
