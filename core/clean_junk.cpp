#include "core/clean_junk.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/pin_security.h"
#include "core/undo.h"
#include "core/utils.h"
#include "platform/guarded.h"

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
// folders are shared), or move a folder out of the location while it is being emptied;
// going down from the location never follows such a link, and the guarded layer removes
// nothing through a folder that left its place. The remover keeps the folders on the way
// open, so the targets of one folder, which come in a row, are not each reached from the
// location anew.
platform::RemovalResult remove_target(platform::BeneathRemover& remover,
                                      const DeleteTarget& target) {
  if (target.location_size == 0 || target.location_size >= target.path.size()) {
    // Not collected below a location: reached from its own folder.
    const fs::path path(target.path);
    const platform::BeneathRemover::Text text = target.path;
    const std::size_t folder_size = path.parent_path().native().size();
    if (folder_size == 0 || folder_size >= text.size()) {
      platform::RemovalResult refused;
      refused.error = std::make_error_code(std::errc::invalid_argument);
      return refused;
    }
    return remover.remove(text.substr(0, folder_size), text, target.is_dir, target.identity,
                          target.folder);
  }
  const platform::BeneathRemover::Text path = target.path;
  return remover.remove(path.substr(0, target.location_size), path, target.is_dir,
                        target.identity, target.folder);
}

// The location a target was collected under and the target, as the remover takes them;
// false when the target names no entry below a folder.
bool split_target(const DeleteTarget& target, platform::BeneathRemover::Text& root,
                  platform::BeneathRemover::Text& path) {
  path = target.path;
  if (target.location_size == 0 || target.location_size >= target.path.size()) {
    const std::size_t folder_size = fs::path(target.path).parent_path().native().size();
    if (folder_size == 0 || folder_size >= path.size()) return false;
    root = path.substr(0, folder_size);
    return true;
  }
  root = path.substr(0, target.location_size);
  return true;
}

// The target moved into the undo area (or removed where none can take it) through the
// journal, reached as a removal reaches it.
platform::RemovalResult take_target(platform::BeneathRemover& remover, undo::RunJournal& journal,
                                    const DeleteTarget& target) {
  platform::BeneathRemover::Text root, path;
  if (!split_target(target, root, path)) {
    platform::RemovalResult refused;
    refused.error = std::make_error_code(std::errc::invalid_argument);
    journal.record(fs::path(target.path), target.is_dir ? "folder" : "file", undo::OUTCOME_FAILED,
                   refused.error.message());
    return refused;
  }
  const platform::guarded::Folder* parent = nullptr;
  const fs::path::value_type* name = nullptr;
  platform::RemovalResult r = remover.reach(root, path, target.folder, parent, name);
  if (!r.done()) {
    journal.record(fs::path(target.path), target.is_dir ? "folder" : "file",
                   r.outcome == platform::Removal::failed ? undo::OUTCOME_FAILED
                                                          : undo::OUTCOME_LEFT_ALONE,
                   r.outcome == platform::Removal::gone    ? "already gone"
                   : r.outcome == platform::Removal::moved ? "its folder moved during the cleanup"
                   : r.error                               ? r.error.message()
                                                           : "it changed since it was judged");
    return r;
  }
  const undo::Taken taken = journal.take(*parent, name, fs::path(target.path),
                                         fs::path(fs::path::string_type(root)), target.identity,
                                         target.is_dir);
  platform::RemovalResult result = taken.result;
  // A live walk leaves files unmeasured: what the move or removal looked at is what it freed.
  if (result.done() && !result.freed) result.freed = taken.allocated;
  return result;
}

}  // namespace

