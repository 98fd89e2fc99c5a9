// The Dashboard's live pass (all seven cleanup operations, each with its status or progress
// dialog, Preview Only and Safe Mode on) over nearly empty folders, in a real main window:
// what the user waits for after "Delete Selected Results" when there is little to do. The
// time is then nearly all the dialogs' own.
//   one_click_live_pass [PASSES] [VSSADMIN_FOLDER]     (needs a display)
// Prints each pass's time and their median in milliseconds, as "one-click live pass: N ms";
// bench/wine.sh runs the Windows build under Wine against this build natively.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_app.h"
#include "bench/bench_support.h"
#include "platform/platform.h"
#include "ui/dashboard.h"
#include "ui/theme.h"

namespace fs = std::filesystem;

namespace {

// The live pass shows no box of its own; any box would wait for a user.
class CountingDialogs : public tk::Dialogs {
 public:
  void message(tk::MessageKind, const std::string&, const std::string&) override { ++boxes; }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> ask_masked(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> choose_files(const std::string&) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  void clipboard_clear() override {}
  void clipboard_append(const std::string&) override {}
  int boxes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bench::ScratchFolder scratch("tamberlo-bench-live-");
  const fs::path& root = scratch.path();
  for (const char* sub : {"temp", "local", "roaming", "profile", "xdg", "home", "cache", "config"})
    fs::create_directories(root / sub);
  const std::pair<const char*, const char*> variables[] = {
      {"TEMP", "temp"},       {"TMP", "temp"},             {"TMPDIR", "temp"},
      {"LOCALAPPDATA", "local"}, {"APPDATA", "roaming"},   {"USERPROFILE", "profile"},
      {"XDG_DATA_HOME", "xdg"}, {"HOME", "home"},          {"XDG_CACHE_HOME", "cache"},
      {"XDG_CONFIG_HOME", "config"},
  };
  for (const auto& [name, sub] : variables) platform::env_set(name, platform::path_to_utf8(root / sub));
  if (argc > 2) {
    platform::env_set("PATH", argv[2]);
  } else {
#ifndef _WIN32
    // A stand-in for vssadmin that lists no restore point.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "vssadmin") << "#!/bin/sh\nexit 0\n";
    fs::permissions(root / "bin" / "vssadmin", fs::perms::owner_all);
    platform::env_set("PATH", (root / "bin").string());
#endif
  }
  // Nearly empty: a couple of files in the temporary folder, as a fresh machine has.
  std::ofstream(root / "temp" / "a.tmp") << "a";
  std::ofstream(root / "temp" / "b.tmp") << "bb";

  tk::Interp interp;
  tamberlo::theme::apply(interp);
  interp.call({"wm", "title", ".", "Tamberlo Application"});
  interp.call({"wm", "geometry", ".", "1120x760"});
  interp.call({"text", ".log", "-height", 9});
  interp.call({"pack", ".log", "-side", "bottom", "-fill", "x"});
  interp.update();
  CountingDialogs dialogs;
  bench::BenchApp app(interp, dialogs);
  const tamberlo::Widget log{&interp, ".log"};
  const auto tasks = tamberlo::_dashboard_tasks(app, log);

  std::vector<double> times;
  std::string results;
  for (int pass = 0; pass < passes; ++pass) {
    results.clear();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& task : tasks) results += task.live_call() + "\n";
    interp.update();
    times.push_back(bench::seconds_since(start) * 1000.0);
    std::printf("pass %d: %.1f ms\n", pass + 1, times.back());
  }
  std::fputs(results.c_str(), stdout);
  std::sort(times.begin(), times.end());
  std::printf("one-click live pass: %.1f ms (median of %d)\n", times[times.size() / 2], passes);
  if (dialogs.boxes != 0) {
    std::fprintf(stderr, "the live pass showed %d box(es)\n", dialogs.boxes);
    return 2;
  }
  return 0;
}
