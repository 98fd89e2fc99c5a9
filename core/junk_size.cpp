/*
 * Gathers the junk folders that exist, adds up the bytes of the files below each, and turns the
 * result into text. A scan passes one table of file identities through its folders in order, so
 * the total is the sum of the folder sizes, and the order of the candidates decides which folder a
 * shared file is counted under.
 */
#include "core/junk_size.h"

#include <algorithm>
#include <utility>

#include "core/utils.h"

namespace tamberlo {

namespace fs = std::filesystem;

bool MeasuredFiles::insert(const platform::FileIdentity& id) {
  // An identity equal to kFree would make its slot read as empty, so a flag remembers it instead
  // of the table.
  if (id == kFree) return !std::exchange(free_value_met_, true);
  // Keeps the table at most half full: 64 slots take 32 identities, and the next insert doubles
  // them to 128. The free slots are what ends the probe below for a new identity.
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<platform::FileIdentity> old(std::max<std::size_t>(64, slots_.size() * 2), kFree);
    old.swap(slots_);
    count_ = 0;
    for (const auto& kept : old)
      if (!(kept == kFree)) insert(kept);
  }
  // Sizes are powers of two from 64 up, so this mask wraps the probe back to slot 0.
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t h = (id.index * 0x9E3779B97F4A7C15ull) ^ (id.device * 0xC2B2AE3D27D4EB4Full);
  for (std::size_t i = static_cast<std::size_t>(h ^ (h >> 29)) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == id) return false;
    if (slots_[i] == kFree) {
      slots_[i] = id;
      ++count_;
      return true;
    }
  }
}

std::uint64_t _folder_size(const fs::path& path) {
  MeasuredFiles measured;
  return _folder_size(path, measured);
}

std::uint64_t _folder_size(const fs::path& path, MeasuredFiles& measured) {
  std::uint64_t total = 0;
  platform::walk_files(path, true, [&](const platform::WalkedFile& file) {
    if (!file.size) return;
    // A file without an identity cannot be matched to another, so it is added each time it is met.
    if (file.identity && !measured.insert(*file.identity)) return;
    total += *file.size;
  });
  return total;
}

std::vector<fs::path> _junk_locations(bool safe_mode, const std::vector<fs::path>& system_folders) {
  std::vector<fs::path> candidates;
  if (auto temp = env_base("TEMP")) candidates.push_back(*temp);
  if (auto local = env_base("LOCALAPPDATA")) candidates.push_back(*local / "Temp");
  if (!safe_mode) {
    for (const auto& folder : system_folders) {
      if (folder.is_absolute()) candidates.push_back(folder);
    }
  }

  std::vector<fs::path> locations;
  std::vector<platform::FileIdentity> seen;
  for (auto& candidate : candidates) {
    if (!platform::path_exists(candidate)) continue;
    // Two spellings of one folder would measure it twice and count it twice in the total.
    if (const auto id = platform::file_identity(candidate)) {
      if (std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
      seen.push_back(*id);
    }
    // A folder whose identity cannot be read is kept without the duplicate check.
    locations.push_back(std::move(candidate));
  }
  return locations;
}

JunkScan measure_junk_locations(bool safe_mode, const std::vector<fs::path>& system_folders) {
  JunkScan scan;
  MeasuredFiles measured;
  for (auto& path : _junk_locations(safe_mode, system_folders)) {
    const std::uint64_t size = _folder_size(path, measured);
    scan.total += size;
    scan.measurements.push_back(JunkMeasurement{std::move(path), size});
  }
  return scan;
}

std::string junk_scan_summary(const JunkScan& scan) {
  // Tests the list, not the total: existing folders that hold 0 bytes still get their lines.
  if (scan.measurements.empty()) return NO_JUNK_LOCATIONS;
  std::string text = "Potential junk: " + format_bytes(static_cast<double>(scan.total)) + "\n\n";
  for (std::size_t i = 0; i < scan.measurements.size(); ++i) {
    const auto& m = scan.measurements[i];
    if (i > 0) text += "\n";
    text += display_path(m.path) + ": " + format_bytes(static_cast<double>(m.size));
  }
  return text;
}
}  // namespace tamberlo
