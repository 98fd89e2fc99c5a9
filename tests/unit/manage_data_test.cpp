// The shredder's engine on fixture files: what the overwrite leaves before the deletion,
// empty and read-only files, and the protected test through links. POSIX only: the Windows
// services have their own tests (tests/windows).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>

#include "core/manage_data.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/mounts.h"
#include "support/shred_one.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;
using test_support::PreciousFolder;
using test_support::TempDir;
using test_support::write_file;

// Pearson's chi-square of the byte counts against a uniform spread (255 degrees of
// freedom): text or any fixed pattern lands far above 400, random bytes rarely above 330.
double chi_square(const std::string& bytes) {
  // The braces set all 256 counters to zero. The loop reads the bytes as unsigned char because a
  // plain char may be signed, and a byte of 0x80 or more would then index before the array.
  std::array<double, 256> counts{};
  for (unsigned char c : bytes) counts[c] += 1;
  // The count each byte value would have if the bytes were spread evenly. For the 4105 bytes of
  // the test's own control string it is about 16; the 4096 'A's there alone add about a million to
  // the sum. An empty string gives 0/0, which is not a number and compares false with any limit,
  // so callers check the length first.
  const double expected = static_cast<double>(bytes.size()) / 256.0;
  double chi = 0;
  for (double n : counts) chi += (n - expected) * (n - expected) / expected;
  return chi;
}

// The callback handed to shred_one sees the file after the overwrite and before the deletion, the
// one moment at which the written bytes can be read. Two files with equal content are shredded so
// that their noise can be compared.
TEST(SecureDelete, OverwritesWithRandomBytesOfTheSameLengthThenDeletes) {
  TempDir dir;
  // Longer than one write block, and not a whole number of them.
  const std::string original(3 * 1024 * 1024 + 123, 'A');
  write_file(dir / "secret.txt", original);
  write_file(dir / "twin.txt", original);
  std::string seen, twin_seen;
  EXPECT_EQ(
      test_support::shred_one(dir / "secret.txt", [&](const fs::path& p) { seen = file_bytes(p); }),
      original.size());
  EXPECT_EQ(test_support::shred_one(dir / "twin.txt",
                                    [&](const fs::path& p) { twin_seen = file_bytes(p); }),
            original.size());
  EXPECT_FALSE(fs::exists(dir / "secret.txt"));
  EXPECT_FALSE(fs::exists(dir / "twin.txt"));
  // An assertion that stops the test, since the checks below say nothing about an empty or
  // shortened copy: such a copy would hold no run of 'A' simply because it is short.
  ASSERT_EQ(seen.size(), original.size());
  // A single 'A' turns up in random bytes about once in 256, so its presence proves nothing. A run
  // of 64 does not occur by chance, while one block left unwritten would contain it.
  EXPECT_EQ(seen.find(std::string(64, 'A')), std::string::npos) << "old content left";
  EXPECT_LT(chi_square(seen), 400.0);
  // Tries the measure itself: if chi_square gave a low value for plain text too, the check above
  // would pass whatever the overwrite wrote.
  EXPECT_GT(chi_square(std::string(4096, 'A') + "some text"), 400.0);
  // A generator that starts from the same state at each call could pass the chi-square check and
  // still write predictable bytes. Both files have the same length and content, so equal noise
  // would give that away.
  EXPECT_NE(seen, twin_seen) << "the same bytes twice are no random source";
}

