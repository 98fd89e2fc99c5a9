// The Dashboard's scan pass (all seven cleanup operations in scan-only mode) against the
// temp target collection alone, over the same temporary tree in the same run, page cache
// warm:
//   bench_scan_pass [entries]      (default 200000)
// The two run in alternating pairs; prints the median of each with its spread, their ratio
// (goal: at most 1.2) and the load average, and the
// most memory each held at once, so a pass that walked a tree twice or kept a target list
// beyond its operation shows.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include "bench/bench_support.h"
#include "core/clean_junk.h"
#include "ui/dashboard.h"

namespace fs = std::filesystem;
using bench::seconds_since;

// ---- Memory held at once, from the program's own allocations ------------------------

namespace {
std::size_t g_held = 0;
std::size_t g_peak = 0;
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_held += malloc_usable_size(p);
  g_peak = std::max(g_peak, g_held);
  return p;
}
// This operator new takes its blocks from malloc, so free is the right release; GCC, seeing
// a delete expression inlined into this function, takes free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (!p) return;
  g_held -= malloc_usable_size(p);
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

constexpr int kPairs = 9;

// A scan reaches neither the toolkit nor a dialog; any attempt ends the benchmark.
class NoDialogs : public tk::Dialogs {
 public:
  void message(tk::MessageKind, const std::string&, const std::string&) override { fail(); }
  bool ask_yes_no(const std::string&, const std::string&) override { fail(); }
  std::optional<std::string> ask_masked(const std::string&, const std::string&) override { fail(); }
  std::vector<std::string> choose_files(const std::string&) override { fail(); }
  std::optional<std::string> choose_folder(const std::string&) override { fail(); }
  void clipboard_clear() override { fail(); }
  void clipboard_append(const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() {
    std::cerr << "a scan opened a dialog\n";
    std::exit(3);
  }
};

class ScanContext : public tamberlo::AppContext {
 public:
  tk::Interp& interp() override {
    std::cerr << "a scan reached the toolkit\n";
    std::exit(3);
  }
  std::string window() const override { return "."; }
  tk::Dialogs& dialogs() override { return dialogs_; }
  std::vector<tamberlo::HistoryEntry>& history() override { return history_; }
  std::optional<bool> flag(tamberlo::AppFlag which) const override {
    if (which == tamberlo::AppFlag::allow_program_uninstall) return std::nullopt;
    return true;
  }
  const tamberlo::JunkFolders& junk_folders() const override { return junk; }
  tamberlo::JunkFolders junk;
  NoDialogs dialogs_;
  std::vector<tamberlo::HistoryEntry> history_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 200000;
  const bench::ScratchFolder scratch("tamberlo-bench-");
  const fs::path& root = scratch.path();
  const fs::path temp = root / "temp";
  std::cout << "building " << wanted << " entries in " << temp << " ..." << std::endl;
  const std::size_t entries = bench::make_cache_tree(temp, wanted);

  bench::use_empty_profile(root);
  platform::env_set("PATH", (root / "bin").string());
  ScanContext ctx;
  ctx.junk.system_temp = {root / "system-temp"};
  ctx.junk.all_users_start_menu = root / "all-users-start-menu";
  const auto tasks = tamberlo::_dashboard_tasks(ctx, tamberlo::Widget{});
  (void)tamberlo::_collect_delete_targets({temp});  // warms the page cache

  std::size_t peak_collect = 0, peak_scan = 0, left_after_scan = 0;
  std::size_t targets = 0;
  std::string temp_result;
  // The list is dropped inside the timing, as each operation drops its own.
  const auto pairs = bench::alternate(
      kPairs,
      [&] {
        ctx.history_.clear();
        ctx.history_.shrink_to_fit();
        const std::size_t base = g_held;
        g_peak = base;
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0;
        {
          const auto rows = tamberlo::_scan_pass(tasks);
          seconds = seconds_since(start);
          temp_result = rows.front().scan_result;
          left_after_scan = g_held - base;
        }
        peak_scan = std::max(peak_scan, g_peak - base);
        return seconds;
      },
      [&] {
        const std::size_t base = g_held;
        g_peak = base;
        const auto start = std::chrono::steady_clock::now();
        targets = tamberlo::_collect_delete_targets({temp}).size();
        const double seconds = seconds_since(start);
        peak_collect = std::max(peak_collect, g_peak - base);
        return seconds;
      });

  std::printf("entries: %zu, temp targets: %zu\n", entries, targets);
  std::printf("scan pass, temp row: %s\n", temp_result.c_str());
  bench::print_pairs("scan pass (7 operations) against the temp collection alone", "scan pass",
                     "_collect_delete_targets", pairs, 1.2);
  std::printf("most memory held at once: collection %.1f MB, scan pass %.1f MB (ratio %.2f)\n",
              static_cast<double>(peak_collect) / 1e6, static_cast<double>(peak_scan) / 1e6,
              static_cast<double>(peak_scan) / static_cast<double>(peak_collect));
  std::printf("held once the scan pass returned (its rows and history): %zu bytes\n",
              left_after_scan);
  const std::string expected = "Would clean " + std::to_string(entries) + " temp items";
  return targets == entries && temp_result.rfind(expected, 0) == 0 ? 0 : 2;
}
