// Where each browser keeps what its cache cleanup reaches.
#pragma once

#include <vector>

#include "platform/error.h"

namespace platform {

enum class Browser { chrome, edge, firefox };

// Where a browser keeps what its cache cleanup reaches on this system. A path whose base
// folder is not known (its variable unset, empty or not absolute) is left out, so nothing
// is ever looked for relative to the current folder.
struct BrowserLocations {
  // Chrome and Edge: the "Default" profile's cache folders and cookie stores, in the order
  // they are cleaned.
  std::vector<fs::path> paths;
  // Firefox: the folders whose every entry is a profile, in the order they are searched.
  std::vector<fs::path> profile_roots;
  // The base folder each path and each profile root lies under (LOCALAPPDATA, APPDATA, an XDG
  // folder, HOME), in the same order: the user or the system chose it, so it may be a link;
  // every folder below it is the browser's own and must not be one.
  std::vector<fs::path> path_bases;
  std::vector<fs::path> profile_root_bases;
};
BrowserLocations browser_locations(Browser browser);

}  // namespace platform
