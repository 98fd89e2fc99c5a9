#include "core/optimize_disks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/utils.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 1 << 20;  // 1 MiB

// What makes two files duplicates: the size measured when the file was opened and the
// SHA-256 of its content.
struct ContentKey {
  std::uint64_t size = 0;
  std::array<std::uint8_t, 32> digest{};
  bool operator==(const ContentKey&) const = default;
};

struct ContentKeyHash {
  std::size_t operator()(const ContentKey& key) const noexcept {
    // The digest is uniformly spread already; any eight of its bytes make a good hash.
    std::uint64_t h = 0;
    std::memcpy(&h, key.digest.data(), sizeof h);
    return static_cast<std::size_t>(h ^ (key.size * 0x9E3779B97F4A7C15ull));
  }
};

struct FileIdentityHash {
  std::size_t operator()(const platform::FileIdentity& id) const noexcept {
    return static_cast<std::size_t>((id.index * 0x9E3779B97F4A7C15ull) ^ id.device);
  }
};

std::optional<ContentKey> content_key(const NativePath& file, std::vector<std::uint8_t>& buffer,
                                      platform::Sha256& sha, platform::FileIdentity& identity) {
  ContentKey key;
  try {
    const auto ec = platform::read_file_blocks(
        file, buffer, key.size, [&sha](std::span<const std::uint8_t> block) { sha.update(block); },
        &identity);
    if (ec) {
      sha.finish();  // start the next file afresh
      return std::nullopt;
    }
    key.digest = sha.finish();
  } catch (const platform::Error&) {
    // Whatever the library took in of this file must not reach the next one.
    try {
      sha.finish();
    } catch (const platform::Error&) {
    }
    return std::nullopt;
  }
  return key;
}

std::size_t last_separator(const NativePath& path) {
#ifdef _WIN32
  return path.find_last_of(L"\\/");
#else
  return path.find_last_of('/');
#endif
}

}  // namespace

std::uint64_t _folder_size(const fs::path& path) {
  MeasuredFiles measured;
  return _folder_size(path, measured);
}

std::uint64_t _folder_size(const fs::path& path, MeasuredFiles& measured) {
  std::uint64_t total = 0;
  platform::walk_files(path, true, [&](const platform::WalkedFile& file) {
    if (!file.size) return;
    if (file.identity && !measured.insert(*file.identity).second) return;
    total += *file.size;
  });
  return total;
}