void _mark_unticked(std::vector<DeleteTarget>& targets,
                    const std::vector<fs::path::string_type>* unticked) {
  if (!unticked || unticked->empty()) return;
  std::vector<fs::path::string_type> sorted(*unticked);
  std::sort(sorted.begin(), sorted.end());
  for (auto& target : targets) {
    if (std::binary_search(sorted.begin(), sorted.end(), target.path)) target.unticked = true;
  }
  // A folder that holds an unticked item stays with it.
  for (auto& target : targets) {
    if (!target.is_dir || target.unticked) continue;
    fs::path::string_type prefix = target.path;
    prefix += fs::path::preferred_separator;
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), prefix);
    if (at != sorted.end() && at->compare(0, prefix.size(), prefix) == 0) target.unticked = true;
  }
}

std::string _undo_text(const DeleteOutcome& outcome, const undo::RunJournal* journal) {
  std::string text;
  if (outcome.unticked) {
    text += ' ';
    text += std::to_string(outcome.unticked);
    text += " unticked item(s) left alone.";
  }
  if (!journal) return text;
  // What Undo holds is a line of its own under the result's own wording.
  std::string line;
  if (journal->moved_items()) {
    line += undo::moved_to_undo_line(journal->moved_items(), journal->moved_bytes(),
                                     journal->retention_days());
  }
  if (outcome.left_for_full) {
    if (!line.empty()) line += ' ';
    line += std::to_string(outcome.left_for_full);
    line += undo::LEFT_FOR_FULL_TAIL;
  }
  if (!line.empty()) text += "\n" + line;
  return text;
}

namespace {
// Thrown from inside the walk to leave it at once when the user cancelled.
struct CollectionCancelled {};
}  // namespace

std::vector<DeleteTarget> _collect_delete_targets(const std::vector<fs::path>& paths,
                                                  CollectShortfall* shortfall,
                                                  bool judge_writable, bool look_at_files,
                                                  Progress* progress) {
  std::vector<DeleteTarget> targets;
  // The folders (as prefixes) that hold an entry foreseen to stay, or one not looked into:
  // they stay too. Few, so a plain list.
  std::vector<fs::path::string_type> staying;
  std::vector<fs::path::string_type> unlisted;
  const auto listed_in = [](const std::vector<fs::path::string_type>& prefixes,
                            const fs::path::string_type& prefix, std::basic_string_view<fs::path::value_type> name) {
    for (const auto& p : prefixes) {
      if (p.size() == prefix.size() + name.size() && p.compare(0, prefix.size(), prefix) == 0 &&
          p.compare(prefix.size(), name.size(), name) == 0)
        return true;
    }
    return false;
  };
  for (const auto& path : paths) {
    const std::size_t location_size = path.native().size();
    platform::WalkShortfall walk_shortfall;
    try {
    platform::walk_deepest_names(
        path,
        [&](const fs::path::string_type& prefix, const platform::WalkedFolder& folder,
            std::span<const platform::NamedDirEntry> entries) {
          bool stays = false;
          const auto target = [&](const platform::NamedDirEntry& entry, bool is_dir,
                                  std::uint64_t size) -> DeleteTarget& {
            fs::path::string_type text;
            text.reserve(prefix.size() + entry.name.size());
            text.append(prefix).append(entry.name);
            DeleteTarget& t = targets.emplace_back();
            t.path = std::move(text);
            t.is_dir = is_dir;
            t.size = size;
            t.location_size = location_size;
            t.identity = entry.identity;
            t.folder = folder.identity;
            t.foreseen_failure = !folder.writable;
            stays = stays || t.foreseen_failure;
            return t;
          };
          for (const auto& entry : entries) {
            // Removing one name of a file with others frees nothing.
            if (!entry.is_dir) target(entry, false, entry.shared ? 0 : entry.size);
            // A folder of a hundred thousand files is listed here in one go: the window
            // stays alive through it too, and a cancel is heard within it.
            if (progress) {
              progress->pace(targets.size());
              if (progress->cancelled()) throw CollectionCancelled{};
            }
          }
          for (const auto& entry : entries) {
            // A mount point is never removed, so it is no target either: a preview must not
            // count what a live run will not remove.
            if (!entry.is_dir || entry.is_mount) continue;
            DeleteTarget& t = target(entry, true, 0);
            if (entry.unlisted || (!unlisted.empty() && listed_in(unlisted, prefix, entry.name))) {
              t.unlisted = true;
              t.foreseen_failure = true;
            } else if (!staying.empty() && listed_in(staying, prefix, entry.name)) {
              t.foreseen_failure = true;
            }
            stays = stays || t.foreseen_failure;
            if (t.unlisted && prefix.size() > location_size) {
              unlisted.push_back(prefix.substr(0, prefix.size() - 1));
            }
          }
          if (stays && prefix.size() > location_size) staying.push_back(prefix.substr(0, prefix.size() - 1));
          if (progress) {
            progress->pace(targets.size());
            if (progress->cancelled()) throw CollectionCancelled{};
          }
        },
        &walk_shortfall, judge_writable, look_at_files);
    } catch (const CollectionCancelled&) {
      return targets;
    }
    if (shortfall && walk_shortfall.unreached) {
      if (shortfall->unreached == 0) shortfall->first = walk_shortfall.unreached_first;
      shortfall->unreached += walk_shortfall.unreached;
      shortfall->too_deep = shortfall->too_deep || walk_shortfall.too_deep;
    }
  }
  return targets;
}

