// The disk tools through the Windows build's own services: the walk (junctions are links),
// BCrypt's SHA-256 fed in blocks, the duplicate scan, and the shredder's overwrite with its
// flush, on fixture files.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "core/clean_junk.h"
#include "core/duplicate_finder.h"
#include "core/junk_size.h"
#include "core/manage_data.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/shred_one.h"
#include "support/windows_links.h"

namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;
using test_support::make_junction;
using test_support::make_symlink;
using test_support::TempDir;
using test_support::write_file;

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(WindowsDiskTools, BlocksFedToBCryptGiveTheWholeFilesDigest) {
  TempDir dir;
  write_file(dir / "abc.txt", "abc");
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += static_cast<char>('a' + i % 26);
  write_file(dir / "long.txt", long_text);

  platform::Sha256 sha;
  std::vector<std::uint8_t> buffer(7);  // many blocks, the last one short
  std::uint64_t size = 0;
  auto feed = [&](std::span<const std::uint8_t> block) {
    sha.update(block);
    return true;
  };
  // As the duplicate finder reads a whole file: looked at, then read as it was seen.
  const auto read_whole = [&](const fs::path& path, std::uint64_t& size) {
    platform::FileFacts facts;
    if (auto ec = platform::inspect_file(path.c_str(), facts)) return ec;
    size = facts.size;
    return platform::read_file_range(path.c_str(), facts, 0, facts.size, buffer, feed);
  };
  ASSERT_FALSE(read_whole(dir / "abc.txt", size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(hex(sha.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  ASSERT_FALSE(read_whole(dir / "long.txt", size));
  EXPECT_EQ(size, 1000u);
  const std::string blockwise = hex(sha.finish());
  sha.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(long_text.data()),
                                           long_text.size()));
  EXPECT_EQ(blockwise, hex(sha.finish()));

  EXPECT_TRUE(read_whole(dir / "missing.txt", size));
  EXPECT_TRUE(read_whole(dir.path(), size)) << "a folder";
}

TEST(WindowsDiskTools, DuplicateScanStaysOutOfJunctions) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "z_first.txt", "same");
  write_file(root / "a_sub" / "copy.txt", "same");
  write_file(root / "a_sub" / "other.txt", "different");
  write_file(root / "a_sub" / "empty1.txt", "");
  write_file(root / "b_sub" / "empty2.txt", "");
  write_file(dir / "outside" / "copy_outside.txt", "same");
  const bool junction = make_junction(root / "c_junction", dir / "outside");

  const auto files = tamberlo::_list_files(root);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(fs::path(files[0]).filename(), "z_first.txt") << "the folder's own file first";
  for (const auto& f : files)
    EXPECT_EQ(fs::path(f).filename().native().find(L"outside"), std::wstring::npos);

  // The subfolders come in the system's listing order, so the pairs are looked up.
  const auto records = tamberlo::_find_duplicate_records(files, tamberlo::no_progress());
  ASSERT_EQ(records.size(), 2u);
  const auto& copy = records[0].size == 4 ? records[0] : records[1];
  const auto& empty = records[0].size == 4 ? records[1] : records[0];
  EXPECT_EQ(fs::path(copy.original), root / "z_first.txt");
  EXPECT_EQ(fs::path(copy.duplicate), root / "a_sub" / "copy.txt");
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(std::set<fs::path>({fs::path(empty.original), fs::path(empty.duplicate)}),
            std::set<fs::path>({root / "a_sub" / "empty1.txt", root / "b_sub" / "empty2.txt"}));

  EXPECT_EQ(tamberlo::_folder_size(root), 4u + 4u + 9u) << "nothing behind the junction";

  const auto deleted = tamberlo::_delete_duplicates(root, {copy}, false);
  EXPECT_EQ(deleted.done, 1u);
  EXPECT_FALSE(fs::exists(root / "a_sub" / "copy.txt"));
  EXPECT_TRUE(fs::exists(root / "z_first.txt"));
  if (junction) {
    EXPECT_TRUE(fs::exists(dir / "outside" / "copy_outside.txt"));
  }
}

