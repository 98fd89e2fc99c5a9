#include "core/clean_junk.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <system_error>

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* PAGE_HINT =
    "Choose a cleanup category. Use Preview mode first to review impact.";

constexpr const char* TEMP_DIALOG_TITLE = "Cleaning Temp Files";
constexpr const char* TEMP_DIALOG_STATUS = "Scanning temporary file locations...";
constexpr const char* RECYCLE_DIALOG_TITLE = "Emptying Recycle Bin";
constexpr const char* RECYCLE_DIALOG_TEXT = "This may take a moment...";
constexpr const char* SHORTCUT_DIALOG_TITLE = "Cleaning Broken Shortcuts";
constexpr const char* SHORTCUT_DIALOG_STATUS = "Scanning Desktop & Start Menu...";
constexpr const char* FINISHED_TITLE = "Finished";
constexpr const char* RESULT_TITLE = "Result";

constexpr const char* RECYCLE_FAILED_PREFIX = "Could not empty Recycle Bin: ";
constexpr const char* RECYCLE_EMPTIED = "Recycle Bin has been emptied.";

constexpr const char* BUTTON_CLEAN_TEMP = "Clean Temp Files";
constexpr const char* BUTTON_EMPTY_RECYCLE_BIN = "Empty Recycle Bin";
constexpr const char* BUTTON_REMOVE_SHORTCUTS = "Remove Broken Shortcuts";

struct TabText {
  const char* tab;
  const char* heading;
  const char* hint;
};
constexpr TabText DISK_TAB = {"Disk Cleaner", "System Temporary Files & Recycle Bin",
                              "Safest starting point for routine cleanup."};
constexpr TabText BROWSER_TAB = {"Browser Cleaner", "Browser Cache Cleanup",
                                 "Safe Mode skips cookie databases to avoid forced sign-outs."};
constexpr TabText SHORTCUT_TAB = {"Broken Shortcuts", "Broken Shortcut Cleanup",
                                  "Removes .lnk shortcuts whose target no longer exists."};

constexpr const char* BACKGROUND = "#2e2e2e";
constexpr const char* FOREGROUND = "#ffffff";
constexpr const char* HINT_FOREGROUND = "#bbbbbb";
constexpr const char* FONT_FAMILY = "Segoe UI";

// Both flags are read once, before any collection, so a flag changed meanwhile waits for the
// next operation. A scan never deletes, whatever Preview Only says.
struct Flags {
  bool preview;
  bool safe_mode;
};
Flags read_flags(const AppContext& parent, bool scan_only) {
  Flags flags{};
  flags.preview = scan_only || app_flag(parent, "preview_only", true);
  flags.safe_mode = app_flag(parent, "safe_mode", true);
  return flags;
}

// Closes the operation's dialog on every way out, so a failure passing to the caller never
// leaves a window holding the input grab.
class DialogCloser {
 public:
  explicit DialogCloser(const Widget* dialog) : dialog_(dialog) {}
  ~DialogCloser() {
    if (!dialog_) return;
    try {
      destroy_dialog(*dialog_);
    } catch (...) {
      // Already on the way out with another failure, or the window is gone.
    }
  }
  DialogCloser(const DialogCloser&) = delete;
  DialogCloser& operator=(const DialogCloser&) = delete;
  void close() {
    if (dialog_) destroy_dialog(*dialog_);
    dialog_ = nullptr;
  }

 private:
  const Widget* dialog_;
};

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

void finish(AppContext& parent, DialogCloser& closer, bool show_popup, const char* title,
            const std::string& details) {
  closer.close();
  if (show_popup) parent.dialogs().message(tk::MessageKind::info, title, details);
}

}  // namespace

namespace {
JunkFolders& junk_folders_slot() {
  static JunkFolders folders;
  return folders;
}
}  // namespace

const JunkFolders& default_junk_folders() {
  return junk_folders_slot();
}

void set_default_junk_folders(const JunkFolders& folders) {
  junk_folders_slot() = folders;
}

