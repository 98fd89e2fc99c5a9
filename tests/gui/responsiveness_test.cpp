// The window stays answering while the longest operations work, and their Cancel (pressed by
// Escape in the progress dialog) stops them at the next item with counts that match the disk.
// The sizes are kept small enough for the test suite; bench/bench_responsive runs the same
// operations at full size (200,000 entries, 2 GiB) and prints the worst answer times.

#if defined(__linux__)
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "core/utils.h"
#include "support/answer_probe.h"
#include "support/cleanup_calls.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "ui/clean_junk.h"
#include "ui/manage_data.h"

namespace {

namespace fs = std::filesystem;
using test_support::AnswerProbe;
using Clock = std::chrono::steady_clock;

constexpr double kAnswerLimit = 0.2;  // seconds
constexpr double kCancelLimit = 0.2;

std::size_t sized(const char* variable, std::size_t fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? std::stoul(value) : fallback;
}

std::uint64_t entries_below(const fs::path& root) {
  std::uint64_t n = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    ++n;
  return n;
}

// A run's own pace, seen through the runner's hook: once `when` holds at one of its safe
// points, the test's user is asked to act, and from then on each point of the run takes
// `hold` longer. Slowed so, the rest of the run outlasts any delay of the user's key by far:
// the engine cannot end before the key arrives, however quick the machine, and the window
// still answers and the key is still heard only through the run's own pacing.
class PacedRun {
 public:
  using Point = tamberlo::RunnerState::PacePoint;
  // With `from_start`, every point is slowed, not only those after the user acts.
  PacedRun(tamberlo::AppContext& app, std::function<bool(const Point&)> when,
           std::chrono::milliseconds hold, bool from_start = false)
      : app_(app) {
    app_.runner_state().on_pace = [this, when = std::move(when), hold,
                                   from_start](const Point& point) {
      if (!reached_ && when(point)) {
        at_ = point;
        reached_ = true;
      }
      if (reached_ || from_start) std::this_thread::sleep_for(hold);
    };
  }
  ~PacedRun() { app_.runner_state().on_pace = nullptr; }
  PacedRun(const PacedRun&) = delete;
  PacedRun& operator=(const PacedRun&) = delete;
  // Looked at from the probe's thread.
  bool reached() const { return reached_; }
  // The point where the user was asked to act.
  Point at() const { return at_; }

