// The duplicate finder on fixture trees: its order, content keys and deletion. POSIX only:
// the Windows services have their own tests (tests/windows).
#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/duplicate_finder.h"
#include "core/utils.h"
#include "platform/platform.h"
#include "support/act_on_open.h"
#include "support/fixture.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Runs `fn` where file permissions hold: as an ordinary user directly; as root, whom they do
// not stop, in a child process that has become the unprivileged user "nobody". The child's
// answer comes back as text; nullopt when no such child could be made.
std::optional<std::string> where_permissions_hold(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  return test_support::run_as_nobody(fn);
}

// ---- Duplicates ----------------------------------------------------------------------------

std::vector<std::string> names(const fs::path& root, const tamberlo::FileList& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::path(f).lexically_relative(root).string());
  return out;
}

struct Pair {
  std::string original, duplicate;
  std::uint64_t size;
  bool operator==(const Pair&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << "(" << p.original << ", " << p.duplicate << ", " << p.size << ")";
}

std::vector<Pair> pairs(const fs::path& root,
                        const std::vector<tamberlo::DuplicateRecord>& records) {
  std::vector<Pair> out;
  for (const auto& r : records) {
    out.push_back({fs::path(r.original).lexically_relative(root).string(),
                   fs::path(r.duplicate).lexically_relative(root).string(), r.size});
  }
  return out;
}

// Records what the engine tells, and lets a test act at each event pass.
class RecordingProgress : public tamberlo::Progress {
 public:
  void begin(std::uint64_t total, std::string_view) override {
    events.push_back("begin " + std::to_string(total));
  }
  void step(std::uint64_t done, std::string_view status) override {
    events.push_back("step " + std::to_string(done) + " " + std::string(status));
  }
  void process_events() override {
    events.push_back("events");
    if (on_events) on_events(++passes);
  }
  std::vector<std::string> events;
  std::size_t passes = 0;
  std::function<void(std::size_t)> on_events;
};

std::vector<Pair> scan(const fs::path& root) {
  RecordingProgress progress;
  return pairs(root, tamberlo::_find_duplicate_records(tamberlo::_list_files(root), progress));
}

TEST(Duplicates, TopFolderFilesComeFirstAndEachCopyNamesTheFirst) {
  TempDir dir;
  const fs::path root = dir / "root";
  // Names that sort before the top folder's own file, so only the walk's order can put it
  // first.
  write_file(root / "a_sub" / "copy1.txt", "same content");
  write_file(root / "a_sub" / "deeper" / "copy2.txt", "same content");
  write_file(root / "z_top.txt", "same content");
  write_file(root / "unique.txt", "other content");

  const auto files = tamberlo::_list_files(root);
  ASSERT_EQ(files.size(), 4u);
  const auto listed = names(root, files);
  EXPECT_TRUE(listed[0] == "z_top.txt" || listed[0] == "unique.txt");
  EXPECT_TRUE(listed[1] == "z_top.txt" || listed[1] == "unique.txt");
  EXPECT_EQ(listed[2], "a_sub/copy1.txt");
  EXPECT_EQ(listed[3], "a_sub/deeper/copy2.txt");

  EXPECT_EQ(scan(root), (std::vector<Pair>{{"z_top.txt", "a_sub/copy1.txt", 12},
                                           {"z_top.txt", "a_sub/deeper/copy2.txt", 12}}));
}

TEST(Duplicates, ContentDecidesNotNameOrSize) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "one" / "A", "abc");
  write_file(root / "two" / "B", "abc");
  write_file(root / "three" / "C", "abc");
  write_file(root / "four" / "same_size_1", "xyz1");
  write_file(root / "five" / "same_size_2", "xyz2");
  write_file(root / "six" / "empty1", "");
  write_file(root / "seven" / "empty2", "");
  write_file(root / "eight" / "empty3", "");
  RecordingProgress progress;
  const auto files = tamberlo::_list_files(root);
  const auto found = pairs(root, tamberlo::_find_duplicate_records(files, progress));
  // Subfolders come in the listing's order; whatever that is, A, B and C give (first, second)
  // and (first, third), and the empty files likewise.
  auto in_order = [&](std::vector<std::string> group) {
    std::sort(group.begin(), group.end(), [&](const std::string& a, const std::string& b) {
      const auto pos = [&](const std::string& n) {
        return std::find_if(files.begin(), files.end(),
                            [&](const auto& f) { return fs::path(f).filename() == n; }) -
               files.begin();
      };
      return pos(a) < pos(b);
    });
    return group;
  };
  const auto abc = in_order({"A", "B", "C"});
  const auto empties = in_order({"empty1", "empty2", "empty3"});
  auto rel = [&](const std::string& name) {
    for (const auto& f : files)
      if (fs::path(f).filename() == name) return fs::path(f).lexically_relative(root).string();
    return std::string();
  };
  std::vector<Pair> expected_abc = {{rel(abc[0]), rel(abc[1]), 3}, {rel(abc[0]), rel(abc[2]), 3}};
  std::vector<Pair> expected_empty = {{rel(empties[0]), rel(empties[1]), 0},
                                      {rel(empties[0]), rel(empties[2]), 0}};
  ASSERT_EQ(found.size(), 4u) << "same size, different content is no duplicate";
  for (const auto& p : expected_abc)
    EXPECT_NE(std::find(found.begin(), found.end(), p), found.end()) << p;
  for (const auto& p : expected_empty)
    EXPECT_NE(std::find(found.begin(), found.end(), p), found.end()) << p;
}

