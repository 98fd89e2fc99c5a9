// Taking a cleanup back: the journal of a live run, the move into the undo area, the undo of a
// run (never over anything), the purge after the retention, and the same under the race
// harness.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/browser_cache.h"
#include "core/clean_junk.h"
#include "core/duplicate_finder.h"
#include "core/undo.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/junk_fixtures.h"
#include "support/tree_snapshot.h"
#ifndef _WIN32
#include "support/race_harness.h"
#endif

namespace {

namespace fs = std::filesystem;
namespace undo = tamberlo::undo;
using test_support::file_bytes;
using test_support::snapshot_tree;
using test_support::TreeSnapshot;
using test_support::write_file;

// The C++ library for Windows opens no folder to set its time, so there folders' times are
// neither set by the fixture nor compared.
bool skip_folder_time([[maybe_unused]] const fs::directory_entry& entry) {
#ifdef _WIN32
  return entry.is_directory();
#else
  return false;
#endif
}

// Every entry below `root` with its modification time (links' own are not compared: the
// system sets them when a link is made, and a link moves as itself).
std::map<std::string, fs::file_time_type> times_of(const fs::path& root) {
  std::map<std::string, fs::file_time_type> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink() || skip_folder_time(*it)) continue;
    out[fs::relative(it->path(), root).generic_string()] = fs::last_write_time(it->path());
  }
  return out;
}

std::vector<nlohmann::json> journal_lines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class UndoTest : public test_support::TempLocationsTest {
 protected:
  void SetUp() override {
    TempLocationsTest::SetUp();
    settings_.app_dir = dir_ / "local" / "TamberloApp";
  }

  // A live temporary-files cleanup with its journal; returns the run's id and its text.
  std::pair<std::string, std::string> clean(const std::vector<fs::path::string_type>* unticked =
                                                nullptr) {
    auto journal = undo::RunJournal::start(settings_, "temp", true, &log_);
    EXPECT_TRUE(journal);
    tamberlo::CleanupFlags flags{false, true, journal.get()};
    flags.unticked = unticked;
    tamberlo::CleanupCounts counts;
    std::string text =
        tamberlo::clean_temp_targets(flags, {{}, {}}, tamberlo::no_progress(), &counts);
    journal->finish();
    return {journal->id(), text};
  }

  // Folders, a link to a file outside, a link to a folder outside, names no one should
  // trust, each with a time of its own.
  void make_fixture() {
    write_file(temp() / "a.tmp", "alpha");
    write_file(temp() / "d1" / "b.tmp", std::string(100000, 'b'));
    write_file(temp() / "d1" / "d2" / "c.tmp", "gamma");
    fs::create_directories(temp() / "empty");
    write_file(temp() / "-rf", "dash");
    write_file(temp() / platform::path_from_utf8("ùnïcødé ☃"), "unicode");
    write_file(dir_ / "outside" / "kept.txt", "outside");
#ifndef _WIN32
    // Names Windows does not allow, and links, which Wine's test prefix cannot make.
    write_file(temp() / "new\nline $(x) [y]", "hostile");
    write_file(temp() / "d1" / std::string("bad\xff\xfe name"), "not utf-8");
    fs::create_symlink(dir_ / "outside" / "kept.txt", temp() / "to-file");
    fs::create_directory_symlink(dir_ / "outside", temp() / "d1" / "to-folder");
#endif
    auto t = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (auto it = fs::recursive_directory_iterator(temp()); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_symlink() || skip_folder_time(*it)) continue;
      t += std::chrono::minutes(7);
      fs::last_write_time(it->path(), t);
    }
  }

  undo::UndoSettings settings_;
  std::vector<std::string> log_;
};

