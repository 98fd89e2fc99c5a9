// Walks over whole trees on Windows, built on the listing by full path (Windows gives no
// handle-relative opening here, and its paths stop at the same length for the listing and
// the removal alike): a symbolic link, junction or volume mount point is never entered.
#include "platform/windows/entries.h"
#include "platform/windows/win_util.h"

#include <vector>

#include "platform/walk.h"

namespace platform {

namespace {

using win::identity_of;
using win::is_dot_or_dotdot;
using win::is_link;
using win::opens_elsewhere;
using win::plain_final_path;
using win::size_of;
using win::target_info;

// The entry itself, as it stands now, is a folder and no link.
bool is_plain_folder(const fs::path& path) {
  WIN32_FIND_DATAW data{};
  win::FindHandle h(::FindFirstFileExW(win::wpath(path), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0));
  return h && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(data);
}

class Walker {
 public:
  Walker(bool with_sizes, const std::function<void(const WalkedFile&)>& visit)
      : with_sizes_(with_sizes), visit_(visit) {}

  void walk(const fs::path& dir) {
    std::wstring pattern = dir.native();
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data{};
    std::vector<std::wstring> subfolders;
    {
      win::FindHandle h(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
      if (!h) return;
      WalkedFile file;
      file.folder = &dir;
      do {
        if (is_dot_or_dotdot(data.cFileName)) continue;
        file.size.reset();
        file.identity.reset();
        if (is_link(data)) {
          // A link to a folder is a folder that is never entered; a link to a file is a
          // file, measured by its target.
          const auto target = target_info(dir / data.cFileName);
          if (target) {
            if (target->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (with_sizes_) {
              file.size = size_of(target->nFileSizeHigh, target->nFileSizeLow);
              file.identity = identity_of(*target);
            }
          } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;  // a junction whose target is gone is still a folder entry
          }
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          subfolders.emplace_back(data.cFileName);
          continue;
        } else if (with_sizes_) {
          file.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
          // The listing gives no file ID: the file itself is asked, without being opened for
          // reading, so one held open by its program is measured all the same.
          if (const auto info = target_info(dir / data.cFileName)) file.identity = identity_of(*info);
        }
        file.name = data.cFileName;
        visit_(file);
      } while (::FindNextFileW(h.get(), &data));
    }
    for (const auto& name : subfolders) {
      // A folder swapped for a junction since it was listed is a link now: not entered.
      fs::path sub = dir / name;
      if (is_plain_folder(sub)) walk(sub);
    }
  }

 private:
  bool with_sizes_;
  const std::function<void(const WalkedFile&)>& visit_;
};

void walk_deepest_first_from(
    const fs::path& folder, const std::optional<std::wstring>& folder_final,
    const std::function<void(const fs::path&, std::vector<SizedDirEntry>&)>& visit) {
  std::vector<SizedDirEntry> entries;
  if (list_dir_sized(folder, entries)) return;
  for (auto& entry : entries) {
    if (!entry.is_dir || entry.is_link) continue;
    // A folder that opens under another path is a link the listing did not report: neither
    // entered nor removed, like a mount point, so a preview counts nothing of it either.
    if (opens_elsewhere(folder_final, entry.path)) {
      entry.is_link = true;
      entry.is_mount = true;
      continue;
    }
    std::optional<std::wstring> sub_final;
    if (folder_final) {
      sub_final = *folder_final;
      if (sub_final->back() != L'\\') sub_final->push_back(L'\\');
      *sub_final += entry.path.filename().native();
    }
    walk_deepest_first_from(entry.path, sub_final, visit);
  }
  visit(folder, entries);
}

// Everything under `root`, deepest first: each folder's subfolders (neither links nor mount
// points) walked completely, in listing order, before `visit` gets the folder and its listing.
// A folder that cannot be listed is skipped with everything under it.
void walk_deepest_first(
    const fs::path& root,
    const std::function<void(const fs::path&, std::vector<SizedDirEntry>&)>& visit) {
  // The root is the folder the caller named: a link there is followed, as the user meant.
  walk_deepest_first_from(root, plain_final_path(root), visit);
}

}  // namespace

std::size_t max_path_length() noexcept {
  return 32767 - 1;  // UNICODE_STRING's limit, the ending NUL counted in it
}

void walk_files(const fs::path& root, bool with_sizes,
                const std::function<void(const WalkedFile&)>& visit) {
  // The root is the folder the caller named: a link or junction there is followed, as the
  // user meant; nothing below it is.
  if (root.empty() || !platform::is_directory(root)) return;
  Walker(with_sizes, visit).walk(root);
}

void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit) {
  std::vector<DirEntry> entries;
  if (list_dir(root, entries)) return;
  for (const auto& entry : entries) visit(entry);
  for (const auto& entry : entries) {
    if (entry.is_dir && !entry.is_link) walk_top_down(entry.path, visit);
  }
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const fs::path::string_type&, const WalkedFolder&,
                             std::span<const NamedDirEntry>)>& visit,
    WalkShortfall*, bool, bool look_at_files) {
  std::vector<NamedDirEntry> named;
  fs::path::string_type prefix;
  const WalkedFolder folder;  // its identity is taken when it is removed
  walk_deepest_first(root, [&](const fs::path&, std::vector<SizedDirEntry>& entries) {
    named.clear();
    for (const auto& e : entries) {
      // Each entry's path is its folder's joined with its name: the name follows the last
      // separator, and everything up to it is the folder's prefix.
      const auto& text = e.path.native();
      const std::size_t cut = text.find_last_of(L"\\/") + 1;
      prefix.assign(text, 0, cut);
      NamedDirEntry entry;
      entry.name = std::wstring_view(text).substr(cut);
      entry.is_dir = e.is_dir;
      entry.is_link = e.is_link;
      entry.is_mount = e.is_mount;
      entry.size = e.size;
      entry.shared = e.shared;
      // The space the disk gives back: compressed or sparse files hold less than their size,
      // a link none of its target's.
      entry.allocated = 0;
      if (look_at_files && !e.is_dir && !e.is_link) {
        DWORD high = 0;
        const DWORD low = ::GetCompressedFileSizeW(win::wpath(e.path), &high);
        entry.allocated = low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR
                              ? e.size
                              : (static_cast<std::uint64_t>(high) << 32) | low;
      }
      named.push_back(entry);
    }
    visit(prefix, folder, named);
  });
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const fs::path::string_type&, std::span<const NamedDirEntry>)>& visit) {
  walk_deepest_names(
      root,
      [&](const fs::path::string_type& prefix, const WalkedFolder&,
          std::span<const NamedDirEntry> named) { visit(prefix, named); },
      nullptr);
}

}  // namespace platform
