// A million empty files in a thousand folders (999,999 duplicate rows), as a user meets it:
//   bench_million [--files N] [--rounds N]          (defaults 1000000 and 3)
//
// 1. The junk size scan of the tree (this program run again, as a child) against `du -sb`
//    and `gdu -n -p -s -a` (goal: at most 1.0 x the best of them).
// 2. `tamberlo-cli duplicates TREE --json` (its PIN stored with one PBKDF2 iteration, so the
//    check costs nothing) against `jdupes -r -q`, which leaves empty files out (time is
//    only told); the goal is memory flat in the number of rows: the run's peak memory per
//    file is printed, and the document is checked whole with all its rows. With
//    TAMBERLO_BEFORE_CLI naming another build's tamberlo-cli, that one takes turns too.
// 3. The Duplicate Files table's list over the same million rows: the time it takes to
//    open (goal: under 1 s) and the longest of 200 scroll steps (no stalls: under 50 ms).
//
// Each shape runs warm, then cold where this process may drop the page cache (as root:
// /proc/sys/vm/drop_caches; it says so when it cannot). The commands take turns (A B C A B
// C ...); printed: medians, spread (lowest-highest), peak memory (GNU time), the load, and
// each ratio against the best peer measured in the same run. Needs a display for part 3.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/duplicate_finder.h"
#include "core/file_list.h"
#include "core/junk_size.h"
#include "core/pin_security.h"
#include "core/utils.h"
#include "tk/tk.h"
#include "ui/virtual_list.h"

#ifndef TAMBERLO_CLI_PATH
#error "the build names tamberlo-cli"
#endif

namespace fs = std::filesystem;
namespace ps = tamberlo::pin_security;
using bench::seconds_since;

