#include <exception>
#include <iostream>

#include "app/tamberlo_app.h"

int main(int argc, char** argv) {
  platform::set_program_args(argc, argv);
  try {
    tk::Interp interp;
    tamberlo::TamberloApp app(interp);
    interp.main_loop();
  } catch (const std::exception& e) {
    std::cerr << "tamberlo: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
