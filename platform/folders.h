// The fixed folders the cleanups reach: the system's and the user's temporary folders and
// the shortcut folder shared by all users.
#pragma once

#include <optional>
#include <vector>

#include "platform/error.h"

namespace platform {

// The system-wide temporary folders cleaned when Safe Mode is off, in order.
std::vector<fs::path> system_temp_folders();
// The user's own temporary folder as the environment names it: TEMP on Windows; TEMP, else
// TMPDIR on POSIX, never the shared /tmp itself. A relative value counts as unset. nullopt
// when there is none; whether it exists is not looked at.
std::optional<fs::path> user_temp_folder();
// The shortcut folder shared by all users, searched when Safe Mode is off.
fs::path all_users_start_menu();

}  // namespace platform
