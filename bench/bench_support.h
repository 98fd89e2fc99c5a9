// What the benchmarks share: the clock, a folder of their own, the generated tree of
// folders their data is spread over, and the timing of two sides in alternation.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace bench {

namespace fs = std::filesystem;

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the benchmarks make their data: TAMBERLO_BENCH_DIR when set (scripts/dev bench
// gives each run a scratch folder of its own), else the system's temporary folder.
inline fs::path scratch_base() {
  const char* dir = std::getenv("TAMBERLO_BENCH_DIR");
  return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

// A fresh folder under `base` (scratch_base() unless given), removed with all in it when the
// object goes, however the benchmark ends.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix, const fs::path& base = scratch_base())
      : path_(base / (prefix + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr int kFanOut = 7;  // folders per folder, four levels of them
constexpr int kLevels = 4;

// `root` and kFanOut^1 + ... + kFanOut^kLevels folders below it, made, the root first.
inline std::vector<fs::path> make_folders(const fs::path& root) {
  std::vector<fs::path> folders{root};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto depth = std::distance(folders[i].begin(), folders[i].end()) -
                       std::distance(root.begin(), root.end());
    if (depth >= kLevels) continue;
    for (int d = 0; d < kFanOut; ++d)
      folders.push_back(folders[i] / ("folder_" + std::to_string(d)));
  }
  for (const auto& f : folders) fs::create_directories(f);
  return folders;
}

// The folders of make_folders() with small cache files spread evenly over every one of
// them (so files lie up to five levels below the root) until the tree holds `wanted`
// entries, folders included. Returns the number of entries.
inline std::size_t make_cache_tree(const fs::path& root, std::size_t wanted) {
  const auto folders = make_folders(root);
  std::size_t entries = folders.size() - 1;
  std::mt19937 random(42);
  for (std::size_t n = 0; entries < wanted; ++n, ++entries) {
    std::ofstream(folders[n % folders.size()] / ("cache_entry_" + std::to_string(n) + ".tmp"))
        << std::string(random() % 64, 'x');
  }
  return entries;
}

// ---- Two sides timed in alternation -----------------------------------------------------------

// On a machine shared with other work the load changes from one second to the next: timing
// one side N times and then the other lets a burst of load fall on one side only. The sides
// therefore run in pairs, A then B, and each figure is the median of its side, printed with
// its spread and the load average, so a reader sees how still the machine held.
constexpr int kMinPairs = 5;

// Every other place the seven cleanups look at, under `root`: empty fixture folders named by
// the environment, and in root/bin a vssadmin stand-in that lists nothing. The caller puts
// root/bin on PATH its own way. The temporary folder is root/temp.
inline void use_empty_profile(const fs::path& root) {
  for (const char* sub : {"local", "roaming", "profile", "xdg", "home", "cache", "config", "bin"})
    fs::create_directories(root / sub);
  const std::pair<const char*, const char*> variables[] = {
      {"TEMP", "temp"},       {"TMPDIR", "temp"},          {"LOCALAPPDATA", "local"},
      {"APPDATA", "roaming"}, {"USERPROFILE", "profile"},  {"XDG_DATA_HOME", "xdg"},
      {"HOME", "home"},       {"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", "config"},
  };
  for (const auto& [name, sub] : variables) platform::env_set(name, (root / sub).string());
  std::ofstream(root / "bin" / "vssadmin") << "#!/bin/sh\nexit 0\n";
  fs::permissions(root / "bin" / "vssadmin", fs::perms::owner_all);
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The spread of a side: its lowest and highest value, and the range as a share of the median.
inline std::string spread(const std::vector<double>& values, double scale = 1,
                          const char* unit = "s") {
  if (values.empty()) return "no samples";
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double mid = median(values);
  char text[128];
  std::snprintf(text, sizeof text, "min %.3f, max %.3f %s, range %.0f%% of the median",
                *lo * scale, *hi * scale, unit, mid > 0 ? (*hi - *lo) / mid * 100 : 0.0);
  return text;
}

// The 1, 5 and 15 minute load averages, as the system reports them.
inline std::string load_average() {
#ifdef _WIN32
  // Windows keeps no load average; under Wine, bench/wine.sh prints the host's.
  return "load average unknown";
#else
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
#endif
}

// The samples of both sides, one of each per pair.
struct Pairs {
  std::vector<double> a, b;
  double ratio() const {
    const double mb = median(b);
    return mb > 0 ? median(a) / mb : 0;
  }
};

// Runs `a` then `b`, `pairs` times (never fewer than kMinPairs); each returns its own
// measure (usually the seconds it took, so it can leave its set-up out of the timing).
inline Pairs alternate(int pairs, const std::function<double()>& a,
                       const std::function<double()>& b) {
  Pairs out;
  pairs = std::max(pairs, kMinPairs);
  for (int i = 0; i < pairs; ++i) {
    out.a.push_back(a());
    out.b.push_back(b());
  }
  return out;
}

// Times `work` in seconds.
inline double timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return seconds_since(start);
}

// "name: median 1.234 s (min ..., max ..., range ...)" for one side.
inline void print_side(const char* name, const std::vector<double>& values, double scale = 1,
                       const char* unit = "s") {
  std::printf("  %s: median %.3f %s (%s)\n", name, median(values) * scale, unit,
              spread(values, scale, unit).c_str());
}

// Both sides, their ratio against the goal and the load average of the run.
inline void print_pairs(const char* title, const char* name_a, const char* name_b,
                        const Pairs& pairs, double goal, double scale = 1,
                        const char* unit = "s") {
  std::printf("%s, %zu alternating pairs, %s:\n", title, pairs.a.size(), load_average().c_str());
  print_side(name_a, pairs.a, scale, unit);
  print_side(name_b, pairs.b, scale, unit);
  const double ratio = pairs.ratio();
  std::printf("  ratio of the medians %s/%s: %.2f (goal <= %.2f) %s\n", name_a, name_b, ratio,
              goal, ratio <= goal ? "OK" : "ABOVE GOAL");
}

}  // namespace bench
