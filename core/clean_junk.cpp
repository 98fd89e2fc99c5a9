#include "core/clean_junk.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/utils.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* RECYCLE_EMPTIED = "Recycle Bin has been emptied.";

// The folder as the system finds it, links and "." or ".." resolved; the text as given when
// it cannot be resolved.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// A location is refused when the system's own folders hold it (TEMP=/usr, C:\Program Files)
// or when it is the user's home folder itself or one above it (TEMP=$HOME, TEMP=/): cleaning
// it would empty the user's documents. Both tests look at the folder as given and as it
// resolves, so neither another spelling nor a link gets past.
bool acceptable_location(const fs::path& location, bool system_roots_allowed) {
  const fs::path real = resolved(location);
  if (!system_roots_allowed && (is_protected_path(location) || is_protected_path(real)))
    return false;
  const fs::path home = platform::home_dir();
  if (home.empty() || !home.is_absolute()) return true;
  return !within(resolved(home), real);
}

bool has_lnk_extension(const fs::path& path) {
  const std::string name = platform::path_to_utf8(path.filename());
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".lnk";
}

// Broken only when the system says plainly that the target is not there. A target that
// cannot be judged (a form this system cannot resolve, a refused look) keeps its shortcut:
// removing it would be a guess.
bool is_broken(const fs::path& lnk, const std::string& target) {
  if (target.empty()) return false;
  const auto path = platform::shortcut_target_path(lnk, target);
  return path && platform::path_missing(*path);
}

// Another user may swap a collected folder for a link before the deletion reaches it (temp
// folders are shared); going down from the location never follows such a link. The remover
// keeps the folders on the way open, so the targets of one folder, which come in a row, are
// not each reached from the location anew.
std::error_code remove_target_file(platform::BeneathRemover& remover, const DeleteTarget& target) {
  if (target.location_size == 0 || target.location_size >= target.path.size())
    return platform::remove_file(target.path);
  const platform::BeneathRemover::Text path = target.path;
  return remover.remove_file(path.substr(0, target.location_size), path);
}

// {} only when the folder is verified gone.
std::error_code remove_target_tree(platform::BeneathRemover& remover, const DeleteTarget& target) {
  if (target.location_size == 0 || target.location_size >= target.path.size()) {
    platform::remove_tree(target.path);
    return platform::entry_missing(target.path) ? std::error_code()
                                                : std::make_error_code(std::errc::file_exists);
  }
  const platform::BeneathRemover::Text path = target.path;
  return remover.remove_tree(path.substr(0, target.location_size), path);
}

}  // namespace

std::vector<DeleteTarget> _collect_delete_targets(const std::vector<fs::path>& paths) {
  std::vector<DeleteTarget> targets;
  for (const auto& path : paths) {
    const std::size_t location_size = path.native().size();
    const auto target = [&](const fs::path::string_type& prefix,
                            const platform::NamedDirEntry& entry, bool is_dir,
                            std::uint64_t size) {
      fs::path::string_type text;
      text.reserve(prefix.size() + entry.name.size());
      text.append(prefix).append(entry.name);
      targets.push_back(DeleteTarget{std::move(text), is_dir, size, location_size});
    };
    platform::walk_deepest_names(
        path, [&](const fs::path::string_type& prefix,
                  std::span<const platform::NamedDirEntry> entries) {
          for (const auto& entry : entries) {
            // Removing one name of a file with others frees nothing.
            if (!entry.is_dir) target(prefix, entry, false, entry.shared ? 0 : entry.size);
          }
          for (const auto& entry : entries) {
            // A mount point is never removed, so it is no target either: a preview must not
            // count what a live run will not remove.
            if (entry.is_dir && !entry.is_mount) target(prefix, entry, true, 0);
          }
        });
  }
  return targets;
}

std::pair<std::uint64_t, std::uint64_t> _execute_delete_targets(
    const std::vector<DeleteTarget>& targets, bool preview_only, Progress& progress) {
  std::uint64_t removed = 0;
  std::uint64_t bytes_freed = 0;
  platform::BeneathRemover remover;
  for (const auto& target : targets) {
    if (preview_only) {
      ++removed;
      bytes_freed += target.size;
    } else if (target.is_dir) {
      // A folder that stays because something in it could not go was not cleaned, nor one
      // that cannot be looked at any more.
      if (const auto ec = remove_target_tree(remover, target)) {
        progress.failed(target.path, ec.message());
      } else {
        ++removed;
      }
    } else if (const auto ec = remove_target_file(remover, target)) {
      progress.failed(target.path, ec.message());
    } else {
      ++removed;
      bytes_freed += target.size;
    }
  }
  return {removed, bytes_freed};
}

std::vector<fs::path> _safe_mode_paths() {
  std::vector<fs::path> paths;
  if (auto temp = platform::user_temp_folder();
      temp && platform::is_directory(*temp) && acceptable_location(*temp, false)) {
    paths.push_back(*temp);
  }
  return paths;
}

