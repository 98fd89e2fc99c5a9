// tamberlo-cli scan --json, the whole process, against the engine's collection of the same
// temporary tree alone, in this process, over the 200,000-entry tree, page cache warm:
//   bench_cli [entries] [pairs]      (defaults 200000 and 7)
// The two sides alternate (A B A B ...), so a change in the machine's load falls on both.
// Prints each side's median with its spread, the ratio of the medians (goal: at most 1.10)
// and the load average. The PIN check is kept out of the ratio: the run's security file
// stores the PIN with one PBKDF2 iteration, and the check as the window stores it (200000
// iterations) is timed on its own.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/clean_junk.h"
#include "core/pin_security.h"
#include "platform/platform.h"

#ifndef TAMBERLO_CLI_PATH
#error "the build names tamberlo-cli"
#endif

namespace fs = std::filesystem;
namespace ps = tamberlo::pin_security;
using bench::seconds_since;

namespace {

constexpr const char* kPin = "482916";
constexpr int kPinRounds = 5;

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return {median, times.front(), times.back()};
}

void print_side(const char* name, const std::vector<double>& times) {
  const Spread s = spread_of(times);
  std::printf("%s: median %.3f s, spread %.3f..%.3f s (%+.0f%%..%+.0f%% of the median), %zu runs\n",
              name, s.median, s.low, s.high, 100 * (s.low / s.median - 1),
              100 * (s.high / s.median - 1), times.size());
}

// Processor time (user and system) of this process, or of its ended children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// A security file as the window writes it, but with the given iteration count.
void write_security_file(const fs::path& app_dir, std::uint32_t iterations) {
  ps::SecurityData data;
  data["pin"] = ps::_hash_secret(kPin, std::nullopt, iterations);
  data["recovery"] = ps::_hash_secret("BENCH-CODE", std::nullopt, iterations);
  data["created_at"] = "2026-01-01T00:00:00Z";
  fs::create_directories(app_dir);
  std::ofstream(app_dir / "security.json", std::ios::binary) << ps::render_security_file(data);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 200000;
  const int pairs = argc > 2 ? std::max(5, std::stoi(argv[2])) : 7;
  const bench::ScratchFolder scratch("tamberlo-bench-");
  const fs::path& root = scratch.path();
  const fs::path temp = root / "temp";
  std::cout << "building " << wanted << " entries in " << temp << " ..." << std::endl;
  const std::size_t entries = bench::make_cache_tree(temp, wanted);

  // The command line inherits the fixture profile.
  bench::use_empty_profile(root);
  platform::env_set("PATH", (root / "bin").string() + ":" + platform::env("PATH"));

  write_security_file(root / "local" / "TamberloApp", 1);
  const fs::path pin_file = root / "pin";
  std::ofstream(pin_file) << kPin << "\n";
  fs::permissions(pin_file, fs::perms::owner_read | fs::perms::owner_write);

  const std::string cli = TAMBERLO_CLI_PATH;
  const std::vector<std::string> args = {"scan", "--json", "--pin-file", pin_file.string()};
  const std::string expected = "\"Would clean " + std::to_string(entries) + " temp items";
  auto run_cli = [&] {
    const auto result = platform::run_process(cli, args, std::chrono::minutes(5));
    if (result.timed_out || result.exit_code != 0 ||
        result.output.find(expected) == std::string::npos) {
      std::cerr << "tamberlo-cli failed (" << result.exit_code << "):\n" << result.output << "\n";
      std::exit(2);
    }
  };
  auto collect = [&] { return tamberlo::_collect_delete_targets({temp}).size(); };

  // Warms the page cache and both programs' code.
  run_cli();
  if (collect() != entries) {
    std::cerr << "the collection found another number of targets\n";
    return 2;
  }

  print_load("before");
  // On a busy machine the wall clock mostly measures the wait for a processor; the
  // processor time beside it is the steadier figure.
  std::vector<double> cli_times, collect_times, cli_cpu, collect_cpu;
  for (int pair = 0; pair < pairs; ++pair) {
    double cpu = cpu_seconds(RUSAGE_CHILDREN);
    auto start = std::chrono::steady_clock::now();
    run_cli();
    cli_times.push_back(seconds_since(start));
    cli_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);

    // The list is dropped inside the timing, as the scan drops its own.
    cpu = cpu_seconds(RUSAGE_SELF);
    start = std::chrono::steady_clock::now();
    (void)collect();
    collect_times.push_back(seconds_since(start));
    collect_cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu);
  }
  print_load("after");

  // The PIN check as the window stores the PIN, apart: the file read and parsed, one
  // PBKDF2-HMAC-SHA256 of 200000 iterations and the comparison.
  const fs::path full_store = root / "full-store";
  write_security_file(full_store / "TamberloApp", ps::DEFAULT_ITERATIONS);
  std::vector<double> pin_times;
  for (int i = 0; i < kPinRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto data = nlohmann::ordered_json::parse(
        platform::read_file(full_store / "TamberloApp" / "security.json"));
    const bool ok = ps::_verify_secret(kPin, &data["pin"]);
    pin_times.push_back(seconds_since(start));
    if (!ok) {
      std::cerr << "the PIN did not verify\n";
      return 2;
    }
  }

  std::printf("entries: %zu, temp targets: %zu\n", entries, entries);
  print_side("A  tamberlo-cli scan --json (whole process, PIN of 1 iteration)", cli_times);
  print_side("B  _collect_delete_targets (temp alone, in process)", collect_times);
  const double ratio = spread_of(cli_times).median / spread_of(collect_times).median;
  std::printf("ratio of medians A/B: %.3f (goal <= 1.10)\n", ratio);
  print_side("A  processor time", cli_cpu);
  print_side("B  processor time", collect_cpu);
  std::printf("ratio of processor-time medians A/B: %.3f\n",
              spread_of(cli_cpu).median / spread_of(collect_cpu).median);
  print_side("PIN verification alone (200000 iterations)", pin_times);
  return 0;
}
