#include "platform/platform.h"

namespace platform {

// Both systems walk the same way on top of their own listing.
void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit) {
  std::vector<DirEntry> entries;
  if (list_dir(root, entries)) return;
  for (const auto& entry : entries) visit(entry);
  for (const auto& entry : entries) {
    if (entry.is_dir && !entry.is_link) walk_top_down(entry.path, visit);
  }
}

}  // namespace platform
