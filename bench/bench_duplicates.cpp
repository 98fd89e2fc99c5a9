// The duplicate finder's engine against the command-line duplicate finders jdupes and
// rdfind (Debian's packages), over three generated trees, page cache warm:
//
//   bench_duplicates [--scratch DIR] [--pairs N] [--scale F]
//
// 1. 100,000 files of 1 to 64 KiB, 10% of them copies of others;
// 2. 400 files of exactly 8 MiB, all different;
// 3. 20 files of exactly 100 MiB, five pairs of them alike.
// Each tree is built from a fixed seed in a folder of its own under the scratch folder
// (default: a fresh folder under the system's temporary folder), measured, and removed.
// Every command runs as a child process, the engine as this program run again; the
// commands take turns (engine, jdupes, rdfind, engine, ...) for N rounds (default 5) after
// one round that warms the cache, so a change in the machine's load falls on all of them.
// Printed: each command's median time and spread, its peak memory, the load average, and
// the ratios against the best peer (goals: at most 1.0 in time on each tree, at most 1.2
// in peak memory on the first). Then the engine's memory per file at 200,000 files.
// The peers' reports go to files in the scratch folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/duplicate_finder.h"

namespace fs = std::filesystem;

namespace {

// ---- Trees ---------------------------------------------------------------------------------

// Fast enough to fill gigabytes; the content only has to differ from file to file.
struct Noise {
  std::uint64_t state;
  void fill(char* out, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(out + i, &state, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<char>(state >> (8 * (i % 8)));
  }
};

void write_bytes(const fs::path& path, const char* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path.string());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// `count` files spread over a tree of folders, sizes drawn from [min_size, max_size]; every
// tenth file (from the tenth on) a copy of an earlier one. Returns the number of copies.
std::size_t make_small_files(const fs::path& root, std::size_t count, std::size_t min_size,
                             std::size_t max_size, std::uint64_t seed) {
  const auto folders = bench::make_folders(root);
  std::mt19937_64 random(seed);
  Noise noise{seed | 1};
  std::vector<char> data(max_size);
  struct Made {
    fs::path path;
    std::size_t size;
  };
  std::vector<Made> made;
  made.reserve(count);
  std::size_t copies = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const fs::path path = folders[n % folders.size()] / ("file_" + std::to_string(n) + ".dat");
    if (n % 10 == 9) {
      const Made& source = made[random() % made.size()];
      fs::copy_file(source.path, path);
      made.push_back({path, source.size});
      ++copies;
      continue;
    }
    const std::size_t size = min_size + random() % (max_size - min_size + 1);
    noise.fill(data.data(), size);
    write_bytes(path, data.data(), size);
    made.push_back({path, size});
  }
  return copies;
}

// `count` files of exactly `size` bytes, all different, the first `pairs` of them written
// twice (so 2 * pairs files are copies in pairs).
void make_large_files(const fs::path& root, std::size_t count, std::size_t size,
                      std::size_t pairs, std::uint64_t seed) {
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  std::vector<char> data(size);
  Noise noise{seed};
  for (std::size_t n = 0; n < count - pairs; ++n) {
    noise.fill(data.data(), data.size());
    const std::string name = "large_" + std::to_string(n) + ".bin";
    write_bytes(root / "a" / name, data.data(), data.size());
    if (n < pairs) write_bytes(root / "b" / ("copy_of_" + name), data.data(), data.size());
  }
}

// ---- Running and measuring -----------------------------------------------------------------

struct Run {
  double seconds = 0;
};

// Runs `argv` with its output sent to `output` (in the scratch folder) and the scratch
// folder as its working folder, waits for it, and takes its time; nullopt when it failed.
// Started by posix_spawn, which shares this process's memory until the exec instead of
// copying it, so that each command starts alike.
std::optional<Run> run_child(const std::vector<std::string>& argv, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, output.parent_path().c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  const double seconds = bench::seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Run{seconds};
}

// The peak memory (KiB) of one more run of `argv`, as GNU time reports it: its own small
// process forks the command, so the figure is the command's.
std::optional<long> peak_memory(std::vector<std::string> argv, const fs::path& output,
                                const fs::path& report) {
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
  if (!run_child(argv, output)) return std::nullopt;
  std::ifstream in(report);
  long kib = -1;
  in >> kib;
  if (kib <= 0) return std::nullopt;
  return kib;
}

struct Command {
  std::string name;
  std::vector<std::string> argv;
  fs::path output;
  std::vector<Run> runs;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// How many duplicates each command reported, from its own report.
long engine_count(const fs::path& output) {
  std::ifstream in(output);
  long count = -1;
  in >> count;
  return count;
}
long jdupes_count(const fs::path& output) {
  // Groups of names, one a line, with a blank line after each group.
  std::ifstream in(output);
  long names = 0, groups = 0;
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (in_group) ++groups;
      in_group = false;
    } else {
      ++names;
      in_group = true;
    }
  }
  if (in_group) ++groups;
  return names - groups;
}
long rdfind_count(const fs::path& results) {
  std::ifstream in(results);
  long count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("DUPTYPE_WITHIN_SAME_TREE", 0) == 0) ++count;
  return count;
}