DeleteOutcome _delete_targets(const std::vector<DeleteTarget>& targets, bool preview_only,
                             Progress& progress, undo::RunJournal* journal) {
  DeleteOutcome out;
  platform::BeneathRemover remover;
  platform::FileIdentity last_folder;
  for (const auto& target : targets) {
    // Between two targets: the one safe place to stop.
    progress.pace(out.handled, out.bytes);
    if (progress.cancelled()) {
      out.cancelled = true;
      break;
    }
    ++out.handled;
    if (target.unticked) {
      ++out.unticked;
      if (journal && !preview_only)
        journal->record(fs::path(target.path), target.is_dir ? "folder" : "file",
                        undo::OUTCOME_LEFT_ALONE, undo::REASON_UNTICKED, target.size);
      continue;
    }
    if (preview_only) {
      if (target.foreseen_failure) {
        ++out.failed;
      } else {
        ++out.removed;
        out.bytes += target.size;
      }
      continue;
    }
    // A folder not looked into holds what was never judged, and so does every folder above
    // it: all stay as they are.
    if (journal && !(target.folder == last_folder)) {
      // Each folder's lines are written once it is done, so a run cut short keeps a
      // truthful journal up to the cut.
      journal->flush();
      last_folder = target.folder;
    }
    if (target.unlisted) {
      ++out.failed;
      progress.failed(target.path, "its folder could not be looked into");
      if (journal)
        journal->record(fs::path(target.path), "folder", undo::OUTCOME_FAILED,
                        "its folder could not be looked into");
      continue;
    }
    const platform::RemovalResult r =
        journal ? take_target(remover, *journal, target) : remove_target(remover, target);
    switch (r.outcome) {
      case platform::Removal::done:
        ++out.removed;
        // A listed file's bytes as its removal found them just before, when it says: the
        // walk's look may be long past, or not taken at all (a link found in a file's place
        // is worth its own bytes). A folder target frees nothing counted, nor does a link
        // found in its place; a target not listed (judged when it is removed) is worth what
        // its collection said.
        out.bytes += target.is_dir || !target.identity.known() ? target.size
                                                               : r.freed.value_or(target.size);
        break;
      case platform::Removal::gone:
        ++out.gone;
        break;
      case platform::Removal::moved: {
        ++out.left_alone;
        const bool inside_known = std::any_of(out.moved.begin(), out.moved.end(), [&](const fs::path& m) {
          return within(r.where, m);
        });
        if (!r.where.empty() && !inside_known) out.moved.push_back(r.where);
        break;
      }
      case platform::Removal::changed:
        ++out.left_alone;
        if (r.error == std::errc::no_space_on_device) ++out.left_for_full;
        break;
      case platform::Removal::failed:
        ++out.failed;
        progress.failed(target.path, r.error ? r.error.message() : "it could not be removed");
        break;
    }
  }
  return out;
}

