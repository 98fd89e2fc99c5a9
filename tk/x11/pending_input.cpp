// Serving pending input where Tk draws on X11 (the POSIX build).
#include "tk/tk.h"

#include <tcl.h>
#include <tk.h>

namespace tk {

void Interp::process_pending_input() {
  // On X11 every turn of the event loop asks the notifier thread to poll, a round trip
  // between threads that costs more than hashing a small file. Reading what the display
  // has sent, then serving the queue, the due timers and the idle work here, costs a system
  // call when nothing is waiting.
  if (Tk_Window main = Tk_MainWindow(interp_)) XEventsQueued(Tk_Display(main), QueuedAfterReading);
  const int mode = Tcl_SetServiceMode(TCL_SERVICE_ALL);
  Tcl_ServiceAll();
  Tcl_SetServiceMode(mode);
}

}  // namespace tk