TEST(Duplicates, ProgressBeforeEachFileAndEventsBeforeItIsRead) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "first.txt", "original");
  write_file(root / "sub" / "second.txt", "changed later");
  const auto files = tamberlo::_list_files(root);
  RecordingProgress progress;
  // At the event pass before the second file, it is made a copy of the first: it is only
  // found as one if it is read after that pass.
  progress.on_events = [&](std::size_t pass) {
    if (pass == 2) write_file(root / "sub" / "second.txt", "original");
  };
  const auto found = pairs(root, tamberlo::_find_duplicate_records(files, progress));
  EXPECT_EQ(found, (std::vector<Pair>{{"first.txt", "sub/second.txt", 8}}));
  EXPECT_EQ(progress.events,
            (std::vector<std::string>{"begin 2", "step 1 Hashing: first.txt (1/2)", "events",
                                      "step 2 Hashing: second.txt (2/2)", "events"}));

  RecordingProgress none;
  EXPECT_TRUE(tamberlo::_find_duplicate_records({}, none).empty());
  EXPECT_EQ(none.events, std::vector<std::string>{"begin 1"}) << "an empty folder: maximum 1";
}

TEST(Duplicates, WhatCannotBeReadIsNeitherShownNorCounted) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "a.txt", "secret");
  write_file(root / "sub" / "locked.txt", "secret");
  write_file(root / "sub2" / "b.txt", "secret");
  fs::create_symlink(dir / "gone", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);  // read would wait for a writer
  fs::permissions(root / "sub" / "locked.txt", fs::perms::none);
  const auto answer = where_permissions_hold([&] {
    std::string out;
    for (const auto& p : scan(root)) out += p.original + ">" + p.duplicate + ";";
    return out;
  });
  ASSERT_TRUE(answer) << "no unprivileged child";
  EXPECT_EQ(*answer, "a.txt>sub2/b.txt;");
}

TEST(Duplicates, LinksToFilesAreFilesAndLinkedFoldersAreNotEntered) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "real.txt", "data");
  write_file(dir / "outside" / "copy.txt", "data");
  fs::create_directory_symlink(dir / "outside", root / "linked_folder");
  fs::create_symlink(root / "real.txt", root / "z_link.txt");
  const auto listed = names(root, tamberlo::_list_files(root));
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            (std::set<std::string>{"real.txt", "z_link.txt"}));
}

TEST(Duplicates, ALinkOrHardLinkToAFileMetBeforeIsNoCopy) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "sub" / "real.txt", "only copy");
  write_file(root / "sub2" / "copy.txt", "only copy");
  // In the folder itself, so both are met before the file they name.
  fs::create_symlink(root / "sub" / "real.txt", root / "a_link.txt");
  fs::create_hard_link(root / "sub" / "real.txt", root / "hard.txt");
  const auto found = scan(root);
  ASSERT_EQ(found.size(), 1u) << "real.txt must never be offered as a duplicate of its link";
  EXPECT_TRUE(found[0].original == "a_link.txt" || found[0].original == "hard.txt");
  EXPECT_EQ(found[0].duplicate, "sub2/copy.txt");
}