std::pair<std::uint64_t, std::uint64_t> _execute_delete_targets(
    const std::vector<DeleteTarget>& targets, bool preview_only, Progress& progress) {
  const DeleteOutcome out = _delete_targets(targets, preview_only, progress);
  return {out.removed, out.bytes};
}

std::string _shortfall_text(const DeleteOutcome& outcome, const CollectShortfall& shortfall,
                            bool preview) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + std::string.
  std::string text;
  if (outcome.failed) {
    text += ' ';
    text += std::to_string(outcome.failed);
    text += preview ? " item(s) would stay: this user may not remove them, or they lie in a "
                      "folder that could not be looked into."
                    : " item(s) could not be removed.";
  }
  if (shortfall.unreached) {
    text += ' ';
    text += std::to_string(shortfall.unreached);
    text += " folder(s) could not be looked into";
    if (shortfall.too_deep) text += " (some lie too deep)";
    text += " and were left as they are, the first: ";
    text += platform::path_to_utf8(shortfall.first);
    text += '.';
  }
  if (outcome.gone) {
    text += ' ';
    text += std::to_string(outcome.gone);
    text += " already gone.";
  }
  for (const auto& folder : outcome.moved) {
    text += ' ';
    text += platform::path_to_utf8(folder);
    text += " moved during the cleanup; left alone.";
  }
  return text;
}

void _drop_undo_areas(std::vector<DeleteTarget>& targets, Progress& progress) {
  const fs::path app_dir = pin_security::SecurityStore::from_environment().APP_DIR();
  // A path inside an undo area holds the name of one as a whole part, so a path that does
  // not hold either name as text cannot be in one: taking every path apart, as the exact
  // test does, cost a quarter of a second over 200,000 targets with the window unanswered.
  const fs::path::string_type volume_area = fs::path(undo::VOLUME_UNDO_FOLDER).native();
  const fs::path::string_type own_area = fs::path(undo::UNDO_FOLDER).native();
  std::uint64_t looked = 0;
  std::erase_if(targets, [&](const DeleteTarget& t) {
    progress.pace(++looked);
    if (t.path.find(volume_area) == fs::path::string_type::npos &&
        t.path.find(own_area) == fs::path::string_type::npos)
      return false;
    return undo::in_undo_area(fs::path(t.path), app_dir);
  });
}

std::string _cancelled_deletion_text(const DeleteOutcome& outcome, std::uint64_t total,
                                     const CollectShortfall& shortfall, bool preview,
                                     const undo::RunJournal* journal) {
  std::string done = format_bytes(static_cast<double>(outcome.bytes));
  done += preview ? " would be freed" : " freed";
  return cancelled_text(outcome.handled, total, "items", done) +
         _shortfall_text(outcome, shortfall, preview) + _undo_text(outcome, journal);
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
  CollectShortfall shortfall;
  std::vector<DeleteTarget> targets =
      _collect_delete_targets(locations, &shortfall, flags.preview,
                              flags.preview || flags.listed != nullptr, &progress);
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
    return _cancelled_deletion_text(outcome, targets.size(), shortfall, flags.preview,
                                    flags.journal);
  return std::string(flags.preview ? "Would clean" : "Cleaned") + " " +
         std::to_string(outcome.removed) + " temp items from " +
         std::to_string(locations.size()) + " location(s). Estimated space: " +
         format_bytes(static_cast<double>(outcome.bytes)) + "." +
         _shortfall_text(outcome, shortfall, flags.preview) + _undo_text(outcome, flags.journal);
}

std::string clean_recycle_bin(bool preview, CleanupCounts* counts) {
  const std::uint64_t items = platform::recycle_bin_count();
  if (counts) *counts = {items, std::nullopt, std::nullopt};
  if (preview) return "Would empty Recycle Bin (" + std::to_string(items) + " item(s)).";
  const std::uint64_t removed = platform::recycle_bin_empty();
  if (counts) counts->items = removed;
  return RECYCLE_EMPTIED;
}