TEST_F(UndoTest, LiveCleanMovesEverythingAndUndoPutsItBackByteForByteWithItsTime) {
  make_fixture();
  const TreeSnapshot before = snapshot_tree(temp());
  const auto times = times_of(temp());
  const TreeSnapshot outside = snapshot_tree(dir_ / "outside");

  const auto [id, text] = clean();
  EXPECT_EQ(snapshot_tree(temp()).size(), 1u) << text;  // the location itself stays
  EXPECT_NE(text.find("Cleaned "), std::string::npos);
  EXPECT_NE(text.find(".\nMoved to Undo: "), std::string::npos) << text;
  EXPECT_NE(text.find("; freed in 7 days or with Empty Undo Now."), std::string::npos) << text;
  EXPECT_EQ(snapshot_tree(dir_ / "outside"), outside);

  const auto runs = undo::list_runs(settings_, undo::now_seconds(), &log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, id);
  EXPECT_EQ(runs[0].task, "temp");
  EXPECT_GT(runs[0].bytes_in_undo, 100000u);
  EXPECT_TRUE(runs[0].finished);

  // Every line of the journal is one the format knows; links moved as links.
  bool saw_link = false, saw_bytes = false;
  for (const auto& line : journal_lines(runs[0].journal)) {
    ASSERT_TRUE(line.contains("type"));
    if (line["type"] == "item" && line["kind"] == "link") {
      saw_link = true;
      EXPECT_EQ(line["outcome"], undo::OUTCOME_MOVED);
    }
    if (line.contains("path_bytes")) saw_bytes = true;
  }
#ifndef _WIN32
  EXPECT_TRUE(saw_link);
  EXPECT_TRUE(saw_bytes);
#else
  (void)saw_link;
  (void)saw_bytes;
#endif

  const undo::RestoreResult restored = undo::undo_run(settings_, id, &log_);
  EXPECT_TRUE(restored.found);
  EXPECT_TRUE(restored.not_restored.empty()) << restored.summary;
  EXPECT_EQ(snapshot_tree(temp()), before);
  EXPECT_EQ(times_of(temp()), times);
  EXPECT_EQ(snapshot_tree(dir_ / "outside"), outside);
  EXPECT_EQ(undo::list_runs(settings_, undo::now_seconds(), &log_)[0].items_in_undo, 0u);
  // A second undo of the same run finds nothing more to put back.
  EXPECT_EQ(undo::undo_run(settings_, id, &log_).restored, 0u);
}

TEST_F(UndoTest, AnUndoNeverOverwritesAndSaysWhatStayed) {
  write_file(temp() / "one.tmp", "first run");
  write_file(temp() / "d" / "two.tmp", "first run too");
  write_file(temp() / "three.tmp", "first run three");
  const std::string id = clean().first;

  // A newer file where one was, and one item taken out of Undo by someone else.
  write_file(temp() / "one.tmp", "newer");
  const auto runs = undo::list_runs(settings_, undo::now_seconds(), &log_);
  ASSERT_EQ(runs.size(), 1u);
  const fs::path area = settings_.app_dir / undo::UNDO_FOLDER / id;
  std::uint64_t three = 0;
  for (const auto& line : journal_lines(runs[0].journal)) {
    if (line["type"] == "item" && line["path"] == (temp() / "three.tmp").string()) three = line["n"];
  }
  fs::remove(area / std::to_string(three));

  const undo::RestoreResult r = undo::undo_run(settings_, id, &log_);
  EXPECT_EQ(r.restored, 1u);
  EXPECT_EQ(file_bytes(temp() / "one.tmp"), "newer");
  EXPECT_EQ(file_bytes(temp() / "d" / "two.tmp"), "first run too");
  EXPECT_FALSE(fs::exists(temp() / "three.tmp"));
  const std::vector<std::string> expected = {
      "not restored: " + (temp() / "one.tmp").string() + " exists", "not restored: gone from Undo"};
  std::vector<std::string> got = r.not_restored;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  // What stayed is still listed, and still comes back once its place is free.
  EXPECT_EQ(undo::list_runs(settings_, undo::now_seconds(), &log_)[0].items_in_undo, 2u);
  fs::remove(temp() / "one.tmp");
  EXPECT_EQ(undo::undo_run(settings_, id, &log_).restored, 1u);
  EXPECT_EQ(file_bytes(temp() / "one.tmp"), "first run");
}

