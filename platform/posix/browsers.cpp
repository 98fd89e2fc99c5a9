// Browser caches on Linux. Chrome and Edge split a profile between the XDG cache folder
// (the disk and code caches) and the XDG config folder (everything else, the cookie store
// included); Firefox keeps its profiles under ~/.mozilla/firefox and their caches under the
// XDG cache folder, in a folder of the same name per profile.
#include "platform/browsers.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::optional<fs::path> absolute_from(std::string_view variable) {
  const std::string value = env(variable);
  if (value.empty()) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The XDG base folder: the variable when it holds an absolute path (the XDG rules call any
// other value invalid), otherwise its default under the home folder.
std::optional<fs::path> xdg_base(std::string_view variable, const char* fallback) {
  if (auto base = absolute_from(variable)) return base;
  if (auto home = absolute_from("HOME")) return *home / fallback;
  return std::nullopt;
}

void chromium_default_profile(const char* folder, BrowserLocations& out) {
  const auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
  const auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  const auto under = [&](const std::optional<fs::path>& base, const fs::path& rel) {
    if (!base) return;
    out.paths.push_back(*base / folder / "Default" / rel);
    out.path_bases.push_back(*base);
  };
  under(cache, "Cache");
  under(cache, "Code Cache");
  under(config, "GPUCache");
  under(cache, fs::path("Network") / "Cache");
  under(config, fs::path("Service Worker") / "CacheStorage");
  under(config, "Cookies");
  // Where newer versions keep the cookie store.
  under(config, fs::path("Network") / "Cookies");
}

}  // namespace

BrowserLocations browser_locations(Browser browser) {
  BrowserLocations locations;
  switch (browser) {
    case Browser::chrome: chromium_default_profile("google-chrome", locations); break;
    case Browser::edge: chromium_default_profile("microsoft-edge", locations); break;
    case Browser::firefox:
      if (auto cache = xdg_base("XDG_CACHE_HOME", ".cache")) {
        locations.profile_roots.push_back(*cache / "mozilla" / "firefox");
        locations.profile_root_bases.push_back(*cache);
      }
      if (auto home = absolute_from("HOME")) {
        locations.profile_roots.push_back(*home / ".mozilla" / "firefox");
        locations.profile_root_bases.push_back(*home);
      }
      break;
  }
  return locations;
}

}  // namespace platform