struct Outcome {
  double time_ratio = 0;
  double memory_ratio = 0;
  bool ok = false;
};

// Runs the engine and the peers over `tree` in turns and prints what they took.
Outcome compare(const std::string& title, const fs::path& tree, const fs::path& scratch,
                const std::string& self, int pairs, long expected) {
  std::vector<Command> commands = {
      {"tamberlo engine", {self, "--engine", tree.string(), (scratch / "engine.out").string()},
       scratch / "engine.log", {}},
      {"jdupes", {"jdupes", "-r", "-q", tree.string()}, scratch / "jdupes.out", {}},
      {"rdfind",
       {"rdfind", "-outputname", (scratch / "rdfind-results.txt").string(), tree.string()},
       scratch / "rdfind.out", {}},
  };
  std::printf("\n%s\n  load average before: %s\n", title.c_str(), load_average().c_str());
  std::fflush(stdout);
  Outcome outcome;
  outcome.ok = true;
  for (int round = 0; round <= pairs; ++round) {
    for (auto& c : commands) {
      const auto run = run_child(c.argv, c.output);
      if (!run) {
        std::printf("  %s failed (see %s)\n", c.name.c_str(), c.output.c_str());
        outcome.ok = false;
        return outcome;
      }
      if (round > 0) c.runs.push_back(*run);  // the first round warms the cache
    }
  }
  std::vector<double> memories;
  for (auto& c : commands) {
    const auto kib = peak_memory(c.argv, c.output, scratch / "peak-memory.txt");
    if (!kib) {
      std::printf("  %s failed under /usr/bin/time (see %s)\n", c.name.c_str(), c.output.c_str());
      outcome.ok = false;
      return outcome;
    }
    memories.push_back(static_cast<double>(*kib));
  }
  const long counts[] = {engine_count(scratch / "engine.out"), jdupes_count(scratch / "jdupes.out"),
                         rdfind_count(scratch / "rdfind-results.txt")};
  std::printf("  %-16s %9s %9s %9s %9s %12s %11s\n", "", "median s", "min s", "max s", "spread",
              "peak MiB", "duplicates");
  std::vector<double> medians;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::vector<double> times;
    for (const auto& r : commands[i].runs) times.push_back(r.seconds);
    const double med = median(times);
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    medians.push_back(med);
    std::printf("  %-16s %9.3f %9.3f %9.3f %8.0f%% %12.1f %11ld\n", commands[i].name.c_str(), med,
                *lo, *hi, med > 0 ? 100.0 * (*hi - *lo) / med : 0.0, memories[i] / 1024.0,
                counts[i]);
  }
  if (counts[0] != expected || counts[1] != expected) {
    std::printf("  the duplicates found differ from the %ld made\n", expected);
    outcome.ok = false;
  }
  const std::size_t best = medians[1] <= medians[2] ? 1 : 2;
  outcome.time_ratio = medians[0] / medians[best];
  outcome.memory_ratio = memories[0] / memories[best];
  std::printf("  load average after: %s\n", load_average().c_str());
  std::printf("  ratio engine/%s (best peer): %.2f in time, %.2f in peak memory\n",
              commands[best].name.c_str(), outcome.time_ratio, outcome.memory_ratio);
  std::fflush(stdout);
  return outcome;
}

