// Taking a cleanup back: the journal every live cleanup keeps of its items, the undo area its
// items are moved into instead of being deleted, the undo of a run, and the purge that frees
// the undo area for good after the retention.
//
// A run's journal is one file of JSON lines in APP_DIR/journal, written as the run goes (see
// the README for the format, docs/tamberlo-journal.schema.json for its schema). Items moved
// to Undo lie in APP_DIR/undo/{run} when the item's volume is APP_DIR's, else in
// .tamberlo-undo/{run} at the top of the item's volume, each under its number in the
// journal. Every move, removal and purge goes through the guarded layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_list.h"
#include "platform/guarded.h"
#include "platform/platform.h"

namespace tamberlo::undo {

inline constexpr const char* JOURNAL_FOLDER = "journal";
inline constexpr const char* UNDO_FOLDER = "undo";
inline constexpr const char* VOLUME_UNDO_FOLDER = ".tamberlo-undo";
inline constexpr const char* JOURNAL_EXTENSION = ".jsonl";
inline constexpr const char* DAMAGED_EXTENSION = ".damaged";
inline constexpr const char* SETTINGS_FILE = "settings.json";
inline constexpr int JOURNAL_FORMAT = 1;

// Journal texts of what happened to an item.
inline constexpr const char* OUTCOME_MOVED = "moved to Undo";
inline constexpr const char* OUTCOME_REMOVED = "removed";
inline constexpr const char* OUTCOME_LEFT_ALONE = "left alone";
inline constexpr const char* OUTCOME_FAILED = "failed";
inline constexpr const char* REASON_NO_UNDO_AREA = "no undo area on its volume; deleted as without Undo";
inline constexpr const char* REASON_UNDO_OFF = "Keep Undo is off";
inline constexpr const char* REASON_EMPTY_FOLDER = "an empty folder; made again by an undo";
inline constexpr const char* REASON_VOLUME_FULL = "the volume is full; nothing more is moved";
inline constexpr const char* REASON_UNTICKED = "unticked";

// Result texts.
inline constexpr const char* NOT_RESTORED_EXISTS = "not restored: {path} exists";
inline constexpr const char* NOT_RESTORED_GONE = "not restored: gone from Undo";
inline constexpr const char* NOT_UNDOABLE = "Not undoable.";
// The line a live result adds for what it moved, and the end of the line that says what the
// undo area's full volume left in place.
inline constexpr const char* MOVED_TO_UNDO_LEAD = "Moved to Undo: ";
inline constexpr const char* LEFT_FOR_FULL_TAIL =
    " item(s) left in place: the undo area's volume is full.";

// The settings of Undo, read from APP_DIR/settings.json (each member optional):
// "keep_undo" (true), "undo_days" (7), "undo_min_free_percent" (10),
// "undo_min_free_bytes" (0: the percentage decides).
struct UndoSettings {
  std::filesystem::path app_dir;  // empty: no journal and no undo area
  bool keep_undo = true;
  double retention_days = 7;
  double min_free_percent = 10;
  std::uint64_t min_free_bytes = 0;
};
UndoSettings load_undo_settings(const std::filesystem::path& app_dir);
// Keeps `keep_undo` in APP_DIR/settings.json for the next start, with the file's other
// members as they were. Throws std::exception when the file cannot be written.
void save_keep_undo(const std::filesystem::path& app_dir, bool keep_undo);

// "Moved to Undo: 1,204 items, 350.20 MB; freed in 7 days or with Empty Undo Now."
std::string moved_to_undo_line(std::uint64_t items, std::uint64_t bytes, double days);
// 1204 as "1,204".
std::string grouped(std::uint64_t n);

// Where one item went, as a caller counts it.
struct Taken {
  platform::RemovalResult result;
  bool moved = false;  // into the undo area (else removed, when done)
  std::uint64_t allocated = 0;
};

// One live run's journal and its undo areas. Made by the caller of a live cleanup, handed to
// the engine through CleanupFlags, finished when the engine returns.
class RunJournal {
 public:
  // The journal of a new run of `task`; nullptr when `settings.app_dir` is empty or the
  // journal cannot be made (`log` says why: the run goes on as without Undo).
  static std::unique_ptr<RunJournal> start(const UndoSettings& settings, std::string_view task,
                                           bool safe_mode, std::vector<std::string>* log);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  const std::string& id() const;
  const std::filesystem::path& file() const;
  bool keep_undo() const;

