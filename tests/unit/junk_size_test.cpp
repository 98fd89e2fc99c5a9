// The junk size scan on fixture trees: its measurement and its locations. POSIX only: the
// Windows services have their own tests (tests/windows).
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

#include "core/file_list.h"
#include "core/junk_size.h"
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

// A tmpfs mounted on `at` for the life of the object, in a mount namespace of this test
// process alone, so nothing of it outlives the test even when it fails.
class TestMount {
 public:
  explicit TestMount(const fs::path& at) : at_(at) {
#ifdef __linux__
    fs::create_directories(at);
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    mounted_ = ::mount("tamberlo-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
#endif
  }
  ~TestMount() {
#ifdef __linux__
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
#endif
  }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  bool mounted() const {
    return mounted_;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(FolderSize, AddsEveryFileBelowWithoutLeavingTheTree) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "a.bin", std::string(1000, 'a'));
  write_file(root / "sub" / "b.bin", std::string(200, 'b'));
  write_file(root / "sub" / "deeper" / "c.bin", std::string(30, 'c'));
  fs::create_directories(root / "empty");
  write_file(dir / "outside" / "big.bin", std::string(5000, 'x'));
  write_file(dir / "target.bin", std::string(7, 't'));
  fs::create_directory_symlink(dir / "outside", root / "to_outside");  // not entered
  fs::create_symlink(dir / "target.bin", root / "to_file");            // its target's size
  fs::create_symlink(dir / "gone.bin", root / "dangling");             // no size: nothing

  EXPECT_EQ(tamberlo::_folder_size(root), 1000u + 200u + 30u + 7u);
  EXPECT_EQ(tamberlo::_folder_size(root / "empty"), 0u);
  EXPECT_EQ(tamberlo::_folder_size(root / "a.bin"), 0u) << "a file is no folder";
  EXPECT_EQ(tamberlo::_folder_size(dir / "missing"), 0u);
  EXPECT_EQ(tamberlo::_folder_size(fs::path()), 0u);
}

// A file with several names in the tree (hard links, a link beside its target) holds its
// bytes once, as du counts them.
TEST(FolderSize, EachFileCountsOnceWhateverItsNames) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "one.bin", std::string(1 << 20, 'o'));
  write_file(root / "sub" / "two.bin", std::string(2000, 't'));
  write_file(dir / "outside.bin", std::string(30, 'x'));
  std::error_code ec;
  fs::create_hard_link(root / "one.bin", root / "one again.bin", ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  fs::create_hard_link(root / "one.bin", root / "sub" / "one deeper.bin");
  fs::create_hard_link(dir / "outside.bin", root / "sub" / "outside here.bin");
#ifndef _WIN32
  fs::create_symlink(root / "sub" / "two.bin", root / "to two");
  fs::create_symlink(dir / "outside.bin", root / "to outside");
#endif
  EXPECT_EQ(tamberlo::_folder_size(root), (1u << 20) + 2000u + 30u);
  EXPECT_EQ(tamberlo::_folder_size(root / "sub"), (1u << 20) + 2000u + 30u);

  // Within one scan a file is counted under the first folder that holds it.
  tamberlo::MeasuredFiles measured;
  EXPECT_EQ(tamberlo::_folder_size(root / "sub", measured), (1u << 20) + 2000u + 30u);
  EXPECT_EQ(tamberlo::_folder_size(root, measured), 0u);
}

TEST(FolderSize, PassesOverAFolderItCannotList) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "open.bin", std::string(100, 'o'));
  write_file(root / "locked" / "hidden.bin", std::string(900, 'h'));
  write_file(root / "after" / "seen.bin", std::string(20, 's'));
  fs::permissions(root / "locked", fs::perms::none);
  const auto size =
      where_permissions_hold([&] { return std::to_string(tamberlo::_folder_size(root)); });
  fs::permissions(root / "locked", fs::perms::owner_all);
  ASSERT_TRUE(size) << "no unprivileged child";
  EXPECT_EQ(*size, "120");
}

TEST(FolderSize, AFileThatVanishesDuringTheWalkIsNotCounted) {
  TempDir dir;
  write_file(dir / "root" / "one.bin", std::string(10, '1'));
  write_file(dir / "root" / "two.bin", std::string(10, '2'));
  // Whichever the listing gives first takes the other away before it is measured.
  std::uint64_t total = 0;
  std::size_t visits = 0;
  platform::walk_files(dir / "root", true, [&](const platform::WalkedFile& file) {
    if (visits++ == 0) {
      const std::string other = file.name == "one.bin" ? "two.bin" : "one.bin";
      fs::remove(dir / "root" / other);
    }
    if (file.size) total += *file.size;
  });
  EXPECT_EQ(total, 10u);
}

TEST(FolderSize, AMountedFolderIsNotEntered) {
  TempDir dir;
  write_file(dir / "root" / "own.bin", std::string(40, 'o'));
  TestMount mount(dir / "root" / "mnt");
  if (!mount.mounted()) GTEST_SKIP() << "no mount possible here (needs root)";
  write_file(dir / "root" / "mnt" / "other_fs.bin", std::string(4000, 'm'));
  EXPECT_EQ(tamberlo::_folder_size(dir / "root"), 40u);
  const auto listed = tamberlo::_list_files(dir / "root");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (dir / "root" / "own.bin").native());
  // Named itself, the mounted folder is the tree.
  EXPECT_EQ(tamberlo::_folder_size(dir / "root" / "mnt"), 4000u);
}

