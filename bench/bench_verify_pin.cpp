// One verify_pin (file read, parse, one PBKDF2-HMAC-SHA256 of 200000 iterations,
// constant-time comparison) against one in-process hashlib.pbkdf2_hmac of Python with the
// same password, salt, count and length, both measured in this run in alternating rounds
// (at least five pairs), each round's figure the median of 5 calls; prints the medians over
// the rounds, their spread and the load average. Goal: ratio at most 1.1.
// Run: build/bench/bench_verify_pin [rounds]
//
// The ratio is of wall-clock times. The processor time of each side is printed beside it:
// on a busy machine the wall clock mostly measures the wait for a processor, and the
// processor-time ratio is the steadier figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/pin_security.h"
#include "platform/platform.h"

namespace {

namespace ps = tamberlo::pin_security;

constexpr int kRepeat = 5;
constexpr const char* kPin = "482916";

// The reference: the salt comes as an argument, so no data is ever part of the script.
// Prints the median wall-clock time and the median processor time, in seconds.
constexpr const char* kPythonScript =
    "import hashlib, statistics, sys, time, timeit\n"
    "salt = bytes.fromhex(sys.argv[1])\n"
    "pin = sys.argv[2].encode('utf-8')\n"
    "run = lambda: hashlib.pbkdf2_hmac('sha256', pin, salt, 200000, 32)\n"
    "n = int(sys.argv[3])\n"
    "wall = timeit.repeat(run, number=1, repeat=n)\n"
    "cpu = timeit.repeat(run, number=1, repeat=n, timer=time.process_time)\n"
    "print(statistics.median(wall), statistics.median(cpu))\n";

struct Times {
  double wall = 0;
  double cpu = 0;
};

int run(int rounds) {
  // The store is in a folder of the benchmark's own: the real home is never touched.
  const bench::ScratchFolder dir("tamberlo-bench-");
  const ps::SecurityStore store(dir.path() / "TamberloApp");
  store.initialize_pin(kPin);
  const auto data = store.load_security_data();
  if (!data) {
    std::fprintf(stderr, "the security file was not written\n");
    return 1;
  }
  const std::string salt = (*data)["pin"]["salt"].get<std::string>();
  if (!store.verify_pin(kPin) || store.verify_pin("482917")) {
    std::fprintf(stderr, "verify_pin gives wrong answers\n");
    return 1;
  }

  // Rounds alternate the two sides, so a busy machine slows both alike.
  std::vector<double> cpp_cpu, py_cpu;
  bool failed = false;
  const auto pairs = bench::alternate(
      rounds,
      [&] {
        std::vector<double> walls, cpus;
        // Wall clock and processor time in separate passes, as the reference does.
        for (int pass = 0; pass < 2; ++pass) {
          for (int i = 0; i < kRepeat; ++i) {
            const auto wall_start = std::chrono::steady_clock::now();
            const std::clock_t cpu_start = std::clock();
            const bool ok = store.verify_pin(kPin);
            const std::clock_t cpu_end = std::clock();
            const std::chrono::duration<double> wall =
                std::chrono::steady_clock::now() - wall_start;
            failed |= !ok;
            if (pass == 0) walls.push_back(wall.count());
            if (pass == 1) cpus.push_back(double(cpu_end - cpu_start) / CLOCKS_PER_SEC);
          }
        }
        cpp_cpu.push_back(bench::median(cpus));
        return bench::median(walls);
      },
      [&] {
        const auto py = platform::run_process(
            "python3", {"-c", kPythonScript, salt, kPin, std::to_string(kRepeat)},
            std::chrono::minutes(2));
        Times t;
        if (py.timed_out || py.exit_code != 0 ||
            std::sscanf(py.output.c_str(), "%lf %lf", &t.wall, &t.cpu) != 2 || t.wall <= 0 ||
            t.cpu <= 0) {
          std::fprintf(stderr, "python3 reference failed (exit %d): %s\n", py.exit_code,
                       py.output.c_str());
          failed = true;
        }
        py_cpu.push_back(t.cpu);
        return t.wall;
      });
  if (failed) {
    std::fprintf(stderr, "verify_pin or the reference failed during the run\n");
    return 1;
  }

  bench::print_pairs(
      "verify_pin (read, parse, PBKDF2-HMAC-SHA256 x200000, compare) against python3 "
      "hashlib.pbkdf2_hmac, wall",
      "verify_pin", "hashlib", pairs, 1.1, 1e3, "ms");
  bench::print_side("verify_pin, processor", cpp_cpu, 1e3, "ms");
  bench::print_side("hashlib, processor", py_cpu, 1e3, "ms");
  std::printf("  processor-time ratio %.3f\n", bench::median(cpp_cpu) / bench::median(py_cpu));
  return 0;
}

}  // namespace

// Optional argument: the number of rounds (default and least: bench::kMinPairs).
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : bench::kMinPairs;
  try {
    return run(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_verify_pin: %s\n", e.what());
    return 1;
  }
}
