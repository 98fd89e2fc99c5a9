#include "platform/windows/win_util.h"

#include <iterator>

namespace platform {

// Fixed locations, not derived from the environment: the cleanup of these folders is meant
// for the machine's own system folders whatever the user's variables say.
std::vector<fs::path> system_temp_folders() {
  return {fs::path(L"C:\\Windows\\Temp"), fs::path(L"C:\\Windows\\Prefetch")};
}

fs::path all_users_start_menu() {
  return fs::path(L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
}

// A relative value would be looked up in the current folder: it counts as unset.
std::optional<fs::path> user_temp_folder() {
  const auto value = env_lookup("TEMP");
  if (!value || value->empty()) return std::nullopt;
  fs::path folder = path_from_utf8(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace platform

namespace platform {

namespace {

// Every folder on the way from `root` down to the target's own folder is a real folder, not
// a link or junction. Windows gives no handle-relative removal here, so this narrows the
// window between collection and deletion to the check itself.
bool way_down_has_no_link(const fs::path& root, const fs::path& target) {
  const fs::path rel = target.lexically_relative(root);
  if (rel.empty() || rel == L"." || *rel.begin() == L"..") return false;
  fs::path at = root;
  auto last = std::prev(rel.end());
  for (auto it = rel.begin(); it != last; ++it) {
    at /= *it;
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
  }
  return true;
}

}  // namespace

std::error_code remove_file_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    if (!way_down_has_no_link(root, target))
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return remove_file(target);
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code remove_tree_beneath(const fs::path& root, const fs::path& target) noexcept {
  try {
    if (!way_down_has_no_link(root, target))
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    remove_tree(target);
    if (entry_missing(target)) return {};
    const DWORD err = ::GetLastError();
    return ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES
               ? std::make_error_code(std::errc::file_exists)
               : win::error_code_of(err);
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// Windows gives no handle-relative opening here: each removal checks its own way down.
struct BeneathRemover::State {};

BeneathRemover::BeneathRemover() = default;
BeneathRemover::~BeneathRemover() = default;

std::error_code BeneathRemover::remove_file(Text root, Text target) noexcept {
  try {
    return remove_file_beneath(fs::path(root), fs::path(target));
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code BeneathRemover::remove_tree(Text root, Text target) noexcept {
  try {
    return remove_tree_beneath(fs::path(root), fs::path(target));
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace platform
