// The POSIX file, Trash and shortcut services on real fixture folders. The Windows ones
// have their own tests (tests/windows).
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "platform/platform.h"
#include "support/fixture.h"
#include "support/lnk_writer.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Lists a folder through list_dir_sized and keys the result by last path component, so the checks
// do not depend on the order the file system returns. The call returns an error code, hence
// EXPECT_FALSE for success. That check is not fatal: after a failed listing the map is still
// returned, and the caller's own size check has to stop the test.
std::map<std::string, platform::SizedDirEntry> listing(const fs::path& dir) {
  std::vector<platform::SizedDirEntry> entries;
  EXPECT_FALSE(platform::list_dir_sized(dir, entries));
  std::map<std::string, platform::SizedDirEntry> by_name;
  for (auto& e : entries) by_name[e.path.filename().string()] = e;
  return by_name;
}

TEST(ListDir, TellsFoldersLinksAndSizes) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  write_file(outside / "inner.txt", "abc");
  write_file(dir / "list" / "file.bin", std::string(1234, 'x'));
  fs::create_directory(dir / "list" / "sub");
  // Three kinds of link are covered: one to a folder, one to a file and one to a path that does
  // not exist. The last shows that a target that cannot be resolved neither fails the listing nor
  // drops the entry.
  fs::create_directory_symlink(outside, dir / "list" / "to_dir");
  fs::create_symlink(outside / "inner.txt", dir / "list" / "to_file");
  fs::create_symlink(dir / "nowhere", dir / "list" / "dangling");

  const auto entries = listing(dir / "list");
  struct Case {
    const char* name;
    bool is_dir, is_link;
    std::uint64_t size;
  };
  // On POSIX the size of a symbolic link is the byte length of the target path stored in it. The
  // target here holds 3 bytes, so a reader that followed the link would report 3 instead of the
  // path's length.
  const std::uint64_t link_size = (outside / "inner.txt").string().size();
  const Case cases[] = {
      {"file.bin", false, false, 1234},
      {"sub", true, false, 0},
      {"to_dir", true, true, 0},
      // A link's own size: removing it frees the link, never the target's bytes.
      {"to_file", false, true, link_size},
      {"dangling", false, true, (dir / "nowhere").string().size()},
  };
  ASSERT_EQ(entries.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal on purpose: at() below throws for a name that is not in the map.
    ASSERT_TRUE(entries.count(c.name));
    const auto& e = entries.at(c.name);
    EXPECT_EQ(e.path, dir / "list" / c.name);
    EXPECT_EQ(e.is_dir, c.is_dir);
    EXPECT_EQ(e.is_link, c.is_link);
    EXPECT_EQ(e.size, c.size);
  }

  // The listing without sizes has to report the same five entries, links included.
  std::vector<platform::DirEntry> plain;
  EXPECT_FALSE(platform::list_dir(dir / "list", plain));
  EXPECT_EQ(plain.size(), std::size(cases));
}

TEST(ListDir, FailsForWhatIsNoFolder) {
  TempDir dir;
  write_file(dir / "file", "x");
  // One vector, already holding an entry, serves all three calls. Only the returned error is
  // checked, not what a failed call leaves in the vector.
  std::vector<platform::DirEntry> out{platform::DirEntry{}};
  for (const fs::path& p : {dir / "missing", dir / "file", fs::path()}) {
    SCOPED_TRACE(p.string());
    EXPECT_TRUE(platform::list_dir(p, out));
  }
}

