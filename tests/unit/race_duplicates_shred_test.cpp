// The duplicate deletion and the shredder under the race harness (support/race_harness.h):
// each attacked for a few seconds by a racer that moves, exchanges, links, mounts and deletes
// inside its target while it works.
#ifndef _WIN32
#include "core/manage_data.h"
#include "core/duplicate_finder.h"
#include "support/fixture.h"
#include "support/race_harness.h"

namespace {

namespace fs = std::filesystem;
namespace race = test_support::race;
using test_support::write_file;

// Tells the harness when the scan is over.
class Collected : public tamberlo::Progress {
 public:
  explicit Collected(const std::function<void()>& collected) : collected_(collected) {}
  void begin(std::uint64_t, std::string_view) override { collected_(); }

 private:
  const std::function<void()>& collected_;
};

class ChosenFilesRace : public test_support::EnvTest {
 protected:
  void expect_survives(const race::Operation& op) {
    SCOPED_TRACE("seed " + std::to_string(race::seed()));
    EXPECT_TRUE(race::attack(op));
  }
};

// Originals at the top, their copies in folders below (named as the precious files are, so
// an exchanged folder is the worst case): the scan finds them, then every copy is deleted.
TEST_F(ChosenFilesRace, DuplicateDeletion) {
  race::Operation op;
  op.name = "duplicate deletion";
  op.target = dir_ / "photos";
  op.precious = dir_ / "precious";
  op.make_fixture = [](const fs::path& target) {
    for (int i = 0; i < 8; ++i) {
      const std::string content = "photo " + std::to_string(i) + std::string(200 + i, 'p');
      write_file(target / ("o" + std::to_string(i)), content);
      for (int d = 0; d < 4; ++d)
        write_file(target / ("d" + std::to_string(d)) / ("f" + std::to_string(i)), content);
    }
  };
  // The copies are the units: an original is never deleted.
  op.counts = [](const fs::path& rel) {
    return rel.has_parent_path() && rel.filename().string().starts_with("f");
  };
  op.run = [&op](const std::function<void()>& collected) {
    Collected progress(collected);
    const auto records =
        tamberlo::_find_duplicate_records(tamberlo::_list_files(op.target), progress);
    const auto result = tamberlo::_delete_duplicates(op.target, records, false);
    race::Reported r;
    r.removed = result.done;
    r.failed = result.failures > 0;
    r.text = tamberlo::duplicate_deletion_summary(result, false);
    return r;
  };
  op.texts_agree = [](const race::Reported& r) {
    return (r.text.find("Failures: 0.") == std::string::npos) == r.failed;
  };
  // Left out: a file swapped for a link or a hard link. The racer may take the copy from the
  // hidden name it waits under for a moment and, undoing its move, put it back under that
  // name, not under its own: the ledger would then count it as deleted by us. The deletion's
  // own tests (DeleteDuplicates) make both moves at the decisive moment instead.
  op.moves = race::kAllMoves & ~(race::kFileForLink | race::kHardLinkToPrecious);
  expect_survives(op);
}

// Files chosen in folders below the target, looked at as the page does before its question,
// then shredded one by one while the racer works.
TEST_F(ChosenFilesRace, Shredder) {
  race::Operation op;
  op.name = "shredder";
  op.target = dir_ / "papers";
  op.precious = dir_ / "precious";
  std::vector<std::string> chosen;
  for (int d = 0; d < 4; ++d)
    for (int i = 0; i < 6; ++i)
      chosen.push_back((op.target / ("d" + std::to_string(d)) / ("f" + std::to_string(i))).string());
  op.make_fixture = [chosen](const fs::path&) {
    for (const auto& path : chosen) write_file(path, "secret " + path);
  };
  op.counts = [](const fs::path& rel) { return rel.has_parent_path(); };
  op.run = [chosen](const std::function<void()>& collected) {
    const auto looked = tamberlo::_look_at_chosen(chosen);
    collected();
    race::Reported r;
    const tamberlo::ShredResult result =
        tamberlo::_shred_each(looked, false, [&r](const std::string& line) { r.text += line + "\n"; });
    r.text += tamberlo::shred_summary(result, false);
    r.removed = result.processed;
    r.failed = result.failed > 0;
    return r;
  };
  op.texts_agree = [](const race::Reported& r) {
    return (r.text.find("Failed to shred ") != std::string::npos) == r.failed;
  };
  expect_survives(op);
}

}  // namespace
#endif
