// tamberlo-cli: the engines and texts of the window for schedules, scripts and fleet
// tools, under the same safety switches and the same PIN, with no toolkit.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/output.h"

namespace tamberlo::pin_security {
class SecurityStore;
}

namespace tamberlo::cli {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_PIN_REFUSED = 3;
inline constexpr int EXIT_NO_PIN = 4;

inline constexpr const char* NO_PIN_TEXT = "No PIN is set; start Tamberlo once to set one.";
inline constexpr const char* INCORRECT_PIN_TEXT = "Incorrect PIN";

// Runs the command line `args` (without the program's name); the PIN is checked against
// `store` and, when read from standard input, comes from `in`. Returns the exit status.
int run(const std::vector<std::string>& args, const pin_security::SecurityStore& store,
        std::istream& in, Output& out, Output& err);

}  // namespace tamberlo::cli
