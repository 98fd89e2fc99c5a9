// What platform/walk.h promises, held to on every system alike (natively and under Wine).
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/walk.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

std::string name_of(const fs::path& path) {
  return platform::path_to_utf8(path.filename());
}

TEST(WalkContract, TopDownDeepestFirstAndFilesAlone) {
  TempDir dir;
  write_file(dir / "root" / "a.txt", "1");
  write_file(dir / "root" / "one" / "b.txt", "22");
  write_file(dir / "root" / "one" / "two" / "c.txt", "333");

  // Top down: a folder's own entries come before anything below them.
  std::vector<std::string> top_down;
  platform::walk_top_down(
      dir / "root", [&](const platform::DirEntry& e) { top_down.push_back(name_of(e.path)); });
  ASSERT_EQ(top_down.size(), 5u);
  const auto at = [&](const char* name) {
    return std::find(top_down.begin(), top_down.end(), name) - top_down.begin();
  };
  EXPECT_LT(at("one"), at("b.txt"));
  EXPECT_LT(at("b.txt"), at("c.txt"));
  EXPECT_LT(at("two"), at("c.txt"));

  // Deepest first: a folder's entries are handed over only after everything below them.
  std::vector<std::string> folders;
  std::map<std::string, std::uint64_t> sizes;
  platform::walk_deepest_names(dir / "root", [&](const fs::path::string_type& prefix,
                                                 std::span<const platform::NamedDirEntry> entries) {
    folders.push_back(name_of(fs::path(prefix).parent_path()));
    for (const auto& e : entries)
      if (!e.is_dir)
        sizes[platform::path_to_utf8(fs::path(fs::path::string_type(e.name)))] = e.size;
  });
  EXPECT_EQ(folders, (std::vector<std::string>{"two", "one", "root"}));
  EXPECT_EQ(sizes,
            (std::map<std::string, std::uint64_t>{{"a.txt", 1}, {"b.txt", 2}, {"c.txt", 3}}));

  // The files alone, each with its size and identity, named from its folder.
  std::map<std::string, std::uint64_t> files;
  platform::walk_files(dir / "root", true, [&](const platform::WalkedFile& file) {
    fs::path::string_type full;
    file.append_full_path(full);
    EXPECT_TRUE(file.identity && file.identity->known());
    files[fs::path(full).lexically_relative(dir / "root").generic_string()] = file.size.value_or(0);
  });
  EXPECT_EQ(files, (std::map<std::string, std::uint64_t>{
                       {"a.txt", 1}, {"one/b.txt", 2}, {"one/two/c.txt", 3}}));
  EXPECT_GT(platform::max_path_length(), 200u);
}

}  // namespace
