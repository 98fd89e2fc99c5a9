// The disk tools against reference tools over the same generated data, page cache warm:
//   bench_disk_tools [small_files] [large_files] [large_file_mib]   (default 198000 2000 1)
//
// - junk size scan (_folder_size) of the whole tree against `du -sb`   (goal: at most 1.00)
// - the duplicate scan of the large files, as the user starts it (progress dialog and all),
//   against `openssl dgst -sha256` over the same files in one process (goal: at most 1.05)
// - peak memory of a duplicate scan of 200,000 files, once small and once with the large
//   files among them: it must not follow the files' sizes.
// Each side and its reference run in alternating pairs: medians, their spread and the load
// average are printed. Needs a display for the progress dialog (scripts/dev bench runs it
// under Xvfb). The data lives in a fresh folder under bench::scratch_base() and is removed
// at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_app.h"
#include "bench/bench_support.h"
#include "core/duplicate_finder.h"
#include "core/junk_size.h"
#include "tk/tk.h"
#include "ui/app_context.h"
#include "ui/optimize_disks.h"

namespace fs = std::filesystem;
using bench::seconds_since;

namespace {

constexpr int kPairs = 5;

// Fast enough to fill gigabytes; the content only has to differ from file to file.
struct Noise {
  std::uint64_t state;
  void fill(std::vector<char>& out) {
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(out.data() + i, &state, 8);
    }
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

// `count` files of up to `max_size` bytes spread over a tree of folders.
void make_small_files(const fs::path& root, std::size_t count, std::size_t max_size,
                      std::uint64_t seed) {
  const auto folders = bench::make_folders(root);
  std::mt19937_64 random(seed);
  std::vector<char> data(max_size + 8);
  Noise noise{seed | 1};
  noise.fill(data);
  for (std::size_t n = 0; n < count; ++n) {
    // A counter at the front keeps the contents apart; the rest is shared noise.
    const std::size_t size = std::max<std::size_t>(8, random() % (max_size + 1));
    std::memcpy(data.data(), &n, sizeof n);
    write_bytes(folders[n % folders.size()] / ("file_" + std::to_string(n) + ".dat"), data.data(),
                size);
  }
}

void make_large_files(const fs::path& root, std::size_t count, std::size_t size) {
  fs::create_directories(root);
  std::vector<char> data(size);
  Noise noise{0x9E3779B97F4A7C15ull};
  for (std::size_t n = 0; n < count; ++n) {
    noise.fill(data);
    write_bytes(root / ("large_" + std::to_string(n) + ".bin"), data.data(), data.size());
  }
}

int run(const std::string& command) {
  return std::system(command.c_str());
}

// Peak resident memory (KiB) of a child process that runs `work`.
long child_peak_kib(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// The dialogs as a duplicate scan sees them: the folder chooser answered at once and the
// final boxes dismissed unseen.
class BenchDialogs : public tk::Dialogs {
 public:
  std::string folder;
  void message(tk::MessageKind, const std::string&, const std::string& text) override {
    last = text;
  }
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> ask_masked(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> choose_files(const std::string&) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return folder; }
  void clipboard_clear() override {}
  void clipboard_append(const std::string&) override {}
  std::string last;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t small_files = argc > 1 ? std::stoul(argv[1]) : 198000;
  const std::size_t large_files = argc > 2 ? std::stoul(argv[2]) : 2000;
  const std::size_t large_size = (argc > 3 ? std::stoul(argv[3]) : 1) << 20;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_disk_tools needs a display (run it under xvfb-run)\n");
    return 1;
  }
  const bench::ScratchFolder scratch("tamberlo-bench-disks-");
  const fs::path& root = scratch.path();
  // The references' output, beside the tree rather than in it.
  const bench::ScratchFolder out_folder("tamberlo-bench-out-");
  const fs::path& out = out_folder.path();

  std::printf("building %zu small files, %zu tiny and %zu of %zu MiB in %s ...\n", small_files,
              large_files, large_files, large_size >> 20, root.c_str());
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  make_small_files(root / "small", small_files, 1024, 1);
  make_small_files(root / "tiny", large_files, 64, 2);
  make_large_files(root / "large", large_files, large_size);
  std::printf("  built in %.1f s\n", seconds_since(start));
  std::fflush(stdout);

  int status = 0;

  // ---- Peak memory: the same number of files, small or large ---------------------------
  {
    const auto scan_of = [&](const char* second) {
      return [&root, second] {
        auto files = tamberlo::_list_files(root / "small");
        auto more = tamberlo::_list_files(root / second);
        for (std::size_t i = 0; i < more.size(); ++i) files.push_back(more.view(i));
        tamberlo::_find_duplicate_records(files, tamberlo::no_progress());
      };
    };
    const long idle = child_peak_kib([] {});
    const long with_small = child_peak_kib(scan_of("tiny"));
    const long with_large = child_peak_kib(scan_of("large"));
    const std::size_t total = small_files + large_files;
    std::printf(
        "duplicate scan of %zu files, peak memory: %.1f MiB with small files, %.1f MiB "
        "with %zu of %zu MiB among them (process at rest: %.1f MiB)\n",
        total, with_small / 1024.0, with_large / 1024.0, large_files, large_size >> 20,
        idle / 1024.0);
    std::printf("  %.0f bytes per file; large files add %+.1f MiB\n",
                (with_small - idle) * 1024.0 / static_cast<double>(total),
                (with_large - with_small) / 1024.0);
    if (with_small < 0 || with_large < 0) status = 1;
  }

  // ---- Junk size scan against du -sb ------------------------------------------------------
  {
    // du's output goes to a file beside the tree.
    const std::string du = "du -sb " + root.string() + " > " + (out / "du.out").string();
    if (run(du) != 0) return 1;  // warms the cache
    std::uint64_t bytes = 0;
    bool du_failed = false;
    const auto pairs = bench::alternate(
        kPairs, [&] { return bench::timed([&] { bytes = tamberlo::_folder_size(root); }); },
        [&] { return bench::timed([&] { du_failed |= run(du) != 0; }); });
    if (du_failed) return 1;
    std::printf("junk size scan of %zu files (%.2f GiB):\n", small_files + 2 * large_files,
                bytes / double(1u << 30));
    bench::print_pairs("junk size scan", "_folder_size", "du -sb", pairs, 1.0);
  }

  // ---- Duplicate scan's hashing against openssl dgst ---------------------------------------
  {
    std::string openssl = "openssl dgst -sha256";
    for (const auto& file : tamberlo::_list_files(root / "large")) openssl += " " + file;
    openssl += " > " + (out / "openssl.out").string();
    if (run(openssl) != 0) return 1;  // warms the cache

    tk::Interp interp;
    interp.call({"wm", "withdraw", "."});
    BenchDialogs dialogs;
    dialogs.folder = (root / "large").string();
    bench::BenchApp app(interp, dialogs);
    // Wall time is what the user waits; processor time (user and system, of this process or
    // of the reference's) is what the work costs, and holds steady on a busy machine.
    const auto cpu_seconds = [](int who) {
      struct rusage usage {};
      ::getrusage(who, &usage);
      return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    std::vector<double> ours_cpu, engine_cpu, openssl_cpu, engine_wall;
    const auto scan = [&](bool with_dialog) {
      const double cpu = cpu_seconds(RUSAGE_SELF);
      const auto t = std::chrono::steady_clock::now();
      if (with_dialog) {
        tamberlo::find_duplicates(app, nullptr);
      } else {
        tamberlo::_find_duplicate_records(tamberlo::_list_files(root / "large"),
                                          tamberlo::no_progress());
      }
      const double wall = seconds_since(t);
      (with_dialog ? ours_cpu : engine_cpu).push_back(cpu_seconds(RUSAGE_SELF) - cpu);
      return wall;
    };
    scan(true);
    ours_cpu.clear();
    bool openssl_failed = false;
    // The engine alone runs inside the scan's side, so that the pair stays the scan as the
    // user starts it against its reference.
    const auto pairs = bench::alternate(
        kPairs,
        [&] {
          const double wall = scan(true);
          engine_wall.push_back(scan(false));
          return wall;
        },
        [&] {
          const double cpu = cpu_seconds(RUSAGE_CHILDREN);
          const double wall = bench::timed([&] { openssl_failed |= run(openssl) != 0; });
          openssl_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);
          return wall;
        });
    if (openssl_failed) return 1;
    if (dialogs.last != "No duplicates found.") {
      std::fprintf(stderr, "unexpected result: %s\n", dialogs.last.c_str());
      status = 1;
    }
    const double gib = static_cast<double>(large_files * large_size) / double(1u << 30);
    std::printf("duplicate scan of %zu files (%.2f GiB):\n", large_files, gib);
    bench::print_pairs("duplicate scan, wall", "scan with its dialog", "openssl dgst -sha256",
                       pairs, 1.05);
    bench::print_side("the engine alone, no dialog, wall", engine_wall);
    bench::print_side("scan with its dialog, processor", ours_cpu);
    bench::print_side("the engine alone, processor", engine_cpu);
    bench::print_side("openssl dgst -sha256, processor", openssl_cpu);
    std::printf("  processor-time ratio scan/openssl: %.2f; scan with dialog/engine alone: "
                "%.2f wall, %.2f processor\n",
                bench::median(ours_cpu) / bench::median(openssl_cpu),
                bench::median(pairs.a) / bench::median(engine_wall),
                bench::median(ours_cpu) / bench::median(engine_cpu));
  }
  return status;
}
