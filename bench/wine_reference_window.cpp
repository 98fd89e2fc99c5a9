// The reference of bench/wine.sh: the smallest Tk program, started the way Tamberlo starts
// its toolkit (the same binding, the same bundled libraries), that shows one window of the
// main window's size, titled "Reference Window", and waits.
#include "tk/tk.h"

int main() {
  tk::Interp interp;
  interp.call({"wm", "title", ".", "Reference Window"});
  interp.call({"wm", "geometry", ".", "1120x760"});
  interp.main_loop();
  return 0;
}
