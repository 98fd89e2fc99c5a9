#include "core/clean_junk.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "core/utils.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* RECYCLE_EMPTIED = "Recycle Bin has been emptied.";

// A base folder from the environment, only when it names one by an absolute path: an unset
// or empty variable must never turn into a search of the current folder.
std::optional<fs::path> env_base(std::string_view name) {
  const std::string value = platform::env(name);
  if (value.empty()) return std::nullopt;
  fs::path base = platform::path_from_utf8(value);
  if (!base.is_absolute()) return std::nullopt;
  return base;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

void visit_deepest_first(const fs::path& dir, std::size_t location_size,
                         std::vector<DeleteTarget>& out) {
  std::vector<platform::SizedDirEntry> entries;
  if (platform::list_dir_sized(dir, entries)) return;
  for (const auto& entry : entries) {
    if (entry.is_dir && !entry.is_link) visit_deepest_first(entry.path, location_size, out);
  }
  for (auto& entry : entries) {
    if (!entry.is_dir)
      out.push_back(DeleteTarget{entry.path.native(), false, entry.size, location_size});
  }
  for (auto& entry : entries) {
    if (entry.is_dir) out.push_back(DeleteTarget{entry.path.native(), true, 0, location_size});
  }
}

bool has_lnk_extension(const fs::path& path) {
  const std::string name = platform::path_to_utf8(path.filename());
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".lnk";
}

// A target text names an existing file or folder. Only an absolute path can be examined:
// anything else (on this system, a Windows path such as "C:\...") would otherwise be looked
// up in the current folder, so it counts as absent.
bool target_exists(const std::string& target) {
  const fs::path path = platform::path_from_utf8(target);
  return path.is_absolute() && platform::path_exists(path);
}

JunkFolders& junk_folders_slot() {
  static JunkFolders folders;
  return folders;
}

// Another user may swap a collected folder for a link before the deletion reaches it (temp
// folders are shared); going down from the location never follows such a link.
std::error_code remove_target_file(const DeleteTarget& target) {
  if (target.location_size == 0 || target.location_size >= target.path.size())
    return platform::remove_file(target.path);
  return platform::remove_file_beneath(target.path.substr(0, target.location_size), target.path);
}

void remove_target_tree(const DeleteTarget& target) {
  if (target.location_size == 0 || target.location_size >= target.path.size())
    return platform::remove_tree(target.path);
  platform::remove_tree_beneath(target.path.substr(0, target.location_size), target.path);
}

}  // namespace

const JunkFolders& default_junk_folders() {
  return junk_folders_slot();
}

void set_default_junk_folders(const JunkFolders& folders) {
  junk_folders_slot() = folders;
}

std::vector<DeleteTarget> _collect_delete_targets(const std::vector<fs::path>& paths) {
  std::vector<DeleteTarget> targets;
  for (const auto& path : paths) visit_deepest_first(path, path.native().size(), targets);
  return targets;
}

std::pair<std::uint64_t, std::uint64_t> _execute_delete_targets(
    const std::vector<DeleteTarget>& targets, bool preview_only) {
  std::uint64_t removed = 0;
  std::uint64_t bytes_freed = 0;
  for (const auto& target : targets) {
    if (preview_only) {
      ++removed;
      bytes_freed += target.size;
    } else if (target.is_dir) {
      remove_target_tree(target);
      // A folder that stays because something in it could not go was not cleaned.
      if (!platform::entry_exists(target.path)) ++removed;
    } else if (!remove_target_file(target)) {
      ++removed;
      bytes_freed += target.size;
    }
  }
  return {removed, bytes_freed};
}

std::vector<fs::path> _safe_mode_paths() {
  std::vector<fs::path> paths;
  if (auto temp = env_base("TEMP"); temp && platform::is_directory(*temp)) {
    paths.push_back(*temp);
  }
  return paths;
}

std::vector<fs::path> _extended_paths(const std::vector<fs::path>& system_temp) {
  std::vector<fs::path> paths = _safe_mode_paths();
  for (const auto& folder : system_temp) {
    if (!platform::path_exists(folder)) continue;
    // TEMP may name a system folder under another spelling; walking it twice would list
    // every entry twice and count each removal once more than happened.
    const bool listed = std::any_of(paths.begin(), paths.end(),
                                    [&](const fs::path& p) { return same_folder(p, folder); });
    if (!listed) paths.push_back(folder);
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
                               Progress& progress) {
  const std::vector<fs::path> locations =
      flags.safe_mode ? _safe_mode_paths() : _extended_paths(folders.system_temp);
  const std::vector<DeleteTarget> targets = _collect_delete_targets(locations);

  // Full before the first deletion: the deletion pass itself does not redraw.
  progress.begin(targets.size(), {});
  progress.step(targets.size());
  progress.process_events();

  const auto [removed, bytes_freed] = _execute_delete_targets(targets, flags.preview);
  return std::string(flags.preview ? "Would clean" : "Cleaned") + " " + std::to_string(removed) +
         " temp items from " + std::to_string(locations.size()) +
         " location(s). Estimated space: " + format_bytes(static_cast<double>(bytes_freed)) + ".";
}

std::string clean_recycle_bin(bool preview) {
  const std::uint64_t items = platform::recycle_bin_count();
  if (preview) return "Would empty Recycle Bin (" + std::to_string(items) + " item(s)).";
  platform::recycle_bin_empty();
  return RECYCLE_EMPTIED;
}

std::string clean_shortcut_targets(const CleanupFlags& flags, const JunkFolders& folders,
                                   Progress& progress) {
  std::vector<fs::path> shortcut_paths;
  for (const auto& root : _shortcut_roots(flags.safe_mode, folders.all_users_start_menu)) {
    if (!platform::path_exists(root)) continue;
    platform::walk_top_down(root, [&](const platform::DirEntry& entry) {
      if (!entry.is_dir && has_lnk_extension(entry.path)) shortcut_paths.push_back(entry.path);
    });
  }

  progress.begin(shortcut_paths.size(), {});
  progress.process_events();

  const std::unique_ptr<platform::ShortcutReader> reader = platform::make_shortcut_reader();

  std::uint64_t removed = 0;
  std::uint64_t examined = 0;
  for (const auto& path : shortcut_paths) {
    ++examined;
    progress.step(examined);
    try {
      const std::string target = reader->target_path(path);
      if (!target.empty() && !target_exists(target)) {
        if (!flags.preview) {
          if (const auto ec = platform::remove_file(path)) throw std::system_error(ec);
        }
        ++removed;
      }
    } catch (const std::exception&) {
      // An unreadable shortcut or a failed removal is passed over, uncounted and undrawn.
      continue;
    }
    progress.process_events();
  }

  return std::string(flags.preview ? "Would remove" : "Removed") + " " + std::to_string(removed) +
         " broken shortcut(s) out of " + std::to_string(examined) + " checked.";
}

}  // namespace tamberlo
