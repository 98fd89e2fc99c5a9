#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/common/protected_path.h"
#include "platform/platform.h"
#include "platform/system.h"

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

// The kernel counts a process's start in clock ticks since boot (field 22 of /proc/self/stat,
// after the parenthesised command name, which may hold blanks).
double ms_since_process_start() noexcept {
  try {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name: state is field 3, start time field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start_ticks = 0;
    if (!(fields >> start_ticks)) return 0;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks_per_ms = static_cast<double>(::sysconf(_SC_CLK_TCK)) / 1000.0;
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 -
           static_cast<double>(start_ticks) / ticks_per_ms;
  } catch (...) {
    return 0;
  }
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