// ---- Reading only what decides ---------------------------------------------------------------

// The plain way: every file read in full and compared by its whole content, in list order.
// The copy kept is the first file of its content; a link met before the file it leads to
// gives way to that file, and a group of links alone has no copy to keep.
std::vector<Pair> read_everything(const fs::path& root) {
  struct Slot {
    std::size_t name, position;
    bool link;
  };
  const auto files = tamberlo::_list_files(root);
  std::vector<Slot> slots;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
  std::map<std::string, std::vector<std::size_t>> by_content;
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st {};
    if (::lstat(files[i].c_str(), &st) != 0) continue;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(files[i].c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    const auto id = std::make_pair(st.st_dev, st.st_ino);
    if (const auto it = seen.find(id); it != seen.end()) {
      if (slots[it->second].link && !link) slots[it->second] = {i, slots[it->second].position, false};
      continue;
    }
    std::ifstream in(files[i], std::ios::binary);
    if (!in) continue;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    seen[id] = slots.size();
    by_content[content].push_back(slots.size());
    slots.push_back({i, i, link});
  }
  std::vector<std::pair<std::size_t, Pair>> rows;
  for (const auto& [content, group] : by_content) {
    const auto kept = std::find_if(group.begin(), group.end(), [&](std::size_t s) { return !slots[s].link; });
    if (kept == group.end()) continue;
    for (const std::size_t s : group) {
      if (s == *kept) continue;
      rows.push_back({slots[s].position,
                      {fs::path(files[slots[*kept].name]).lexically_relative(root).string(),
                       fs::path(files[slots[s].name]).lexically_relative(root).string(),
                       content.size()}});
    }
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Pair> out;
  for (auto& row : rows) out.push_back(row.second);
  return out;
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string with_byte(std::string s, std::size_t at, char c) {
  s[at] = c;
  return s;
}

// Each tree is scanned both ways, by an unprivileged user so that unreadable files are
// unreadable, and the rows must be the same, one by one. Sizes on both sides of each stage:
// one first block (4 KiB), read whole after it (64 KiB), a last block, several read blocks.
TEST(Duplicates, TheSameRowsAsReadingEverything) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> make;
    std::size_t rows;  // so that no case is empty by mistake
  };
  const std::size_t sizes[] = {1, 4095, 4096, 4097, 8192, 65536, 65537, 200000, 3 * 1048576 + 7};
  const Case cases[] = {
      {"same size, other content",
       [&](const fs::path& root, const fs::path&) {
         for (const auto size : sizes) {
           const std::string n = std::to_string(size);
           write_file(root / ("a" + n), pattern(size, 1));
           write_file(root / "sub" / ("b" + n), pattern(size, 2));
           write_file(root / "sub" / "deeper" / ("c" + n), pattern(size, 1));
         }
       },
       9},
      {"a difference only in the last byte, or only in the middle, or only in the first",
       [&](const fs::path& root, const fs::path&) {
         for (const auto size : sizes) {
           if (size < 3) continue;
           const std::string n = std::to_string(size), base = pattern(size, 3);
           write_file(root / ("base" + n), base);
           write_file(root / "x" / ("last" + n), with_byte(base, size - 1, '\x01'));
           write_file(root / "x" / ("middle" + n), with_byte(base, size / 2, '\x01'));
           write_file(root / "x" / ("first" + n), with_byte(base, 0, '\x01'));
           write_file(root / "y" / ("same" + n), base);
         }
       },
       8},
      {"two copies, then other content and an unreadable copy, then a third copy",
       [&](const fs::path& root, const fs::path&) {
         for (const auto size : sizes) {
           if (size < 3) continue;
           const std::string n = std::to_string(size), base = pattern(size, 11);
           const fs::path deeper = root / "y" / "z" / "w";
           write_file(root / ("base" + n), base);
           write_file(root / "y" / ("copy" + n), base);
           write_file(root / "y" / "z" / ("middle" + n), with_byte(base, size / 2, '\x02'));
           write_file(deeper / ("locked" + n), base);
           fs::permissions(deeper / ("locked" + n), fs::perms::none);
           write_file(deeper / "v" / ("copy_again" + n), base);
         }
       },
       16},
      {"empty files, one unreadable",
       [&](const fs::path& root, const fs::path&) {
         write_file(root / "locked_empty", "");
         fs::permissions(root / "locked_empty", fs::perms::none);
         write_file(root / "e1", "");
         write_file(root / "s" / "e2", "");
         write_file(root / "s" / "e3", "");
       },
       2},
      {"unreadable files at each place of a group",
       [&](const fs::path& root, const fs::path&) {
         for (const auto size : {std::size_t{10}, std::size_t{100000}, std::size_t{2 * 1048576}}) {
           const std::string n = std::to_string(size), data = pattern(size, 4);
           write_file(root / ("first_locked" + n), data);
           write_file(root / "s" / ("readable" + n), data);
           write_file(root / "s" / "t" / ("locked" + n), data);
           write_file(root / "s" / "t" / "u" / ("readable_too" + n), data);
           fs::permissions(root / ("first_locked" + n), fs::perms::none);
           fs::permissions(root / "s" / "t" / ("locked" + n), fs::perms::none);
           // Alone in its size and unreadable: nothing either way.
           write_file(root / ("lone" + n), pattern(size + 1, 5));
           fs::permissions(root / ("lone" + n), fs::perms::none);
         }
         fs::create_directories(root / "closed");
         write_file(root / "closed" / "hidden", pattern(10, 4));
         fs::permissions(root / "closed", fs::perms::none);
       },
       3},
      {"links to files inside and outside, before and after their files",
       [&](const fs::path& root, const fs::path& outside) {
         const std::string data = pattern(70000, 6), small = pattern(100, 7);
         write_file(root / "sub" / "real", data);
         fs::create_symlink(root / "sub" / "real", root / "link_before");
         write_file(root / "sub" / "copy", data);
         fs::create_directories(root / "sub" / "deeper");
         fs::create_symlink(root / "sub" / "real", root / "sub" / "deeper" / "link_after");
         write_file(outside / "o1", small);
         write_file(outside / "o2", small);
         fs::create_symlink(outside / "o1", root / "to_outside1");
         fs::create_symlink(outside / "o2", root / "to_outside2");  // links alone: no row
         write_file(outside / "o3", pattern(300, 8));
         fs::create_symlink(outside / "o3", root / "to_outside3");
         write_file(root / "z" / "copy_of_o3", pattern(300, 8));
         fs::create_symlink(outside / "gone", root / "dangling");
         fs::create_directory_symlink(outside, root / "linked_folder");
       },
       2},
      {"hard links",
       [&](const fs::path& root, const fs::path& outside) {
         const std::string data = pattern(5000, 9);
         write_file(root / "sub" / "file", data);
         fs::create_hard_link(root / "sub" / "file", root / "hard_before");
         fs::create_directories(root / "sub" / "x");
         fs::create_hard_link(root / "sub" / "file", root / "sub" / "x" / "hard_after");
         write_file(root / "sub" / "x" / "y" / "copy", data);
         write_file(outside / "o", pattern(6000, 10));
         fs::create_hard_link(outside / "o", root / "hard_to_outside");
         write_file(root / "w" / "copy_of_o", pattern(6000, 10));
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "root", outside = dir / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    c.make(root, outside);
    const auto answer = where_permissions_hold([&] {
      const auto fast = scan(root), plain = read_everything(root);
      std::ostringstream out;
      out << fast.size() << "\n";
      for (std::size_t i = 0; i < std::max(fast.size(), plain.size()); ++i) {
        if (i >= fast.size() || i >= plain.size() || !(fast[i] == plain[i])) {
          out << "row " << i << ": ";
          if (i < fast.size()) out << fast[i];
          out << " against ";
          if (i < plain.size()) out << plain[i];
          out << "\n";
        }
      }
      return out.str();
    });
    ASSERT_TRUE(answer) << "no unprivileged child";
    EXPECT_EQ(*answer, std::to_string(c.rows) + "\n");
  }
}

// Names of the files in `folder` that were opened while `work` ran.
std::set<std::string> opened_during(const fs::path& folder, const std::function<void()>& work) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_OPEN), 0);
  work();
  std::set<std::string> names;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0) names.insert(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  return names;
}