// The engine as the page runs it, without the window: list, find, and write the count and
// the rows to `output`.
int engine_main(const fs::path& folder, const fs::path& output) {
  const auto files = tamberlo::_list_files(folder);
  const auto records = tamberlo::_find_duplicate_records(files, tamberlo::no_progress());
  std::FILE* out = std::fopen(output.c_str(), "w");
  if (!out) return 1;
  std::fprintf(out, "%zu\n", records.size());
  for (const auto& r : records)
    std::fprintf(out, "%s\t%s\t%llu\n", r.original.c_str(), r.duplicate.c_str(),
                 static_cast<unsigned long long>(r.size));
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--engine") return engine_main(argv[2], argv[3]);
  std::optional<fs::path> scratch_arg;
  int pairs = 5;
  double scale = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--scratch") {
      // The commands run inside the scratch folder: a relative name would not reach it there.
      scratch_arg = fs::absolute(argv[i + 1]);
    } else if (option == "--pairs") {
      pairs = std::max(5, std::atoi(argv[i + 1]));
    } else if (option == "--scale") {
      scale = std::atof(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const char* peer : {"jdupes", "rdfind"}) {
    const std::string check = std::string("command -v ") + peer + " > /dev/null";
    if (std::system(check.c_str()) != 0) {
      std::fprintf(stderr, "bench_duplicates needs %s (apt-get install %s)\n", peer, peer);
      return 1;
    }
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  std::optional<bench::ScratchFolder> own;
  fs::path scratch;
  if (scratch_arg) {
    scratch = *scratch_arg / ("bench-duplicates-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
  } else {
    own.emplace("tamberlo-bench-duplicates-");
    scratch = own->path();
  }
  const auto scaled = [scale](std::size_t n) {
    return std::max<std::size_t>(2, static_cast<std::size_t>(static_cast<double>(n) * scale));
  };

  int status = 0;
  struct Tree {
    std::string title;
    std::function<long(const fs::path&)> make;  // returns the duplicates made
    bool memory_goal;
  };
  const std::size_t small = scaled(100000), large = scaled(400), huge = std::min<std::size_t>(
                                                                      20, scaled(20));
  const std::vector<Tree> trees = {
      {std::to_string(small) + " files of 1-64 KiB, 10% duplicates",
       [&](const fs::path& root) {
         return static_cast<long>(make_small_files(root, small, 1024, 64 * 1024, 1));
       },
       true},
      {std::to_string(large) + " files of exactly 8 MiB, all different",
       [&](const fs::path& root) {
         make_large_files(root, large, 8u << 20, 0, 2);
         return 0L;
       },
       false},
      {std::to_string(huge) + " files of exactly 100 MiB, " + std::to_string(huge / 4) +
           " duplicate pairs",
       [&](const fs::path& root) {
         make_large_files(root, huge, 100u << 20, huge / 4, 3);
         return static_cast<long>(huge / 4);
       },
       false},
  };
  std::printf("duplicate finder against jdupes and rdfind, %d alternating rounds; scratch %s\n",
              pairs, scratch.c_str());
  std::vector<std::string> summary;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    const fs::path root = scratch / ("tree" + std::to_string(t + 1));
    const auto start = std::chrono::steady_clock::now();
    const long expected = trees[t].make(root);
    std::printf("\nbuilt %s in %.1f s\n", trees[t].title.c_str(), bench::seconds_since(start));
    const Outcome o = compare(trees[t].title, root, scratch, self.string(), pairs, expected);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!o.ok) {
      status = 1;
      continue;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-48s time %.2f (goal <= 1.00)%s", trees[t].title.c_str(),
                  o.time_ratio, o.time_ratio <= 1.0 ? "" : "  MISSED");
    std::string text = line;
    if (trees[t].memory_goal) {
      std::snprintf(line, sizeof line, ", peak memory %.2f (goal <= 1.20)%s", o.memory_ratio,
                    o.memory_ratio <= 1.2 ? "" : "  MISSED");
      text += line;
    }
    summary.push_back(text);
  }

  // ---- Memory per file at 200,000 files ---------------------------------------------------
  {
    const fs::path root = scratch / "tree-memory", empty = scratch / "tree-empty";
    fs::create_directories(empty);
    const std::size_t count = scaled(200000);
    make_small_files(root, count, 1, 4096, 4);
    std::size_t path_bytes = 0;
    for (const auto& f : tamberlo::_list_files(root)) path_bytes += f.size() + 1;
    const auto at_rest = peak_memory({self.string(), "--engine", empty.string(),
                                      (scratch / "engine-empty.out").string()},
                                     scratch / "engine.log", scratch / "peak-memory.txt");
    const auto loaded = peak_memory(
        {self.string(), "--engine", root.string(), (scratch / "engine-memory.out").string()},
        scratch / "engine.log", scratch / "peak-memory.txt");
    if (at_rest && loaded) {
      const double per_file =
          static_cast<double>(*loaded - *at_rest) * 1024.0 / static_cast<double>(count);
      std::printf(
          "\nengine's memory at %zu files: peak %.1f MiB (%.1f at rest), %.0f bytes per "
          "file, of which the paths' own characters %.0f\n",
          count, *loaded / 1024.0, *at_rest / 1024.0, per_file,
          static_cast<double>(path_bytes) / static_cast<double>(count));
    } else {
      status = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(empty, ignored);
  }

  std::printf("\nsummary (engine / best peer, medians of %d alternating rounds; load now %s):\n",
              pairs, load_average().c_str());
  for (const auto& line : summary) std::printf("  %s\n", line.c_str());
  if (scratch_arg) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  return status;
}