std::vector<fs::path> _extended_paths(const std::vector<fs::path>& system_temp) {
  std::vector<fs::path> candidates = _safe_mode_paths();
  // The system's own temporary folders lie inside its protected folders on Windows; they
  // are the platform's fixed answers, not the environment's, so only the home test applies.
  for (const auto& folder : system_temp) {
    if (platform::path_exists(folder) && acceptable_location(folder, true))
      candidates.push_back(folder);
  }
  // TEMP may name a system folder under another spelling, or lie inside one (or the other
  // way round); walking both would list every entry inside twice and count each removal once
  // more than happened. The outer one is kept, and of two spellings of one folder the first.
  std::vector<fs::path> real;
  for (const auto& folder : candidates) real.push_back(resolved(folder));
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < candidates.size() && !covered; ++j) {
      if (j == i || !within(real[i], real[j])) continue;
      covered = real[i] != real[j] || j < i;
    }
    if (!covered) paths.push_back(candidates[i]);
  }
  return paths;
}

std::vector<fs::path> _shortcut_roots(bool safe_mode, const fs::path& all_users) {
  std::vector<fs::path> roots;
  if (auto profile = env_base("USERPROFILE")) roots.push_back(*profile / "Desktop");
  if (auto appdata = env_base("APPDATA")) {
    roots.push_back(*appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  }
  if (!safe_mode && !all_users.empty()) roots.push_back(all_users);
  return roots;
}

std::string clean_temp_targets(const CleanupFlags& flags, const JunkFolders& folders,
                               Progress& progress, CleanupCounts* counts) {
  const std::vector<fs::path> locations =
      flags.safe_mode ? _safe_mode_paths() : _extended_paths(folders.system_temp);
  const std::vector<DeleteTarget> targets = _collect_delete_targets(locations);

  // Full before the first deletion: the deletion pass itself does not redraw.
  progress.begin(targets.size(), {});
  progress.step(targets.size());
  progress.process_events();

  const auto [removed, bytes_freed] = _execute_delete_targets(targets, flags.preview, progress);
  if (counts) *counts = {removed, bytes_freed, targets.size() - removed};
  return std::string(flags.preview ? "Would clean" : "Cleaned") + " " + std::to_string(removed) +
         " temp items from " + std::to_string(locations.size()) +
         " location(s). Estimated space: " + format_bytes(static_cast<double>(bytes_freed)) + ".";
}

std::string clean_recycle_bin(bool preview, CleanupCounts* counts) {
  const std::uint64_t items = platform::recycle_bin_count();
  if (counts) *counts = {items, std::nullopt, std::nullopt};
  if (preview) return "Would empty Recycle Bin (" + std::to_string(items) + " item(s)).";
  platform::recycle_bin_empty();
  return RECYCLE_EMPTIED;
}

std::string clean_shortcut_targets(const CleanupFlags& flags, const JunkFolders& folders,
                                   Progress& progress, CleanupCounts* counts) {
  // Each shortcut with the root it was found under: its removal goes down from there.
  std::vector<std::pair<fs::path, fs::path>> shortcut_paths;
  for (const auto& root : _shortcut_roots(flags.safe_mode, folders.all_users_start_menu)) {
    if (!platform::path_exists(root)) continue;
    platform::walk_top_down(root, [&](const platform::DirEntry& entry) {
      if (!entry.is_dir && has_lnk_extension(entry.path))
        shortcut_paths.emplace_back(root, entry.path);
    });
  }

  progress.begin(shortcut_paths.size(), {});
  progress.process_events();

  const std::unique_ptr<platform::ShortcutReader> reader = platform::make_shortcut_reader();

  std::uint64_t removed = 0;
  std::uint64_t examined = 0;
  std::uint64_t failed_removals = 0;
  for (const auto& [root, path] : shortcut_paths) {
    ++examined;
    progress.step(examined);
    try {
      const std::string target = reader->target_path(path);
      if (is_broken(path, target)) {
        if (!flags.preview) {
          // A folder on the way swapped for a link since the walk cannot send the removal
          // to a shortcut elsewhere.
          if (const auto ec = platform::remove_file_beneath(root, path)) {
            ++failed_removals;
            progress.failed(path, ec.message());
            throw std::system_error(ec);
          }
        }
        ++removed;
      }
    } catch (const std::exception&) {
      // An unreadable shortcut or a failed removal is passed over, uncounted and undrawn.
      continue;
    }
    progress.process_events();
  }

  if (counts) *counts = {removed, std::nullopt, failed_removals};
  return std::string(flags.preview ? "Would remove" : "Removed") + " " + std::to_string(removed) +
         " broken shortcut(s) out of " + std::to_string(examined) + " checked.";
}

}  // namespace tamberlo
