// Target collection against find(1) over the same tree, page cache warm:
//   bench_collect [entries]      (default 200000)
// Prints the best of several runs of each and their ratio (goal: at most 1.3), and the
// memory the target list holds per target.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/bench_support.h"
#include "core/clean_junk.h"

namespace fs = std::filesystem;
using bench::seconds_since;

namespace {

constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 200000;
  const bench::ScratchFolder scratch("tamberlo-bench-");
  const fs::path& root = scratch.path();
  std::cout << "building " << wanted << " entries in " << root << " ..." << std::endl;
  const std::size_t entries = bench::make_cache_tree(root, wanted);

  // The scratch folder's and the tree's names hold only plain characters, so the path
  // needs no quoting.
  const std::string find_command =
      "find " + root.string() + " -depth -printf '%s %p\\n' > /dev/null";
  if (std::system(find_command.c_str()) != 0) {  // warms the page cache as well
    std::cerr << "find failed\n";
    return 1;
  }

  double best_find = 1e9, best_collect = 1e9;
  std::size_t targets = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(find_command.c_str()) != 0) return 1;
    best_find = std::min(best_find, seconds_since(start));

    start = std::chrono::steady_clock::now();
    const auto list = tamberlo::_collect_delete_targets({root});
    best_collect = std::min(best_collect, seconds_since(start));
    targets = list.size();
  }

  // Memory held by one target list: the records and their path storage on the heap. Large
  // blocks (the record array) are mapped apart from the heap, so both are summed.
  const auto heap_in_use = [] {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const auto before = heap_in_use();
  std::size_t capacity = 0, path_heap = 0;
  {
    const auto list = tamberlo::_collect_delete_targets({root});
    const auto held = heap_in_use() - before;
    capacity = list.capacity();
    for (const auto& t : list) {
      // Short strings live inside the record; longer ones take a heap block of their own.
      if (t.path.capacity() > 15) path_heap += t.path.capacity() + 1;
    }
    std::printf("target list held: %zu bytes for %zu targets = %.1f bytes/target\n", held,
                list.size(), static_cast<double>(held) / static_cast<double>(list.size()));
    const double per_record = static_cast<double>(capacity * sizeof(tamberlo::DeleteTarget)) /
                              static_cast<double>(list.size());
    const double per_text = static_cast<double>(path_heap) / static_cast<double>(list.size());
    std::printf("  records: %zu bytes each, %.1f bytes/target with the spare capacity (%zu)\n",
                sizeof(tamberlo::DeleteTarget), per_record, capacity);
    std::printf(
        "  path text: %.1f bytes/target; the rest, %.1f bytes/target, is allocator overhead\n",
        per_text,
        static_cast<double>(held) / static_cast<double>(list.size()) - per_record - per_text);
    // At the last growth of the vector the old and the new record arrays coexist.
    const double peak = static_cast<double>(held + (capacity / 2) * sizeof(tamberlo::DeleteTarget));
    std::printf("  peak while collecting: about %.1f bytes/target\n",
                peak / static_cast<double>(list.size()));
  }

  std::printf("entries: %zu, targets: %zu\n", entries, targets);
  std::printf("find -depth -printf: %.3f s (best of %d)\n", best_find, kRuns);
  std::printf("_collect_delete_targets: %.3f s (best of %d)\n", best_collect, kRuns);
  std::printf("ratio collect/find: %.2f (goal <= 1.30)\n", best_collect / best_find);
  return targets == entries ? 0 : 2;
}
