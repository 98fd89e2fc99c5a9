// The Recycle Bin of this system is the user's freedesktop.org Trash: each item is an entry
// of Trash/files, described by Trash/info/<name>.trashinfo.
//
// files/ and info/ are opened without following a link, and every removal is made relative
// to those open folders: a link put in their place, before or during the emptying, cannot
// send the deletion anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/guarded.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/trash.h"

namespace platform {

namespace {

using posix::UniqueFd;

constexpr std::string_view kInfoSuffix = ".trashinfo";

std::string describe(const fs::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// The base directory rules say a relative XDG_DATA_HOME is invalid and must be ignored.
fs::path trash_dir() {
  fs::path base;
  if (auto xdg = env_lookup("XDG_DATA_HOME");
      xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    base = fs::path(*xdg);
  } else {
    const fs::path home = home_dir();
    if (home.empty() || !home.is_absolute()) throw Error("The home folder is not known");
    base = home / ".local" / "share";
  }
  return base / "Trash";
}

// The Trash's own folders, held through the guarded layer; invalid for one that is not
// there yet.
struct OpenTrash {
  fs::path path;
  guarded::Folder trash, files, info;
};

int fd_of(const guarded::Folder& folder) {
  return static_cast<int>(folder.native());
}

// Opens `name` in the open Trash. A missing folder is an empty one; a link in its place, or
// anything else that is no folder, is a failure: the Trash is then not touched at all.
guarded::Folder open_part(const OpenTrash& t, const char* name) {
  const fs::path path = t.path / name;
  struct stat st {};
  if (::fstatat(fd_of(t.trash), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    throw Error(describe(path, errno));
  }
  if (S_ISLNK(st.st_mode)) throw Error(path.string() + ": is a link, not a folder");
  if (!S_ISDIR(st.st_mode)) throw Error(describe(path, ENOTDIR));
  guarded::Folder folder;
  const RemovalResult r = guarded::Folder::open_in(t.trash, name, nullptr, folder);
  if (!r.done()) {
    // Swapped for a link since it was looked at.
    if (r.outcome == Removal::changed) throw Error(path.string() + ": is a link, not a folder");
    throw Error(path.string() + ": " + r.error.message());
  }
  return folder;
}

OpenTrash open_trash() {
  OpenTrash t;
  t.path = trash_dir();
  // The Trash itself is wherever the user's data folder leads.
  const RemovalResult r = guarded::Folder::open_root(t.path, t.trash);
  if (!r.done()) {
    if (r.outcome == Removal::gone) return t;
    throw Error(t.path.string() + ": " + r.error.message());
  }
  t.files = open_part(t, "files");
  t.info = open_part(t, "info");
  return t;
}

// The names in an open folder (the descriptor stays usable).
std::vector<std::string> names_in(const guarded::Folder& dir, const fs::path& path) {
  std::vector<std::string> names;
  if (!dir.valid()) return names;
  // A descriptor of its own, so the listing starts at the beginning whatever read `dir`.
  const UniqueFd copy(::openat(fd_of(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.valid()) throw Error(describe(path, errno));
  std::vector<char> buffer(32 * 1024);
  const int err = posix::read_folder(copy.get(), buffer,
                                     [&](const char* name, std::size_t length, unsigned char,
                                         std::uint64_t) {
                                       names.emplace_back(name, length);
                                     });
  if (err != 0) throw Error(describe(path, err));
  return names;
}

// Gone only when the folder that held it says so.
bool missing_in(const guarded::Folder& dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(fd_of(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A record of the Trash's own, removed as the file it is now: a folder named like one is not
// one and stays.
void remove_record(const guarded::Folder& folder, const std::string& name) {
  guarded::Look look;
  if (guarded::look(folder, name.c_str(), look).done() && !look.is_dir)
    guarded::remove_file(folder, name.c_str(), look.identity);
}

}  // namespace

std::uint64_t recycle_bin_count() {
  const OpenTrash t = open_trash();
  return names_in(t.files, t.path / "files").size();
}

std::uint64_t recycle_bin_empty() {
  const OpenTrash t = open_trash();
  if (!t.trash.valid()) return 0;
  const fs::path files = t.path / "files";
  const std::vector<std::string> items = names_in(t.files, files);
  // Each item as it was listed: only that entry goes, whatever takes its name meanwhile.
  std::vector<FileIdentity> listed(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    guarded::Look look;
    if (guarded::look(t.files, items[i].c_str(), look).done()) listed[i] = look.identity;
  }

  std::size_t kept = 0;
  std::uint64_t removed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (!listed[i].known()) continue;  // gone before it was looked at
    if (guarded::remove_tree(t.files, item.c_str(), &listed[i]).done()) ++removed;
    if (!missing_in(t.files, item)) {
      ++kept;
      continue;
    }
    if (t.info.valid()) remove_record(t.info, item + std::string(kInfoSuffix));
  }

  // Records whose item is gone describe nothing any more; an emptied Trash keeps none.
  if (t.info.valid()) {
    std::vector<std::string> records;
    try {
      records = names_in(t.info, t.path / "info");
    } catch (const Error&) {
    }
    for (const auto& record : records) {
      if (!ends_with(record, kInfoSuffix)) continue;
      const std::string item = record.substr(0, record.size() - kInfoSuffix.size());
      if (t.files.valid() && !missing_in(t.files, item)) continue;
      remove_record(t.info, record);
    }
  }
  // The cache of folder sizes speaks of items that are gone.
  if (kept == 0) remove_record(t.trash, "directorysizes");

  if (kept != 0)
    throw Error(std::to_string(kept) + " item(s) in " + files.string() + " could not be removed");
  return removed;
}

}  // namespace platform
