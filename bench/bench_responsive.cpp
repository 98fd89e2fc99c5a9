// How long the window takes to answer while the longest operations work, and how soon their
// Cancel stops them. A second client of the display asks the main window a WM_PROTOCOLS
// question every 100 ms, as a window manager does before it marks a window "Not Responding",
// and times each answer. Each operation runs to its end once (worst answer over the whole
// run) and once more with Escape pressed in its dialog a quarter of the way through (time from the
// key to the end).
// The reference is the same engine with no window at all, run in the same session: the
// ratio is what keeping the window alive costs.
//
//   xvfb-run -a bench/bench_responsive [entries (200000)] [shred MiB (2048)] [file MiB (16)]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/clean_junk.h"
#include "core/cleanups.h"
#include "core/manage_data.h"
#include "support/answer_probe.h"
#include "tk/tk.h"
#include "ui/app_context.h"
#include "ui/clean_junk.h"
#include "ui/manage_data.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

constexpr double kAnswerGoal = 0.2;
constexpr double kCancelGoal = 0.2;
constexpr std::size_t kPerFolder = 1000;

class Dialogs : public tk::Dialogs {
 public:
  void message(tk::MessageKind, const std::string&, const std::string& text) override {
    last = text;
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return true; }
  std::optional<std::string> ask_masked(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> choose_files(const std::string&) override { return files; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  void clipboard_clear() override {}
  void clipboard_append(const std::string&) override {}
  std::vector<std::string> files;
  std::string last;
};

// Live runs: Preview Only and Safe Mode off, the cleanup's folders the bench's own.
class App : public tamberlo::AppContext {
 public:
  App(tk::Interp& interp, Dialogs& dialogs) : interp_(interp), dialogs_(dialogs) {
    folders_.system_temp.clear();
    folders_.all_users_start_menu.clear();
  }
  tk::Interp& interp() override { return interp_; }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return dialogs_; }
  std::vector<tamberlo::HistoryEntry>& history() override { return history_; }
  std::optional<bool> flag(tamberlo::AppFlag which) const override {
    return which == tamberlo::AppFlag::allow_program_uninstall;
  }
  const tamberlo::JunkFolders& junk_folders() const override { return folders_; }

 private:
  tk::Interp& interp_;
  Dialogs& dialogs_;
  tamberlo::JunkFolders folders_;
  std::vector<tamberlo::HistoryEntry> history_;
};

void make_temp(const fs::path& temp, std::size_t entries) {
  const std::size_t folders = std::max<std::size_t>(1, entries / (kPerFolder + 1));
  for (std::size_t d = 0; d < folders; ++d) {
    const fs::path folder = temp / ("setup" + std::to_string(d));
    fs::create_directories(folder);
    for (std::size_t f = 0; f < kPerFolder; ++f)
      std::ofstream(folder / ("part" + std::to_string(f) + ".tmp")) << "0123456789";
  }
}

std::vector<std::string> make_files(const fs::path& folder, std::size_t mib, std::size_t file_mib) {
  fs::create_directories(folder);
  std::vector<std::string> files;
  const std::string block(1 << 20, 'p');
  for (std::size_t i = 0; i * file_mib < mib; ++i) {
    const fs::path file = folder / ("file" + std::to_string(i) + ".bin");
    std::ofstream out(file, std::ios::binary);
    for (std::size_t m = 0; m < file_mib; ++m) out << block;
    files.push_back(file.string());
  }
  return files;
}

struct Run {
  double seconds = 0;
  double worst = 0;
  std::size_t samples = 0;
  double stop = -1;  // from Escape to the end; negative when not asked
  std::string result;
};

// Runs `operation` under the probe; with `escape_at` set, Escape goes once the run has
// dealt with that share of its work (told by the run itself at its safe points).
Run probed(App& app, std::optional<double> escape_at, const std::function<void()>& operation) {
  std::atomic<bool> reached{false};
  if (escape_at) {
    app.runner_state().on_pace = [&reached, share = *escape_at](
                                     const tamberlo::RunnerState::PacePoint& point) {
      if (point.total && *point.total && point.done >= share * static_cast<double>(*point.total))
        reached = true;
    };
  }
  test_support::AnswerProbe probe(app.interp());
  const auto start = Clock::now();
  if (escape_at) {
    probe.start([&] { return reached.load(); });
  } else {
    probe.start();
  }
  operation();
  const auto end = Clock::now();
  const std::vector<double> samples = probe.stop();
  app.runner_state().on_pace = nullptr;
  Run run;
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.samples = samples.size();
  if (!samples.empty()) run.worst = *std::max_element(samples.begin(), samples.end());
  if (probe.escape_sent() != Clock::time_point{})
    run.stop = std::chrono::duration<double>(end - probe.escape_sent()).count();
  return run;
}

void print(const char* what, const Run& full, double reference, const Run& cancelled) {
  std::printf("%s: %.2f s with the window (engine alone: %.2f s, ratio %.2f)\n", what,
              full.seconds, reference, full.seconds / reference);
  std::printf("  worst answer %.3f s over %zu questions (goal %.3f s, ratio %.2f)\n", full.worst,
              full.samples, kAnswerGoal, full.worst / kAnswerGoal);
  std::printf(
      "  with Escape a quarter through: worst answer %.3f s over %zu; stopped %.3f s after the "
      "key (goal %.3f s, ratio %.2f)\n",
      cancelled.worst, cancelled.samples, cancelled.stop, kCancelGoal,
      cancelled.stop / kCancelGoal);
  std::printf("  its result: %s\n", cancelled.result.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 200000;
  const std::size_t shred_mib = argc > 2 ? std::stoul(argv[2]) : 2048;
  const std::size_t file_mib = argc > 3 ? std::stoul(argv[3]) : 16;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_responsive needs a display (run it under xvfb-run)\n");
    return 1;
  }
  const bench::ScratchFolder scratch("tamberlo-bench-responsive-");
  const fs::path temp = scratch.path() / "temp";
  ::setenv("TEMP", temp.c_str(), 1);
  ::unsetenv("TMPDIR");

  tk::Interp interp;
  Dialogs dialogs;
  App app(interp, dialogs);
  int status = 0;

  // ---- Live temp cleanup ----------------------------------------------------------------
  {
    make_temp(temp, entries);
    auto start = Clock::now();
    tamberlo::clean_temp_targets({false, true}, app.junk_folders(), tamberlo::no_progress());
    const double reference = seconds_since(start);

    make_temp(temp, entries);
    Run full = probed(app, std::nullopt, [&] {
      tamberlo::run_cleanup_operation(app, *tamberlo::find_cleanup("temp"), nullptr, false, false);
    });
    make_temp(temp, entries);
    std::string result;
    Run cancelled = probed(app, 0.25, [&] {
      result = tamberlo::run_cleanup_operation(app, *tamberlo::find_cleanup("temp"), nullptr,
                                               false, false)
                   .details;
    });
    cancelled.result = result;
    char what[96];
    std::snprintf(what, sizeof what, "live clean of %zu entries", entries);
    print(what, full, reference, cancelled);
    fs::remove_all(temp);
    if (full.worst > kAnswerGoal || cancelled.stop < 0 || cancelled.stop > kCancelGoal) status = 1;
  }

  // ---- Shredder ------------------------------------------------------------------------------
  {
    const fs::path folder = scratch.path() / "secret";
    std::vector<std::string> files = make_files(folder, shred_mib, file_mib);
    auto start = Clock::now();
    tamberlo::_shred_each(tamberlo::_look_at_chosen(files), false, {});
    const double reference = seconds_since(start);

    dialogs.files = make_files(folder, shred_mib, file_mib);
    Run full = probed(app, std::nullopt, [&] { tamberlo::shred_files(app, nullptr); });
    dialogs.files = make_files(folder, shred_mib, file_mib);
    Run cancelled = probed(app, 0.25, [&] { tamberlo::shred_files(app, nullptr); });
    cancelled.result = dialogs.last;
    char what[96];
    std::snprintf(what, sizeof what, "shred of %zu MiB in %zu MiB files", shred_mib, file_mib);
    print(what, full, reference, cancelled);
    if (full.worst > kAnswerGoal || cancelled.stop < 0 || cancelled.stop > kCancelGoal) status = 1;
  }
  return status;
}