 private:
  tamberlo::AppContext& app_;
  std::atomic<bool> reached_{false};
  Point at_;
};

class Responsiveness : public test_support::PageTest {
 protected:
  void expect_answering(const std::vector<double>& samples, const char* what) {
    ASSERT_GE(samples.size(), 3u) << what << ": too few questions asked to tell";
    const double worst = *std::max_element(samples.begin(), samples.end());
    EXPECT_LE(worst, kAnswerLimit) << what << ": the window took " << worst
                                   << " s to answer, of " << samples.size() << " questions";
  }
};

// "Cancelled after 1,234 of 5,678 items; 1.20 MB freed." and the like: the numbers.
std::pair<std::uint64_t, std::uint64_t> cancelled_counts(const std::string& text) {
  std::smatch m;
  const std::regex form("Cancelled after ([0-9,]+) of ([0-9,]+) ");
  if (!std::regex_search(text, m, form)) return {0, 0};
  const auto number = [](std::string digits) {
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stoull(digits);
  };
  return {number(m[1]), number(m[2])};
}

// Stopped while deleting (by Escape, Escape twice, or closing the dialog) the run says how
// many it dealt with and what that freed, and the disk agrees; stopped while still looking,
// it removed nothing and says so.
TEST_F(Responsiveness, ALiveTempCleanAnswersAndStopsWhenAskedWithHonestCounts) {
  using Act = AnswerProbe::Act;
  const struct {
    const char* name;
    bool while_looking;
    Act act;
  } cases[] = {{"Escape while deleting", false, Act::escape},
               {"Escape twice while deleting", false, Act::escape_twice},
               {"dialog closed while deleting", false, Act::close},
               {"Escape while looking", true, Act::escape}};
  const std::size_t folders = sized("TAMBERLO_RESPONSIVE_FOLDERS", 40);
  const std::size_t per_folder = sized("TAMBERLO_RESPONSIVE_FILES", 250);
  set_flags(false, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> made;
    for (std::size_t d = 0; d < folders; ++d) {
      const fs::path folder = dir_ / "temp" / ("setup" + std::to_string(d));
      fs::create_directories(folder);
      made.push_back(folder);
      for (std::size_t f = 0; f < per_folder; ++f)
        std::ofstream(folder / ("part" + std::to_string(f) + ".tmp")) << "0123456789";
    }
    const std::uint64_t before = entries_below(dir_ / "temp");
    ctx.history_.clear();
    ctx.dialogs_.calls.clear();

    // A quarter of the way through the deletion, or of the entries found while looking.
    PacedRun run(
        ctx,
        [&](const PacedRun::Point& p) {
          return c.while_looking ? !p.total && p.done >= before / 4
                                 : p.total && p.done >= *p.total / 4;
        },
        std::chrono::milliseconds(1));
    AnswerProbe probe(interp());
    // The user acts once the window has been asked enough to tell how it answers.
    probe.start([&] { return run.reached() && probe.answers() >= 3; }, c.act);
    const std::string details = test_support::clean(ctx, "temp", &ctx.log);
    const auto returned = Clock::now();
    const std::vector<double> samples = probe.stop();

    expect_answering(samples, c.name);
    ASSERT_NE(probe.escape_sent(), Clock::time_point{})
        << "ended before the user acted: " << details;
    if (c.act == Act::close) {
      EXPECT_EQ(probe.escape_target().find(".cancel"), std::string::npos) << probe.escape_target();
      EXPECT_FALSE(probe.escape_target().empty());
    } else {
      EXPECT_NE(probe.escape_target().find(".cancel"), std::string::npos)
          << "Escape reached " << probe.escape_target() << ", not the focused Cancel button";
    }
    const double stopped = std::chrono::duration<double>(returned - probe.escape_sent()).count();
    EXPECT_LE(stopped, kCancelLimit) << "stopped " << stopped << " s after the user acted";

    const std::uint64_t gone = before - entries_below(dir_ / "temp");
    if (c.while_looking) {
      EXPECT_EQ(details, tamberlo::CANCELLED_WHILE_LOOKING);
      EXPECT_EQ(gone, 0u);
    } else {
      const auto [done, total] = cancelled_counts(details);
      ASSERT_GT(total, 0u) << details;
      EXPECT_EQ(total, before);
      EXPECT_EQ(done, gone) << details;
      EXPECT_GE(done, run.at().done) << details;
      EXPECT_LT(done, total);
      // Each file holds 10 bytes; folders free nothing.
      const std::uint64_t folders_gone =
          std::count_if(made.begin(), made.end(), [](const fs::path& f) { return !fs::exists(f); });
      EXPECT_NE(
          details.find(tamberlo::format_bytes(static_cast<double>((gone - folders_gone) * 10)) +
                       " freed."),
          std::string::npos)
          << details;
    }
    // Recorded and logged as every result is, and shown in the final box; the dialog is gone.
    ASSERT_EQ(ctx.history_.size(), 1u);
    EXPECT_EQ(ctx.history_[0].details, details);
    EXPECT_EQ(ctx.log_lines().back(), details);
    EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Finished|" + details});
    EXPECT_TRUE(test_support::toplevels(interp()).empty());
    fs::remove_all(dir_ / "temp");
  }
}

TEST_F(Responsiveness, ALiveShredAnswersAndStopsAtEscapeBetweenFiles) {
  const std::size_t files = sized("TAMBERLO_RESPONSIVE_SHRED_FILES", 96);
  const std::size_t mib = sized("TAMBERLO_RESPONSIVE_SHRED_MIB", 4);
  const fs::path folder = dir_ / "secret";
  fs::create_directories(folder);
  std::vector<std::string> chosen;
  const std::string block(1 << 20, 'p');
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path file = folder / ("file" + std::to_string(i) + ".bin");
    std::ofstream out(file, std::ios::binary);
    for (std::size_t m = 0; m < mib; ++m) out << block;
    chosen.push_back(file.string());
  }
  set_flags(false, false);
  ctx.dialogs_.files.push_back(chosen);
  ctx.dialogs_.yes_no.push_back(true);

  // Two files shredded and the dialog of a run that goes on shown; every file slowed, so
  // that the run reaches its dialog however quick the disk.
  PacedRun run(
      ctx,
      [&](const PacedRun::Point& p) {
        return p.done >= 2 && !test_support::toplevels(interp()).empty();
      },
      std::chrono::milliseconds(5), true);
  AnswerProbe probe(interp());
  probe.start([&] { return run.reached() && probe.answers() >= 3; });
  tamberlo::shred_files(ctx, &ctx.log);
  const auto returned = Clock::now();
  const std::vector<double> samples = probe.stop();

  expect_answering(samples, "shred");
  ASSERT_NE(probe.escape_sent(), Clock::time_point{}) << "ended before Escape";
  EXPECT_NE(probe.escape_target().find(".cancel"), std::string::npos) << probe.escape_target();
  const double stopped = std::chrono::duration<double>(returned - probe.escape_sent()).count();
  EXPECT_LE(stopped, kCancelLimit) << "stopped " << stopped << " s after Escape";

  ASSERT_EQ(ctx.history_.size(), 1u);
  const std::string details = ctx.history_[0].details;
  const auto [done, total] = cancelled_counts(details);
  EXPECT_EQ(total, files) << details;
  std::uint64_t left = 0;
  for (const auto& file : chosen) {
    if (!fs::exists(file)) continue;
    ++left;
    // Every file still there is whole: none was stopped inside its overwrite.
    EXPECT_EQ(fs::file_size(file), mib << 20);
    std::ifstream in(file, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    EXPECT_EQ(head, std::string(16, 'p')) << file;
  }
  EXPECT_EQ(done, files - left) << details;
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, total);
  EXPECT_NE(details.find(tamberlo::format_bytes(static_cast<double>(done * (mib << 20))) +
                         " shredded. Failures: 0."),
            std::string::npos)
      << details;
  EXPECT_EQ(ctx.dialogs_.calls.back(), "info|Shred Files|" + details);
}

}  // namespace
#endif
