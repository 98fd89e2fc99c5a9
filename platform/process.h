// Programs started from this one: a child run and waited for, a command line handed to the
// shell, a web address opened.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// Opens a web address or a local file in the default browser; detached, not waited for.
void open_url(std::string_view url);
// Starts a command line through the system command shell without waiting for it.
// Throws Error when it cannot be started.
void start_shell_command(std::string_view command_line);

// The most of a child's output that is kept: a program that never stops talking must not
// use up the memory.
inline constexpr std::size_t PROCESS_OUTPUT_LIMIT = std::size_t{4} << 20;

struct ProcessResult {
  int exit_code = -1;
  bool timed_out = false;
  std::string output;  // standard output and standard error, as UTF-8
  // More than PROCESS_OUTPUT_LIMIT bytes came: `output` holds the first ones, the rest was
  // read (so the child was never held up) and dropped.
  bool output_cut = false;
};
// Runs a program without a command shell; `program` is searched on the PATH. On time-out
// the child is killed and reaped, together with everything it started that is still its
// own (its process group and descendants on POSIX, its job object on Windows). Throws Error
// when it cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout);

}  // namespace platform
