#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/platform.h"

namespace platform {

namespace {

struct TraceTarget {
  bool on = false;
  bool to_stderr = false;
  fs::path file;
};

const TraceTarget& trace_target() {
  static const TraceTarget target = [] {
    TraceTarget t;
    const std::optional<std::string> value = env_lookup("TAMBERLO_TRACE_TIMES");
    if (!value || value->empty()) return t;
    t.on = true;
    t.to_stderr = *value == "1" || *value == "-";
    if (!t.to_stderr) t.file = path_from_utf8(*value);
    return t;
  }();
  return target;
}

}  // namespace

void trace_time(std::string_view step) noexcept {
  try {
    const TraceTarget& target = trace_target();
    if (!target.on) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.1f", ms_since_process_start());
    const std::string line = "tamberlo-time " + std::string(stamp) + " " + std::string(step) + "\n";
    if (target.to_stderr) {
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      return;
    }
    // Opened for each line: the program may end at any step, and every line must be there.
    std::ofstream out(target.file, std::ios::app | std::ios::binary);
    out << line;
  } catch (...) {
    // Tracing never stops the program.
  }
}

}  // namespace platform
