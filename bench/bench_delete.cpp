// The temporary-files cleanup, live (collection and deletion, counts checked), against
// `rm -rf` of an identical tree, on the disk and on a tmpfs, page cache warm:
//   bench_delete [entries] [pairs]      (default 200000 entries, 5 pairs)
// The disk tree lies under TAMBERLO_BENCH_DIR (else the system's temporary folder); the tmpfs
// one under TAMBERLO_BENCH_TMPFS, a folder on a tmpfs (scripts/dev bench mounts one in its
// scratch folder), and is skipped when that is unset. Each side runs as a process of its own,
// so its peak memory is its own; the sides alternate, a fresh tree built (seeded, so every
// tree is the same) and flushed to the disk before each. Goals: at most 1.3 x rm -rf on the
// tmpfs, 1.1 x on the disk.
//   bench_delete --clean FOLDER ENTRIES  (the side measured: cleans FOLDER as the user's
//                                        temporary folder; fails unless it counted ENTRIES)
//   bench_delete --build FOLDER ENTRIES  (makes the tree alone, for profiling with strace)
//   bench_delete --wide [pairs]          (the wide shape: 1,000,000 empty files in 1,000
//                                        folders, on the disk and the tmpfs, default 1 pair,
//                                        each tree made afresh: several minutes a pair)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The cleanup as the Clean Junk page runs it, Safe Mode on, the folder as the user's TEMP.
int clean(const fs::path& folder, const std::string& entries) {
  platform::env_set("TEMP", folder.string());
  const std::string details =
      tamberlo::clean_temp_targets({false, true}, {}, tamberlo::no_progress());
  const std::string expected = "Cleaned " + entries + " temp items from 1 location(s).";
  std::printf("%s\n", details.c_str());
  if (details.rfind(expected, 0) != 0 || !fs::is_empty(folder)) {
    std::fprintf(stderr, "expected \"%s\" and an empty folder\n", expected.c_str());
    return 1;
  }
  return 0;
}

// A fresh tree in `root`.
void build_tree(const fs::path& root, std::size_t wanted) {
  const std::size_t entries = bench::make_cache_tree(root, wanted);
  if (entries != wanted) throw std::runtime_error("the tree came out at the wrong size");
}

constexpr std::size_t kWideFolders = 1000;
constexpr std::size_t kWideFiles = 1000;  // in each folder
constexpr std::size_t kWideEntries = kWideFolders * (kWideFiles + 1);

// The wide shape: kWideFolders folders of kWideFiles empty files each, nothing deeper.
void build_wide_tree(const fs::path& root) {
  for (std::size_t d = 0; d < kWideFolders; ++d) {
    const fs::path folder = root / ("folder_" + std::to_string(d));
    fs::create_directories(folder);
    for (std::size_t f = 0; f < kWideFiles; ++f) {
      const fs::path file = folder / ("entry_" + std::to_string(f) + ".tmp");
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("cannot make " + file.string());
      ::close(fd);
    }
  }
}

// Every entry of `root`: what the cleanup removes (everything in the folder, not the folder).
std::vector<std::string> entries_of(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(root)) out.push_back(entry.path());
  return out;
}

void compare(const char* where, const fs::path& base, std::size_t entries, int pairs,
             const fs::path& self, double goal, bool wide = false) {
  const bench::ScratchFolder scratch("tamberlo-bench-delete-", base);
  const fs::path ours_root = scratch.path() / "cleanup";
  const fs::path rm_root = scratch.path() / "rm";
  const fs::path log = scratch.path() / "output.log";
  std::printf("%s: two trees of %zu entries in %s\n", where, entries, scratch.path().c_str());
  std::fflush(stdout);
  std::vector<double> ours_mib, rm_mib, ours_cpu, rm_cpu;
  const auto make = [&](const fs::path& root) {
    if (wide) {
      build_wide_tree(root);
    } else {
      build_tree(root, entries);
    }
  };
  const auto ours = [&] {
        // Both trees of the pair, made and written to the device together, so both sides
        // find the same state of the cache and of the disk.
        make(ours_root);
        make(rm_root);
        bench::flush(scratch.path());
        const bench::Run run = bench::run_program(
            {self.string(), "--clean", ours_root.string(), std::to_string(entries)}, log);
        ours_mib.push_back(static_cast<double>(run.peak_kib) / 1024);
        ours_cpu.push_back(run.cpu);
        return run.seconds;
      };
  const auto theirs = [&] {
        std::vector<std::string> args{"rm", "-rf", "--"};
        for (auto& entry : entries_of(rm_root)) args.push_back(std::move(entry));
        const bench::Run run = bench::run_program(args, log);
        if (!fs::is_empty(rm_root)) throw std::runtime_error("rm -rf left entries behind");
        rm_mib.push_back(static_cast<double>(run.peak_kib) / 1024);
        rm_cpu.push_back(run.cpu);
        return run.seconds;
      };
  bench::Pairs times;
  if (wide) {
    // A pair of this size takes minutes: as many as asked for, not the usual minimum.
    for (int i = 0; i < pairs; ++i) {
      times.a.push_back(ours());
      times.b.push_back(theirs());
    }
  } else {
    times = bench::alternate(pairs, ours, theirs);
  }
  const std::string title = std::string("collect and delete ") + std::to_string(entries) +
                            " entries" + (wide ? " (1,000 folders of 1,000 empty files)" : "") +
                            ", live, " + where;
  bench::print_pairs(title.c_str(), "cleanup", "rm -rf", times, goal);
  bench::print_side("cleanup, processor", ours_cpu);
  bench::print_side("rm -rf, processor", rm_cpu);
  std::printf("  processor-time ratio of the medians: %.2f\n",
              bench::median(ours_cpu) / bench::median(rm_cpu));
  std::printf("  peak memory (medians): cleanup %.1f MiB, rm -rf %.1f MiB\n",
              bench::median(ours_mib), bench::median(rm_mib));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--clean") return clean(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--build") {
      build_tree(argv[2], std::stoul(argv[3]));
      return 0;
    }
    const char* tmpfs = std::getenv("TAMBERLO_BENCH_TMPFS");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (argc >= 2 && std::string(argv[1]) == "--wide") {
      const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
      if (tmpfs && *tmpfs)
        compare("tmpfs", tmpfs, kWideEntries, pairs, self, 1.3, true);
      else
        std::printf("tmpfs: skipped (TAMBERLO_BENCH_TMPFS names no folder on a tmpfs)\n");
      compare("disk", bench::scratch_base(), kWideEntries, pairs, self, 1.1, true);
      return 0;
    }
    const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 200000;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : bench::kMinPairs;
    if (tmpfs && *tmpfs)
      compare("tmpfs", tmpfs, entries, pairs, self, 1.3);
    else
      std::printf("tmpfs: skipped (TAMBERLO_BENCH_TMPFS names no folder on a tmpfs)\n");
    compare("disk", bench::scratch_base(), entries, pairs, self, 1.1);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_delete: %s\n", e.what());
    return 1;
  }
}
