// The entry point of tamberlo-cli.
#include <exception>
#include <iostream>

#include "cli/cli.h"
#include "core/pin_security.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::guard_std_streams();
  tamberlo::cli::Output out(platform::StdStream::output);
  tamberlo::cli::Output err(platform::StdStream::error);
  // On Windows the arguments are taken again from the wide command line, as UTF-8.
  platform::set_program_args(argc, argv);
  const auto& all = platform::program_args();
  const std::vector<std::string> args(all.empty() ? all.end() : all.begin() + 1, all.end());
  try {
    return tamberlo::cli::run(args, tamberlo::pin_security::SecurityStore::from_environment(),
                              std::cin, out, err);
  } catch (const std::exception& error) {
    out.flush();
    err.stream() << "tamberlo-cli: " << error.what() << '\n';
    err.flush();
    return tamberlo::cli::EXIT_SOME_FAILED;
  }
}
