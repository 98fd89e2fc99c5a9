#include "core/browser_cache.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/utils.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* SAFE_MODE_NOTE = " Safe Mode skipped cookie DB cleanup.";

// What each Firefox profile holds that the cleanup reaches.
constexpr const char* FIREFOX_PROFILE_CANDIDATES[] = {"cache2", "startupCache", "cookies.sqlite"};

platform::Browser browser_of(std::string_view browser) {
  if (browser == "chrome") return platform::Browser::chrome;
  if (browser == "edge") return platform::Browser::edge;
  if (browser == "firefox") return platform::Browser::firefox;
  throw std::invalid_argument("unknown browser \"" + std::string(browser) + "\"");
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace

std::string browser_display_name(std::string_view browser) {
  switch (browser_of(browser)) {
    case platform::Browser::chrome: return "Chrome";
    case platform::Browser::edge: return "Edge";
    case platform::Browser::firefox: return "Firefox";
  }
  return {};
}

bool _is_cookie_store(const fs::path& path) {
  const std::string name = ascii_lower(platform::path_to_utf8(path.filename()));
  return name == "cookies" || name == "cookies.sqlite";
}

std::vector<fs::path> _browser_paths(std::string_view browser) {
  platform::BrowserLocations locations = platform::browser_locations(browser_of(browser));
  std::vector<fs::path> candidates = std::move(locations.paths);
  for (const auto& root : locations.profile_roots) {
    if (!platform::path_exists(root)) continue;
    std::vector<platform::DirEntry> profiles;
    if (const std::error_code ec = platform::list_dir(root, profiles))
      throw fs::filesystem_error("cannot list the browser profiles", root, ec);
    // Every entry counts as a profile, whatever its kind: one that is not a folder gives
    // candidates that do not exist.
    for (const auto& profile : profiles) {
      for (const char* name : FIREFOX_PROFILE_CANDIDATES) candidates.push_back(profile.path / name);
    }
  }
  return candidates;
}

std::vector<DeleteTarget> _collect_browser_targets(std::string_view browser, bool safe_mode) {
  std::vector<DeleteTarget> targets;
  for (const auto& candidate : _browser_paths(browser)) {
    if (!platform::path_exists(candidate)) continue;
    if (safe_mode && _is_cookie_store(candidate)) continue;
    if (platform::is_directory(candidate)) {
      // Deletion goes down from the candidate without passing through a link, and the
      // candidate itself stays.
      std::vector<DeleteTarget> inside = _collect_delete_targets({candidate});
      targets.insert(targets.end(), std::make_move_iterator(inside.begin()),
                     std::make_move_iterator(inside.end()));
    } else {
      targets.push_back(
          DeleteTarget{candidate.native(), false, platform::file_size(candidate).value_or(0), 0});
    }
  }
  return targets;
}

std::string clean_browser_targets(std::string_view browser, const CleanupFlags& flags,
                                  Progress& progress, CleanupCounts* counts) {
  const std::string name = browser_display_name(browser);
  const std::vector<DeleteTarget> targets = _collect_browser_targets(browser, flags.safe_mode);

  // Full before the first deletion: the deletion pass itself does not redraw.
  progress.begin(targets.size(), {});
  progress.step(targets.size());
  progress.process_events();

  const auto [removed, bytes_freed] = _execute_delete_targets(targets, flags.preview);
  if (counts) *counts = {removed, bytes_freed, targets.size() - removed};
  std::string details = std::string(flags.preview ? "Would clean" : "Cleaned") + " " + name +
                        " cache items: " + std::to_string(removed) +
                        ". Estimated space: " + format_bytes(static_cast<double>(bytes_freed)) +
                        ".";
  if (flags.safe_mode) details += SAFE_MODE_NOTE;
  return details;
}

}  // namespace tamberlo
