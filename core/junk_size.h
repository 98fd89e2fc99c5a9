// The junk size scan: measures the usual junk folders without touching them. The Optimize
// Disks page (ui/optimize_disks.h) puts dialogs and records around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tamberlo {

inline constexpr const char* NO_JUNK_LOCATIONS = "No known junk locations found to scan.";


struct JunkMeasurement {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
struct JunkScan {
  std::vector<JunkMeasurement> measurements;  // in location order
  std::uint64_t total = 0;
};

// The files a scan has measured, by identity, so that each is counted once. One flat table:
// a scan of a few hundred thousand files makes no allocation per file.
class MeasuredFiles {
 public:
  // False when `id` was measured before.
  bool insert(const platform::FileIdentity& id);

 private:
  static constexpr platform::FileIdentity kFree{~std::uint64_t{0}, ~std::uint64_t{0}};
  std::vector<platform::FileIdentity> slots_;
  std::size_t count_ = 0;
  bool free_value_met_ = false;  // the one identity that marks a free slot, met as a file's
};

// The bytes held by every file below `path` (a link to a file counts its target's size),
// each file once however many names it has there (hard links, a link and its target), as
// du counts. Links to folders and folders on another file system are not entered; what
// cannot be listed or measured adds nothing. A path that names no folder holds 0.
std::uint64_t _folder_size(const std::filesystem::path& path);
// The same within a scan of several folders: a file already in `measured` adds nothing.
std::uint64_t _folder_size(const std::filesystem::path& path, MeasuredFiles& measured);

// TEMP; the Temp folder under LOCALAPPDATA; with Safe Mode off, the system folders. A
// variable that is unset, empty or not an absolute path gives no location; a location that
// does not exist is dropped; a folder already listed under another spelling (TEMP naming
// LOCALAPPDATA's Temp, as Windows sets it) is listed once.
std::vector<std::filesystem::path> _junk_locations(
    bool safe_mode, const std::vector<std::filesystem::path>& system_folders);

// Measures each location in order; a file is counted once in the whole scan, under the
// first location that holds it.
JunkScan measure_junk_locations(bool safe_mode,
                                const std::vector<std::filesystem::path>& system_folders);

// "Potential junk: {total}" and a blank line, then "{path}: {size}" per location, one text
// with line breaks; NO_JUNK_LOCATIONS for a scan that measured nothing.
std::string junk_scan_summary(const JunkScan& scan);

}  // namespace tamberlo