// A file alone in its size is never opened, nor is a pipe, a device, or a link to either.
TEST(Duplicates, OnlyRegularFilesThatShareASizeAreOpened) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "pair1", "same size");
  write_file(root / "pair2", "same size");
  write_file(root / "lone", pattern(1234, 1));
  write_file(root / "lone_big", pattern(3 * 1048576, 2));
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  fs::create_symlink(root / "pipe", root / "link_to_pipe");
  // Where devices can be made (as root), one that reads endlessly like /dev/zero.
  ::mknod((root / "device").c_str(), S_IFCHR | 0644, ::makedev(1, 5));
  std::vector<Pair> found;
  const auto opened = opened_during(root, [&] { found = scan(root); });
  // Which of the two the walk meets first is the file system's listing order.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ((std::set<std::string>{found[0].original, found[0].duplicate}),
            (std::set<std::string>{"pair1", "pair2"}));
  EXPECT_EQ(found[0].size, 9u);
  EXPECT_EQ(opened, (std::set<std::string>{"pair1", "pair2"}));
}

// Asked to stop while a large file is read, the finder stops within one read block and
// gives nothing; until then the part of the file read so far is told as it grows.
TEST(Duplicates, ALargeFileMovesTheBarAndCanBeStopped) {
  TempDir dir;
  const fs::path root = dir / "root";
  const std::string data = pattern(4 * 1048576 + 100, 11);
  write_file(root / "big1", data);
  write_file(root / "big2", data);

  struct Parts : RecordingProgress {
    void step_part(double fraction) override {
      parts.push_back(fraction);
      if (stop_at && parts.size() == stop_at) stop = true;
    }
    bool cancelled() override { return stop; }
    std::vector<double> parts;
    std::size_t stop_at = 0;
    bool stop = false;
  };
  Parts whole;
  EXPECT_EQ(pairs(root, tamberlo::_find_duplicate_records(tamberlo::_list_files(root), whole)).size(), 1u);
  // Once alike in their first and last blocks, the two are read side by side: a part for
  // each of their five blocks.
  ASSERT_EQ(whole.parts.size(), 5u);
  EXPECT_TRUE(std::is_sorted(whole.parts.begin(), whole.parts.end()));
  EXPECT_GT(whole.parts.front(), 0.0);
  EXPECT_DOUBLE_EQ(whole.parts.back(), 1.0);
  EXPECT_EQ(std::count(whole.events.begin(), whole.events.end(), "events"), 2 + 5);

  Parts stopped;
  stopped.stop_at = 3;
  EXPECT_TRUE(tamberlo::_find_duplicate_records(tamberlo::_list_files(root), stopped).empty());
  EXPECT_EQ(stopped.parts.size(), 3u) << "not one block more after the stop";
}

