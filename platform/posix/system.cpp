#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/common/protected_path.h"
#include "platform/platform.h"

namespace platform {

// Everything the POSIX build touches belongs to the user, so there is no elevation step.
bool is_user_admin() noexcept {
  return true;
}

void shell_execute_runas(const fs::path&, const std::vector<std::string>&) noexcept {}

void exit_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void show_fatal_error(std::string_view title, std::string_view text) noexcept {
  std::fprintf(stderr, "tamberlo: %.*s\n%.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(text.size()), text.data());
}

bool is_protected_path(const fs::path& path) {
  std::string cwd;
  try {
    cwd = current_dir().string();
  } catch (...) {
    if (!path.is_absolute()) return true;
  }
  return is_protected_posix(path.string(), cwd, posix_protected_roots());
}

}  // namespace platform
