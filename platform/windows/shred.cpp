// The shredder's files on Windows. A chosen file is opened once for reading its kind and
// writing, without following a link in its own place, and must then carry the chosen path
// as its final path: a folder on the way that is a link, reported or not (Wine shows a Unix
// symbolic link as a plain entry), gives it another one. The deletion goes through a handle
// found to be the same file, so it removes the file written and nothing that has taken its
// name since.
#include <algorithm>
#include <vector>

#include "platform/common/final_path.h"
#include "platform/common/shred_again.h"
#include "platform/guarded.h"
#include "platform/shred.h"
#include "platform/windows/win_util.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens the entry itself: a link is opened as the link, never followed; a folder opens too,
// so that it can be told apart.
constexpr DWORD kOwnEntry = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

ShredLook refused(ShredRefusal refusal, std::error_code error = {}) {
  ShredLook look;
  look.refusal = refusal;
  look.error = error;
  return look;
}

std::uint64_t size_of(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

win::FileHandle open_entry(const fs::path& path, DWORD access) {
  return win::FileHandle(::CreateFileW(win::wpath(path), access, kShareAll, nullptr, OPEN_EXISTING,
                                       kOwnEntry, nullptr));
}

// A chosen file, opened for writing and deletion where the system lets it.
struct Opened {
  ShredLook look;  // refusal none while the way down held
  win::FileHandle handle;
  guarded::Folder folder;       // the chosen file's, as its path reaches it
  guarded::WritableFile writer;  // the file opened for writing, where the system lets it
  bool writable = false;
  std::wstring expected;  // the final path the file must carry
  BY_HANDLE_FILE_INFORMATION info{};
};

Opened open_chosen(const fs::path& chosen) {
  Opened out;
  if (!chosen.is_absolute()) {
    out.look = refused(ShredRefusal::failed, win::error_code_of(ERROR_BAD_PATHNAME));
    return out;
  }
  const fs::path path = chosen.lexically_normal();
  const fs::path rel = path.relative_path();
  if (rel.empty()) {
    out.look = refused(ShredRefusal::not_regular);
    return out;
  }
  // The drive or share itself may be mapped or substituted: its final path is where the
  // chosen path starts.
  win::FileHandle root(::CreateFileW(win::wpath(path.root_path()), FILE_READ_ATTRIBUTES, kShareAll,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const auto root_final = root ? win::final_path_of(root.get()) : std::nullopt;
  if (!root_final) {
    out.look = refused(ShredRefusal::failed, win::last_error_code());
    return out;
  }
  out.expected = plain_windows_path(*root_final);
  if (out.expected.empty() || out.expected.back() != L'\\') out.expected.push_back(L'\\');
  out.expected += plain_windows_path(rel.native());

  fs::path at = path.root_path();
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    at /= *it;
    if (platform::is_link(at)) {
      out.look = refused(ShredRefusal::link_on_the_way);
      out.look.where = at;
      return out;
    }
  }
  // No deletion access on this handle: readers that do not share deletion (the C library's
  // own) may still look at the file while it is open. The name goes through a handle of
  // its own at the end.
  out.handle = open_entry(path, GENERIC_READ);
  if (!out.handle) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED) {
      out.look = refused(ShredRefusal::failed, win::error_code_of(err));
      return out;
    }
    // Refused: opened once more only to tell the user why.
    out.handle = open_entry(path, FILE_READ_ATTRIBUTES);
    if (!out.handle) {
      out.look = refused(ShredRefusal::failed, win::last_error_code());
      return out;
    }
  }
  if (!::GetFileInformationByHandle(out.handle.get(), &out.info)) {
    out.look = refused(ShredRefusal::failed, win::last_error_code());
    return out;
  }
  out.look.refusal = ShredRefusal::none;
  out.look.identity = FileIdentity{out.info.dwVolumeSerialNumber,
                                   size_of(out.info.nFileIndexHigh, out.info.nFileIndexLow)};
  // Writing goes through the guarded layer, which opens the name only while it is the file
  // looked at. A file with other names, a link or a folder is refused there, and judged
  // below for what it is.
  const std::wstring name = path.filename().native();
  if (guarded::Folder::open_root(path.parent_path(), out.folder).done()) {
    const auto opened =
        guarded::open_for_overwrite(out.folder, name.c_str(), out.look.identity, out.writer);
    out.writable = opened.done();
    if (opened.outcome == guarded::Outcome::failed && opened.error &&
        opened.error != win::error_code_of(ERROR_ACCESS_DENIED) &&
        opened.error != std::errc::too_many_links) {
      out.look = refused(ShredRefusal::failed, opened.error);
      return out;
    }
  }
  out.look.size = size_of(out.info.nFileSizeHigh, out.info.nFileSizeLow);
  out.look.names = out.info.nNumberOfLinks;
  return out;
}