TEST_F(UndoTest, PurgeRemovesExactlyTheExpiredRuns) {
  write_file(temp() / "old.tmp", "old");
  const std::string old_id = clean().first;
  write_file(temp() / "new.tmp", "new");
  const std::string new_id = clean().first;
  const std::int64_t now = undo::now_seconds();

  // Nothing is old enough yet.
  EXPECT_EQ(undo::purge_runs(settings_, now, std::nullopt, &log_).runs, 0u);
  EXPECT_EQ(undo::list_runs(settings_, now, &log_).size(), 2u);

  // The first run's journal says it started eight days ago.
  const fs::path journal = settings_.app_dir / undo::JOURNAL_FOLDER / (old_id + ".jsonl");
  std::string content = file_bytes(journal);
  const std::string key = "\"started_unix\":";
  const std::size_t at = content.find(key) + key.size();
  const std::size_t end = content.find(',', at);
  content.replace(at, end - at, std::to_string(now - 8 * 86400));
  fs::remove(journal);
  write_file(journal, content);

  const undo::PurgeResult purged = undo::purge_runs(settings_, now, std::nullopt, &log_);
  EXPECT_EQ(purged.runs, 1u);
  EXPECT_EQ(purged.items, 1u);
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(settings_.app_dir / undo::UNDO_FOLDER / old_id));
  const auto runs = undo::list_runs(settings_, now, &log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].id, new_id);
  EXPECT_EQ(undo::undo_run(settings_, new_id, &log_).restored, 1u);
  EXPECT_EQ(file_bytes(temp() / "new.tmp"), "new");

  // Empty Undo Now: every run, whatever its age.
  write_file(temp() / "again.tmp", "again");
  clean();
  EXPECT_EQ(undo::purge_runs(settings_, now, 0.0, &log_).runs, 2u);
  EXPECT_TRUE(undo::list_runs(settings_, now, &log_).empty());
  EXPECT_TRUE(fs::is_empty(settings_.app_dir / undo::UNDO_FOLDER));
}

TEST_F(UndoTest, JournalsThatCannotBeReadAreSetAsideAndACutLastLineIsTheEnd) {
  write_file(temp() / "x.tmp", "x");
  const std::string id = clean().first;
  const fs::path folder = settings_.app_dir / undo::JOURNAL_FOLDER;
  write_file(folder / "20261201-000000-1.jsonl", "{\"type\":\"run\"\nnot json\n");
  // A run cut short by a crash: its last line half written.
  std::string cut = file_bytes(folder / (id + ".jsonl"));
  cut += "{\"type\":\"item\",\"n\":9,\"pa";
  fs::remove(folder / (id + ".jsonl"));
  write_file(folder / (id + ".jsonl"), cut);

  log_.clear();
  const auto runs = undo::list_runs(settings_, undo::now_seconds(), &log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].items_in_undo, 1u);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("20261201-000000-1.jsonl could not be read"), std::string::npos) << log_[0];
  EXPECT_TRUE(fs::exists(folder / "20261201-000000-1.jsonl.damaged"));
  EXPECT_EQ(undo::undo_run(settings_, id, &log_).restored, 1u);
}

TEST_F(UndoTest, KeepUndoOffDeletesAndUntickedItemsAreLeftAlone) {
  write_file(temp() / "gone.tmp", "x");
  write_file(temp() / "d" / "kept.tmp", "kept");
  settings_.keep_undo = false;
  const std::vector<fs::path::string_type> unticked = {(temp() / "d" / "kept.tmp").native()};
  const auto [id, text] = clean(&unticked);
  EXPECT_EQ(text.find("Moved to Undo"), std::string::npos) << text;
  EXPECT_NE(text.find("2 unticked item(s) left alone."), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(temp() / "gone.tmp"));
  EXPECT_EQ(file_bytes(temp() / "d" / "kept.tmp"), "kept");
  std::map<std::string, std::string> outcomes;
  for (const auto& line : journal_lines(settings_.app_dir / undo::JOURNAL_FOLDER / (id + ".jsonl")))
    if (line["type"] == "item")
      outcomes[line["path"]] = line["outcome"].get<std::string>() + ": " + line.value("reason", "");
  EXPECT_EQ(outcomes[(temp() / "gone.tmp").string()], "removed: Keep Undo is off");
  EXPECT_EQ(outcomes[(temp() / "d" / "kept.tmp").string()], "left alone: unticked");
  EXPECT_EQ(outcomes[(temp() / "d").string()], "left alone: unticked");
}

