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

#include <array>
#include <cmath>

#include "core/manage_data.h"
#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;
using test_support::TempDir;
using test_support::write_file;

// Pearson's chi-square of the byte counts against a uniform spread (255 degrees of
// freedom): text or any fixed pattern lands far above 400, random bytes rarely above 330.
double chi_square(const std::string& bytes) {
  std::array<double, 256> counts{};
  for (unsigned char c : bytes) counts[c] += 1;
  const double expected = static_cast<double>(bytes.size()) / 256.0;
  double chi = 0;
  for (double n : counts) chi += (n - expected) * (n - expected) / expected;
  return chi;
}

TEST(SecureDelete, OverwritesWithRandomBytesOfTheSameLengthThenDeletes) {
  TempDir dir;
  // Longer than one write block, and not a whole number of them.
  const std::string original(3 * 1024 * 1024 + 123, 'A');
  write_file(dir / "secret.txt", original);
  write_file(dir / "twin.txt", original);
  std::string seen, twin_seen;
  EXPECT_EQ(tamberlo::_secure_delete(dir / "secret.txt",
                                     [&](const fs::path& p) { seen = file_bytes(p); }),
            original.size());
  EXPECT_EQ(tamberlo::_secure_delete(dir / "twin.txt",
                                     [&](const fs::path& p) { twin_seen = file_bytes(p); }),
            original.size());
  EXPECT_FALSE(fs::exists(dir / "secret.txt"));
  EXPECT_FALSE(fs::exists(dir / "twin.txt"));
  ASSERT_EQ(seen.size(), original.size());
  EXPECT_EQ(seen.find(std::string(64, 'A')), std::string::npos) << "old content left";
  EXPECT_LT(chi_square(seen), 400.0);
  EXPECT_GT(chi_square(std::string(4096, 'A') + "some text"), 400.0);
  EXPECT_NE(seen, twin_seen) << "the same bytes twice are no random source";
}

TEST(SecureDelete, AnEmptyFileIsDeletedWithNothingWritten) {
  TempDir dir;
  write_file(dir / "empty", "");
  std::uintmax_t size_before_delete = 99;
  EXPECT_EQ(tamberlo::_secure_delete(
                dir / "empty", [&](const fs::path& p) { size_before_delete = fs::file_size(p); }),
            0u);
  EXPECT_EQ(size_before_delete, 0u);
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(SecureDelete, AReadOnlyFileIsNeitherOverwrittenNorDeleted) {
  TempDir dir;
  write_file(dir / "readonly.txt", "keep me");
  fs::permissions(dir / "readonly.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  bool reached_delete = false;
  try {
    tamberlo::_secure_delete(dir / "readonly.txt", [&](const fs::path&) { reached_delete = true; });
    ADD_FAILURE() << "a read-only file was shredded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::permission_denied);
  }
  EXPECT_FALSE(reached_delete);
  EXPECT_EQ(file_bytes(dir / "readonly.txt"), "keep me");

  for (const fs::path& missing : {dir / "missing", fs::path(dir / "folder")}) {
    fs::create_directories(dir / "folder");
    EXPECT_THROW(tamberlo::_secure_delete(missing), std::system_error) << missing;
  }
  EXPECT_TRUE(fs::exists(dir / "folder"));
}

TEST(ShredProtected, JudgesTheChosenPathAndWhereItLeads) {
  TempDir dir;
  write_file(dir / "free.txt", "x");
  fs::create_symlink("/etc/passwd", dir / "to_system_file");
  fs::create_symlink(dir / "free.txt", dir / "to_free_file");
  fs::create_directory_symlink("/usr/bin", dir / "system_folder");
  struct Case {
    fs::path path;
    bool is_protected;
  };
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
    EXPECT_EQ(tamberlo::_shred_touches_protected(c.path), c.is_protected);
  }
}

TEST(ShredEach, PreviewMeasuresLiveShredsAndFailuresAreTold) {
  TempDir dir;
  write_file(dir / "a.bin", std::string(1024, 'a'));
  write_file(dir / "b.bin", std::string(512, 'b'));
  const std::vector<std::string> chosen = {(dir / "a.bin").string(), (dir / "gone.bin").string(),
                                           (dir / "b.bin").string()};
  std::vector<std::string> told;
  auto preview =
      tamberlo::_shred_each(chosen, true, [&](const std::string& l) { told.push_back(l); });
  EXPECT_EQ(tamberlo::shred_summary(preview, true),
            "Would shred 2 file(s), total size 1.50 KB. Failures: 1.");
  EXPECT_EQ(told, std::vector<std::string>{"Failed to shred " + (dir / "gone.bin").string() +
                                           ": No such file or directory"});
  EXPECT_TRUE(fs::exists(dir / "a.bin"));

  told.clear();
  auto live =
      tamberlo::_shred_each(chosen, false, [&](const std::string& l) { told.push_back(l); });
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
    const auto result =
        tamberlo::_shred_each({link}, preview, [&](const std::string& l) { told.push_back(l); });
    EXPECT_EQ(result.processed, 0u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(told, std::vector<std::string>{"Failed to shred " + link +
                                             ": it is a link; neither it nor the file it leads "
                                             "to was touched"});
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(file_bytes(dir / "letter.txt"), "dear diary");
  }
  // Swapped in after that look: the overwrite itself does not follow it.
  std::uint64_t size = 0;
  EXPECT_TRUE(platform::overwrite_with_random(dir / "link.txt", size));
  EXPECT_EQ(file_bytes(dir / "letter.txt"), "dear diary");
}

}  // namespace

#endif