std::vector<fs::path> _junk_locations(bool safe_mode, const std::vector<fs::path>& system_folders) {
  std::vector<fs::path> candidates;
  if (auto temp = env_base("TEMP")) candidates.push_back(*temp);
  if (auto local = env_base("LOCALAPPDATA")) candidates.push_back(*local / "Temp");
  if (!safe_mode) {
    for (const auto& folder : system_folders) {
      if (folder.is_absolute()) candidates.push_back(folder);
    }
  }

  std::vector<fs::path> locations;
  std::vector<platform::FileIdentity> seen;
  for (auto& candidate : candidates) {
    if (!platform::path_exists(candidate)) continue;
    // Two spellings of one folder would measure it twice and count it twice in the total.
    if (const auto id = platform::file_identity(candidate)) {
      if (std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
      seen.push_back(*id);
    }
    locations.push_back(std::move(candidate));
  }
  return locations;
}

JunkScan measure_junk_locations(bool safe_mode, const std::vector<fs::path>& system_folders) {
  JunkScan scan;
  MeasuredFiles measured;
  for (auto& path : _junk_locations(safe_mode, system_folders)) {
    const std::uint64_t size = _folder_size(path, measured);
    scan.total += size;
    scan.measurements.push_back(JunkMeasurement{std::move(path), size});
  }
  return scan;
}

std::string junk_scan_summary(const JunkScan& scan) {
  if (scan.measurements.empty()) return NO_JUNK_LOCATIONS;
  std::string text = "Potential junk: " + format_bytes(static_cast<double>(scan.total)) + "\n\n";
  for (std::size_t i = 0; i < scan.measurements.size(); ++i) {
    const auto& m = scan.measurements[i];
    if (i > 0) text += "\n";
    text += display_path(m.path) + ": " + format_bytes(static_cast<double>(m.size));
  }
  return text;
}

std::vector<NativePath> _list_files(const fs::path& folder) {
  std::vector<NativePath> files;
  platform::walk_files(folder, false, [&files](const platform::WalkedFile& file) {
    files.push_back(file.full_path());
  });
  return files;
}

std::string _hashing_status(const NativePath& file, std::size_t i, std::size_t n) {
  const std::size_t cut = last_separator(file);
  const NativePath name = cut == NativePath::npos ? file : file.substr(cut + 1);
  return "Hashing: " + display_path(fs::path(name)) + " (" + std::to_string(i) + "/" +
         std::to_string(n) + ")";
}

std::vector<DuplicateRecord> _find_duplicate_records(const std::vector<NativePath>& files,
                                                     Progress& progress) {
  const std::size_t n = files.size();
  progress.begin(std::max<std::size_t>(n, 1), {});

  // One block buffer and one hash state for every file: memory does not grow with the
  // files' sizes. The map keeps indexes into `files`, not copies of the paths.
  std::vector<std::uint8_t> buffer(kHashBlock);
  platform::Sha256 sha;
  std::unordered_map<ContentKey, std::size_t, ContentKeyHash> first_copy;
  first_copy.reserve(n);
  std::unordered_set<platform::FileIdentity, FileIdentityHash> seen;
  seen.reserve(n);
  std::vector<DuplicateRecord> duplicates;

  for (std::size_t i = 0; i < n; ++i) {
    progress.step(i + 1, _hashing_status(files[i], i + 1, n));
    progress.process_events();
    platform::FileIdentity identity;
    const auto key = content_key(files[i], buffer, sha, identity);
    if (!key) continue;
    // A link to a file met before, or another hard link of it, is that file and no copy:
    // offered for deletion, it could take the only copy with it.
    if (!seen.insert(identity).second) continue;
    const auto [it, inserted] = first_copy.try_emplace(*key, i);
    if (!inserted) duplicates.push_back(DuplicateRecord{files[it->second], files[i], key->size});
  }
  return duplicates;
}

DuplicateDeletion _delete_duplicates(const fs::path& folder,
                                     const std::vector<DuplicateRecord>& chosen, bool preview) {
  DuplicateDeletion result;
  std::vector<std::uint8_t> buffer;
  platform::Sha256 sha;
  // Whether the record still holds: a copy edited, or an original edited or deleted after
  // the scan, would otherwise cost the only copy of what the user kept.
  const auto still_a_copy = [&](const DuplicateRecord& record) {
    if (buffer.empty()) buffer.resize(kHashBlock);
    platform::FileIdentity original_id, duplicate_id;
    const auto original = content_key(record.original, buffer, sha, original_id);
    if (!original || original->size != record.size) return false;
    const auto duplicate = content_key(record.duplicate, buffer, sha, duplicate_id);
    return duplicate && *duplicate == *original && duplicate_id != original_id;
  };
  for (const auto& record : chosen) {
    const fs::path path(record.duplicate);
    if (is_protected_path(path)) {
      ++result.failures;
    } else if (preview) {
      ++result.done;
    } else if (!still_a_copy(record) || platform::remove_file_beneath(folder, path)) {
      ++result.failures;
    } else {
      ++result.done;
    }
  }
  return result;
}

std::string duplicate_deletion_summary(const DuplicateDeletion& result, bool preview) {
  return std::string(preview ? "Would delete" : "Deleted") + " " + std::to_string(result.done) +
         " duplicate file(s). Failures: " + std::to_string(result.failures) + ".";
}

}  // namespace tamberlo