namespace {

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

void _record(AppContext& main_app, const Widget* log_widget, const std::string& task,
             const std::string& details) {
  safe_log_insert(log_widget, details);
  add_app_history(main_app, task, details);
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

std::string clean_temp_files(AppContext& parent, const Widget* log_widget, bool show_popup,
                             bool scan_only, const JunkFolders& folders) {
  const Flags flags = read_flags(parent, scan_only);
  const std::vector<fs::path> locations =
      flags.safe_mode ? _safe_mode_paths() : _extended_paths(folders.system_temp);
  const std::vector<DeleteTarget> targets = _collect_delete_targets(locations);

  ProgressDialog dialog;
  DialogCloser closer(scan_only ? nullptr : &dialog.dialog);
  if (!scan_only) {
    const double count = static_cast<double>(targets.size());
    dialog = show_progress_bar_dialog(parent, TEMP_DIALOG_TITLE, std::max(count, 1.0));
    update_status(&dialog.label, TEMP_DIALOG_STATUS);
    // Full before the first deletion: the deletion pass itself does not redraw.
    update_progress(&dialog.bar, count);
    parent.interp().update();
  }

  const auto [removed, bytes_freed] = _execute_delete_targets(targets, flags.preview);
  const std::string details =
      std::string(flags.preview ? "Would clean" : "Cleaned") + " " + std::to_string(removed) +
      " temp items from " + std::to_string(locations.size()) +
      " location(s). Estimated space: " + format_bytes(static_cast<double>(bytes_freed)) + ".";
  _record(parent, log_widget, CLEAN_TEMP_TASK, details);

  if (!scan_only) finish(parent, closer, show_popup, FINISHED_TITLE, details);
  return details;
}

std::string clean_temp_files(AppContext& parent, const Widget* log_widget, bool show_popup,
                             bool scan_only) {
  return clean_temp_files(parent, log_widget, show_popup, scan_only, default_junk_folders());
}

std::string empty_recycle_bin(AppContext& parent, const Widget* log_widget, bool show_popup,
                              bool scan_only) {
  const bool preview = scan_only || app_flag(parent, "preview_only", true);
  std::string details;

  StatusDialog dialog;
  DialogCloser closer(scan_only ? nullptr : &dialog.dialog);
  if (!scan_only) dialog = show_status_dialog(parent, RECYCLE_DIALOG_TITLE, RECYCLE_DIALOG_TEXT);

  try {
    const std::uint64_t items = platform::recycle_bin_count();
    if (preview) {
      details = "Would empty Recycle Bin (" + std::to_string(items) + " item(s)).";
    } else {
      platform::recycle_bin_empty();
      details = RECYCLE_EMPTIED;
    }
    _record(parent, log_widget, EMPTY_RECYCLE_BIN_TASK, details);
  } catch (const std::exception& error) {
    details = RECYCLE_FAILED_PREFIX + std::string(error.what());
    safe_log_insert(log_widget, details);
  }

  if (!scan_only) finish(parent, closer, show_popup, RESULT_TITLE, details);
  return details;
}

std::string clean_broken_shortcuts(AppContext& parent, const Widget* log_widget, bool show_popup,
                                   bool scan_only, const JunkFolders& folders) {
  const Flags flags = read_flags(parent, scan_only);

  std::vector<fs::path> shortcut_paths;
  for (const auto& root : _shortcut_roots(flags.safe_mode, folders.all_users_start_menu)) {
    if (!platform::path_exists(root)) continue;
    platform::walk_top_down(root, [&](const platform::DirEntry& entry) {
      if (!entry.is_dir && has_lnk_extension(entry.path)) shortcut_paths.push_back(entry.path);
    });
  }

  ProgressDialog dialog;
  DialogCloser closer(scan_only ? nullptr : &dialog.dialog);
  if (!scan_only) {
    dialog = show_progress_bar_dialog(parent, SHORTCUT_DIALOG_TITLE,
                                      std::max(static_cast<double>(shortcut_paths.size()), 1.0));
    update_status(&dialog.label, SHORTCUT_DIALOG_STATUS);
    parent.interp().update();
  }

  const std::unique_ptr<platform::ShortcutReader> reader = platform::make_shortcut_reader();

  std::uint64_t removed = 0;
  std::uint64_t examined = 0;
  for (const auto& path : shortcut_paths) {
    ++examined;
    if (!scan_only) update_progress(&dialog.bar, static_cast<double>(examined));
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
    if (!scan_only) parent.interp().update();
  }

  const std::string details = std::string(flags.preview ? "Would remove" : "Removed") + " " +
                              std::to_string(removed) + " broken shortcut(s) out of " +
                              std::to_string(examined) + " checked.";
  _record(parent, log_widget, CLEAN_SHORTCUTS_TASK, details);

  if (!scan_only) finish(parent, closer, show_popup, FINISHED_TITLE, details);
  return details;
}

std::string clean_broken_shortcuts(AppContext& parent, const Widget* log_widget, bool show_popup,
                                   bool scan_only) {
  return clean_broken_shortcuts(parent, log_widget, show_popup, scan_only, default_junk_folders());
}

namespace {

struct PageBuilder {
  tk::Interp& interp;
  Widget log_widget;
  AppContext& main_app;
  JunkFolders folders;

  std::string add_tab(const std::string& notebook, const TabText& text) {
    const std::string tab = interp.child_path(notebook);
    interp.call({"ttk::frame", tab});
    interp.call({notebook, "add", tab, "-text", text.tab});
    const std::string heading = interp.child_path(tab);
    interp.call({"ttk::label", heading, "-text", text.heading, "-font",
                 tk::Obj::list({FONT_FAMILY, 12, "bold"}), "-background", BACKGROUND, "-foreground",
                 FOREGROUND});
    interp.call({"pack", heading, "-pady", tk::Obj::list({12, 6})});
    const std::string hint = interp.child_path(tab);
    interp.call({"ttk::label", hint, "-text", text.hint, "-background", BACKGROUND, "-foreground",
                 HINT_FOREGROUND});
    interp.call({"pack", hint, "-pady", tk::Obj::list({0, 8})});
    return tab;
  }

  // The operation runs inside the button's handler; what it does not catch itself goes to
  // the toolkit's background error report and the window stays usable.
  void add_button(const std::string& tab, const char* text, int pady,
                  std::function<void(AppContext&, const Widget*)> operation) {
    const std::string button = interp.child_path(tab);
    interp.call({"ttk::button", button, "-text", text});
    const std::string command = interp.command(
        button, [&app = main_app, log = log_widget,
                 operation = std::move(operation)](const tk::Args&) { operation(app, &log); });
    interp.call({button, "configure", "-command", command});
    interp.call({"pack", button, "-pady", pady, "-padx", 20});
  }
};

}  // namespace

void _build_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app,
                       const JunkFolders& folders) {
  PageBuilder page{*parent_frame.interp, log_widget, main_app, folders};
  tk::Interp& interp = page.interp;

  const std::string notebook = interp.child_path(parent_frame.path);
  interp.call({"ttk::notebook", notebook});
  interp.call({"pack", notebook, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  const std::string hint = interp.child_path(parent_frame.path);
  interp.call({"ttk::label", hint, "-text", PAGE_HINT, "-background", BACKGROUND, "-foreground",
               HINT_FOREGROUND, "-font", tk::Obj::list({FONT_FAMILY, 9})});
  interp.call({"pack", hint, "-anchor", "w", "-padx", 8, "-pady", tk::Obj::list({4, 6})});

  const JunkFolders& system = page.folders;

  const std::string disk = page.add_tab(notebook, DISK_TAB);
  page.add_button(disk, BUTTON_CLEAN_TEMP, 8, [system](AppContext& app, const Widget* log) {
    clean_temp_files(app, log, true, false, system);
  });
  page.add_button(disk, BUTTON_EMPTY_RECYCLE_BIN, 8,
                  [](AppContext& app, const Widget* log) { empty_recycle_bin(app, log); });

  page.add_tab(notebook, BROWSER_TAB);

  const std::string shortcuts = page.add_tab(notebook, SHORTCUT_TAB);
  page.add_button(shortcuts, BUTTON_REMOVE_SHORTCUTS, 20,
                  [system](AppContext& app, const Widget* log) {
                    clean_broken_shortcuts(app, log, true, false, system);
                  });
}

void create_clean_junk(const Widget& parent_frame, const Widget& log_widget, AppContext& main_app) {
  _build_clean_junk(parent_frame, log_widget, main_app, default_junk_folders());
}

}  // namespace tamberlo
