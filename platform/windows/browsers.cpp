// Browser caches on Windows: Chrome and Edge under the local application data folder,
// Firefox's profiles under both the local and the roaming one.
#include "platform/platform.h"

namespace platform {

namespace {

std::optional<fs::path> absolute_from(std::string_view variable) {
  const std::string value = env(variable);
  if (value.empty()) return std::nullopt;
  fs::path path = path_from_utf8(value);
  // "C:folder" and "\folder" would be looked up relative to the current drive or folder.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::vector<fs::path> chromium_default_profile(const fs::path& vendor_app) {
  const auto local = absolute_from("LOCALAPPDATA");
  if (!local) return {};
  const fs::path profile = *local / vendor_app / L"User Data" / L"Default";
  return {profile / L"Cache",
          profile / L"Code Cache",
          profile / L"GPUCache",
          profile / L"Network" / L"Cache",
          profile / L"Service Worker" / L"CacheStorage",
          profile / L"Cookies"};
}

}  // namespace

BrowserLocations browser_locations(Browser browser) {
  BrowserLocations locations;
  switch (browser) {
    case Browser::chrome:
      locations.paths = chromium_default_profile(fs::path(L"Google") / L"Chrome");
      break;
    case Browser::edge:
      locations.paths = chromium_default_profile(fs::path(L"Microsoft") / L"Edge");
      break;
    case Browser::firefox:
      for (const char* variable : {"LOCALAPPDATA", "APPDATA"}) {
        if (auto base = absolute_from(variable))
          locations.profile_roots.push_back(*base / L"Mozilla" / L"Firefox" / L"Profiles");
      }
      break;
  }
  return locations;
}

}  // namespace platform