// Every refusal that can be told without writing.
ShredLook judge(const Opened& at, const fs::path& path) {
  ShredLook look = at.look;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool is_reparse = at.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (is_reparse &&
      ::GetFileInformationByHandleEx(at.handle.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    look.refusal = ShredRefusal::link;
  } else if (leads_elsewhere(
                 at.expected, [&] { return win::final_path_of(at.handle.get()); },
                 win::upper_case)) {
    look.refusal = ShredRefusal::leads_elsewhere;
  } else if ((at.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
             ::GetFileType(at.handle.get()) != FILE_TYPE_DISK) {
    look.refusal = ShredRefusal::not_regular;
  } else if (at.info.nNumberOfLinks > 1) {
    look.refusal = ShredRefusal::several_names;
  } else if (at.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    // Windows refuses a read-only file write access, but not every implementation of the
    // system does (Wine lets an administrator write): the attribute decides.
    look.refusal = ShredRefusal::read_only;
    look.error = win::error_code_of(ERROR_ACCESS_DENIED);
  }
  if (look.refusal != ShredRefusal::none) return look;

  DWORD flags = 0;
  if (::GetVolumeInformationByHandleW(at.handle.get(), nullptr, 0, nullptr, nullptr, &flags,
                                      nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME)) {
    look.refusal = ShredRefusal::read_only_file_system;
    look.error = win::error_code_of(ERROR_WRITE_PROTECT);
    return look;
  }
  // Deletion is asked for on its own: without it the name could not go once written.
  if (!open_entry(path, DELETE)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_ACCESS_DENIED || at.writable) {
      look.refusal = ShredRefusal::not_removable;
      look.error = win::error_code_of(err);
      return look;
    }
  }
  if (!at.writable) {
    look.refusal = ShredRefusal::read_only;
    look.error = win::error_code_of(ERROR_ACCESS_DENIED);
  }
  return look;
}

}  // namespace

ShredLook look_before_shredding(const fs::path& path) noexcept {
  try {
    Opened at = open_chosen(path);
    if (at.look.refusal != ShredRefusal::none) return at.look;
    return judge(at, path.lexically_normal());
  } catch (...) {
    return refused(ShredRefusal::failed, win::error_code_of(ERROR_NOT_ENOUGH_MEMORY));
  }
}

ShredLook shred_file(const fs::path& path, const FileIdentity& expected,
                     const std::function<void()>& before_remove) {
  Opened at = open_chosen(path);
  const auto changed = [&expected] { return changed_since_asked(expected); };
  switch (judge_reached_again(at.look, at.look.identity, expected)) {
    case ReachedAgain::same: break;
    case ReachedAgain::changed: return changed();
    case ReachedAgain::refused: return at.look;
  }
  ShredLook look = judge(at, path.lexically_normal());
  if (look.refusal == ShredRefusal::leads_elsewhere) return changed();
  if (look.refusal != ShredRefusal::none) return look;

  const std::uint64_t length = look.size;
  if (auto ec = win::overwrite_with_noise(reinterpret_cast<HANDLE>(at.writer.native()), length))
    return refused(ShredRefusal::failed, ec);
  at.writer.close();
  if (before_remove) before_remove();

  ShredLook result = look;
  result.size = length;
  // The name goes only while it still names the file written: the layer deletes through a
  // handle found to be that file, and one that has taken the name since is left to it.
  const std::wstring name = path.lexically_normal().filename().native();
  const auto removed = guarded::remove_file(at.folder, name.c_str(), expected);
  // The file goes when its last handle closes.
  at.handle.reset();
  if (!removed.done()) {
    result.refusal = ShredRefusal::overwritten_not_removed;
    result.error = removed.outcome == guarded::Outcome::changed ? std::error_code{}
                   : removed.error ? removed.error
                                   : win::error_code_of(ERROR_BUSY);
  }
  return result;
}

}  // namespace platform
