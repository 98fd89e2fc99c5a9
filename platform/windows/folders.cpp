#include "platform/windows/win_util.h"
#include "platform/folders.h"

#include <iterator>

namespace platform {

// Fixed locations, not derived from the environment: the cleanup of these folders is meant
// for the machine's own system folders whatever the user's variables say.
std::vector<fs::path> system_temp_folders() {
  return {fs::path(L"C:\\Windows\\Temp"), fs::path(L"C:\\Windows\\Prefetch")};
}

fs::path all_users_start_menu() {
  return fs::path(L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
}

// A relative value would be looked up in the current folder: it counts as unset.
std::optional<fs::path> user_temp_folder() {
  const auto value = env_lookup("TEMP");
  if (!value || value->empty()) return std::nullopt;
  fs::path folder = path_from_utf8(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}


}  // namespace platform
