// The removal of collected targets below a root, shared by both systems: the folders on the
// way down are held through the guarded layer, opened one inside the other from the root,
// and kept open from one target to the next.
#include <string>
#include <string_view>
#include <vector>

#include "platform/guarded.h"
#include "platform/platform.h"

namespace platform {

namespace {

using Char = fs::path::value_type;
using View = std::basic_string_view<Char>;

bool is_separator(Char c) {
  return c == Char('/') || c == fs::path::preferred_separator;
}

// Parts of a relative path: empty ones dropped, "." and ".." refused.
bool add_part(View part, std::vector<View>& parts) {
  if (part.empty()) return true;
  if (part == View(fs::path(".").native()) || part == View(fs::path("..").native())) return false;
  parts.push_back(part);
  return true;
}

bool split(View rest, std::vector<View>& parts) {
  while (!rest.empty()) {
    std::size_t cut = 0;
    while (cut < rest.size() && !is_separator(rest[cut])) ++cut;
    if (!add_part(rest.substr(0, cut), parts)) return false;
    rest = cut == rest.size() ? View() : rest.substr(cut + 1);
  }
  return true;
}

RemovalResult outcome(Removal what, std::error_code error = {}) {
  RemovalResult r;
  r.outcome = what;
  r.error = error;
  return r;
}

std::error_code as_error(const RemovalResult& r) {
  switch (r.outcome) {
    case Removal::done:
      return {};
    case Removal::gone:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case Removal::moved:
      return std::make_error_code(std::errc::no_such_device_or_address);
    case Removal::changed:
      return r.error ? r.error : std::make_error_code(std::errc::file_exists);
    case Removal::failed:
      break;
  }
  return r.error ? r.error : std::make_error_code(std::errc::io_error);
}

enum class Way { file, empty_folder, tree };

}  // namespace

struct BeneathRemover::State {
  fs::path::string_type root;
  guarded::Folder root_folder;
  struct Level {
    fs::path::string_type name;
    guarded::Folder folder;
  };
  std::vector<Level> levels;
  std::vector<View> parts;     // of the target below the root, into `target` or `rel`
  fs::path::string_type rel;   // the target below the root, when spelt otherwise
  fs::path::string_type name;  // the target's own name, zero-terminated

  // Opens (or keeps open) the folder that holds `target`, going down from `root_text` one
  // folder at a time; the last one must be `folder_identity` when that is known. On success
  // `parent` is that folder and `name` the target's name in it.
  RemovalResult reach(View root_text, View target, const FileIdentity& folder_identity,
                      const guarded::Folder*& parent) {
    const RemovalResult refused =
        outcome(Removal::failed, std::make_error_code(std::errc::invalid_argument));
    parts.clear();
    const bool below = !root_text.empty() && target.size() > root_text.size() &&
                       target.compare(0, root_text.size(), root_text) == 0 &&
                       (is_separator(root_text.back()) || is_separator(target[root_text.size()]));
    if (below) {
      // The usual case, a target collected under the root: its text below the root's.
      if (!split(target.substr(root_text.size()), parts)) return refused;
    } else {
      rel = fs::path(target).lexically_relative(fs::path(root_text)).native();
      if (rel.empty() || rel == fs::path(".").native()) return refused;
      if (!split(rel, parts)) return refused;
    }
    if (parts.empty()) return refused;

    if (!root_folder.valid() || root_text != View(root)) {
      levels.clear();
      root_folder = guarded::Folder();
      root.clear();
      fs::path::string_type root_path(root_text);
      if (auto r = guarded::Folder::open_root(fs::path(root_path), root_folder); !r.done())
        return r;
      root = std::move(root_path);
    }

    // The folders already open as far as they are on this target's way; the rest closed. The
    // last one is opened anew when it is not the folder the target was listed in.
    std::size_t kept = 0;
    while (kept < levels.size() && kept + 1 < parts.size() && View(levels[kept].name) == parts[kept])
      ++kept;
    if (kept + 1 == parts.size() && kept > 0 && folder_identity.known() &&
        levels[kept - 1].folder.identity() != folder_identity)
      --kept;
    levels.resize(kept);
    for (std::size_t i = kept; i + 1 < parts.size(); ++i) {
      const guarded::Folder& at = levels.empty() ? root_folder : levels.back().folder;
      fs::path::string_type part(parts[i]);
      const bool last = i + 2 == parts.size();
      guarded::Folder next;
      const FileIdentity* expected = last && folder_identity.known() ? &folder_identity : nullptr;
      if (auto r = guarded::Folder::open_in(at, part.c_str(), expected, next); !r.done()) return r;
      levels.push_back(Level{std::move(part), std::move(next)});
    }
    if (parts.size() == 1 && folder_identity.known() && root_folder.identity() != folder_identity)
      return outcome(Removal::changed);
    parent = levels.empty() ? &root_folder : &levels.back().folder;
    name.assign(parts.back());
    return outcome(Removal::done);
  }