TEST(SecureDelete, AnEmptyFileIsDeletedWithNothingWritten) {
  TempDir dir;
  write_file(dir / "empty", "");
  // Starts at a value no empty file can have, so the later comparison with 0 also proves that the
  // callback ran.
  std::uintmax_t size_before_delete = 99;
  EXPECT_EQ(test_support::shred_one(
                dir / "empty", [&](const fs::path& p) { size_before_delete = fs::file_size(p); }),
            0u);
  EXPECT_EQ(size_before_delete, 0u);
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(SecureDelete, AReadOnlyFileIsNeitherOverwrittenNorDeleted) {
  TempDir dir;
  write_file(dir / "readonly.txt", "keep me");
  // No write bit is left for anybody. The test is not skipped for root, whom permission bits do
  // not stop at opening, so the refusal is expected whoever runs it.
  fs::permissions(dir / "readonly.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  bool reached_delete = false;
  // Written out as try and catch rather than EXPECT_THROW because the error code matters as well:
  // another system_error, such as a missing file, must not pass for the refusal.
  try {
    test_support::shred_one(dir / "readonly.txt", [&](const fs::path&) { reached_delete = true; });
    ADD_FAILURE() << "a read-only file was shredded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::permission_denied);
  }
  // The callback comes just before the deletion, so this shows that the run ended before that
  // step. The bytes compared next show that it also ended before the overwrite.
  EXPECT_FALSE(reached_delete);
  EXPECT_EQ(file_bytes(dir / "readonly.txt"), "keep me");

  for (const fs::path& missing : {dir / "missing", fs::path(dir / "folder")}) {
    // Runs before the first call as well and does nothing the second time round. "missing" is
    // never created, so the loop tries one path with nothing behind it and one that is a folder;
    // both must throw.
    fs::create_directories(dir / "folder");
    EXPECT_THROW(test_support::shred_one(missing), std::system_error) << missing;
  }
  EXPECT_TRUE(fs::exists(dir / "folder"));
}

TEST(ShredProtected, JudgesTheChosenPathAndWhereItLeads) {
  TempDir dir;
  write_file(dir / "free.txt", "x");
  fs::create_symlink("/etc/passwd", dir / "to_system_file");
  fs::create_symlink(dir / "free.txt", dir / "to_free_file");
  // Here the link is a folder in the middle of the path, not its last part: "system_folder/env"
  // names no link itself, yet it leads to /usr/bin/env.
  fs::create_directory_symlink("/usr/bin", dir / "system_folder");
  struct Case {
    fs::path path;
    bool is_protected;
  };
  // A link is judged by its target, so two links in the same folder get different answers. A path
  // with nothing behind it is not protected for that reason alone; its absence is reported later
  // as a failure to shred.
  const Case cases[] = {
      {dir / "free.txt", false},
      {dir / "to_free_file", false},
      {dir / "to_system_file", true},
      {dir / "system_folder" / "env", true},
      {"/etc/passwd", true},
      {"relative.txt", true},  // only the current folder could place it
      {dir / "missing.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Asks for the judgement alone and never calls the shredder, which is why real system paths
    // can stand among the cases.
    EXPECT_EQ(tamberlo::_shred_touches_protected(c.path), c.is_protected);
  }
}

TEST(ShredEach, PreviewMeasuresLiveShredsAndFailuresAreTold) {
  TempDir dir;
  write_file(dir / "a.bin", std::string(1024, 'a'));
  write_file(dir / "b.bin", std::string(512, 'b'));
  // The missing file stands between the two real ones, so the totals show that a failure does not
  // end the run: 1024 + 512 = 1536 bytes, told as 1.50 KB, with b.bin reached after the failure.
  const std::vector<std::string> chosen = {(dir / "a.bin").string(), (dir / "gone.bin").string(),
                                           (dir / "b.bin").string()};
  std::vector<std::string> told;
  auto preview = tamberlo::_shred_each(tamberlo::_look_at_chosen(chosen), true,
                                       [&](const std::string& l) { told.push_back(l); });
  EXPECT_EQ(tamberlo::shred_summary(preview, true),
            "Would shred 2 file(s), total size 1.50 KB. Failures: 1.");
  EXPECT_EQ(told, std::vector<std::string>{"Failed to shred " + (dir / "gone.bin").string() +
                                           ": No such file or directory"});
  // The preview must leave the files where they are; the live run below needs them as well.
  EXPECT_TRUE(fs::exists(dir / "a.bin"));

  // Without this the line told by the preview would still be in the list and the live run's count
  // would be 2.
  told.clear();
  auto live = tamberlo::_shred_each(tamberlo::_look_at_chosen(chosen), false,
                                    [&](const std::string& l) { told.push_back(l); });
  EXPECT_EQ(tamberlo::shred_summary(live, false),
            "Shredded 2 file(s), total size 1.50 KB. Failures: 1.");
  EXPECT_EQ(told.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "a.bin"));
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
}

TEST(ShredEach, ALinkIsRefusedAndWhatItLeadsToKeepsItsBytes) {
  TempDir dir;
  write_file(dir / "letter.txt", "dear diary");
  fs::create_symlink(dir / "letter.txt", dir / "link.txt");
  const std::string link = (dir / "link.txt").string();
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    std::vector<std::string> told;
    const auto result = tamberlo::_shred_each(tamberlo::_look_at_chosen({link}), preview,
                                              [&](const std::string& l) { told.push_back(l); });
    EXPECT_EQ(result.processed, 0u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(told, std::vector<std::string>{"Failed to shred " + link +
                                             ": it is a link; neither it nor the file it leads "
                                             "to was touched"});
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(file_bytes(dir / "letter.txt"), "dear diary");
  }
  // Swapped in after that look: the overwrite itself does not follow it, even to the very
  // file the look found.
  const auto letter = platform::look_before_shredding(dir / "letter.txt");
  // The identity is used in the next call, so the test stops here if the look refused the file.
  // Because it is the identity of the link's own target, comparing identities could not tell the
  // two apart; the refusal has to come from not following the link.
  ASSERT_EQ(letter.refusal, platform::ShredRefusal::none);
  EXPECT_NE(platform::shred_file(dir / "link.txt", letter.identity).refusal,
            platform::ShredRefusal::none);
  EXPECT_EQ(file_bytes(dir / "letter.txt"), "dear diary");
}

// What one run gave back and the lines it told, kept together so that a preview and a live run can
// be compared.
struct Told {
  tamberlo::ShredResult result;
  std::vector<std::string> lines;
};
// Takes looks already made instead of paths. A test can so change the files between the look and
// the shredding, as happens while the user is being asked.
Told shred(const std::vector<tamberlo::ShredChoice>& looked, bool preview) {
  Told told;
  told.result = tamberlo::_shred_each(looked, preview,
                                      [&](const std::string& l) { told.lines.push_back(l); });
  return told;
}

// Between the question and the answer the way to a chosen file may be changed: only the file
// found before the question is written, and only while nothing on its way is a link.
TEST(ShredEach, WhatIsSwappedWhileTheUserIsAskedIsNotTouched) {
  struct Case {
    const char* name;
    // Changes the tree under t7, whose chosen file is always t7/dir/letter.txt. The original is
    // renamed and not removed, so its bytes can still be checked afterwards.
    std::function<void(const fs::path& t7, const fs::path& precious)> swap;
  };
  const Case cases[] = {{"folder swapped for a link",
                         [](const fs::path& t7, const fs::path& precious) {
                           fs::rename(t7 / "dir", t7 / "dir_real");
                           fs::create_directory_symlink(precious, t7 / "dir");
                         }},
                        {"higher folder swapped for a link",
                         [](const fs::path& t7, const fs::path& precious) {
                           fs::rename(t7, t7.parent_path() / "t7_real");
                           // With t7 turned into a link to the precious folder, the chosen path
                           // resolves to precious/dir/letter.txt. The file has to exist there, or
                           // the run would fail just because nothing was found.
                           fs::create_directories(precious / "dir");
                           test_support::write_file(precious / "dir" / "letter.txt",
                                                    "precious too");
                           fs::create_directory_symlink(precious, t7);
                         }},
                        {"file swapped for a link",
                         [](const fs::path& t7, const fs::path& precious) {
                           fs::rename(t7 / "dir" / "letter.txt", t7 / "dir" / "was letter.txt");
                           fs::create_symlink(precious / "letter.txt", t7 / "dir" / "letter.txt");
                         }},
                        {"file swapped for another file",
                         [](const fs::path& t7, const fs::path&) {
                           // The new file is a regular one under the same name, so no link check
                           // can notice it; it differs only in identity. The renamed original
                           // still exists, so its inode number cannot be given to the new file.
                           fs::rename(t7 / "dir" / "letter.txt", t7 / "dir" / "was letter.txt");
                           write_file(t7 / "dir" / "letter.txt", "someone else's");
                         }},
                        {"file gone", [](const fs::path& t7, const fs::path&) {
                           fs::rename(t7 / "dir" / "letter.txt", t7 / "dir" / "was letter.txt");
                         }}};
  for (const auto& c : cases) {
    for (const bool preview : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (preview ? ", preview" : ", live"));
      // A fresh tree for each case and mode, because a swap cannot be made twice on the same one.
      TempDir dir;
      PreciousFolder precious(dir / "precious");
      const fs::path t7 = dir / "t7";
      write_file(t7 / "dir" / "letter.txt", "shred me");
      const std::string chosen = (t7 / "dir" / "letter.txt").string();
      // The order is the point of the test: look, then swap, then shred with the old look. Looking
      // after the swap would judge the new state and give other refusals.
      const auto looked = tamberlo::_look_at_chosen({chosen});
      ASSERT_EQ(looked[0].look.refusal, platform::ShredRefusal::none);
      c.swap(t7, precious.path());
      precious.remember();  // what the swap itself added is precious too
      const Told told = shred(looked, preview);
      EXPECT_EQ(told.result.processed, 0u);
      EXPECT_EQ(told.result.failed, 1u);
      EXPECT_EQ(told.lines, std::vector<std::string>{"Failed to shred " + chosen +
                                                     ": it changed while you were asked; "
                                                     "not touched"});
      EXPECT_TRUE(precious.unchanged());
      // Where the original went depends on the case: t7_real after the higher folder was swapped,
      // dir_real after the nearer one, "was letter.txt" in the other three. Places that do not
      // exist are passed over. The file found before the question must keep its bytes too, even
      // under its new name.
      for (const fs::path& moved :
           {t7.parent_path() / "t7_real" / "dir" / "letter.txt", t7 / "dir_real" / "letter.txt",
            t7 / "dir" / "was letter.txt"}) {
        if (fs::exists(moved)) {
          EXPECT_EQ(file_bytes(moved), "shred me") << moved;
        }
      }
    }
  }
}

// The way down is judged before the question too: a folder on it that is a link refuses the
// file, as the file being a link does.
TEST(ShredEach, AFolderOnTheWayThatIsALinkIsRefused) {
  TempDir dir;
  PreciousFolder precious(dir / "precious");
  fs::create_directory_symlink(precious.path(), dir / "innocent");
  // The last part of this path is an ordinary file; the link is two levels above it. The refusal
  // names that folder, so the user learns which part of the path is the link.
  const std::string chosen = (dir / "innocent" / "photos" / "holiday.jpg").string();
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    const Told told = shred(tamberlo::_look_at_chosen({chosen}), preview);
    EXPECT_EQ(told.lines, std::vector<std::string>{"Failed to shred " + chosen + ": the folder " +
                                                   (dir / "innocent").string() +
                                                   " on its way is a link; nothing behind it "
                                                   "was touched"});
    EXPECT_TRUE(precious.unchanged());
  }
}

