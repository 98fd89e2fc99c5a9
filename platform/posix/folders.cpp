// The fixed folders on POSIX: the nearest counterparts of the Windows ones.
#include <system_error>

#include "platform/env.h"
#include "platform/folders.h"

namespace platform {

// /var/tmp is the system-wide temporary folder that outlives a restart, the nearest
// counterpart of the Windows one; prefetch data has none on this system.
std::vector<fs::path> system_temp_folders() {
  return {fs::path("/var/tmp")};
}

// TEMP is the Windows name and normally unset here; TMPDIR is this system's own. /tmp itself
// is shared with the system and every user logged in (their display and service sockets
// live there), so it is never taken for the user's own temporary folder, whichever variable
// names it.
std::optional<fs::path> user_temp_folder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const auto value = env_lookup(name);
    if (!value || value->empty()) continue;
    const fs::path folder(*value);
    // A relative value would be looked up in the current folder: it counts as unset.
    if (!folder.is_absolute()) continue;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if ((ec ? folder.lexically_normal() : resolved) == fs::path("/tmp")) return std::nullopt;
    return folder;
  }
  return std::nullopt;
}

// Shortcuts for every user live in the desktop entries folder here. Only ".lnk" files are
// ever judged, and the system's own entries are ".desktop" files, so searching it is
// harmless and lets a Windows shortcut dropped there be found.
fs::path all_users_start_menu() {
  return fs::path("/usr/share/applications");
}

}  // namespace platform
