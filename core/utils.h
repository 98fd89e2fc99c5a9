// Small pieces every module shares, free of any toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tamberlo {

struct HistoryEntry {
  std::string task;
  platform::DateTime timestamp;  // local clock
  std::string details;
};

bool is_admin();
[[noreturn]] void relaunch_as_admin();

void add_to_history(std::vector<HistoryEntry>& history_list, std::string task, std::string details);

std::string format_bytes(double num_bytes);
// A count with its thousands grouped by commas: "100,034".
std::string format_count(std::uint64_t count);
// What a run stopped by the user says it did before the stop:
// "Cancelled after {done} of {total} {unit}; {what_was_done}."
std::string cancelled_text(std::uint64_t done, std::uint64_t total, std::string_view unit,
                           std::string_view what_was_done);

bool is_protected_path(const std::filesystem::path& path);

// A base folder named by an environment variable, only when it names one by an absolute
// path: an unset, empty or relative value must never turn into a look at the current folder.
std::optional<std::filesystem::path> env_base(std::string_view name);

// A path as the user reads it. Names on Linux need not be valid UTF-8: each invalid byte
// shows as U+FFFD instead of reaching the toolkit raw. The real name stays with the engine.
std::string display_path(const std::filesystem::path& path);

}  // namespace tamberlo
