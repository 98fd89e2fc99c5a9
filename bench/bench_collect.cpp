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
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "core/clean_junk.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr int kFanOut = 7;  // folders per folder, four levels of them
constexpr int kLevels = 4;

struct Tree {
  fs::path root;
  std::size_t entries = 0;
};

// kFanOut^1 + ... + kFanOut^kLevels folders, the files spread evenly over every folder, so
// files lie up to five levels below the root.
Tree make_tree(const fs::path& root, std::size_t wanted) {
  std::vector<fs::path> folders{root};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto depth = std::distance(folders[i].begin(), folders[i].end()) -
                       std::distance(root.begin(), root.end());
    if (depth >= kLevels) continue;
    for (int d = 0; d < kFanOut; ++d)
      folders.push_back(folders[i] / ("folder_" + std::to_string(d)));
  }
  for (const auto& f : folders) fs::create_directories(f);
  Tree tree{root, folders.size() - 1};
  std::mt19937 random(42);
  std::size_t n = 0;
  while (tree.entries < wanted) {
    const fs::path& dir = folders[n % folders.size()];
    std::ofstream(dir / ("cache_entry_" + std::to_string(n) + ".tmp"))
        << std::string(random() % 64, 'x');
    ++n;
    ++tree.entries;
  }
  return tree;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t wanted = argc > 1 ? std::stoul(argv[1]) : 200000;
  const fs::path root =
      fs::temp_directory_path() / ("tamberlo-bench-" + std::to_string(std::random_device{}()));
  std::cout << "building " << wanted << " entries in " << root << " ..." << std::endl;
  const Tree tree = make_tree(root, wanted);

  // The tree's path holds only the characters chosen above, so it needs no quoting.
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

  std::printf("entries: %zu, targets: %zu\n", tree.entries, targets);
  std::printf("find -depth -printf: %.3f s (best of %d)\n", best_find, kRuns);
  std::printf("_collect_delete_targets: %.3f s (best of %d)\n", best_collect, kRuns);
  std::printf("ratio collect/find: %.2f (goal <= 1.30)\n", best_collect / best_find);

  std::error_code ec;
  fs::remove_all(root, ec);
  return targets == tree.entries ? 0 : 2;
}
