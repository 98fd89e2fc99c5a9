// A folder outside an operation's targets, and proof that the operation left it exactly as
// it was: every entry below it with its kind, its bytes or its link target.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

struct TreeEntry {
  std::string kind;     // "file", "folder", "link", "other", or "missing" for an absent root
  std::string content;  // a file's bytes, a link's target
  bool operator==(const TreeEntry&) const = default;
};
// Keyed by the path below the root in generic form; the root itself is ".". Links are
// recorded, never followed.
using TreeSnapshot = std::map<std::string, TreeEntry>;
TreeSnapshot snapshot_tree(const fs::path& root);

// A folder of what a user would not want to lose, made at `root` (which must not exist yet):
// files in several folders, an empty folder, a file with other hard links and, where the
// system makes them, links. unchanged() compares it with how it was made.
class PreciousFolder {
 public:
  explicit PreciousFolder(const fs::path& root);
  const fs::path& path() const { return root_; }
  fs::path operator/(const fs::path& rel) const { return root_ / rel; }
  // Takes the snapshot again: for a test that adds its own entries after construction.
  void remember();
  ::testing::AssertionResult unchanged() const;

 private:
  fs::path root_;
  TreeSnapshot before_;
};

}  // namespace test_support