// A duplicate deletion with Keep Undo on moves each confirmed copy into Undo through the same
// checks as a removal: a copy whose original changed since the scan stays where it is, and an
// undo brings the moved ones back with their content and time.
TEST_F(UndoTest, DuplicateDeletionMovesConfirmedCopiesIntoUndo) {
  const fs::path root = dir_ / "photos";
  write_file(root / "keep.jpg", "same bytes");
  write_file(root / "a" / "copy.jpg", "same bytes");
  write_file(root / "other.jpg", "other text");
  write_file(root / "b" / "copy.jpg", "other text");
  const auto old_time = fs::last_write_time(root / "a" / "copy.jpg") - std::chrono::hours(48);
  fs::last_write_time(root / "a" / "copy.jpg", old_time);
  const std::vector<tamberlo::DuplicateRecord> chosen = {
      {(root / "keep.jpg").native(), (root / "a" / "copy.jpg").native(), 10},
      {(root / "other.jpg").native(), (root / "b" / "copy.jpg").native(), 10}};
  // The second original is edited after the scan (same size, other content).
  write_file(root / "other.jpg", "edited txt");

  undo::RunReport report;
  const tamberlo::DuplicateDeletion result =
      tamberlo::delete_duplicates(root, chosen, false, true, &settings_, &report);
  const std::string text = tamberlo::duplicate_deletion_summary(result, false);
  EXPECT_EQ(text.rfind("Deleted 1 duplicate file(s). Failures: 1.\nMoved to Undo: 1 items, ", 0),
            0u)
      << text;
  EXPECT_FALSE(fs::exists(root / "a" / "copy.jpg"));
  EXPECT_EQ(file_bytes(root / "b" / "copy.jpg"), "other text");
  ASSERT_TRUE(report.run);
  const auto runs = undo::list_runs(settings_, undo::now_seconds(), &log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].task, "duplicates");
  EXPECT_EQ(runs[0].items_in_undo, 1u);

  const undo::RestoreResult restored = undo::undo_run(settings_, *report.run, &log_);
  EXPECT_EQ(restored.restored, 1u);
  EXPECT_EQ(file_bytes(root / "a" / "copy.jpg"), "same bytes");
  EXPECT_EQ(fs::last_write_time(root / "a" / "copy.jpg"), old_time);

  // Keep Undo off: the copy is removed for good, and the journal says so.
  settings_.keep_undo = false;
  const tamberlo::DuplicateDeletion gone =
      tamberlo::delete_duplicates(root, {chosen[0]}, false, true, &settings_, nullptr);
  EXPECT_EQ(tamberlo::duplicate_deletion_summary(gone, false),
            "Deleted 1 duplicate file(s). Failures: 0.");
  EXPECT_FALSE(fs::exists(root / "a" / "copy.jpg"));
  EXPECT_EQ(file_bytes(root / "keep.jpg"), "same bytes");
}

// What waits in Undo is never offered as a duplicate, nor kept as the original of one.
TEST_F(UndoTest, UndoAreasAreNeverOfferedAsDuplicates) {
  const fs::path root = dir_ / "local";
  write_file(root / ".tamberlo-undo" / "r" / "0", "same bytes");
  write_file(settings_.app_dir / undo::UNDO_FOLDER / "r" / "1", "same bytes");
  write_file(root / "photo.jpg", "same bytes");
  write_file(root / "z" / "photo copy.jpg", "same bytes");
  const tamberlo::FileList files =
      undo::without_undo_areas(tamberlo::_list_files(root), settings_.app_dir);
  ASSERT_EQ(files.size(), 2u);
  const auto records = tamberlo::_find_duplicate_records(files, tamberlo::no_progress());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::path(records[0].original), root / "photo.jpg");
  EXPECT_EQ(fs::path(records[0].duplicate), root / "z" / "photo copy.jpg");
}

