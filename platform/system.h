// The system as a whole: how long this process has run, the user's rights and elevation,
// the last word when no window can say it, and the folders the system keeps for itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// Milliseconds since the system created this process (under Wine: the Windows process,
// after Wine's own loader has run).
double ms_since_process_start() noexcept;
// With TAMBERLO_TRACE_TIMES set, writes "tamberlo-time <ms since process start> <step>" as
// one line: to standard error when the variable is "1" or "-", else appended to the file it
// names. Without it, does nothing (the variable is read once).
void trace_time(std::string_view step) noexcept;

// Never throws: any failure answers false.
bool is_user_admin() noexcept;
// Asks the system to start `exe` elevated with the given arguments; the result is not
// looked at. The POSIX build has no elevation step and does nothing.
void shell_execute_runas(const fs::path& exe, const std::vector<std::string>& args) noexcept;
[[noreturn]] void exit_process(int status);

// Tells the user why the program cannot go on when it has no window to say it in: a
// message box of the system's own on Windows (where a program with windows has no
// console), standard error elsewhere. Returns when the user has closed the box.
void show_fatal_error(std::string_view title, std::string_view text) noexcept;

// The folders that hold the system and installed programs, as normalised text.
bool is_protected_path(const fs::path& path);

}  // namespace platform
