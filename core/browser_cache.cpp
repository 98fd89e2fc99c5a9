#include "core/browser_cache.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/utils.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* SAFE_MODE_NOTE = " Safe Mode skipped cookie DB cleanup.";
// After the path of a folder on the way to a cache that leads elsewhere.
constexpr const char* LINK_LEFT_ALONE = " is a link; left alone.";
constexpr const char* MOUNT_LEFT_ALONE = " is a mount point; left alone.";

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
  return name == "cookies" || name == "cookies.sqlite" || name == "cookies-journal";
}

std::vector<BrowserCandidate> _browser_candidates(std::string_view browser) {
  const platform::BrowserLocations locations = platform::browser_locations(browser_of(browser));
  std::vector<BrowserCandidate> candidates;
  for (std::size_t i = 0; i < locations.paths.size(); ++i) {
    candidates.push_back({locations.paths[i], locations.path_bases.at(i)});
    // Chrome and Edge keep the changes of their cookie store not yet written into it in a
    // journal beside it: the store's data, gone with it or spared with it.
    const fs::path& path = locations.paths[i];
    if (ascii_lower(platform::path_to_utf8(path.filename())) == "cookies") {
      fs::path journal = path;
      journal += "-journal";
      candidates.push_back({std::move(journal), locations.path_bases.at(i)});
    }
  }
  for (std::size_t i = 0; i < locations.profile_roots.size(); ++i) {
    const fs::path& root = locations.profile_roots[i];
    if (!platform::path_exists(root)) continue;
    std::vector<platform::DirEntry> profiles;
    if (const std::error_code ec = platform::list_dir(root, profiles))
      throw fs::filesystem_error("cannot list the browser profiles", root, ec);
    // Every entry counts as a profile, whatever its kind: one that is not a folder gives
    // candidates that do not exist, and one that is a link is left alone when reached.
    for (const auto& profile : profiles) {
      for (const char* name : FIREFOX_PROFILE_CANDIDATES)
        candidates.push_back({profile.path / name, locations.profile_root_bases.at(i)});
    }
  }
  return candidates;
}

std::vector<fs::path> _browser_paths(std::string_view browser) {
  std::vector<fs::path> paths;
  for (auto& candidate : _browser_candidates(browser)) paths.push_back(std::move(candidate.path));
  return paths;
}

std::vector<DeleteTarget> _collect_browser_targets(std::string_view browser, bool safe_mode,
                                                   std::vector<std::string>* left_alone,
                                                   Progress* progress) {
  using Kind = platform::ReachedEntry::Kind;
  std::vector<DeleteTarget> targets;
  std::vector<fs::path> noted;
  for (const auto& [candidate, base] : _browser_candidates(browser)) {
    if (!platform::path_exists(candidate)) continue;
    const bool cookie_store = _is_cookie_store(candidate);
    if (safe_mode && cookie_store) continue;
    const platform::ReachedEntry reached = platform::reach_beneath(base, candidate);
    const std::size_t base_size = base.native().size();
    if (cookie_store && reached.kind == Kind::link && reached.at == candidate) {
      // The link goes, never what it leads to, and removing it frees nothing of note.
      DeleteTarget& t = targets.emplace_back();
      t.path = candidate.native();
      t.location_size = base_size;
      continue;
    }
    switch (reached.kind) {
      case Kind::missing: break;
      case Kind::link:
      case Kind::mount:
        if (std::find(noted.begin(), noted.end(), reached.at) == noted.end()) {
          noted.push_back(reached.at);
          if (left_alone) {
            left_alone->push_back(platform::path_to_utf8(reached.at) +
                                  (reached.kind == Kind::link ? LINK_LEFT_ALONE
                                                              : MOUNT_LEFT_ALONE));
          }
        }
        break;
      case Kind::file:
        // Removing one name of a file with others frees nothing.
      {
        DeleteTarget& t = targets.emplace_back();
        t.path = candidate.native();
        t.size = reached.shared ? 0 : reached.size;
        t.location_size = base_size;
        t.identity = reached.identity;
      }
        break;
      case Kind::folder: {
        // The candidate itself stays; everything under it goes, each removal reached from the
        // base without passing through a link.
        std::vector<DeleteTarget> inside =
            _collect_delete_targets({candidate}, nullptr, false, true, progress);
        for (auto& target : inside) target.location_size = base_size;
        targets.insert(targets.end(), std::make_move_iterator(inside.begin()),
                       std::make_move_iterator(inside.end()));
        if (progress && progress->cancelled()) return targets;
        break;
      }
    }
  }
  return targets;
}

std::string clean_browser_targets(std::string_view browser, const CleanupFlags& flags,
                                  Progress& progress, CleanupCounts* counts) {
  const std::string name = browser_display_name(browser);
  std::vector<std::string> left_alone;
  std::vector<DeleteTarget> targets =
      _collect_browser_targets(browser, flags.safe_mode, &left_alone, &progress);
  if (!progress.cancelled()) _drop_undo_areas(targets, progress);
  if (progress.cancelled()) {
    if (counts) *counts = {0, 0, 0};
    return CANCELLED_WHILE_LOOKING;
  }
  _mark_unticked(targets, flags.unticked);
  if (flags.listed) *flags.listed = targets;

  // Full once collected; the deletion then tells its own count as it goes.
  progress.begin(targets.size(), {});
  progress.step(targets.size());
  progress.process_events();

  const DeleteOutcome outcome = _delete_targets(targets, flags.preview, progress, flags.journal);
  if (counts) *counts = {outcome.removed, outcome.bytes, outcome.failed};
  if (outcome.cancelled)
    return _cancelled_deletion_text(outcome, targets.size(), {}, flags.preview, flags.journal);
  std::string details = std::string(flags.preview ? "Would clean" : "Cleaned") + " " + name +
                        " cache items: " + std::to_string(outcome.removed) +
                        ". Estimated space: " + format_bytes(static_cast<double>(outcome.bytes)) +
                        "." + _shortfall_text(outcome, {}, flags.preview);
  if (flags.safe_mode) details += SAFE_MODE_NOTE;
  for (const auto& note : left_alone) details += " " + note;
  details += _undo_text(outcome, flags.journal);
  return details;
}

}  // namespace tamberlo
