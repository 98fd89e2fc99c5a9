// The entry point of tamberlo-cli.
#include <exception>
#include <iostream>

#include "cli/cli.h"
#include "core/pin_security.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // On Windows the arguments are taken again from the wide command line, as UTF-8.
  platform::set_program_args(argc, argv);
  const auto& all = platform::program_args();
  const std::vector<std::string> args(all.empty() ? all.end() : all.begin() + 1, all.end());
  try {
    return tamberlo::cli::run(args, tamberlo::pin_security::SecurityStore::from_environment(),
                              std::cin, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "tamberlo-cli: " << error.what() << '\n';
    return tamberlo::cli::EXIT_SOME_FAILED;
  }
}