// A folder whose listing takes many reads: every walk meets every entry exactly once.
TEST(ListDir, AFolderOfManyReadsIsListedWholeByEveryWalk) {
  TempDir dir;
  const fs::path big = dir / "big";
  fs::create_directories(big / "sub");
  write_file(big / "sub" / "inner", "");
  // Multisets rather than sets: an entry delivered twice, say at the border between two reads,
  // makes the comparison fail instead of being merged away.
  std::multiset<std::string> files;
  for (int i = 0; i < 4000; ++i) {
    // The fixed part is 45 bytes long, so with the number each name takes 46 to 49 bytes, and the
    // 4000 names come to roughly 195 kB.
    const std::string name = "an_entry_whose_name_fills_the_listing_buffer_" + std::to_string(i);
    write_file(big / name, "");
    files.insert(name);
  }
  std::multiset<std::string> all = files;
  all.insert("sub");
  const auto names = [](const auto& entries) {
    std::multiset<std::string> out;
    for (const auto& e : entries) out.insert(e.path.filename().string());
    return out;
  };

  std::vector<platform::DirEntry> plain;
  ASSERT_FALSE(platform::list_dir(big, plain));
  // Comparing inside EXPECT_TRUE reports only that the sets differ; EXPECT_EQ would print the
  // contents of both.
  EXPECT_TRUE(names(plain) == all);
  std::vector<platform::SizedDirEntry> sized;
  ASSERT_FALSE(platform::list_dir_sized(big, sized));
  EXPECT_TRUE(names(sized) == all);

  std::multiset<std::string> walked;
  platform::walk_files(big, true, [&](const platform::WalkedFile& file) {
    // The walk also reaches sub/inner, so only files whose folder is the big one are kept. The
    // expected set is the one without "sub", because this walk reports files and not folders.
    if (*file.folder == big) walked.insert(std::string(file.name));
  });
  EXPECT_TRUE(walked == files);

  std::multiset<std::string> deepest;
  platform::walk_deepest_names(
      big, [&](const std::string& prefix, std::span<const platform::NamedDirEntry> entries) {
        // Entries arrive in groups under a prefix that ends in a slash, so the comparison needs
        // the slash too. Names are added up over all calls with this prefix, and "sub" is expected
        // among them.
        if (prefix != big.native() + "/") return;
        for (const auto& e : entries) deepest.insert(std::string(e.name));
      });
  EXPECT_TRUE(deepest == all);
}

