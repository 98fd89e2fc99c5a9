// Target collection against find(1) over the same tree, page cache warm:
//   bench_collect [entries]      (default 200000)
// The two run in alternating pairs; prints the median of each with its spread, their ratio
// (goal: at most 1.3) and the load average, and the memory the target list holds per target.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/bench_support.h"
#include "core/clean_junk.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 5;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 200000;
  const bench::ScratchFolder scratch("tamberlo-bench-");
  const fs::path root = scratch.path() / "tree";
  std::cout << "building " << wanted << " entries in " << root << " ..." << std::endl;
  const std::size_t entries = bench::make_cache_tree(root, wanted);

  // The scratch folder's and the tree's names hold only plain characters, so the path
  // needs no quoting. find's output goes to a file beside the tree.
  const std::string find_command = "find " + root.string() + " -depth -printf '%s %p\\n' > " +
                                   (scratch.path() / "find.out").string();
  if (std::system(find_command.c_str()) != 0) {  // warms the page cache as well
    std::cerr << "find failed\n";
    return 1;
  }

  std::size_t targets = 0;
  bool find_failed = false;
  const auto pairs = bench::alternate(
      kPairs,
      [&] {
        return bench::timed([&] { targets = tamberlo::_collect_delete_targets({root}).size(); });
      },
      [&] {
        return bench::timed([&] { find_failed |= std::system(find_command.c_str()) != 0; });
      });
  if (find_failed) return 1;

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
  bench::print_pairs("target collection", "_collect_delete_targets", "find -depth -printf",
                     pairs, 1.3);
  return targets == entries ? 0 : 2;
}
