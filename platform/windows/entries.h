// What the disk tools and the walks over whole trees tell of an entry on Windows: from a
// listing, whether it leads elsewhere; from a look at what it leads to, its size and identity.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files.h"
#include "platform/windows/win_util.h"

namespace platform::win {

inline bool is_dot_or_dotdot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Symbolic links and mount-point reparse points (junctions and mounted volumes) lead
// elsewhere; other reparse points (cloud placeholders, deduplicated files) are the user's
// ordinary files and folders.
inline bool is_link(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// What the path leads to, opened for its attributes only: nothing is read.
inline std::optional<BY_HANDLE_FILE_INFORMATION> target_info(const fs::path& path) {
  FileHandle h(::CreateFileW(wpath(path), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return info;
}

inline std::uint64_t size_of(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

inline FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, size_of(info.nFileIndexHigh, info.nFileIndexLow)};
}

}  // namespace platform::win
