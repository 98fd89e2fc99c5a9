// The terminal and the standard streams, and files that hold secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error.h"

namespace platform {

enum class StdStream { input, output, error };
// Whether the standard stream is a terminal (a console on Windows) rather than a file or
// a pipe. Never throws: any failure answers false.
bool is_terminal(StdStream stream) noexcept;
// Writes `prompt` to the terminal and reads one line from the terminal on standard input
// without showing what is typed; the line break is not kept. The prompt goes to standard
// error when that is the terminal, else straight to the terminal (/dev/tty; CONOUT$ on
// Windows), never into a file standard error was sent to. Whatever ends the read, an
// interrupt (Ctrl+C) or a termination signal included, the terminal's echo is put back.
// On Windows the console's wide input is read, so any character typed arrives as it was.
// nullopt when the input ends before a line does. Throws Error when the terminal cannot
// be read.
std::optional<std::string> read_masked_line(std::string_view prompt);
// Makes writes to a standard stream that was closed when the program started (`>&-`) fail
// instead of landing in whatever file the program opens next under its number; a stream
// that is there is left as it is. Called once, first thing.
void guard_std_streams() noexcept;
// Writes UTF-8 `text` whole to standard output or standard error. A console on Windows is
// written through its wide interface, so every character shows whatever the console's
// code page; a file or a pipe gets the UTF-8 bytes as they are. A write to a pipe whose
// reader has gone fails with the system's reason where the signal for it is ignored. The
// system's reason when not all of it was written.
std::error_code write_std(StdStream stream, std::string_view text) noexcept;
// The content of a file that holds a secret, read only when it is a regular file that
// belongs to the user running the program and that no one else may read: on POSIX a mode
// without any permission for the group or others (0600 or stricter), on Windows an access
// list that grants reading to the owner, SYSTEM and Administrators alone. Throws Error
// with the reason when it is refused or cannot be read; what is judged is the file that
// is read, so it cannot be swapped between the look and the read.
std::string read_private_file(const fs::path& path);
// Why the file or folder at `path` cannot be trusted to hold what guards the user's data:
// it belongs to another user (the administrator's own accounts aside: root on POSIX,
// SYSTEM and Administrators on Windows), or others may change it (on POSIX a mode with
// write permission for the group or others; on Windows an access list that lets anyone but
// the user, SYSTEM and Administrators write). A link is judged with what it leads to.
// nullopt when it is the user's own and only theirs to change, and when nothing is there.
std::optional<std::string> untrusted_reason(const fs::path& path);

}  // namespace platform
