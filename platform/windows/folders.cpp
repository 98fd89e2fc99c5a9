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

// Windows gives no handle-relative opening here: each entry on the way is looked at by its
// full path, the entry itself (a link is not followed) before anything under it.
ReachedEntry reach_beneath(const fs::path& base, const fs::path& path) noexcept {
  ReachedEntry out;
  try {
    const fs::path rel = path.lexically_relative(base);
    std::vector<fs::path> parts;
    for (const auto& part : rel) {
      if (part.empty()) continue;
      if (part == L"." || part == L"..") return out;
      parts.push_back(part);
    }
    if (parts.empty() || !platform::is_directory(base)) return out;
    fs::path at = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      at /= parts[i];
      const bool last = i + 1 == parts.size();
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (!::GetFileAttributesExW(win::wpath(at), GetFileExInfoStandard, &data)) return out;
      // Junctions and volume mount points are links here, as in every walk.
      if (is_link(at)) {
        out.kind = ReachedEntry::Kind::link;
        out.at = at;
        return out;
      }
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (last) {
          out.kind = ReachedEntry::Kind::folder;
          out.at = at;
        }
        continue;
      }
      if (!last) return out;
      out.kind = ReachedEntry::Kind::file;
      out.at = at;
      out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      win::FileHandle h(::CreateFileW(win::wpath(at), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
      BY_HANDLE_FILE_INFORMATION info{};
      if (h && ::GetFileInformationByHandle(h.get(), &info)) out.shared = info.nNumberOfLinks > 1;
      return out;
    }
  } catch (...) {
    out = ReachedEntry{};
  }
  return out;
}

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