TEST(DeleteDuplicates, PreviewLiveAndASecondPass) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "keep.txt", "x");
  write_file(root / "a" / "dup1.txt", "x");
  write_file(root / "b" / "dup2.txt", "x");
  const std::vector<tamberlo::DuplicateRecord> dups = {
      {(root / "keep.txt").native(), (root / "a" / "dup1.txt").native(), 1},
      {(root / "keep.txt").native(), (root / "b" / "dup2.txt").native(), 1}};
  auto preview = tamberlo::_delete_duplicates(root, dups, true);
  EXPECT_EQ(tamberlo::duplicate_deletion_summary(preview, true),
            "Would delete 2 duplicate file(s). Failures: 0.");
  EXPECT_TRUE(fs::exists(root / "a" / "dup1.txt"));

  auto live = tamberlo::_delete_duplicates(root, dups, false);
  EXPECT_EQ(tamberlo::duplicate_deletion_summary(live, false),
            "Deleted 2 duplicate file(s). Failures: 0.");
  EXPECT_FALSE(fs::exists(root / "a" / "dup1.txt"));
  EXPECT_FALSE(fs::exists(root / "b" / "dup2.txt"));
  EXPECT_TRUE(fs::exists(root / "keep.txt"));

  auto again = tamberlo::_delete_duplicates(root, dups, false);
  EXPECT_EQ(tamberlo::duplicate_deletion_summary(again, false),
            "Deleted 0 duplicate file(s). Failures: 2.");
  EXPECT_EQ(
      tamberlo::duplicate_deletion_summary(tamberlo::_delete_duplicates(root, dups, true), true),
      "Would delete 2 duplicate file(s). Failures: 0.")
      << "a preview counts rows whose files are gone";
}

