// Browser cache cleanup: where Chrome, Edge and Firefox keep their caches and cookie
// stores, the targets under them, and the cleanup itself. The operation on the Clean Junk
// page (ui/clean_junk.h) puts its dialog and records around it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clean_junk.h"

namespace tamberlo {

// The identifiers the callers pass, in the order of the page's buttons.
inline constexpr const char* BROWSER_IDS[] = {"chrome", "firefox", "edge"};

// "Chrome", "Edge" or "Firefox". Throws std::invalid_argument for any other identifier.
std::string browser_display_name(std::string_view browser);

// A cookie store, whatever the case of its name: "Cookies" or "cookies.sqlite", or the
// journal beside Chrome's and Edge's store, "Cookies-journal".
bool _is_cookie_store(const std::filesystem::path& path);

// The candidate cache folders and cookie stores of the browser, existing or not, in the
// order they are cleaned: Chrome's and Edge's "Default" profile (each cookie store followed
// by its journal), then for Firefox the
// candidates of every profile of each profile root. Throws std::filesystem::filesystem_error
// when a Firefox profile root exists but cannot be listed.
std::vector<std::filesystem::path> _browser_paths(std::string_view browser);

// A candidate with the base folder it lies under (platform::BrowserLocations): the base may
// be a link, nothing between it and the candidate may.
struct BrowserCandidate {
  std::filesystem::path path;
  std::filesystem::path base;
};
// The candidates of _browser_paths, in the same order, with their bases.
std::vector<BrowserCandidate> _browser_candidates(std::string_view browser);

// Everything under the candidate folders that exist (the folders themselves stay), and the
// candidate files; cookie stores only when Safe Mode is off. A candidate reached through a
// link, junction or mount point below its base (or that is one itself) is left alone, and
// `left_alone` (when given) gets one sentence for each such link or mount point: "{path} is
// a link; left alone." A cookie store that is itself a link is removed as the link and frees
// nothing; so is one with other hard links. Deletion goes down from the base, so a folder
// swapped for a link after collection is not passed through either.
std::vector<DeleteTarget> _collect_browser_targets(std::string_view browser, bool safe_mode,
                                                   std::vector<std::string>* left_alone = nullptr,
                                                   Progress* progress = nullptr);

// The cleanup, returning its details text, which ends with the sentences about what was left
// alone. Progress hears of the work ahead once it is known, before the first deletion.
std::string clean_browser_targets(std::string_view browser, const CleanupFlags& flags,
                                  Progress& progress, CleanupCounts* counts = nullptr);

}  // namespace tamberlo
