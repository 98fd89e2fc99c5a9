// Serving pending input where Tk draws with Win32 (the Windows build).
#include "tk/tk.h"

#include <tcl.h>

namespace tk {

void Interp::process_pending_input() {
  // The Windows notifier only peeks at the thread's message queue: cheap.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

}  // namespace tk