TEST(DeleteDuplicates, NeverThroughALinkNorInAProtectedFolder) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "keep.txt", "x");
  write_file(root / "sub" / "dup.txt", "x");
  // After the scan the folder is swapped for a link to a folder that holds a file of the
  // same name and content: the deletion must not reach it.
  write_file(dir / "elsewhere" / "dup.txt", "x");
  fs::rename(root / "sub", dir / "moved_sub");
  fs::create_directory_symlink(dir / "elsewhere", root / "sub");
  auto result = tamberlo::_delete_duplicates(
      root, {{(root / "keep.txt").native(), (root / "sub" / "dup.txt").native(), 1}}, false);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.failures, 1u);
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "dup.txt"));

  // A duplicate in a protected folder is refused; a preview tells so too. (A name that does
  // not exist: a test never comes near a real system file.)
  const tamberlo::NativePath system_file = "/usr/tamberlo-test-absent/dup.txt";
  for (bool preview : {true, false}) {
    auto refused = tamberlo::_delete_duplicates(
        "/usr", {{(root / "keep.txt").native(), system_file, 1}}, preview);
    EXPECT_EQ(refused.failures, 1u);
    EXPECT_EQ(refused.done, 0u);
  }
}

// What changed between the scan and the deletion: each row is refused and its files kept.
TEST(DeleteDuplicates, ARecordThatNoLongerHoldsIsRefused) {
  TempDir dir;
  const fs::path root = dir / "root";
  struct Case {
    const char* name;
    std::function<void(const fs::path& original, const fs::path& copy)> change;
  };
  const Case cases[] = {
      {"copy edited", [](const fs::path&, const fs::path& c) { write_file(c, "edited"); }},
      {"copy edited, same size",
       [](const fs::path&, const fs::path& c) { write_file(c, "same!"); }},
      {"original edited", [](const fs::path& o, const fs::path&) { write_file(o, "edited"); }},
      {"original deleted", [](const fs::path& o, const fs::path&) { fs::remove(o); }},
      {"copy made a hard link of the original",
       [](const fs::path& o, const fs::path& c) {
         fs::remove(c);
         fs::create_hard_link(o, c);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    write_file(root / "photo.jpg", "smile");
    write_file(root / "sub" / "photo copy.jpg", "smile");
    const tamberlo::DuplicateRecord record{(root / "photo.jpg").native(),
                                           (root / "sub" / "photo copy.jpg").native(), 5};
    c.change(root / "photo.jpg", root / "sub" / "photo copy.jpg");
    const auto result = tamberlo::_delete_duplicates(root, {record}, false);
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.failures, 1u);
    EXPECT_TRUE(fs::exists(root / "sub" / "photo copy.jpg"));
  }
}

// The moment a deletion is most exposed: the original replaced by a link to the duplicate
// while the (large) duplicate is still being read. Removing the duplicate then would leave
// no copy of the content at all; it must stay, and the row counts as a failure.
TEST(DeleteDuplicates, AnOriginalReplacedByALinkToItsCopyWhileItIsReadKeepsTheCopy) {
  TempDir dir;
  const fs::path root = dir / "root";
  std::string content(24 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 >> 7);
  write_file(root / "keep.bin", content);
  write_file(root / "sub" / "copy.bin", content);
  test_support::ActOnOpen racer(root / "sub" / "copy.bin", [&] {
    fs::create_symlink(root / "sub" / "copy.bin", root / "keep.link");
    fs::rename(root / "keep.link", root / "keep.bin");
  });
  ASSERT_TRUE(racer.armed());
  const auto result = tamberlo::_delete_duplicates(
      root, {{(root / "keep.bin").native(), (root / "sub" / "copy.bin").native(), content.size()}},
      false);
  ASSERT_TRUE(racer.fired());
  EXPECT_EQ(tamberlo::duplicate_deletion_summary(result, false),
            "Deleted 0 duplicate file(s). Failures: 1.");
  EXPECT_TRUE(test_support::file_bytes(root / "sub" / "copy.bin") == content)
      << "the only copy left";
}

// Whatever happens to either name once the duplicate has left its own (the last moment a
// change can come in): the original is confirmed by its name then, and the duplicate goes
// back to its name unless it still names the file compared.
TEST(DeleteDuplicates, TheOriginalIsConfirmedByItsNameAtTheMomentOfRemoval) {
  TempDir dir;
  const fs::path root = dir / "root";
  const fs::path keep = root / "keep.txt", copy = root / "sub" / "copy.txt";
  struct Case {
    const char* name;
    std::function<void()> change;  // empty: nothing changes, and the copy goes
  };
  const Case cases[] = {
      {"nothing changes", {}},
      {"original replaced by a link to the copy",
       [&] {
         fs::remove(keep);
         fs::create_symlink(copy, keep);
       }},
      {"original replaced by a hard link to the copy's file",
       [&] {
         fs::remove(keep);
         for (const auto& e : fs::directory_iterator(copy.parent_path()))
           if (e.path() != copy) fs::create_hard_link(e.path(), keep);
       }},
      {"original replaced by another file of the same content",
       [&] {
         write_file(root / "other.txt", "same words");
         fs::rename(root / "other.txt", keep);
       }},
      {"original written, same size", [&] {
         std::ofstream out(keep, std::ios::in | std::ios::out | std::ios::binary);
         out << "SAME";
       }},
      {"original removed", [&] { fs::remove(keep); }},
      {"copy written, same size", [&] {
         for (const auto& e : fs::directory_iterator(copy.parent_path())) {
           std::ofstream out(e.path(), std::ios::in | std::ios::out | std::ios::binary);
           out << "SAME";
         }
       }},
  };
  std::vector<std::uint8_t> a(4096), b(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    write_file(keep, "same words");
    write_file(copy, "same words");
    // Files from a while ago, as a user's files are: a write now shows in their times.
    for (const auto& p : {keep, copy})
      fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(10));
    bool ran = false;
    const auto ec = platform::remove_duplicate(root, keep.c_str(), copy.c_str(), 10, a, b, [&] {
      ran = true;
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "the copy has left its name";
      if (c.change) c.change();
    });
    EXPECT_TRUE(ran);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(copy.parent_path()))
      left.insert(e.path().filename().string());
    if (!c.change) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(test_support::file_bytes(keep), "same words");
      continue;
    }
    EXPECT_EQ(ec, std::errc::operation_canceled);
    EXPECT_EQ(left, std::set<std::string>{"copy.txt"}) << "back under its own name, alone";
    EXPECT_FALSE(test_support::file_bytes(copy).empty());
  }
}

