#include "platform/platform.h"

namespace platform {

// Fixed locations, not derived from the environment: the cleanup of these folders is meant
// for the machine's own system folders whatever the user's variables say.
std::vector<fs::path> system_temp_folders() {
  return {fs::path(L"C:\\Windows\\Temp"), fs::path(L"C:\\Windows\\Prefetch")};
}

fs::path all_users_start_menu() {
  return fs::path(L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
}

}  // namespace platform
