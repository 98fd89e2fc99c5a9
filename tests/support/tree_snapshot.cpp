/*
 * Records a folder tree as a sorted map from relative path to kind and content, and compares two
 * such maps to show whether anything changed. The PreciousFolder constructor writes its sample
 * entries and then takes the baseline through remember(). unchanged() takes a second snapshot and,
 * where the two differ, lists the entries gone, changed or new.
 */
#include "support/tree_snapshot.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/fixture.h"

namespace test_support {

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// symlink_status looks at the link itself, so a dangling link is still "link" and keeps its target
// text. A status error gives "missing", just as an absent path does.
TreeEntry entry_of(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {"missing", ""};
  if (fs::is_symlink(status)) return {"link", fs::read_symlink(path, ec).string()};
  if (fs::is_directory(status)) return {"folder", ""};
  if (fs::is_regular_file(status)) return {"file", read_all(path)};
  return {"other", ""};
}

// Shortens content for messages only: 41 bytes appear as the first 40 and "...", while comparison
// uses all of them.
std::string shown(const TreeEntry& e) {
  std::string content = e.content.size() > 40 ? e.content.substr(0, 40) + "..." : e.content;
  return e.kind + (content.empty() ? "" : " [" + content + "]");
}

}  // namespace

TreeSnapshot snapshot_tree(const fs::path& root) {
  TreeSnapshot snapshot;
  snapshot["."] = entry_of(root);
  // A root that is itself a link to a folder stops here, with "." as the sole entry.
  if (snapshot["."].kind != "folder") return snapshot;
  std::error_code ec;
  // The iterator does not follow links to folders unless asked to.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    snapshot[it->path().lexically_relative(root).generic_string()] = entry_of(it->path());
  }
  // Marks a walk that stopped early, so that a partial snapshot cannot equal a complete one.
  if (ec) snapshot["<listing failed>"] = {"other", ec.message()};
  return snapshot;
}

PreciousFolder::PreciousFolder(const fs::path& root) : root_(root) {
  write_file(root_ / "letter.txt", "Dear user, this must survive.");
  // The length 16 takes in the literal's closing zero after its 15 characters, so the file
  // contains a null byte.
  write_file(root_ / "photos" / "holiday.jpg", std::string("\xff\xd8\xff\xe0 not really", 16));
  write_file(root_ / "photos" / "2024" / "deep" / "note.md", "# kept\n");
  write_file(root_ / "links.lnk", "a file named like a shortcut");
  fs::create_directories(root_ / "empty folder");
  // A file with a second name inside the folder: removing either name frees nothing.
  std::error_code ec;  // where the file system has no hard links the folder goes without
  fs::create_hard_link(root_ / "letter.txt", root_ / "photos" / "letter copy.txt", ec);
#ifndef _WIN32
  fs::create_symlink("../letter.txt", root_ / "photos" / "to letter");
  fs::create_directory_symlink("photos/2024", root_ / "to 2024");
#endif
  remember();
}

void PreciousFolder::remember() {
  before_ = snapshot_tree(root_);
}

::testing::AssertionResult PreciousFolder::unchanged() const {
  const TreeSnapshot now = snapshot_tree(root_);
  if (now == before_) return ::testing::AssertionSuccess();
  std::ostringstream out;
  out << root_ << " changed:";
  for (const auto& [name, entry] : before_) {
    auto it = now.find(name);
    if (it == now.end())
      out << "\n  gone: " << name << " (" << shown(entry) << ")";
    else if (!(it->second == entry))
      out << "\n  changed: " << name << " from " << shown(entry) << " to " << shown(it->second);
  }
  // The first loop walks the old names and cannot see additions.
  for (const auto& [name, entry] : now) {
    if (!before_.count(name)) out << "\n  new: " << name << " (" << shown(entry) << ")";
  }
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace test_support
