// The Recycle Bin of this system is the user's freedesktop.org Trash: each item is an entry
// of Trash/files, described by Trash/info/<name>.trashinfo.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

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

// Whether the folder is there; a missing one is an empty Trash, anything else in its place
// or a folder that cannot be examined is a failure.
bool folder_present(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw Error(describe(dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) throw Error(describe(dir, ENOTDIR));
  return true;
}

// The items, or nothing when there is no Trash yet.
std::vector<DirEntry> trash_items(const fs::path& trash) {
  std::vector<DirEntry> items;
  if (!folder_present(trash)) return items;
  const fs::path files = trash / "files";
  if (!folder_present(files)) return items;
  if (auto ec = list_dir(files, items)) throw Error(describe(files, ec.value()));
  return items;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::uint64_t recycle_bin_count() {
  return trash_items(trash_dir()).size();
}

void recycle_bin_empty() {
  const fs::path trash = trash_dir();
  const std::vector<DirEntry> items = trash_items(trash);
  const fs::path info = trash / "info";

  std::size_t kept = 0;
  for (const auto& item : items) {
    remove_tree(item.path);
    if (entry_exists(item.path)) {
      ++kept;
      continue;
    }
    ::unlink((info / (item.path.filename().string() + std::string(kInfoSuffix))).c_str());
  }

  // Records whose item is gone describe nothing any more; an emptied Trash keeps none.
  std::vector<DirEntry> records;
  if (!list_dir(info, records)) {
    for (const auto& record : records) {
      const std::string name = record.path.filename().string();
      if (record.is_dir || !ends_with(name, kInfoSuffix)) continue;
      const fs::path item = trash / "files" / name.substr(0, name.size() - kInfoSuffix.size());
      if (!entry_exists(item)) ::unlink(record.path.c_str());
    }
  }
  // The cache of folder sizes speaks of items that are gone.
  if (kept == 0) ::unlink((trash / "directorysizes").c_str());

  if (kept != 0) {
    throw Error(std::to_string(kept) + " item(s) in " + (trash / "files").string() +
                " could not be removed");
  }
}

}  // namespace platform
