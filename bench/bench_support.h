// What the benchmarks share: the clock, a folder of their own and the generated tree of
// folders their data is spread over.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh folder under the system's temporary folder, removed with all in it when the
// object goes, however the benchmark ends.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix)
      : path_(fs::temp_directory_path() / (prefix + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr int kFanOut = 7;  // folders per folder, four levels of them
constexpr int kLevels = 4;

// `root` and kFanOut^1 + ... + kFanOut^kLevels folders below it, made, the root first.
inline std::vector<fs::path> make_folders(const fs::path& root) {
  std::vector<fs::path> folders{root};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto depth = std::distance(folders[i].begin(), folders[i].end()) -
                       std::distance(root.begin(), root.end());
    if (depth >= kLevels) continue;
    for (int d = 0; d < kFanOut; ++d)
      folders.push_back(folders[i] / ("folder_" + std::to_string(d)));
  }
  for (const auto& f : folders) fs::create_directories(f);
  return folders;
}

// The folders of make_folders() with small cache files spread evenly over every one of
// them (so files lie up to five levels below the root) until the tree holds `wanted`
// entries, folders included. Returns the number of entries.
inline std::size_t make_cache_tree(const fs::path& root, std::size_t wanted) {
  const auto folders = make_folders(root);
  std::size_t entries = folders.size() - 1;
  std::mt19937 random(42);
  for (std::size_t n = 0; entries < wanted; ++n, ++entries) {
    std::ofstream(folders[n % folders.size()] / ("cache_entry_" + std::to_string(n) + ".tmp"))
        << std::string(random() % 64, 'x');
  }
  return entries;
}

}  // namespace bench
