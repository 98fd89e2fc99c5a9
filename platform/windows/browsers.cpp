// Browser caches on Windows: Chrome and Edge under the local application data folder,
// Firefox's profiles under both the local and the roaming one.
#include "platform/browsers.h"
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

void chromium_default_profile(const fs::path& vendor_app, BrowserLocations& out) {
  const auto local = absolute_from("LOCALAPPDATA");
  if (!local) return;
  const fs::path profile = *local / vendor_app / L"User Data" / L"Default";
  // Versions since 2021 keep the cookie store in "Network"; older ones beside the caches.
  out.paths = {profile / L"Cache",
               profile / L"Code Cache",
               profile / L"GPUCache",
               profile / L"Network" / L"Cache",
               profile / L"Service Worker" / L"CacheStorage",
               profile / L"Cookies",
               profile / L"Network" / L"Cookies"};
  out.path_bases.assign(out.paths.size(), *local);
}

}  // namespace

BrowserLocations browser_locations(Browser browser) {
  BrowserLocations locations;
  switch (browser) {
    case Browser::chrome:
      chromium_default_profile(fs::path(L"Google") / L"Chrome", locations);
      break;
    case Browser::edge:
      chromium_default_profile(fs::path(L"Microsoft") / L"Edge", locations);
      break;
    case Browser::firefox:
      for (const char* variable : {"LOCALAPPDATA", "APPDATA"}) {
        if (auto base = absolute_from(variable)) {
          locations.profile_roots.push_back(*base / L"Mozilla" / L"Firefox" / L"Profiles");
          locations.profile_root_bases.push_back(*base);
        }
      }
      break;
  }
  return locations;
}

}  // namespace platform