// A link (or junction) in a free folder leads into a protected one: the folder it reaches is
// judged, for the scan and for every deletion, in a preview too.
TEST(DeleteDuplicates, AFolderThatLinksIntoAProtectedFolderIsProtected) {
  TempDir dir;
  fs::create_directory_symlink("/etc", dir / "etc link");
  fs::create_directory_symlink("/", dir / "root link");
  fs::create_directory_symlink(dir / "etc link", dir / "link to link");
  write_file(dir / "free" / "a.txt", "x");
  fs::create_directory_symlink(dir / "free", dir / "free link");
  struct Case {
    fs::path folder;
    bool refused;
  };
  const Case cases[] = {{dir / "etc link", true},      {dir / "root link", true},
                        {dir / "link to link", true},  {dir / "root link" / "usr", true},
                        {dir / "free link", false},    {dir / "free", false},
                        {"/etc", true},                {"relative", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(tamberlo::_folder_is_protected(c.folder), c.refused);
  }
  // A name that does not exist there: a test never comes near a real system file.
  const tamberlo::DuplicateRecord row{(dir / "free" / "a.txt").native(),
                                      (dir / "etc link" / "tamberlo-test-absent").native(), 1};
  for (const bool preview : {true, false}) {
    EXPECT_EQ(tamberlo::duplicate_deletion_summary(
                  tamberlo::_delete_duplicates(dir / "etc link", {row}, preview), preview),
              std::string(preview ? "Would delete" : "Deleted") +
                  " 0 duplicate file(s). Failures: 1.");
    EXPECT_EQ(tamberlo::_delete_duplicates(dir.path(), {row}, preview).failures, 1u);
  }
}

}  // namespace

#endif