class JunkLocations : public test_support::EnvTest {
 protected:
  fs::path temp() const { return dir_ / "temp"; }
  fs::path local_temp() const { return dir_ / "local" / "Temp"; }
  std::vector<fs::path> system() const {
    return {dir_ / "sys" / "Temp", dir_ / "sys" / "Prefetch"};
  }
};

TEST_F(JunkLocations, OrderAndSafeMode) {
  fs::create_directories(local_temp());
  fs::create_directories(system()[0]);
  fs::create_directories(system()[1]);
  EXPECT_EQ(tamberlo::_junk_locations(true, system()),
            (std::vector<fs::path>{temp(), local_temp()}));
  EXPECT_EQ(tamberlo::_junk_locations(false, system()),
            (std::vector<fs::path>{temp(), local_temp(), system()[0], system()[1]}));
  fs::remove(system()[0]);
  EXPECT_EQ(tamberlo::_junk_locations(false, system()),
            (std::vector<fs::path>{temp(), local_temp(), system()[1]}))
      << "a system folder that does not exist has no line";
}

TEST_F(JunkLocations, OneFolderUnderTwoSpellingsIsMeasuredOnce) {
  write_file(local_temp() / "x.tmp", std::string(300, 'x'));
  // As Windows sets it: TEMP names LOCALAPPDATA's Temp, here by another spelling.
  env_.set("TEMP", (dir_ / "local" / "." / "Temp").string());
  const tamberlo::JunkScan scan = tamberlo::measure_junk_locations(true, system());
  ASSERT_EQ(scan.measurements.size(), 1u);
  EXPECT_EQ(scan.measurements[0].path, dir_ / "local" / "." / "Temp") << "the first spelling";
  EXPECT_EQ(scan.measurements[0].size, 300u);
  EXPECT_EQ(scan.total, 300u);

  // Through a link it is the same folder too; a system folder equal to one listed as well.
  env_.set("TEMP", (dir_ / "link_to_temp").string());
  fs::create_directory_symlink(local_temp(), dir_ / "link_to_temp");
  EXPECT_EQ(tamberlo::_junk_locations(false, {local_temp()}),
            (std::vector<fs::path>{dir_ / "link_to_temp"}));
}

TEST_F(JunkLocations, MissingOrRelativeVariablesGiveNoLocation) {
  // A Temp folder in the current folder must never be picked up by a bare "Temp".
  fs::create_directories(dir_ / "cwd" / "Temp");
  write_file(dir_ / "cwd" / "Temp" / "not_junk.bin", std::string(50, 'n'));
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_ / "cwd");
  struct Case {
    const char* name;
    std::optional<std::string> temp, local;
  };
  const Case cases[] = {
      {"both unset", std::nullopt, std::nullopt},
      {"both empty", std::string(), std::string()},
      {"both relative", std::string("Temp"), std::string(".")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.temp ? env_.set("TEMP", *c.temp) : env_.unset("TEMP");
    c.local ? env_.set("LOCALAPPDATA", *c.local) : env_.unset("LOCALAPPDATA");
    EXPECT_TRUE(tamberlo::_junk_locations(true, system()).empty());
    EXPECT_EQ(tamberlo::junk_scan_summary(tamberlo::measure_junk_locations(true, system())),
              "No known junk locations found to scan.");
  }
  fs::current_path(old_cwd);

  env_.unset("LOCALAPPDATA");
  env_.set("TEMP", temp().string());
  EXPECT_EQ(tamberlo::_junk_locations(true, system()), std::vector<fs::path>{temp()})
      << "TEMP is still measured without LOCALAPPDATA";
}

TEST_F(JunkLocations, AFileInTwoLocationsCountsOnceInTheScan) {
  write_file(temp() / "big.tmp", std::string(1 << 20, 'b'));
  std::error_code ec;
  fs::create_hard_link(temp() / "big.tmp", temp() / "big twin.tmp", ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  fs::create_directories(system()[0]);
  fs::create_hard_link(temp() / "big.tmp", system()[0] / "big.pf");
  const tamberlo::JunkScan scan = tamberlo::measure_junk_locations(false, system());
  EXPECT_EQ(scan.total, 1u << 20);
  EXPECT_EQ(tamberlo::junk_scan_summary(scan), "Potential junk: 1.00 MB\n\n" + temp().string() +
                                                   ": 1.00 MB\n" + system()[0].string() +
                                                   ": 0.00 B");
}

TEST_F(JunkLocations, SummaryLinesInOrderWithTheExactTotal) {
  write_file(temp() / "a.tmp", std::string(1536, 'a'));
  fs::create_directories(local_temp());
  write_file(system()[1] / "p.pf", std::string(1024 * 1024, 'p'));
  const tamberlo::JunkScan scan = tamberlo::measure_junk_locations(false, system());
  EXPECT_EQ(scan.total, 1536u + 1024u * 1024u);
  EXPECT_EQ(tamberlo::junk_scan_summary(scan),
            "Potential junk: 1.00 MB\n\n" + temp().string() + ": 1.50 KB\n" +
                local_temp().string() + ": 0.00 B\n" + system()[1].string() + ": 1.00 MB");
}

}  // namespace

#endif  // _WIN32