  // Moves the entry `name` of `parent` (the item `path`, collected under `location`) into
  // the run's undo area on its volume while it names `expected` (judged as it stands when
  // unknown), or removes it as a deletion would where no undo area can take it, and records
  // what happened. A folder goes only when empty (it is made again by an undo).
  Taken take(const platform::guarded::Folder& parent, const platform::fs::path::value_type* name,
             const platform::fs::path& path, const platform::fs::path& location,
             platform::FileIdentity expected, bool is_dir);
  // An item the cleanup did not touch, or one whose removal the engine made itself.
  void record(const platform::fs::path& path, std::string_view kind, std::string_view outcome,
              std::string_view reason, std::uint64_t allocated = 0);
  // Writes what was recorded (once per folder); on the device at most twice a second.
  void flush();
  // The closing line; the journal is then complete.
  void finish();

  std::uint64_t moved_items() const;
  std::uint64_t moved_bytes() const;
  // Items left in place because the undo area's volume filled up.
  std::uint64_t left_for_full() const;
  double retention_days() const;

 private:
  struct State;
  explicit RunJournal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A run as the Undo window and `tamberlo-cli runs` list it.
struct RunSummary {
  std::string id;
  std::string task;
  std::int64_t started = 0;  // seconds since 1970, UTC
  std::uint64_t items = 0;   // every item recorded
  std::uint64_t items_in_undo = 0;
  std::uint64_t bytes_in_undo = 0;
  double days_left = 0;
  bool finished = false;
  std::filesystem::path journal;
};
// The runs of APP_DIR's journals, oldest first. A journal that cannot be read is set aside
// (renamed with DAMAGED_EXTENSION) and `log` gets a line naming it.
std::vector<RunSummary> list_runs(const UndoSettings& settings, std::int64_t now,
                                  std::vector<std::string>* log);

struct RestoreResult {
  bool found = false;
  std::uint64_t restored = 0;
  std::uint64_t bytes = 0;
  std::uint64_t folders_made = 0;
  std::vector<std::string> not_restored;  // one line each
  std::string summary;                    // the text a summary box and a history entry show
};
// Puts every item of the run still in Undo back where it was, never over anything.
RestoreResult undo_run(const UndoSettings& settings, std::string_view id,
                       std::vector<std::string>* log);

struct PurgeResult {
  std::uint64_t runs = 0;
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::string summary;
};
// Frees for good what runs older than `older_than_days` (the retention when not given) keep
// in Undo, and forgets their journals. 0 days: every run.
PurgeResult purge_runs(const UndoSettings& settings, std::int64_t now,
                       std::optional<double> older_than_days, std::vector<std::string>* log);
// Frees the oldest runs first while a volume that holds an undo area has less free space
// than the settings ask for.
PurgeResult free_when_low(const UndoSettings& settings, std::int64_t now,
                          std::vector<std::string>* log);
// The junk size scan's line for what Undo holds, not junk and not in its total: "Undo: 350.20
// MB (1,204 items; freed in 7 days or with Empty Undo Now)"; empty when Undo holds nothing.
std::string junk_scan_undo_line(const UndoSettings& settings, std::int64_t now);
// The undo areas' total: what Empty Undo Now would free.
std::uint64_t bytes_in_undo(const UndoSettings& settings, std::int64_t now);
// Whether `path` lies in an undo area (APP_DIR/undo or a .tamberlo-undo folder): never
// scanned, counted as junk or offered as a duplicate.
bool in_undo_area(const std::filesystem::path& path, const std::filesystem::path& app_dir);
// The files of a duplicate scan without those in an undo area (the list as it was when it
// holds none): a file in Undo is never a copy to delete, nor the one kept.
FileList without_undo_areas(FileList files, const std::filesystem::path& app_dir);

std::int64_t now_seconds();
// What run_cleanup tells its caller of a live run's journal.
struct RunReport {
  std::optional<std::string> run;  // the journal's run, when one was kept
  std::uint64_t moved = 0;
  std::uint64_t moved_bytes = 0;
  std::vector<std::string> log;  // purges, journals set aside or not kept
};

}  // namespace tamberlo::undo
