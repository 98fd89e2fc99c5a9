// The shredder, live (each file overwritten once with random bytes that reach the device,
// then deleted; counts checked), against `shred -n 1 -u` of identical files:
//   bench_shred [files] [MiB per file] [pairs]      (default 64 files of 2 MiB, 5 pairs)
// The files lie under TAMBERLO_BENCH_DIR (else the system's temporary folder), on the disk:
// the flush to the device is part of the work on both sides. Each side runs as a process of
// its own; the sides alternate, both sets of files made and flushed before each pair. Goal:
// at most 1.0 x shred.
//   bench_shred --shred FILE...   (the side measured: shreds the files as the Manage Data
//                                  page does, Preview Only off; fails unless all went)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_support.h"
#include "core/manage_data.h"

namespace fs = std::filesystem;

namespace {

int shred(const std::vector<std::string>& files) {
  std::size_t failures = 0;
  const tamberlo::ShredResult result =
      tamberlo::_shred_each(tamberlo::_look_at_chosen(files), false, [&](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        ++failures;
      });
  std::printf("%s\n", tamberlo::shred_summary(result, false).c_str());
  for (const auto& file : files) {
    if (fs::exists(fs::symlink_status(file))) {
      std::fprintf(stderr, "%s is still there\n", file.c_str());
      return 1;
    }
  }
  return failures == 0 && result.processed == files.size() ? 0 : 1;
}

// `count` files of `size` bytes of noise in `folder`, their paths.
std::vector<std::string> make_files(const fs::path& folder, std::size_t count, std::size_t size,
                                    std::mt19937_64& random) {
  fs::create_directories(folder);
  std::vector<char> data(size);
  std::vector<std::string> paths;
  for (std::size_t n = 0; n < count; ++n) {
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(data.data() + i, &word, 8);
    }
    const fs::path path = folder / ("secret_" + std::to_string(n) + ".bin");
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
    paths.push_back(path.string());
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::string(argv[1]) == "--shred")
      return shred(std::vector<std::string>(argv + 2, argv + argc));
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 64;
    const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 2;
    const int pairs = argc > 3 ? std::atoi(argv[3]) : bench::kMinPairs;
    if (std::system("command -v shred > /dev/null") != 0) {
      std::fprintf(stderr, "bench_shred needs shred (coreutils)\n");
      return 1;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const bench::ScratchFolder scratch("tamberlo-bench-shred-");
    const fs::path log = scratch.path() / "output.log";
    std::mt19937_64 random(7);
    std::vector<std::string> ours, theirs;
    std::printf("%zu files of %zu MiB in %s\n", count, mib, scratch.path().c_str());
    std::fflush(stdout);
    const auto times = bench::alternate(
        pairs,
        [&] {
          ours = make_files(scratch.path() / "ours", count, mib << 20, random);
          theirs = make_files(scratch.path() / "shred", count, mib << 20, random);
          bench::flush(scratch.path());
          std::vector<std::string> args{self.string(), "--shred"};
          args.insert(args.end(), ours.begin(), ours.end());
          return bench::run_program(args, log).seconds;
        },
        [&] {
          std::vector<std::string> args{"shred", "-n", "1", "-u", "--"};
          args.insert(args.end(), theirs.begin(), theirs.end());
          const double seconds = bench::run_program(args, log).seconds;
          for (const auto& file : theirs) {
            if (fs::exists(fs::symlink_status(file)))
              throw std::runtime_error("shred left " + file + " behind");
          }
          return seconds;
        });
    bench::print_pairs("shred files, live, flushed to the disk", "shredder", "shred -n 1 -u",
                       times, 1.0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_shred: %s\n", e.what());
    return 1;
  }
}