namespace {

constexpr const char* kPin = "482916";

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

bool drop_caches() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  if (!out) return false;
  out << "3\n";
  out.flush();
  return static_cast<bool>(out);
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

// Runs `argv` under GNU time, its standard output to `output`, and gives its time and peak
// memory; nullopt when it could not be started.
std::optional<Run> run(const std::vector<std::string>& argv, const fs::path& output,
                       const fs::path& scratch) {
  const fs::path peak = scratch / "peak.txt";
  std::vector<std::string> words = {"/usr/bin/time", "-f", "%M", "-o", peak.string()};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const fs::path err = scratch / "stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run r;
  r.seconds = seconds_since(start);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  std::ifstream(peak) >> r.peak_kib;
  return r;
}

struct Side {
  Side(std::string n, std::vector<std::string> a, bool p)
      : name(std::move(n)), argv(std::move(a)), peer(p) {}
  std::string name;
  std::vector<std::string> argv;
  bool peer = false;
  std::vector<double> times;
  long peak_kib = 0;
  bool failed = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The sides in turns, `rounds` times, the cache dropped before each run when `cold`.
void compare(const std::string& title, std::vector<Side>& sides, int rounds, bool cold,
             const fs::path& scratch, std::size_t files,
             const std::function<bool(const Side&, const fs::path&)>& check) {
  const std::string before = load_average();
  for (int round = 0; round < rounds; ++round) {
    for (auto& side : sides) {
      if (cold) drop_caches();
      const fs::path output = scratch / (side.name + ".out");
      const auto r = run(side.argv, output, scratch);
      if (!r || (r->status != 0 && !side.peer) || !check(side, output)) {
        side.failed = true;
        continue;
      }
      side.times.push_back(r->seconds);
      side.peak_kib = std::max(side.peak_kib, r->peak_kib);
    }
  }
  std::printf("\n%s, %s, %d rounds in turns; load before %s, after %s\n", title.c_str(),
              cold ? "cold (page cache dropped before each run)" : "warm", rounds,
              before.c_str(), load_average().c_str());
  std::printf("  %-22s %9s %19s %10s %12s\n", "command", "median s", "spread s", "peak MiB",
              "bytes/file");
  const Side* best = nullptr;
  for (const auto& side : sides) {
    if (side.failed || side.times.empty()) {
      std::printf("  %-22s failed\n", side.name.c_str());
      continue;
    }
    const auto [lo, hi] = std::minmax_element(side.times.begin(), side.times.end());
    std::printf("  %-22s %9.2f %9.2f - %7.2f %10.1f %12.1f\n", side.name.c_str(),
                median(side.times), *lo, *hi, side.peak_kib / 1024.0,
                side.peak_kib * 1024.0 / static_cast<double>(files));
    if (side.peer && (!best || median(side.times) < median(best->times))) best = &side;
  }
  if (!best) return;
  for (const auto& side : sides) {
    if (side.peer || side.failed || side.times.empty()) continue;
    std::printf("  ratio %s / %s (best peer): %.2f in time, %.2f in peak memory\n",
                side.name.c_str(), best->name.c_str(), median(side.times) / median(best->times),
                static_cast<double>(side.peak_kib) / static_cast<double>(best->peak_kib));
  }
}

// A thousand folders of files empty alike.
void make_tree(const fs::path& root, std::size_t files) {
  const std::size_t folders = 1000;
  for (std::size_t f = 0; f < folders; ++f) {
    const fs::path folder = root / ("folder" + std::to_string(f));
    fs::create_directories(folder);
    for (std::size_t i = f; i < files; i += folders) {
      const int fd = ::open((folder / ("file" + std::to_string(i))).c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot create a file in " + folder.string());
      ::close(fd);
    }
  }
}

void write_security_file(const fs::path& app_dir) {
  ps::SecurityData data;
  data["pin"] = ps::_hash_secret(kPin, std::nullopt, 1);
  data["recovery"] = ps::_hash_secret("BENCH-CODE", std::nullopt, 1);
  data["created_at"] = "2026-01-01T00:00:00Z";
  fs::create_directories(app_dir);
  std::ofstream(app_dir / "security.json", std::ios::binary) << ps::render_security_file(data);
}

// The duplicate rows as the window's table holds them.
class Rows : public tamberlo::VirtualListSource {
 public:
  Rows(tamberlo::FileList files, std::vector<tamberlo::DuplicateRow> rows)
      : files_(std::move(files)), rows_(std::move(rows)) {}
  std::size_t size() const override { return rows_.size(); }
  std::vector<std::string> cells(std::size_t row) const override {
    const auto& r = rows_[row];
    return {tamberlo::display_path(fs::path(files_[r.original])),
            tamberlo::display_path(fs::path(files_[r.duplicate])),
            tamberlo::format_bytes(static_cast<double>(r.size))};
  }
  bool less(std::size_t column, std::size_t a, std::size_t b) const override {
    const auto &x = rows_[a], &y = rows_[b];
    if (column == 0) return files_.view(x.original) < files_.view(y.original);
    if (column == 1) return files_.view(x.duplicate) < files_.view(y.duplicate);
    return x.size < y.size;
  }

 private:
  tamberlo::FileList files_;
  std::vector<tamberlo::DuplicateRow> rows_;
};

class Quiet : public tamberlo::Progress {
 public:
  void begin(std::uint64_t, std::string_view) override {}
  void step(std::uint64_t, std::string_view) override {}
};

void window(const fs::path& tree) {
  tamberlo::FileList files = tamberlo::_list_files(tree);
  std::vector<tamberlo::DuplicateRow> rows;
  Quiet quiet;
  tamberlo::_find_duplicate_rows(files, quiet, [&](const tamberlo::DuplicateRow& r) {
    rows.push_back(r);
  });
  const std::size_t count = rows.size();
  auto source = std::make_shared<Rows>(std::move(files), std::move(rows));
  tk::Interp interp;
  interp.call({"wm", "geometry", ".", "900x500"});
  const std::string frame = ".table";
  const auto start = std::chrono::steady_clock::now();
  interp.call({"ttk::frame", frame});
  interp.call({"pack", frame, "-fill", "both", "-expand", 1});
  tamberlo::VirtualListOptions options;
  options.columns = {{"keep", "Original", 380, 250, true, "w"},
                     {"duplicate", "Duplicate", 380, 250, true, "w"},
                     {"size", "Size", 90, 60, false, "e"}};
  const auto list = tamberlo::VirtualList::create(interp, frame, source, options);
  interp.update();
  const double open = seconds_since(start);
  const std::string bar = interp.call({frame + ".yscroll", "cget", "-command"});
  std::vector<double> steps;
  for (int i = 0; i < 200; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (i % 50 == 49) {
      interp.call({"eval", bar, "moveto", (i % 100 == 49) ? 0.9 : 0.1});
    } else {
      interp.call({"eval", bar, "scroll", i % 2 ? 1 : 3, i % 3 ? "units" : "pages"});
    }
    interp.update();
    steps.push_back(seconds_since(t));
  }
  const auto t = std::chrono::steady_clock::now();
  list->sort_by(1, true);
  interp.update();
  const double sort = seconds_since(t);
  std::printf(
      "\nDuplicate Files table, %zu rows: opened in %.3f s (goal: under 1 s); 200 scroll "
      "steps: median %.1f ms, longest %.1f ms (goal: under 50 ms); sorted by a path column "
      "in %.2f s; rows made %zu\n",
      count, open, median(steps) * 1000, *std::max_element(steps.begin(), steps.end()) * 1000,
      sort, interp.call_list({list->tree(), "children", ""}).size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--junk") {
    std::printf("%llu\n", static_cast<unsigned long long>(tamberlo::_folder_size(argv[2])));
    return 0;
  }
  std::size_t files = 1'000'000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--files") files = std::stoul(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
  }
  const bench::ScratchFolder scratch("tamberlo-million-");
  const fs::path tree = scratch.path() / "tree";
  std::printf("making %zu empty files in 1000 folders under %s ...\n", files, tree.c_str());
  std::fflush(stdout);
  make_tree(tree, files);
  bench::use_empty_profile(scratch.path());
  write_security_file(scratch.path() / "local" / "TamberloApp");
  const fs::path pin_file = scratch.path() / "pin";
  std::ofstream(pin_file) << kPin << "\n";
  fs::permissions(pin_file, fs::perms::owner_read | fs::perms::owner_write);

  const bool can_drop = drop_caches();
  if (!can_drop)
    std::printf("the page cache cannot be dropped here (needs root): the cold runs are skipped\n");

  const std::string self = fs::canonical("/proc/self/exe").string();
  const auto no_check = [](const Side&, const fs::path&) { return true; };
  for (const bool cold : {false, true}) {
    if (cold && !can_drop) break;
    std::vector<Side> junk;
    junk.emplace_back("junk size scan", std::vector<std::string>{self, "--junk", tree.string()},
                      false);
    junk.emplace_back("du -sb", std::vector<std::string>{"du", "-sb", tree.string()}, true);
    junk.emplace_back("gdu", std::vector<std::string>{"gdu", "-n", "-p", "-s", "-a", tree.string()},
                      true);
    compare("Junk size, " + std::to_string(files) + " empty files", junk, rounds, cold,
            scratch.path(), files, no_check);
  }

  const std::string rows_wanted = "\"duplicate\": ";
  const auto check_document = [&](const Side& side, const fs::path& output) {
    if (side.peer) return true;
    // One document, whole, with every row.
    std::ifstream in(output);
    std::string line, last;
    std::size_t rows = 0;
    while (std::getline(in, line)) {
      if (line.find(rows_wanted) != std::string::npos) ++rows;
      last = line;
    }
    if (last != "}" || rows != files - 1) {
      std::fprintf(stderr, "%s: %zu rows, last line \"%s\"\n", side.name.c_str(), rows,
                   last.c_str());
      return false;
    }
    return true;
  };
  for (const bool cold : {false, true}) {
    if (cold && !can_drop) break;
    std::vector<Side> dups;
    const std::vector<std::string> cli_args = {"duplicates", tree.string(), "--json", "--quiet",
                                               "--pin-file", pin_file.string()};
    auto with = [&](const std::string& program) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), cli_args.begin(), cli_args.end());
      return argv;
    };
    dups.emplace_back("tamberlo-cli", with(TAMBERLO_CLI_PATH), false);
    if (const char* before = std::getenv("TAMBERLO_BEFORE_CLI"); before && *before)
      dups.emplace_back("tamberlo-cli before", with(before), false);
    dups.emplace_back("jdupes -r (no empties)",
                      std::vector<std::string>{"jdupes", "-r", "-q", tree.string()}, true);
    compare("Duplicates, " + std::to_string(files) + " empty files (" +
                std::to_string(files - 1) + " rows)",
            dups, cold ? 1 : rounds, cold, scratch.path(), files, check_document);
  }

  if (std::getenv("DISPLAY")) {
    window(tree);
  } else {
    std::printf("\nno display: the table's figures are skipped\n");
  }
  return 0;
}
