// The process's own surroundings: its arguments and program file, its environment
// variables, the user's folders, paths as UTF-8 text, and the clocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// Remembers the argument vector for the elevated relaunch; called once by main.
void set_program_args(int argc, char** argv);
const std::vector<std::string>& program_args();
fs::path executable_path();

// nullopt when the variable is not set at all; an empty value stays empty.
std::optional<std::string> env_lookup(std::string_view name);
// Unset reads as empty text.
std::string env(std::string_view name);
// For tests and start-up only: the process environment is shared by everything.
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);

fs::path current_dir();
// The user's home folder; empty when the system cannot tell.
fs::path home_dir();

// Turns a UTF-8 text into a path and back; paths are wide on Windows.
fs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const fs::path& path);
// The last component of a native path spelling, as a view into it: what follows its last
// separator ('/'; on Windows '\\' or '/'), the whole spelling when there is none. For lists
// of many files, where a path object per file costs.
std::basic_string_view<fs::path::value_type> native_file_name(
    std::basic_string_view<fs::path::value_type> path);

// The date and time as the calendar shows them.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
DateTime local_now();
DateTime utc_now();

}  // namespace platform