// Overwriting one name of a file overwrites it under all of them.
TEST(ShredEach, AFileWithSeveralNamesIsRefusedAndEveryNameKeepsItsBytes) {
  TempDir dir;
  PreciousFolder precious(dir / "precious");
  fs::create_directories(dir / "t3");
  fs::create_hard_link(precious / "photos" / "holiday.jpg", dir / "t3" / "hard");
  // Remembered anew after the second name was made, so that a difference found later can only come
  // from the shredding.
  precious.remember();
  const std::string chosen = (dir / "t3" / "hard").string();
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    const Told told = shred(tamberlo::_look_at_chosen({chosen}), preview);
    EXPECT_EQ(told.result.processed, 0u);
    EXPECT_EQ(told.lines, std::vector<std::string>{
                              "Failed to shred " + chosen +
                              ": it has 2 names; overwriting it would destroy the content under "
                              "every name"});
    EXPECT_TRUE(fs::exists(dir / "t3" / "hard"));
    EXPECT_TRUE(precious.unchanged());
  }
}

// A file whose name its folder will not let go would be left behind full of noise: it is
// refused before anything is written, in preview as live, with the system's reason.
TEST(ShredEach, ANameThatCannotBeRemovedIsRefusedBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the fixture to another user";
  TempDir dir;
  // In both folders the unprivileged user may write to the files. What differs is the right to
  // remove a name, which belongs to the folder and not to the file.
  const fs::path locked = dir / "locked", sticky = dir / "sticky";
  write_file(locked / "mine.txt", "mine, in a folder I cannot write");
  write_file(sticky / "theirs.txt", "theirs, writable by all");
  write_file(sticky / "ours.txt", "mine, in a shared folder");
  // Lets the unprivileged child pass through the fixture's top folder; without that it could not
  // reach the files, and the refusals would have another cause.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(locked, fs::perms(0755));
  // The leading 1 is the sticky bit: anyone may create names here, but removing one is left to the
  // owner of the file, the owner of the folder or root. The child owns ours.txt and may remove it;
  // theirs.txt stays root's and may not be removed.
  fs::permissions(sticky, fs::perms(01777));
  fs::permissions(sticky / "theirs.txt", fs::perms(0666));
  for (const fs::path& own : {locked / "mine.txt", sticky / "ours.txt"})
    ASSERT_EQ(::chown(own.c_str(), test_support::kNobody, test_support::kNobody), 0);
  const std::vector<std::string> chosen = {(locked / "mine.txt").string(),
                                           (sticky / "theirs.txt").string(),
                                           (sticky / "ours.txt").string()};
  // The child gives back text, which is compared in the parent, where a failed expectation is
  // counted. The preview comes first because the live run removes ours.txt.
  const auto answer = test_support::run_as_nobody([&] {
    std::string out;
    for (const bool preview : {true, false}) {
      const Told told = shred(tamberlo::_look_at_chosen(chosen), preview);
      for (const auto& line : told.lines) out += line + "\n";
      out += tamberlo::shred_summary(told.result, preview) + "\n";
    }
    return out;
  });
  ASSERT_TRUE(answer);
  const std::string refusals =
      "Failed to shred " + chosen[0] +
      ": its folder does not let its name be removed (Permission denied); nothing was written\n"
      "Failed to shred " +
      chosen[1] +
      ": its folder does not let its name be removed (Operation not permitted); nothing was "
      "written\n";
  // The reasons differ with the cause: a folder without write permission gives "Permission
  // denied", the sticky bit "Operation not permitted". The one file shredded holds 24 bytes, and
  // the preview must announce the same count and size as the live run reaches.
  EXPECT_EQ(*answer, refusals + "Would shred 1 file(s), total size 24.00 B. Failures: 2.\n" +
                         refusals + "Shredded 1 file(s), total size 24.00 B. Failures: 2.\n");
  EXPECT_EQ(file_bytes(locked / "mine.txt"), "mine, in a folder I cannot write");
  EXPECT_EQ(file_bytes(sticky / "theirs.txt"), "theirs, writable by all");
  EXPECT_FALSE(fs::exists(sticky / "ours.txt"));
}

