// The window stays answering while the longest operations work, and their Cancel (pressed by
// Escape in the progress dialog) stops them at the next item with counts that match the disk.
// The sizes are kept small enough for the test suite; bench/bench_responsive runs the same
// operations at full size (200,000 entries, 2 GiB) and prints the worst answer times.

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/utils.h"
#include "support/answer_probe.h"
#include "support/cleanup_calls.h"
#include "support/fixture.h"
#include "support/gui_support.h"
#include "ui/manage_data.h"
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

// Fires once the first entry of any watched folder is deleted: the deletion has begun.
class FirstDeletion {
 public:
  explicit FirstDeletion(const std::vector<fs::path>& folders)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    for (const auto& folder : folders) ::inotify_add_watch(fd_, folder.c_str(), IN_DELETE);
  }
  ~FirstDeletion() { ::close(fd_); }
  FirstDeletion(const FirstDeletion&) = delete;
  FirstDeletion& operator=(const FirstDeletion&) = delete;
  // Looked at from the probe's thread.
  bool seen() {
    if (!seen_) {
      char buffer[4096];
      if (::read(fd_, buffer, sizeof buffer) > 0) {
        seen_ = true;
        at_ = Clock::now();
      }
    }
    return seen_;
  }
  double seconds_since() const { return std::chrono::duration<double>(Clock::now() - at_).count(); }

 private:
  int fd_;
  bool seen_ = false;
  Clock::time_point at_;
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

TEST_F(Responsiveness, ALiveTempCleanAnswersAndStopsAtEscapeWithHonestCounts) {
  const std::size_t folders = sized("TAMBERLO_RESPONSIVE_FOLDERS", 40);
  const std::size_t per_folder = sized("TAMBERLO_RESPONSIVE_FILES", 500);
  std::vector<fs::path> watched;
  for (std::size_t d = 0; d < folders; ++d) {
    const fs::path folder = dir_ / "temp" / ("setup" + std::to_string(d));
    fs::create_directories(folder);
    watched.push_back(folder);
    for (std::size_t f = 0; f < per_folder; ++f)
      std::ofstream(folder / ("part" + std::to_string(f) + ".tmp")) << "0123456789";
  }
  const std::uint64_t before = entries_below(dir_ / "temp");
  set_flags(false, true);

  FirstDeletion deletion(watched);
  AnswerProbe probe(interp());
  // Escape once a good part is gone but much is left.
  probe.start([&] { return deletion.seen() && deletion.seconds_since() > 0.3; });
  const std::string details = test_support::clean(ctx, "temp", &ctx.log);
  const auto returned = Clock::now();
  const std::vector<double> samples = probe.stop();

  expect_answering(samples, "live clean");
  ASSERT_NE(probe.escape_sent(), Clock::time_point{}) << "ended before Escape: " << details;
  EXPECT_EQ(probe.escape_target().rfind(".", 0), 0u);
  EXPECT_NE(probe.escape_target().find(".cancel"), std::string::npos)
      << "Escape reached " << probe.escape_target() << ", not the focused Cancel button";
  const double stopped = std::chrono::duration<double>(returned - probe.escape_sent()).count();
  EXPECT_LE(stopped, kCancelLimit) << "stopped " << stopped << " s after Escape";

  const auto [done, total] = cancelled_counts(details);
  ASSERT_GT(total, 0u) << details;
  EXPECT_EQ(total, before);
  const std::uint64_t gone = before - entries_below(dir_ / "temp");
  EXPECT_EQ(done, gone) << details;
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, total);
  // Each file holds 10 bytes; folders free nothing.
  const std::uint64_t files_gone = gone - std::count_if(watched.begin(), watched.end(), [](const fs::path& f) { return !fs::exists(f); });
  EXPECT_NE(details.find(tamberlo::format_bytes(static_cast<double>(files_gone * 10)) + " freed."),
            std::string::npos)
      << details;
  // Recorded and logged as every result is, and shown in the final box.
  ASSERT_EQ(ctx.history_.size(), 1u);
  EXPECT_EQ(ctx.history_[0].details, details);
  EXPECT_EQ(ctx.log_lines().back(), details);
  EXPECT_EQ(ctx.dialogs_.calls, std::vector<std::string>{"info|Finished|" + details});
  EXPECT_TRUE(test_support::toplevels(interp()).empty());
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

  FirstDeletion deletion({folder});
  AnswerProbe probe(interp());
  // Past the moment the dialog of a run that goes on appears.
  probe.start([&] { return deletion.seen() && deletion.seconds_since() > 0.6; });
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
