#include <map>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

using Name = fs::path::string_type;

// Names in the library folder are ASCII; a copy whose names changed case (a tool that
// unpacked "TK8.6") still serves Windows, whose names ignore case.
Name folded(Name name) {
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<fs::path::value_type>(c - 'A' + 'a');
  return name;
}

// Each folder's entries, listed once for all the files listed in it: the listing carries
// the names and sizes, so no file is opened, nor looked at one by one (under Wine each look
// at a file costs it an open and a close).
class Listings {
 public:
  // The entries of `folder` by folded name; nullptr when it cannot be listed.
  const std::map<Name, SizedDirEntry>* of(const fs::path& folder) {
    auto [it, added] = listings_.try_emplace(folder.native());
    if (added) {
      std::vector<SizedDirEntry> entries;
      if (!list_dir_sized(folder, entries)) {
        it->second.emplace();
        for (auto& entry : entries) {
          Name name = folded(entry.path.filename().native());
          it->second->emplace(std::move(name), std::move(entry));
        }
      }
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::map<Name, std::optional<std::map<Name, SizedDirEntry>>> listings_;
};

}  // namespace

BundleProblem find_bundle_problem(const fs::path& lib, std::span<const BundledFile> files) {
  using Kind = BundleProblem::Kind;
  if (files.empty()) return {};
  Listings listings;
  if (!listings.of(lib)) return {Kind::missing_folder, lib};
  for (const BundledFile& file : files) {
    const fs::path relative = path_from_utf8(file.path).make_preferred();
    // The user is told the outermost folder that is gone: that is what to look for in the
    // zip, and everything below it is missing with it.
    fs::path folder = lib;
    const std::map<Name, SizedDirEntry>* entries = listings.of(lib);
    for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
      const auto found = entries->find(folded(it->native()));
      folder /= *it;
      if (found == entries->end() || !found->second.is_dir) return {Kind::missing_folder, folder};
      entries = listings.of(folder);
      if (!entries) return {Kind::missing_folder, folder};
    }
    const fs::path full = lib / relative;
    const auto found = entries->find(folded(relative.filename().native()));
    if (found == entries->end() || found->second.is_dir) return {Kind::missing_file, full};
    if (found->second.size != file.size) return {Kind::damaged_file, full};
  }
  return {};
}

}  // namespace platform