// Whatever a live run refuses before writing, a preview refuses too, in the same words.
TEST(ShredEach, PreviewForetellsWhatALiveRunDoes) {
  TempDir dir;
  PreciousFolder precious(dir / "precious");
  const fs::path t = dir / "ten";
  fs::create_directories(t);
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: this machine cannot make it
    std::string refusal;                        // empty: shredded
  };
  // Descriptors of the "open" case, kept until the end so that the file really is open elsewhere
  // while it is shredded.
  std::vector<int> held_open;
  // Builds a maker for a device node. mknod needs privileges for these, so an ordinary user gets
  // false and the case is passed over.
  const auto device = [](mode_t kind, dev_t number) {
    return
        [kind, number](const fs::path& p) { return ::mknod(p.c_str(), kind | 0666, number) == 0; };
  };
  const Case cases[] = {
      {"link",
       [&](const fs::path& p) {
         fs::create_symlink(precious / "letter.txt", p);
         return true;
       },
       "it is a link; neither it nor the file it leads to was touched"},
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; },
       "it is not a regular file; nothing was touched"},
      {"character device", device(S_IFCHR, makedev(1, 3)),
       "it is not a regular file; nothing was touched"},
      {"block device", device(S_IFBLK, makedev(7, 0)),
       "it is not a regular file; nothing was touched"},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); },
       "it is not a regular file; nothing was touched"},
      {"read-only",
       [](const fs::path& p) {
         write_file(p, "read only");
         fs::permissions(p, fs::perms(0444));
         return true;
       },
       "Permission denied"},
      {"other name",
       [&](const fs::path& p) {
         fs::create_hard_link(precious / "links.lnk", p);
         return true;
       },
       "it has 2 names; overwriting it would destroy the content under every name"},
      {"empty",
       [](const fs::path& p) {
         write_file(p, "");
         return true;
       },
       ""},
      {"large",
       [](const fs::path& p) {
         write_file(p, std::string(3 << 20, 'L'));
         return true;
       },
       ""},
      {"normal",
       [](const fs::path& p) {
         write_file(p, std::string(1000, 'n'));
         return true;
       },
       ""},
      {"open",
       [&](const fs::path& p) {
         write_file(p, std::string(24, 'o'));
         // On POSIX systems an open reader stops neither writing nor removing the name, so this
         // file is expected to be shredded like a normal one.
         held_open.push_back(::open(p.c_str(), O_RDONLY));
         return held_open.back() >= 0;
       },
       ""},
  };
  std::vector<std::string> chosen, expected;
  std::uint64_t shredded = 0;
  for (const auto& c : cases) {
    const fs::path p = t / c.name;
    // A case that cannot be made goes into neither list, so the expected lines match what this
    // machine was able to set up. Both lists keep the order of the cases, because the lines told
    // are compared in order.
    if (!c.make(p)) {
      std::cout << "[ skipped  ] " << c.name << ": this machine cannot make one\n";
      continue;
    }
    chosen.push_back(p.string());
    if (c.refusal.empty())
      ++shredded;
    else
      expected.push_back("Failed to shred " + p.string() + ": " + c.refusal);
  }
  // A file on a file system mounted read-only.
  fs::create_directories(dir / "ro");
  // The file is written while the mount still allows it, and the mount is turned read-only
  // afterwards. If the remount is refused, the file is left out of the chosen ones, since it would
  // then be shredded.
  auto mount = test_support::Mount::tmpfs(dir / "ro");
  if (mount.active()) {
    write_file(dir / "ro" / "frozen", "on a read-only mount");
    if (::mount("tamberlo-test", (dir / "ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) ==
        0) {
      chosen.push_back((dir / "ro" / "frozen").string());
      expected.push_back("Failed to shred " + chosen.back() + ": Read-only file system");
    }
  } else {
    std::cout << "[ skipped  ] read-only mount: " << mount.why_not() << "\n";
  }
  // Taken after the cases are made, because the hard link among them gives a precious file a
  // second name.
  precious.remember();

  // The preview has to run first: it leaves everything in place, while the live run takes away the
  // files it shreds. Each run gets its own look at the same paths.
  const Told preview = shred(tamberlo::_look_at_chosen(chosen), true);
  const Told live = shred(tamberlo::_look_at_chosen(chosen), false);
  EXPECT_EQ(preview.lines, expected);
  EXPECT_EQ(live.lines, expected);
  EXPECT_EQ(preview.result.processed, shredded);
  EXPECT_EQ(live.result.processed, shredded);
  EXPECT_EQ(preview.result.failed, live.result.failed);
  EXPECT_EQ(preview.result.total_bytes, live.result.total_bytes);
  // The bytes of the large, normal and open files: 3145728 + 1000 + 24 = 3146752. The empty file
  // counts as processed but adds nothing here.
  EXPECT_EQ(live.result.total_bytes, (3u << 20) + 1000u + 24u);
  for (const char* gone : {"empty", "large", "normal", "open"})
    EXPECT_FALSE(fs::exists(t / gone)) << gone;
  EXPECT_EQ(file_bytes(t / "read-only"), "read only");
  EXPECT_TRUE(precious.unchanged());
  for (const int fd : held_open) ::close(fd);
}

#ifdef __linux__
// Append-only or immutable set on a file or folder for the life of the object, and taken
// off again whatever the test did: the fixture could not be removed otherwise. Where the
// file system or the machine refuses the attribute, `set()` is false.
class FileAttributeFlag {
 public:
  // Reads the flags already set and adds one to them, because the second call replaces the whole
  // set. set_ becomes true only when that call succeeds, and the destructor relies on it.
  // O_NONBLOCK keeps the open from waiting on a path such as a fifo.
  FileAttributeFlag(const fs::path& path, int flag) : path_(path), flag_(flag) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= flag;
      set_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  ~FileAttributeFlag() {
    if (!set_) return;
    // Opened for reading only: an immutable file cannot be opened for writing, but its flags can
    // still be changed through a reading descriptor.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Clears the one bit and leaves the others as they are now, not as they were when the object
      // was made.
      flags &= ~flag_;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  // A copy would take the mark off when it was destroyed, while the first object still counted on
  // it.
  FileAttributeFlag(const FileAttributeFlag&) = delete;
  FileAttributeFlag& operator=(const FileAttributeFlag&) = delete;
  bool set() const { return set_; }

 private:
  fs::path path_;
  int flag_;
  bool set_ = false;
};

// A name the shredder could write through but never remove: a file mounted onto it (the
// write would land in the mounted file), or a file or folder marked append-only or
// immutable (the noise would stay under the name). Each is refused before anything is
// written, in a preview as in a live run.
TEST(ShredEach, AMountedOnOrLockedNameIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  PreciousFolder precious(dir / "precious");
  const fs::path w = dir / "w";
  write_file(w / "victim", "an ordinary file the precious one is mounted on");
  std::vector<std::string> chosen, expected;
  std::vector<std::pair<fs::path, std::string>> kept;  // what each refused name still holds

  // From here on w/victim shows the content of the precious letter, and a write through that name
  // would change the letter. The name itself could not be removed while the mount is there.
  auto mount = test_support::Mount::bind(precious / "letter.txt", w / "victim");
  if (mount.active()) {
    chosen.push_back((w / "victim").string());
    expected.push_back("Failed to shred " + chosen.back() +
                       ": another file is mounted on its name; neither was touched");
  } else {
    std::cout << "[ skipped  ] bind-mounted file: " << mount.why_not() << "\n";
  }

  struct Locked {
    const char* name;
    int flag;
    bool on_folder;
  };
  const Locked locked[] = {{"append-only", FS_APPEND_FL, false},
                           {"immutable", FS_IMMUTABLE_FL, false},
                           {"in an append-only folder", FS_APPEND_FL, true},
                           {"in an immutable folder", FS_IMMUTABLE_FL, true}};
  // Held through pointers because the objects can be neither copied nor moved. The list is
  // declared after dir and so destroyed before it: the marks are off again when the fixture is
  // removed.
  std::vector<std::unique_ptr<FileAttributeFlag>> flags;
  for (const auto& l : locked) {
    const fs::path file = dir / l.name / "file.txt";
    // Written before the mark is set, since an immutable file takes no bytes and an immutable
    // folder no new names.
    write_file(file, std::string("kept: ") + l.name);
    // For the two folder cases the file itself stays unmarked and writable; only its parent keeps
    // the name from being removed. The refusal must name whichever of the two carries the mark.
    const fs::path marked = l.on_folder ? file.parent_path() : file;
    flags.push_back(std::make_unique<FileAttributeFlag>(marked, l.flag));
    if (!flags.back()->set()) {
      std::cout << "[ skipped  ] " << l.name << ": this file system refuses the attribute\n";
      continue;
    }
    chosen.push_back(file.string());
    kept.emplace_back(file, std::string("kept: ") + l.name);
    expected.push_back("Failed to shred " + file.string() + ": " + marked.string() +
                       " is marked append-only or immutable, so the name cannot be removed; "
                       "nothing was written");
  }
  if (chosen.empty()) GTEST_SKIP() << "neither a mount nor the attributes are possible here";
  precious.remember();

  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    const Told told = shred(tamberlo::_look_at_chosen(chosen), preview);
    EXPECT_EQ(told.lines, expected);
    EXPECT_EQ(told.result.processed, 0u);
    EXPECT_EQ(told.result.failed, chosen.size());
    EXPECT_TRUE(precious.unchanged());
    // The mounted name is not in this list: its bytes are those of the precious letter, which the
    // check above covers.
    for (const auto& [file, bytes] : kept) EXPECT_EQ(file_bytes(file), bytes) << file;
  }
}
#endif

}  // namespace

#endif