TEST_F(UndoTest, UndoAreasAreNeverCleaned) {
  write_file(temp() / ".tamberlo-undo" / "r" / "0", "in undo");
  write_file(temp() / "junk.tmp", "junk");
  tamberlo::CleanupCounts counts;
  tamberlo::clean_temp_targets({false, true}, {{}, {}}, tamberlo::no_progress(), &counts);
  EXPECT_EQ(file_bytes(temp() / ".tamberlo-undo" / "r" / "0"), "in undo");
  EXPECT_FALSE(fs::exists(temp() / "junk.tmp"));
}

TEST(UndoTexts, MovedToUndoLine) {
  EXPECT_EQ(undo::moved_to_undo_line(1204, 367211725, 7),
            "Moved to Undo: 1,204 items, 350.20 MB; freed in 7 days or with Empty Undo Now.");
  EXPECT_EQ(undo::grouped(0), "0");
  EXPECT_EQ(undo::grouped(1000000), "1,000,000");
}

#ifndef _WIN32
namespace race = test_support::race;

class Collected : public tamberlo::Progress {
 public:
  explicit Collected(const std::function<void()>& collected) : collected_(collected) {}
  void begin(std::uint64_t, std::string_view) override { collected_(); }

 private:
  const std::function<void()>& collected_;
};

void make_junk_tree(const fs::path& root) {
  for (int d = 0; d < 10; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d)) / (d % 3 ? "inner" : "");
    for (int f = 0; f < 30; ++f) write_file(folder / ("f" + std::to_string(f)), "junk");
  }
}

// The move into the undo area: nothing outside the target moves, and the count is what left
// the target because of the run.
TEST_F(UndoTest, RaceHarnessAgainstTheMove) {
  race::Operation op;
  op.name = "temporary files into Undo";
  op.target = temp();
  op.precious = dir_ / "precious";
  op.make_fixture = [](const fs::path& target) { make_junk_tree(target); };
  op.run = [&](const std::function<void()>& collected) {
    Collected progress(collected);
    auto journal = undo::RunJournal::start(settings_, "temp", true, nullptr);
    tamberlo::CleanupCounts counts;
    race::Reported r;
    r.text = tamberlo::clean_temp_targets({false, true, journal.get()}, {{}, {}}, progress, &counts);
    journal->finish();
    r.removed = counts.items;
    r.failed = counts.failures.value_or(0) > 0;
    return r;
  };
  SCOPED_TRACE("seed " + std::to_string(race::seed()));
  EXPECT_TRUE(race::attack(op));
}

// The undo puts items back into the target while the racer moves its folders about: nothing
// goes into the precious folder, nothing there is replaced.
TEST_F(UndoTest, RaceHarnessAgainstTheUndo) {
  race::Operation op;
  op.name = "undo";
  op.target = temp();
  op.precious = dir_ / "precious";
  std::string id;
  op.make_fixture = [&](const fs::path& target) {
    make_junk_tree(target);
    id = clean().first;
    make_junk_tree(target / "d0" / "again");
  };
  op.run = [&](const std::function<void()>& collected) {
    collected();
    race::Reported r;
    r.text = undo::undo_run(settings_, id, nullptr).summary;
    return r;
  };
  op.texts_agree = [](const race::Reported&) { return true; };
  op.moves = race::kAllMoves & ~race::kDeleteEntry;
  SCOPED_TRACE("seed " + std::to_string(race::seed()));
  EXPECT_TRUE(race::attack(op));
}

// The purge removes a run's folder in the undo area while the racer swaps what is in it.
TEST_F(UndoTest, RaceHarnessAgainstThePurge) {
  race::Operation op;
  op.name = "purge";
  op.target = settings_.app_dir / undo::UNDO_FOLDER;
  op.precious = dir_ / "precious";
  op.make_fixture = [&](const fs::path&) {
    make_junk_tree(temp());
    clean();
  };
  op.run = [&](const std::function<void()>& collected) {
    collected();
    race::Reported r;
    r.text = undo::purge_runs(settings_, undo::now_seconds(), 0.0, nullptr).summary;
    return r;
  };
  op.texts_agree = [](const race::Reported&) { return true; };
  SCOPED_TRACE("seed " + std::to_string(race::seed()));
  EXPECT_TRUE(race::attack(op));
}
#endif

}  // namespace
