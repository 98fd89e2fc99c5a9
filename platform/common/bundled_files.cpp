#include "platform/platform.h"

namespace platform {

BundleProblem find_bundle_problem(const fs::path& lib, std::span<const BundledFile> files) {
  using Kind = BundleProblem::Kind;
  if (files.empty()) return {};
  if (!platform::is_directory(lib)) return {Kind::missing_folder, lib};
  for (const BundledFile& file : files) {
    const fs::path relative = path_from_utf8(file.path).make_preferred();
    const fs::path full = lib / relative;
    if (platform::is_regular_file(full)) {
      if (platform::file_size(full) != file.size) return {Kind::damaged_file, full};
      continue;
    }
    // The user is told the outermost folder that is gone: that is what to look for in the
    // zip, and everything below it is missing with it.
    fs::path folder = lib;
    for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
      folder /= *it;
      if (!platform::is_directory(folder)) return {Kind::missing_folder, folder};
    }
    return {Kind::missing_file, full};
  }
  return {};
}

}  // namespace platform
