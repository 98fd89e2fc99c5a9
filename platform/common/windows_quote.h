// The Windows command-line rules as plain text logic, so both builds can test them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Quotes one argument so that CommandLineToArgvW and the C runtime's parser give it back
// unchanged: blanks, tabs, line breaks and quotes are enclosed, backslashes doubled only
// where they precede a quote, and an empty argument becomes "".
std::string quote_windows_argument(std::string_view arg);
// The arguments quoted and joined by single blanks.
std::string join_windows_arguments(const std::vector<std::string>& args);

}  // namespace platform
