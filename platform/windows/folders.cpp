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
      // The space the disk gives back, as the walk measures it: a compressed or sparse file
      // holds less than its size.
      DWORD high = 0;
      const DWORD low = ::GetCompressedFileSizeW(win::wpath(at), &high);
      out.allocated = low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR
                          ? out.size
                          : (static_cast<std::uint64_t>(high) << 32) | low;
      return out;
    }
  } catch (...) {
    out = ReachedEntry{};
  }
  return out;
}

}  // namespace platform