std::string clean_shortcut_targets(const CleanupFlags& flags, const JunkFolders& folders,
                                   Progress& progress, CleanupCounts* counts) {
  // Each shortcut with the root it was found under: its removal goes down from there.
  std::vector<std::pair<fs::path, fs::path>> shortcut_paths;
  try {
    for (const auto& root : _shortcut_roots(flags.safe_mode, folders.all_users_start_menu)) {
      if (!platform::path_exists(root)) continue;
      platform::walk_top_down(root, [&](const platform::DirEntry& entry) {
        if (!entry.is_dir && has_lnk_extension(entry.path))
          shortcut_paths.emplace_back(root, entry.path);
        progress.pace(shortcut_paths.size());
        if (progress.cancelled()) throw CollectionCancelled{};
      });
    }
  } catch (const CollectionCancelled&) {
    if (counts) *counts = {0, std::nullopt, 0};
    return CANCELLED_WHILE_LOOKING;
  }

  progress.begin(shortcut_paths.size(), {});
  progress.process_events();

  const std::unique_ptr<platform::ShortcutReader> reader = platform::make_shortcut_reader();

  std::uint64_t removed = 0;
  std::uint64_t examined = 0;
  std::uint64_t failed_removals = 0;
  std::uint64_t gone = 0;
  platform::BeneathRemover remover;
  bool cancelled = false;
  for (const auto& [root, path] : shortcut_paths) {
    // Between two shortcuts: the one safe place to stop.
    progress.pace(examined);
    if (progress.cancelled()) {
      cancelled = true;
      break;
    }
    ++examined;
    progress.step(examined);
    try {
      const std::string target = reader->target_path(path);
      if (is_broken(path, target)) {
        if (flags.listed) {
          DeleteTarget& listed = flags.listed->emplace_back();
          listed.path = path.native();
          listed.location_size = root.native().size();
        }
        if (flags.unticked && std::find(flags.unticked->begin(), flags.unticked->end(),
                                        path.native()) != flags.unticked->end()) {
          if (flags.journal && !flags.preview)
            flags.journal->record(path, "file", undo::OUTCOME_LEFT_ALONE, undo::REASON_UNTICKED);
          continue;
        }
        if (!flags.preview) {
          // A folder on the way swapped for a link since the walk cannot send the removal
          // to a shortcut elsewhere; one someone else removed first is neither ours nor a
          // failure.
          platform::RemovalResult r;
          if (flags.journal) {
            DeleteTarget target;
            target.path = path.native();
            target.location_size = root.native().size();
            flags.journal->flush();
            r = take_target(remover, *flags.journal, target);
          } else {
            r = remover.remove(root.native(), path.native(), false, {}, {});
          }
          if (r.outcome == platform::Removal::gone) {
            ++gone;
            continue;
          }
          if (!r.done()) {
            if (r.outcome == platform::Removal::failed) {
              ++failed_removals;
              progress.failed(path, r.error ? r.error.message() : "it could not be removed");
            }
            continue;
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
  std::string text =
      cancelled ? cancelled_text(examined, shortcut_paths.size(), "shortcut(s) checked",
                                 std::to_string(removed) + " broken one(s) " +
                                     (flags.preview ? "would be removed" : "removed"))
                : std::string(flags.preview ? "Would remove" : "Removed") + " " +
                      std::to_string(removed) + " broken shortcut(s) out of " +
                      std::to_string(examined) + " checked.";
  if (failed_removals) {
    text += ' ';
    text += std::to_string(failed_removals);
    text += " could not be removed.";
  }
  if (gone) {
    text += ' ';
    text += std::to_string(gone);
    text += " already gone.";
  }
  if (flags.journal) {
    flags.journal->flush();
    text += _undo_text({}, flags.journal);
  }
  return text;
}

}  // namespace tamberlo
