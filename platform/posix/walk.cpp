// Walks over whole trees on POSIX, each through one FolderWalk: folders held open on the way
// down, entered only when they are real folders of the same file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/posix/listing.h"
#include "platform/posix/posix_util.h"
#include "platform/walk.h"

namespace platform {

namespace {

using posix::FolderEntry;
using posix::FolderWalk;
using posix::Kind;
using posix::kind_of;
using posix::listed_entry;
using posix::open_folder_at;
using posix::prefix_of;
using posix::UniqueFd;

}  // namespace

std::size_t max_path_length() noexcept {
  return PATH_MAX - 1;  // PATH_MAX counts the ending NUL
}

void walk_files(const fs::path& root, bool with_sizes,
                const std::function<void(const WalkedFile&)>& visit) {
  if (root.empty()) return;
  // The root is the folder the caller named: a link there is followed, as the user meant.
  const UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  std::string root_prefix = root.native();
  if (root_prefix.back() != '/') root_prefix.push_back('/');
  fs::path folder;
  WalkedFile file;
  FolderWalk walk(
      {FolderWalk::Order::folder_first, FolderWalk::Options{}.max_depth, false},
      [&](int at, dev_t, const std::string& prefix, std::span<FolderEntry> entries) {
        // The root as it was given; a folder below it as its parent's path joined with its
        // name.
        if (prefix.size() == root_prefix.size()) {
          file.folder = &root;
        } else {
          folder = fs::path(prefix.substr(0, prefix.size() - 1));
          file.folder = &folder;
        }
        for (const auto& entry : entries) {
          // Folders are walked, not visited; an entry gone before it could be looked at is
          // passed over.
          if (entry.type == DT_DIR || entry.type == DT_UNKNOWN) continue;
          file.size.reset();
          file.identity.reset();
          if (entry.type == DT_LNK) {
            // A link to a folder is a folder that is never entered; a link to anything else
            // is a file, measured by its target.
            struct stat target {};
            if (::fstatat(at, entry.name, &target, 0) == 0) {
              if (S_ISDIR(target.st_mode)) continue;
              if (with_sizes) {
                file.size = static_cast<std::uint64_t>(target.st_size);
                file.identity = FileIdentity{target.st_dev, target.st_ino};
              }
            }
          } else if (with_sizes) {
            // Measured as it is visited, not when its folder was listed: a file the visitor
            // has seen removed meanwhile is not counted.
            struct stat own {};
            if (::fstatat(at, entry.name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
              file.size = static_cast<std::uint64_t>(own.st_size);
              file.identity = FileIdentity{own.st_dev, own.st_ino};
            }
          }
          file.name = std::string_view(entry.name, entry.length);
          visit(file);
        }
      });
  walk.walk(fd.get(), root_prefix);
}

void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit) {
  const UniqueFd fd = open_folder_at(AT_FDCWD, root.c_str(), false);
  if (!fd.valid()) return;
  FolderWalk walk(
      {FolderWalk::Order::folder_first, FolderWalk::Options{}.max_depth, false},
      [&](int at, dev_t device, const std::string& prefix, std::span<FolderEntry> entries) {
        for (auto& e : entries) visit(listed_entry<DirEntry, false>(at, device, prefix, e));
      });
  walk.walk(fd.get(), prefix_of(root));
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const std::string&, const WalkedFolder&,
                             std::span<const NamedDirEntry>)>& visit,
    WalkShortfall* shortfall, bool judge_writable, bool look_at_files) {
  const UniqueFd fd = open_folder_at(AT_FDCWD, root.c_str(), false);
  if (!fd.valid()) return;
  std::vector<NamedDirEntry> named;
  FolderWalk walk({FolderWalk::Order::deepest_first, FolderWalk::Options{}.max_depth,
                   look_at_files},
                  [&](int at, dev_t device, const std::string& prefix,
                      std::span<FolderEntry> entries) {
                    named.clear();
                    WalkedFolder folder;
                    struct stat here {};
                    if (::fstat(at, &here) == 0)
                      folder.identity = FileIdentity{static_cast<std::uint64_t>(here.st_dev),
                                                     static_cast<std::uint64_t>(here.st_ino)};
                    if (judge_writable)
                      folder.writable = ::faccessat(at, ".", W_OK | X_OK, AT_EACCESS) == 0;
                    for (const auto& e : entries) {
                      const Kind kind = kind_of(at, e);
                      NamedDirEntry entry;
                      entry.name = std::string_view(e.name, e.length);
                      entry.is_dir = kind.is_dir;
                      entry.is_link = kind.is_link;
                      entry.is_mount = kind.is_mount;
                      entry.size = kind.size;
                      entry.shared = kind.shared;
                      if (e.ino != 0)
                        entry.identity = FileIdentity{static_cast<std::uint64_t>(device), e.ino};
                      entry.allocated = e.allocated;
                      entry.unlisted = e.unlisted;
                      named.push_back(entry);
                    }
                    visit(prefix, folder, named);
                  });
  walk.walk(fd.get(), prefix_of(root));
  if (shortfall) {
    shortfall->unreached = walk.unreached();
    shortfall->unreached_first = fs::path(walk.unreached_first());
    shortfall->too_deep = walk.too_deep();
  }
}

void walk_deepest_names(
    const fs::path& root,
    const std::function<void(const std::string&, std::span<const NamedDirEntry>)>& visit) {
  walk_deepest_names(
      root,
      [&](const std::string& prefix, const WalkedFolder&, std::span<const NamedDirEntry> named) {
        visit(prefix, named);
      },
      nullptr);
}

}  // namespace platform