  RemovalResult remove_as(View root_text, View target, Way way, const FileIdentity& identity,
                          const FileIdentity& folder);
};

BeneathRemover::BeneathRemover() : state_(std::make_unique<State>()) {}
BeneathRemover::~BeneathRemover() = default;

RemovalResult BeneathRemover::State::remove_as(View root_text, View target, Way way,
                                               const FileIdentity& identity,
                                               const FileIdentity& folder) {
  try {
    const guarded::Folder* parent = nullptr;
    if (auto r = reach(root_text, target, folder, parent); !r.done()) return r;
    const Char* entry = name.c_str();
    FileIdentity expected = identity;
    if (!expected.known()) {
      // Not looked at when it was collected: judged as it stands now.
      guarded::Look look;
      if (auto r = guarded::look(*parent, entry, look); !r.done()) return r;
      expected = look.identity;
    }
    RemovalResult r;
    switch (way) {
      case Way::file:
        r = guarded::remove_file(*parent, entry, expected);
        break;
      case Way::empty_folder:
        r = guarded::remove_empty_folder(*parent, entry, expected);
        break;
      case Way::tree:
        return guarded::remove_tree(*parent, entry, &expected);
    }
    if (r.outcome != Removal::changed) return r;
    // A link in the place of a target goes as the link it is: removing it never touches
    // what it leads to.
    guarded::Look look;
    if (!guarded::look(*parent, entry, look).done() || !look.is_link) return r;
    return guarded::remove_file(*parent, entry, look.identity);
  } catch (...) {
    return outcome(Removal::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

RemovalResult BeneathRemover::remove(Text root, Text target, bool is_dir,
                                     const FileIdentity& identity,
                                     const FileIdentity& folder) noexcept {
  return state_->remove_as(root, target, is_dir ? Way::empty_folder : Way::file, identity, folder);
}

RemovalResult BeneathRemover::reach(Text root, Text target, const FileIdentity& folder,
                                    const guarded::Folder*& parent,
                                    const fs::path::value_type*& name) noexcept {
  try {
    parent = nullptr;
    name = nullptr;
    RemovalResult r = state_->reach(root, target, folder, parent);
    if (r.done()) name = state_->name.c_str();
    return r;
  } catch (...) {
    return outcome(Removal::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

std::error_code BeneathRemover::remove_file(Text root, Text target) noexcept {
  return as_error(state_->remove_as(root, target, Way::file, {}, {}));
}

std::error_code BeneathRemover::remove_tree(Text root, Text target) noexcept {
  const RemovalResult r = state_->remove_as(root, target, Way::tree, {}, {});
  // Gone only when the folder that held it says so; it was gone already, or went now.
  if (r.outcome == Removal::gone) return {};
  return as_error(r);
}

std::error_code remove_file_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    return BeneathRemover().remove_file(root.native(), target.native());
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code remove_tree_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    return BeneathRemover().remove_tree(root.native(), target.native());
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace platform
