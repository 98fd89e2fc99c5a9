// Undo's cost, measured in one run:
//   - the live temporary-files cleanup with Keep Undo on (every file moved into the undo
//     area, journalled) against the same cleanup with it off (deleted, journalled): goal at
//     most 1.3 x;
//   - the undo of the run with Keep Undo on against that cleanup: goal at most 1.5 x.
//   bench_undo [entries] [pairs]      (default 200000 entries, 5 pairs)
// The trees lie under TAMBERLO_BENCH_DIR (else the system's temporary folder), with the
// application folder beside them (one file system, as TEMP and LOCALAPPDATA normally are);
// each is built fresh (seeded, so every tree is the same) and flushed before it is cleaned.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_support.h"
#include "core/clean_junk.h"
#include "core/progress.h"
#include "core/undo.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
namespace undo = tamberlo::undo;

namespace {

struct Cleaned {
  double seconds = 0;
  std::string id;
};

// The cleanup as the Clean Junk page runs it, Safe Mode on, the folder as the user's TEMP,
// with its journal.
Cleaned clean(const fs::path& folder, const undo::UndoSettings& settings, std::size_t entries) {
  platform::env_set("TEMP", folder.string());
  Cleaned out;
  std::string details;
  out.seconds = bench::timed([&] {
    auto journal = undo::RunJournal::start(settings, "temp", true, nullptr);
    if (!journal) throw std::runtime_error("no journal");
    details = tamberlo::clean_temp_targets({false, true, journal.get()}, {},
                                           tamberlo::no_progress());
    journal->finish();
    out.id = journal->id();
  });
  const std::string expected =
      "Cleaned " + std::to_string(entries) + " temp items from 1 location(s).";
  if (details.rfind(expected, 0) != 0 || !fs::is_empty(folder))
    throw std::runtime_error("expected \"" + expected + "\" and an empty folder, got " + details);
  return out;
}

void build_tree(const fs::path& root, std::size_t wanted) {
  if (bench::make_cache_tree(root, wanted) != wanted)
    throw std::runtime_error("the tree came out at the wrong size");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 200000;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : bench::kMinPairs;
    const bench::ScratchFolder scratch("tamberlo-bench-undo-");
    const fs::path tree = scratch.path() / "temp";
    undo::UndoSettings on;
    on.app_dir = scratch.path() / "TamberloApp";
    on.min_free_percent = 0;
    undo::UndoSettings off = on;
    off.keep_undo = false;
    std::printf("trees of %zu entries in %s\n", entries, scratch.path().c_str());
    std::fflush(stdout);

    std::vector<double> cleans, undos;
    const auto times = bench::alternate(
        pairs,
        [&] {
          build_tree(tree, entries);
          bench::flush(scratch.path());
          const Cleaned c = clean(tree, on, entries);
          cleans.push_back(c.seconds);
          bench::flush(scratch.path());
          undo::RestoreResult restored;
          undos.push_back(bench::timed([&] { restored = undo::undo_run(on, c.id, nullptr); }));
          if (!restored.not_restored.empty())
            throw std::runtime_error("the undo left items: " + restored.summary);
          fs::remove_all(tree);
          undo::purge_runs(on, undo::now_seconds(), 0.0, nullptr);
          return c.seconds;
        },
        [&] {
          build_tree(tree, entries);
          bench::flush(scratch.path());
          const double seconds = clean(tree, off, entries).seconds;
          fs::remove_all(tree);
          undo::purge_runs(off, undo::now_seconds(), 0.0, nullptr);
          return seconds;
        });
    const std::string title = "live cleanup of " + std::to_string(entries) + " entries";
    bench::print_pairs(title.c_str(), "Keep Undo on", "Keep Undo off", times, 1.3);
    bench::Pairs undo_pairs{undos, cleans};
    bench::print_pairs("undo of that run against its cleanup", "undo", "cleanup", undo_pairs, 1.5);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_undo: %s\n", e.what());
    return 1;
  }
}