// From the comparison to the removal the original is held so that no other program can
// write, rename, replace or delete it; the duplicate goes only after that, and a duplicate
// reached through a junction never does.
TEST(WindowsDiskTools, ADuplicateGoesOnlyWhileItsOriginalIsHeld) {
  TempDir dir;
  const fs::path root = dir / "root";
  const fs::path keep = root / "keep.txt", copy = root / "sub" / "copy.txt";
  write_file(keep, "same words");
  write_file(copy, "same words");
  write_file(dir / "other.txt", "same words");
  std::vector<std::uint8_t> a(4096), b(4096);
  bool ran = false;
  const auto ec = platform::remove_duplicate(root, keep.c_str(), copy.c_str(), 10, a, b, [&] {
    ran = true;
    EXPECT_FALSE(MoveFileExW((dir / "other.txt").c_str(), keep.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "replaced";
    EXPECT_FALSE(DeleteFileW(keep.c_str())) << "deleted";
    EXPECT_FALSE(MoveFileExW(keep.c_str(), (root / "moved.txt").c_str(), 0)) << "renamed";
    HANDLE w = CreateFileW(keep.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                           FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "opened for writing";
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(file_bytes(keep), "same words");

  write_file(dir / "outside" / "copy.txt", "same words");
  if (make_junction(root / "linked", dir / "outside")) {
    EXPECT_TRUE(platform::remove_duplicate(root, keep.c_str(),
                                           (root / "linked" / "copy.txt").c_str(), 10, a, b));
    EXPECT_EQ(file_bytes(dir / "outside" / "copy.txt"), "same words");
    // The junction's folder is judged where it leads, for the scan as for the deletion. The
    // junction goes before the fixture's removal, which must not reach the system's files.
    struct Unlink {
      fs::path link;
      ~Unlink() { RemoveDirectoryW(link.c_str()); }
    } unlink{dir / "system"};
    ASSERT_TRUE(make_junction(dir / "system", "C:\\Windows"));
    EXPECT_TRUE(tamberlo::_folder_is_protected(dir / "system"));
    EXPECT_TRUE(tamberlo::_folder_is_protected(dir / "system" / "System32"));
    EXPECT_FALSE(tamberlo::_folder_is_protected(root / "linked"));
  }
}

TEST(WindowsDiskTools, AHardLinkIsNoCopyOfItsFile) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "sub" / "real.txt", "only copy");
  write_file(root / "sub2" / "copy.txt", "only copy");
  ASSERT_TRUE(
      CreateHardLinkW((root / "hard.txt").c_str(), (root / "sub" / "real.txt").c_str(), nullptr));
  const auto records =
      tamberlo::_find_duplicate_records(tamberlo::_list_files(root), tamberlo::no_progress());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::path(records[0].original), root / "hard.txt");
  EXPECT_EQ(fs::path(records[0].duplicate), root / "sub2" / "copy.txt");
}

TEST(WindowsDiskTools, OneFolderUnderTwoSpellingsHasOneIdentity) {
  TempDir dir;
  fs::create_directories(dir / "Local" / "Temp");
  const auto a = platform::file_identity(dir / "Local" / "Temp");
  std::wstring other = (dir / "local" / "." / "TEMP").native();
  for (auto& c : other)
    if (c == L'\\') c = L'/';
  const auto b = platform::file_identity(fs::path(other));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *platform::file_identity(dir / "Local"));
}

TEST(WindowsDiskTools, ShredOverwritesFlushesAndDeletes) {
  TempDir dir;
  const std::string original(1500000, 'S');
  write_file(dir / "secret.bin", original);
  std::string seen;
  EXPECT_EQ(
      test_support::shred_one(dir / "secret.bin", [&](const fs::path& p) { seen = file_bytes(p); }),
      original.size());
  EXPECT_EQ(seen.size(), original.size());
  EXPECT_EQ(seen.find(std::string(64, 'S')), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "secret.bin"));

  write_file(dir / "empty.bin", "");
  EXPECT_EQ(test_support::shred_one(dir / "empty.bin"), 0u);
  EXPECT_FALSE(fs::exists(dir / "empty.bin"));

  write_file(dir / "readonly.bin", "keep");
  ASSERT_TRUE(SetFileAttributesW((dir / "readonly.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(test_support::shred_one(dir / "readonly.bin"), std::system_error);
  SetFileAttributesW((dir / "readonly.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(file_bytes(dir / "readonly.bin"), "keep");

  const auto resolved = platform::resolve_path(dir / "." / "readonly.bin");
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->is_absolute());
  EXPECT_EQ(resolved->native().rfind(L"\\\\?\\", 0), std::wstring::npos);
  EXPECT_EQ(resolved->filename(), "readonly.bin");

  EXPECT_TRUE(tamberlo::_shred_touches_protected(fs::path(L"C:\\Windows\\win.ini")));
  EXPECT_TRUE(tamberlo::_shred_touches_protected(fs::path(L"relative.bin")));
  EXPECT_FALSE(tamberlo::_shred_touches_protected(dir / "readonly.bin"));
}

TEST(WindowsDiskTools, AShredNeverGoesThroughASymbolicLink) {
  TempDir dir;
  write_file(dir / "letter.txt", "dear diary");
  if (!make_symlink(dir / "link.txt", dir / "letter.txt", false))
    GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_TRUE(platform::is_link(dir / "link.txt"));
  EXPECT_FALSE(platform::is_link(dir / "letter.txt"));
  for (const bool preview : {true, false}) {
    const auto result = tamberlo::_shred_each(
        tamberlo::_look_at_chosen({(dir / "link.txt").string()}), preview, nullptr);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(result.processed, 0u);
  }
  const auto letter = platform::look_before_shredding(dir / "letter.txt");
  ASSERT_EQ(letter.refusal, platform::ShredRefusal::none);
  EXPECT_NE(platform::shred_file(dir / "link.txt", letter.identity).refusal,
            platform::ShredRefusal::none);
  EXPECT_EQ(file_bytes(dir / "letter.txt"), "dear diary");
  EXPECT_TRUE(platform::entry_exists(dir / "link.txt"));
}

// A folder link on the way to a chosen file: the shredder refuses the file in preview as
// live, whether the system reports the link (a junction) or only the path of the opened
// file tells it (links Wine shows as plain folders). The same link in a temporary folder is
// counted alike by a preview and a live cleanup, and never emptied.
TEST(WindowsDiskTools, AShredAndACleanupNeverGoThroughAFolderLink) {
  TempDir dir;
  write_file(dir / "precious" / "letter.txt", "dear diary");
  if (!make_junction(dir / "innocent", dir / "precious"))
    GTEST_SKIP() << "this system makes no junctions";
  const std::string chosen = (dir / "innocent" / "letter.txt").string();
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "live");
    std::vector<std::string> told;
    const auto result =
        tamberlo::_shred_each(tamberlo::_look_at_chosen({chosen}), preview,
                              [&](const std::string& line) { told.push_back(line); });
    EXPECT_EQ(result.processed, 0u);
    ASSERT_EQ(told.size(), 1u);
    const bool as_link =
        told[0].find("on its way is a link; nothing behind it was touched") != std::string::npos ||
        told[0].find(
            "it leads elsewhere; neither it nor the file it leads to "
            "was touched") != std::string::npos;
    EXPECT_TRUE(as_link) << told[0];
  }
  EXPECT_EQ(file_bytes(dir / "precious" / "letter.txt"), "dear diary");

  write_file(dir / "temp" / "old.tmp", "old");
  ASSERT_TRUE(make_junction(dir / "temp" / "linked", dir / "precious"));
  const auto targets = tamberlo::_collect_delete_targets({dir / "temp"});
  const auto preview = tamberlo::_execute_delete_targets(targets, true);
  EXPECT_EQ(tamberlo::_execute_delete_targets(targets, false), preview);
  EXPECT_EQ(file_bytes(dir / "precious" / "letter.txt"), "dear diary");
}

// A file found fit before the question and shredded through its own handle: the bytes are
// gone under its name and the name with them; a plain file on a plain path is not taken for
// a link by the final-path test.
TEST(WindowsDiskTools, AFileLookedAtThenShreddedThroughOneHandle) {
  TempDir dir;
  write_file(dir / "Sub Folder" / "Report.TXT", std::string(5000, 'r'));
  const fs::path chosen = dir / "sub folder" / "report.txt";  // as typed, in other case
  const auto look = platform::look_before_shredding(chosen);
  ASSERT_EQ(look.refusal, platform::ShredRefusal::none) << look.error.message();
  EXPECT_EQ(look.size, 5000u);
  const auto done = platform::shred_file(chosen, look.identity);
  EXPECT_EQ(done.refusal, platform::ShredRefusal::none) << done.error.message();
  EXPECT_EQ(done.size, 5000u);
  EXPECT_FALSE(fs::exists(dir / "Sub Folder" / "Report.TXT"));

  // Another file under the name since the look: not touched.
  write_file(dir / "a.txt", "first");
  const auto first = platform::look_before_shredding(dir / "a.txt");
  ASSERT_EQ(first.refusal, platform::ShredRefusal::none);
  fs::rename(dir / "a.txt", dir / "b.txt");
  write_file(dir / "a.txt", "second");
  EXPECT_EQ(platform::shred_file(dir / "a.txt", first.identity).refusal,
            platform::ShredRefusal::changed);
  EXPECT_EQ(file_bytes(dir / "a.txt"), "second");
  EXPECT_EQ(file_bytes(dir / "b.txt"), "first");

  // A file with a second name.
  write_file(dir / "twice.txt", "twice");
  ASSERT_TRUE(CreateHardLinkW((dir / "again.txt").c_str(), (dir / "twice.txt").c_str(), nullptr));
  EXPECT_EQ(platform::look_before_shredding(dir / "twice.txt").refusal,
            platform::ShredRefusal::several_names);
}

}  // namespace