TEST(PathTests, AnswerForFilesFoldersAndLinks) {
  TempDir dir;
  write_file(dir / "f", "12345");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_directory_symlink(dir / "d", dir / "dlink");
  struct Case {
    fs::path path;
    bool exists, entry, file, folder;
  };
  // The dangling link separates the two existence checks: path_exists follows the link and says
  // no, entry_exists looks at the link itself and says yes. A link to a folder counts as a folder.
  const Case cases[] = {
      {dir / "f", true, true, true, false},          {dir / "d", true, true, false, true},
      {dir / "dangling", false, true, false, false}, {dir / "dlink", true, true, false, true},
      {dir / "missing", false, false, false, false}, {fs::path(), false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(platform::path_exists(c.path), c.exists);
    EXPECT_EQ(platform::entry_exists(c.path), c.entry);
    EXPECT_EQ(platform::is_regular_file(c.path), c.file);
    EXPECT_EQ(platform::is_directory(c.path), c.folder);
  }
  EXPECT_EQ(platform::file_size(dir / "f"), 5u);
  EXPECT_FALSE(platform::file_size(dir / "missing"));
  // remove_file returns an error code, so false means the file is gone. A second removal of the
  // same path is an error, unlike remove_tree, which accepts a missing path. A folder is refused
  // and stays, even when empty.
  EXPECT_FALSE(platform::remove_file(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(platform::remove_file(dir / "f"));
  EXPECT_TRUE(platform::remove_file(dir / "d"));
  EXPECT_TRUE(fs::exists(dir / "d"));
}

TEST(RemoveTree, RemovesEverythingButNeverFollowsLinks) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  write_file(outside / "keep.txt", "keep");
  write_file(outside / "deep" / "keep2.txt", "keep");
  const fs::path tree = dir / "tree";
  write_file(tree / "a.txt", "a");
  write_file(tree / "sub" / "b.txt", "b");
  write_file(tree / "sub" / "deeper" / "c.txt", "c");
  fs::create_directory_symlink(outside, tree / "sub" / "to_outside");
  fs::create_symlink(outside / "keep.txt", tree / "to_keep");

  platform::remove_tree(tree);
  // symlink_status looks at the entry itself, so a link left behind at this path would be noticed
  // even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep2.txt"));

  // Given a link to a folder, only the link goes.
  fs::create_directory_symlink(outside, dir / "link");
  platform::remove_tree(dir / "link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A plain file goes too; a missing path is no failure.
  write_file(dir / "plain", "x");
  platform::remove_tree(dir / "plain");
  EXPECT_FALSE(fs::exists(dir / "plain"));
  // There is nothing to compare here: the test passes if neither call throws, for a missing path
  // and for an empty one.
  platform::remove_tree(dir / "missing");
  platform::remove_tree(fs::path());
}

TEST(WalkTopDown, OwnEntriesFirstAndNoLinkEntered) {
  TempDir dir;
  // One entry of each kind per folder keeps the expected order independent of listing order.
  write_file(dir / "root" / "f1", "");
  write_file(dir / "root" / "A" / "f2", "");
  write_file(dir / "root" / "A" / "B" / "f3", "");
  write_file(dir / "outside" / "hidden.lnk", "");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "A" / "B" / "link");

  std::vector<std::string> seen;
  platform::walk_top_down(dir / "root", [&](const platform::DirEntry& e) {
    seen.push_back(fs::relative(e.path, dir / "root").string());
  });
  // Gives the position of a name in the order of the callbacks, or seen.size() when the name was
  // not recorded.
  const auto pos = [&](const std::string& name) {
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  // Six callbacks are expected: f1, A, A/f2, A/B, A/B/f3 and the link itself. Entering the link
  // would add hidden.lnk as a seventh.
  ASSERT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen);
  // The order inside one folder is left open: f1 and A may take positions 0 and 1 either way, as
  // long as both come before the two entries of A.
  EXPECT_LT(std::max(pos("f1"), pos("A")), std::min(pos("A/f2"), pos("A/B")));
  EXPECT_LT(std::max(pos("A/f2"), pos("A/B")), std::min(pos("A/B/f3"), pos("A/B/link")));
  EXPECT_EQ(pos("A/B/link/hidden.lnk"), static_cast<long>(seen.size()));

  std::size_t calls = 0;
  // A root that does not exist gives no callback and no exception.
  platform::walk_top_down(dir / "missing", [&](const platform::DirEntry&) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

// ---- Reading two files side by side ------------------------------------------------------

// Only the two files looked at are read: one swapped for another file, a link or a file of
// another size since is refused, never compared; a difference stops the reading there.
TEST(CompareFileRanges, ReadsOnlyTheFilesLookedAtAndStopsAtADifference) {
  // 300000 bytes do not divide evenly into buffers of 128 << 10 = 131072: two full blocks and a
  // last one of 37856. So equal files report 3 blocks, a difference in the last byte reports 2,
  // and one in the first byte reports none.
  const std::string data(300000, 'd');
  struct Case {
    const char* name;
    std::function<void(const fs::path& a, const fs::path& b)> after_look;
    std::string second;  // the second file's content when looked at
    // ok tells whether the call returned without an error, same whether the contents matched. A
    // difference is a valid answer, so it has ok true and same false; a refused file has both
    // false.
    bool ok, same;
    std::size_t blocks;  // blocks told before the end
  };
  const Case cases[] = {
      {"the same", {}, data, true, true, 3},
      {"a difference in the last byte", {}, data.substr(0, data.size() - 1) + "x", true, false, 2},
      {"a difference in the first byte", {}, "x" + data.substr(1), true, false, 0},
      {"the second swapped for a link to the first",
       [](const fs::path& a, const fs::path& b) {
         fs::remove(b);
         fs::create_symlink(a, b);
       },
       data, false, false, 0},
      {"the second swapped for another file of the same content",
       [&](const fs::path&, const fs::path& b) {
         // Kept aside, so that the new file cannot take its number.
         fs::rename(b, b.parent_path() / "old_b");
         write_file(b, data);
       },
       data, false, false, 0},
      {"the second grown", [](const fs::path&, const fs::path& b) { write_file(b, "longer"); },
       data, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path a = dir / "a", b = dir / "b";
    write_file(a, data);
    write_file(b, c.second);
    platform::FileFacts fa, fb;
    // The facts must be taken before after_look changes anything, since they are what the
    // comparison later checks the opened files against.
    ASSERT_FALSE(platform::inspect_file(a.c_str(), fa));
    ASSERT_FALSE(platform::inspect_file(b.c_str(), fb));
    // Cases without a change hold an empty std::function, which tests as false and must not be
    // called.
    if (c.after_look) c.after_look(a, b);
    std::vector<std::uint8_t> first(128 << 10), second(128 << 10);
    // Starts as true, so an expected false can only come from the call itself, also when it
    // returns an error.
    bool same = true;
    std::size_t blocks = 0;
    const auto ec = platform::compare_file_ranges(a.c_str(), fa, b.c_str(), fb, 0, data.size(),
                                                  first, second, same, [&](std::size_t) {
                                                    ++blocks;
                                                    return true;
                                                  });
    EXPECT_EQ(!ec, c.ok) << ec.message();
    EXPECT_EQ(same, c.same);
    EXPECT_EQ(blocks, c.blocks);
  }

  TempDir dir;
  write_file(dir / "a", data);
  write_file(dir / "b", data);
  platform::FileFacts fa, fb;
  ASSERT_FALSE(platform::inspect_file((dir / "a").c_str(), fa));
  ASSERT_FALSE(platform::inspect_file((dir / "b").c_str(), fb));
  std::vector<std::uint8_t> first(128 << 10), second(128 << 10);
  bool same = true;
  std::size_t blocks = 0;
  const auto stopped = platform::compare_file_ranges(
      (dir / "a").c_str(), fa, (dir / "b").c_str(), fb, 0, data.size(), first, second, same,
      [&](std::size_t) { return ++blocks < 2; });
  EXPECT_EQ(stopped, std::make_error_code(std::errc::operation_canceled));
  EXPECT_FALSE(same);
  EXPECT_EQ(blocks, 2u) << "not one block more after the stop";
}

// ---- Trash ------------------------------------------------------------------------------

class TrashTest : public test_support::EnvTest {
 protected:
  // The recycle_bin functions take no path and find the Trash through the environment, so this has
  // to agree with the data folder the fixture sets up.
  fs::path trash() const { return dir_ / "xdg" / "Trash"; }
  // Builds one trashed item as the Trash layout has it: the content under files and a matching
  // .trashinfo under info. A folder item gets a nested file, so emptying has to go down into it
  // while counting still sees one item.
  void trash_item(const std::string& name, bool folder) {
    if (folder) {
      write_file(trash() / "files" / name / "inner" / "x.txt", "x");
    } else {
      write_file(trash() / "files" / name, "data");
    }
    write_file(trash() / "info" / (name + ".trashinfo"),
               "[Trash Info]\nPath=/somewhere/" + name + "\nDeletionDate=2024-01-01T00:00:00\n");
  }
};

TEST_F(TrashTest, CountsAndEmptiesTheUsersTrash) {
  trash_item("a.txt", false);
  trash_item("folder", true);
  trash_item("b.txt", false);
  write_file(dir_ / "outside" / "precious.txt", "keep");
  fs::create_directory_symlink(dir_ / "outside", trash() / "files" / "link");
  write_file(trash() / "info" / "link.trashinfo", "[Trash Info]\n");
  write_file(trash() / "info" / "orphan.trashinfo", "[Trash Info]\n");
  write_file(trash() / "directorysizes", "4096 0 folder\n");

  // Counted are the top entries of files: a.txt, folder, b.txt and link. The file inside folder
  // adds nothing, and neither does the orphan, which has only its info record.
  EXPECT_EQ(platform::recycle_bin_count(), 4u);
  platform::recycle_bin_empty();
  EXPECT_EQ(platform::recycle_bin_count(), 0u);
  // The files and info folders themselves must survive the emptying: is_empty throws for a path
  // that does not exist.
  EXPECT_TRUE(fs::is_empty(trash() / "files"));
  EXPECT_TRUE(fs::is_empty(trash() / "info"));
  EXPECT_FALSE(fs::exists(trash() / "directorysizes"));
  // Emptying removed the link in the Trash, not the folder it pointed at.
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "precious.txt"));
}

TEST_F(TrashTest, MissingTrashIsEmpty) {
  EXPECT_EQ(platform::recycle_bin_count(), 0u);
  EXPECT_NO_THROW(platform::recycle_bin_empty());
  // Second stage: the Trash folder exists but has neither files nor info in it, which also counts
  // as empty.
  fs::create_directories(trash());
  EXPECT_EQ(platform::recycle_bin_count(), 0u);
  EXPECT_NO_THROW(platform::recycle_bin_empty());
}

TEST_F(TrashTest, DefaultsToTheHomeFolderWhenXdgDataHomeIsUnsetOrRelative) {
  env_.set("HOME", (dir_ / "home").string());
  // One item is placed in the home Trash only, so a count of 1 proves that this folder was read;
  // the fixture's own Trash would give 0.
  write_file(dir_ / "home" / ".local" / "share" / "Trash" / "files" / "x", "x");
  // An empty value is treated like an unset one, and a relative path is ignored as the XDG base
  // directory rules demand.
  for (const char* value : {"", "relative/xdg"}) {
    SCOPED_TRACE(value);
    env_.set("XDG_DATA_HOME", value);
    EXPECT_EQ(platform::recycle_bin_count(), 1u);
  }
  env_.unset("XDG_DATA_HOME");
  EXPECT_EQ(platform::recycle_bin_count(), 1u);
}

TEST_F(TrashTest, UnreadableTrashFailsWithAMessage) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& trash);
  };
  const Case cases[] = {
      {"Trash is a file", [](const fs::path& t) { write_file(t, "not a folder"); }},
      {"files is a file", [](const fs::path& t) { write_file(t / "files", "not a folder"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture folder, so what the previous case made has to go first.
    fs::remove_all(trash());
    c.make(trash());
    try {
      // The call must leave through the exception; the line after it is reached only when nothing
      // was thrown.
      platform::recycle_bin_count();
      ADD_FAILURE() << "no failure";
    } catch (const platform::Error& e) {
      // The message must carry the system's text for the cause, so that the user learns more than
      // that it failed.
      EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
    EXPECT_THROW(platform::recycle_bin_empty(), platform::Error);
    // A refused emptying must leave in place what it found at the Trash path.
    EXPECT_TRUE(fs::exists(trash()));
  }
}

// ---- Shortcuts --------------------------------------------------------------------------

TEST(ShortcutReader, ReadsTheLocalTargetPath) {
  TempDir dir;
  // The target contains spaces and is not created by this test: the reader returns the path stored
  // in the shortcut, whether or not it exists.
  const std::string spaced = (dir / "a folder" / "target file.txt").string();
  test_support::write_lnk(dir / "local.lnk", spaced);
  test_support::write_lnk(dir / "windows.lnk", std::string("C:\\Windows\\notepad.exe"));
  // A valid shortcut without a local path gives an empty string, while a file that is no shortcut
  // throws.
  test_support::write_lnk(dir / "none.lnk", std::nullopt);
  write_file(dir / "garbage.lnk", "this is not a shortcut at all, just some text");
  fs::create_directory(dir / "folder.lnk");
  // Mode 0600 lets the owner read the FIFO, so the refusal expected below does not come from
  // missing permissions.
  ASSERT_EQ(::mkfifo((dir / "fifo.lnk").c_str(), 0600), 0);

  auto reader = platform::make_shortcut_reader();
  EXPECT_EQ(reader->target_path(dir / "local.lnk"), spaced);
  EXPECT_EQ(reader->target_path(dir / "windows.lnk"), "C:\\Windows\\notepad.exe");
  EXPECT_EQ(reader->target_path(dir / "none.lnk"), "");
  // A FIFO would block a reader that opened it; it is refused instead.
  for (const char* bad : {"garbage.lnk", "folder.lnk", "fifo.lnk", "missing.lnk"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(reader->target_path(dir / bad), platform::Error);
  }
  // The reader is reused after a failure.
  EXPECT_EQ(reader->target_path(dir / "local.lnk"), spaced);
}

}  // namespace

#endif  // _WIN32
