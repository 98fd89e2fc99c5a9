/*
 * Puts each cleanup engine behind one call shape, so that a table row can hold a plain function
 * pointer to it, and runs whichever row is chosen. A live run with Undo settings first makes room
 * in the undo area, then lends the engine a journal if the row is undoable. The outcome that comes
 * back carries text, counts and two flags, from which the last two functions judge whether the
 * cleanup is worth offering.
 */
#include "core/cleanups.h"

#include <exception>
#include <utility>

#include "core/browser_cache.h"
#include "core/dashboard.h"
#include "core/restore_points.h"
#include "core/undo.h"

namespace tamberlo {

namespace cleanup_engines {

CleanupOutcome temp_files(const CleanupRun& run) {
  CleanupOutcome outcome;
  outcome.details = clean_temp_targets(run.flags, run.folders, run.progress, &outcome.counts);
  return outcome;
}

// A Recycle Bin that cannot be read or emptied is this cleanup's own failure, told in its
// text; it never passes to the caller.
CleanupOutcome recycle_bin(const CleanupRun& run) {
  CleanupOutcome outcome;
  try {
    outcome.details = clean_recycle_bin(run.flags.preview, &outcome.counts);
  } catch (const std::exception& error) {
    // Replaces the whole outcome, so counts filled in before the throw are dropped too.
    outcome = {RECYCLE_FAILED_PREFIX + std::string(error.what()), {}, true, false};
  }
  return outcome;
}

namespace {
// A row's function pointer takes only the run, with no room for an id, hence one thin wrapper per
// browser below.
CleanupOutcome browser(std::string_view id, const CleanupRun& run) {
  CleanupOutcome outcome;
  outcome.details = clean_browser_targets(id, run.flags, run.progress, &outcome.counts);
  return outcome;
}
}  // namespace

CleanupOutcome chrome(const CleanupRun& run) {
  return browser("chrome", run);
}
CleanupOutcome firefox(const CleanupRun& run) {
  return browser("firefox", run);
}
CleanupOutcome edge(const CleanupRun& run) {
  return browser("edge", run);
}

CleanupOutcome broken_shortcuts(const CleanupRun& run) {
  CleanupOutcome outcome;
  outcome.details = clean_shortcut_targets(run.flags, run.folders, run.progress, &outcome.counts);
  return outcome;
}

CleanupOutcome restore_points(const CleanupRun& run) {
  RestorePointsResult result = clean_restore_point_entries(run.flags, {}, run.progress);
  return {std::move(result.details), result.counts, result.failed, result.blocked};
}

}  // namespace cleanup_engines

// The match is exact: "chrome" finds its row, "Chrome" gives nullptr. The pointer leads into the
// constant table, so it stays valid and is not the caller's to free.
const Cleanup* find_cleanup(std::string_view name) {
  for (const auto& cleanup : CLEANUPS) {
    if (cleanup.name == name) return &cleanup;
  }
  return nullptr;
}

CleanupOutcome run_cleanup(const Cleanup& cleanup, const CleanupRun& run) {
  const undo::UndoSettings* settings = run.flags.undo_settings;
  if (run.flags.preview || !settings) return cleanup.run(run);
  undo::RunReport scratch;
  // Without a report from the caller, the log lines go to a local one that is dropped on return.
  undo::RunReport& report = run.flags.undo_report ? *run.flags.undo_report : scratch;
  // What Undo kept longer than it should goes before a live run adds to it.
  const std::int64_t now = undo::now_seconds();
  undo::purge_runs(*settings, now, std::nullopt, &report.log);
  undo::free_when_low(*settings, now, &report.log);
  if (!cleanup.undoable) {
    CleanupOutcome outcome = cleanup.run(run);
    if (settings->keep_undo && !outcome.failed && !outcome.blocked) {
      outcome.details += '\n';
      outcome.details += undo::NOT_UNDOABLE;
    }
    return outcome;
  }
  std::unique_ptr<undo::RunJournal> journal =
      undo::RunJournal::start(*settings, cleanup.name, run.flags.safe_mode, &report.log);
  // The run is const, so the journal goes into a copy of its flags. The engine only borrows the
  // pointer; the journal is owned here and outlives the call.
  CleanupFlags flags = run.flags;
  flags.journal = journal.get();
  CleanupOutcome outcome = cleanup.run(CleanupRun{flags, run.folders, run.progress});
  // Without a journal the report's run and moved figures stay as the caller left them.
  if (journal) {
    journal->finish();
    report.run = journal->id();
    report.moved = journal->moved_items();
    report.moved_bytes = journal->moved_bytes();
  }
  return outcome;
}

bool is_actionable(const CleanupOutcome& outcome) {
  if (outcome.failed) return true;
  if (outcome.counts.items) return *outcome.counts.items > 0;
  return is_actionable(outcome.details);
}

// With zero items counted, "recycle-bin" is still ticked and "temp" is not.
bool offered_by_scan(const Cleanup& cleanup, const CleanupOutcome& outcome) {
  return is_actionable(outcome) || (cleanup.offered_when_none && !outcome.blocked);
}

}  // namespace tamberlo
