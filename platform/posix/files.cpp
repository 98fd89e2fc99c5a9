/*
 * Lists folders, answers questions about single paths and removes entries by path. Both listings
 * share one template, which runs a walk limited to the top folder. The path tests built on `stat`
 * follow a final link, those built on `lstat` judge the link itself. Removals open the parent
 * folder and pass the name on to the guarded layer, while `reach_beneath` goes down from a base
 * folder one descriptor at a time and reports the first link or mount point in its way.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/guarded.h"
#include "platform/platform.h"
#include "platform/posix/listing.h"
#include "platform/posix/posix_util.h"

namespace platform {

namespace {

using posix::errno_code;
using posix::last_errno_code;
using posix::UniqueFd;

using posix::FolderEntry;
using posix::FolderWalk;
using posix::is_mount_root;
using posix::open_folder_at;
using posix::kind_of;
using posix::listed_entry;
using posix::prefix_of;

// One folder, through the walk that goes no deeper.
template <typename Entry, bool kWithSizes>
std::error_code list_impl(const fs::path& dir, std::vector<Entry>& out) {
  // Emptied before anything can fail, so an error does not leave the entries of an earlier listing
  // behind.
  out.clear();
  const UniqueFd fd = open_folder_at(AT_FDCWD, dir.c_str(), false);
  if (!fd.valid()) return last_errno_code();
  // With a depth limit of 0 in folder-first order the callback runs once, for `dir` itself, and no
  // subfolder is opened. The entry names point into storage owned by `walk`, so they are converted
  // inside the callback.
  FolderWalk walk(
      {FolderWalk::Order::folder_first, 0, kWithSizes},
      [&](int at, dev_t device, const std::string& prefix, std::span<FolderEntry> entries) {
        out.reserve(entries.size());
        for (auto& e : entries)
          out.push_back(listed_entry<Entry, kWithSizes>(at, device, prefix, e));
      });
  if (const int err = walk.walk(fd.get(), prefix_of(dir))) {
    out.clear();
    return errno_code(err);
  }
  return {};
}

// Parts of a relative path: empty ones dropped, "." and ".." refused.
template <typename Part>
bool add_part(Part part, std::vector<std::string_view>& parts) {
  if (part.empty()) return true;
  if (part == "." || part == "..") return false;
  parts.emplace_back(part.data(), part.size());
  return true;
}

}  // namespace

std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out) {
  return list_impl<DirEntry, false>(dir, out);
}

std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out) {
  return list_impl<SizedDirEntry, true>(dir, out);
}

bool path_exists(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Not the opposite of `path_exists`: when access is refused, both return false. A link whose
// target is gone counts as missing, and so does /a/file/x where /a/file is a regular file
// (ENOTDIR).
bool path_missing(const fs::path& path) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool entry_exists(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Stricter than `path_missing`: ENOTDIR does not count, and a link with a lost target is still an
// entry.
bool entry_missing(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool is_regular_file(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const fs::path& path) noexcept {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> file_size(const fs::path& path) noexcept {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

std::error_code as_error(const RemovalResult& r) {
  if (r.done()) return {};
  if (r.outcome == Removal::gone) return std::make_error_code(std::errc::no_such_file_or_directory);
  // A result can fail without an error code, as `moved` does. An empty code would read as success,
  // so io_error stands in for it.
  return r.error ? r.error : std::make_error_code(std::errc::io_error);
}

// The folder that holds `path` and its name there, for a removal by path.
bool parent_and_name(const fs::path& path, guarded::Folder& parent, std::string& name) {
  // A path such as /a/b/ has an empty file name and is refused, since there would be no entry to
  // name in the parent.
  name = path.filename().native();
  if (name.empty() || posix::is_dot_or_dotdot(name.c_str()) || !path.has_parent_path())
    return false;
  return guarded::Folder::open_root(path.parent_path(), parent).done();
}

}  // namespace

std::error_code remove_file(const fs::path& path) noexcept {
  try {
    if (path.empty() || !path.is_absolute())
      return std::make_error_code(std::errc::no_such_file_or_directory);
    guarded::Folder parent;
    std::string name;
    if (!parent_and_name(path, parent, name)) return last_errno_code();
    // The identity found here is checked again by `guarded::remove_file` just before it unlinks,
    // so an entry put under the name in between is not taken for this one.
    guarded::Look look;
    if (auto r = guarded::look(parent, name.c_str(), look); !r.done()) return as_error(r);
    if (look.is_dir) return std::make_error_code(std::errc::is_a_directory);
    return as_error(guarded::remove_file(parent, name.c_str(), look.identity));
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

// Best effort: failures are not reported. The null identity accepts whatever stands under the name
// at the time; a link there is removed itself, its target is left alone.
void remove_tree(const fs::path& path) noexcept {
  try {
    guarded::Folder parent;
    std::string name;
    if (path.is_absolute() && parent_and_name(path, parent, name))
      guarded::remove_tree(parent, name.c_str(), nullptr);
  } catch (...) {
  }
}

// O_PATH: a folder that may be searched but not listed is still passed through.
ReachedEntry reach_beneath(const fs::path& base, const fs::path& path) noexcept {
  ReachedEntry out;
  try {
    // Compares the text of the paths only. Base /a and path /a/b/c give b/c; a path outside the
    // base starts with "..", and the base itself gives ".", so both return the default result.
    const fs::path rel = path.lexically_relative(base);
    std::vector<std::string> parts;
    for (const auto& part : rel) {
      if (part.empty()) continue;
      if (part == "." || part == "..") return out;
      parts.push_back(part.string());
    }
    if (parts.empty()) return out;
    UniqueFd fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {};
    // The base's device is kept for the whole descent: each folder passed through has to be on it.
    if (!fd.valid() || ::fstat(fd.get(), &here) != 0) return out;
    fs::path at = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const char* name = parts[i].c_str();
      const bool last = i + 1 == parts.size();
      at /= parts[i];
      struct stat own {};
      if (::fstatat(fd.get(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) return out;
      if (S_ISLNK(own.st_mode)) {
        out.kind = ReachedEntry::Kind::link;
        out.at = at;
        return out;
      }
      // A non-folder can only be the last part. Pipes and sockets are reported as `file` too, but
      // `shared` is set for regular files alone.
      if (!S_ISDIR(own.st_mode)) {
        if (!last) return out;
        out.kind = ReachedEntry::Kind::file;
        out.at = at;
        out.size = static_cast<std::uint64_t>(own.st_size);
        out.shared = S_ISREG(own.st_mode) && own.st_nlink > 1;
        out.identity = FileIdentity{static_cast<std::uint64_t>(own.st_dev),
                                    static_cast<std::uint64_t>(own.st_ino)};
        return out;
      }
      UniqueFd next(::openat(fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) {
        // Swapped for a link since it was looked at.
        if (errno == ELOOP) {
          out.kind = ReachedEntry::Kind::link;
          out.at = at;
        }
        return out;
      }
      // Tested on the opened descriptor, so the folder tested is the one the next part is looked
      // up in.
      if (is_mount_root(next.get(), here.st_dev)) {
        out.kind = ReachedEntry::Kind::mount;
        out.at = at;
        return out;
      }
      if (last) {
        out.kind = ReachedEntry::Kind::folder;
        out.at = at;
        return out;
      }
      // The next name is resolved in this open folder, so renaming a folder further up no longer
      // redirects the descent.
      fd = std::move(next);
    }
  } catch (...) {
    out = ReachedEntry{};
  }
  return out;
}

}  // namespace platform
