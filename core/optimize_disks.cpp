#include "core/optimize_disks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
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
  const NativePath name(platform::native_file_name(file));
  return "Hashing: " + display_path(fs::path(name)) + " (" + std::to_string(i) + "/" +
         std::to_string(n) + ")";
}

namespace {

constexpr std::uint64_t kFirstBlock = 4096;
// Up to this size a file alike in its first block is read to its end at once: reading the
// rest costs little more than reading its last block, and settles the matter.
constexpr std::uint64_t kWholeAfterFirstBlock = 64 * 1024;

using Digest = std::array<std::uint8_t, 32>;

struct DigestHash {
  std::size_t operator()(const Digest& digest) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, digest.data(), sizeof h);
    return h;
  }
};

// Files of one size are told apart in stages, each read only for the files still alike
// after the ones before: the size (no read), the first block, then the rest of a small file
// or the last block of a larger one, then the SHA-256 of the whole content. `level` is the
// number of stages passed; whether files alike that far hold the same content:
bool content_decided(std::uint64_t size, int level) {
  switch (level) {
    case 1:
      return size == 0;
    case 2:
      return size <= kFirstBlock;
    case 3:
      return size <= kWholeAfterFirstBlock;
    default:
      return true;
  }
}

struct Range {
  std::uint64_t offset;
  std::uint64_t length;
};

// The bytes that the stage after `level` reads.
Range stage_range(std::uint64_t size, int level) {
  switch (level) {
    case 1:
      return {0, std::min(size, kFirstBlock)};
    case 2:
      if (size <= kWholeAfterFirstBlock) return {kFirstBlock, size - kFirstBlock};
      return {size - kFirstBlock, kFirstBlock};
    default:
      return {0, size};
  }
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A listed file that could be measured, under the first name its identity was met by; a
// link there gives way to the file itself when that is met later.
struct Member {
  platform::FileFacts facts;
  std::size_t name = 0;      // index into the file list
  std::size_t position = 0;  // where its identity was first met in the list
};

// Files alike up to some stage. While one file alone has reached it, it is not read any
// further; a second one makes both go one stage on. Where the content is decided, the
// members with that content gather.
struct Node {
  std::size_t alone = kNone;
  std::unique_ptr<std::unordered_map<Digest, std::size_t, DigestHash>> next;
  std::vector<std::size_t> group;
};

class DuplicateFinder {
 public:
  DuplicateFinder(const std::vector<NativePath>& files, Progress& progress)
      : files_(files), progress_(progress), buffer_(new std::uint8_t[kHashBlock]) {
    members_.reserve(files.size());
    by_size_.reserve(files.size());
  }

  // False when the caller cancelled.
  bool run() {
    const std::size_t n = files_.size();
    for (std::size_t i = 0; i < n; ++i) {
      progress_.step(i + 1, _hashing_status(files_[i], i + 1, n));
      progress_.process_events();
      if (progress_.cancelled()) return false;
      if (!add(i)) return false;
    }
    return true;
  }

  std::vector<DuplicateRecord> records() const {
    struct Row {
      std::size_t position;
      DuplicateRecord record;
    };
    std::vector<Row> rows;
    std::vector<std::size_t> group;
    for (const Node& node : nodes_) {
      if (node.group.size() < 2) continue;
      group = node.group;
      std::sort(group.begin(), group.end(), [this](std::size_t a, std::size_t b) {
        return members_[a].position < members_[b].position;
      });
      // The copy kept is a file, never a link: what a link shows may go with its target.
      const auto original = std::find_if(group.begin(), group.end(), [this](std::size_t m) {
        return members_[m].facts.kind == platform::EntryKind::regular;
      });
      if (original == group.end()) continue;
      const Member& kept = members_[*original];
      for (const std::size_t m : group) {
        if (m == *original) continue;
        rows.push_back({members_[m].position,
                        DuplicateRecord{files_[kept.name], files_[members_[m].name],
                                        kept.facts.size}});
      }
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.position < b.position; });
    std::vector<DuplicateRecord> out;
    out.reserve(rows.size());
    for (auto& row : rows) out.push_back(std::move(row.record));
    return out;
  }

 private:
  bool add(std::size_t i) {
    platform::FileFacts facts;
    // Judged from the entry: a pipe, a device or a folder is never opened.
    if (platform::inspect_file(files_[i], facts) ||
        facts.kind == platform::EntryKind::other)
      return true;
    const std::size_t m = members_.size();
    const auto [slot, first_of_size] = by_size_.try_emplace(facts.size, m);
    if (first_of_size) {
      // Alone in its size: not read, and not yet told apart from other names of it.
      members_.push_back(Member{facts, i, i});
      if (facts.size == 0 && !opens(m)) by_size_.erase(slot);
      return true;
    }
    // Two names of one file share its size: identities are kept for shared sizes only.
    if (!(slot->second & kExpanded)) {
      const std::size_t alone = slot->second;
      seen_.emplace(members_[alone].facts.identity, alone);
    }
    const auto [seen, fresh] = seen_.try_emplace(facts.identity, m);
    if (!fresh) {
      // The same file under another name is no copy of itself; but a link met before the
      // file it leads to gives its place to that file.
      Member& met = members_[seen->second];
      if (met.facts.kind == platform::EntryKind::link_to_regular &&
          facts.kind == platform::EntryKind::regular) {
        met.facts = facts;
        met.name = i;
      }
      return true;
    }
    members_.push_back(Member{facts, i, i});
    if (facts.size == 0 && !opens(m)) return true;
    if (!(slot->second & kExpanded)) {
      // A second file of this size: the first one leaves its place for a node of its own.
      const std::size_t alone = slot->second;
      slot->second = kExpanded | nodes_.size();
      nodes_.emplace_back();
      place(alone, nodes_.size() - 1, 1);  // an empty node: nothing is read
    }
    return place(m, slot->second & ~kExpanded, 1);
  }

  // Where the content is decided: a file alone there is kept without a group of its own.
  void join(Node& node, std::size_t m) {
    if (node.group.empty() && node.alone == kNone) {
      node.alone = m;
      return;
    }
    if (node.alone != kNone) node.group.push_back(std::exchange(node.alone, kNone));
    node.group.push_back(m);
  }

  // Settles member `m` at node `node`, `level` stages passed, and further down as far as
  // it must go. False when the caller cancelled.
  bool place(std::size_t m, std::size_t node, int level) {
    const std::uint64_t size = members_[m].facts.size;
    for (;; ++level) {
      if (content_decided(size, level)) {
        join(nodes_[node], m);
        return true;
      }
      if (!nodes_[node].next) {
        if (nodes_[node].alone == kNone) {
          nodes_[node].alone = m;
          return true;
        }
        // Alike so far: the file that was here alone goes one stage on first.
        const std::size_t first = std::exchange(nodes_[node].alone, kNone);
        reading_ = 0;
        to_read_ = stage_range(size, level).length * 2;
        const auto digest = stage_digest(first, level);
        if (!digest) {
          if (cancelled_) return false;
          drop(first);
          nodes_[node].alone = m;  // alone again: not read further
          return true;
        }
        nodes_[node].next = std::make_unique<std::unordered_map<Digest, std::size_t, DigestHash>>();
        nodes_[node].next->emplace(*digest, nodes_.size());
        nodes_.emplace_back();
        place(first, nodes_.size() - 1, level + 1);  // an empty node: nothing is read
      } else {
        reading_ = 0;
        to_read_ = stage_range(size, level).length;
      }
      const auto digest = stage_digest(m, level);
      if (!digest) {
        if (cancelled_) return false;
        drop(m);
        return true;
      }
      const auto [child, fresh] = nodes_[node].next->try_emplace(*digest, nodes_.size());
      if (fresh) nodes_.emplace_back();
      node = child->second;
    }
  }

  // The SHA-256 of the bytes that the stage after `level` reads of member `m`; nullopt when
  // they cannot be read, or the caller cancelled while a large file was read.
  std::optional<Digest> stage_digest(std::size_t m, int level) {
    const Member& member = members_[m];
    const Range range = stage_range(member.facts.size, level);
    const bool long_read = range.length > kHashBlock;
    try {
      const auto ec = platform::read_file_range(
          files_[member.name], member.facts, range.offset, range.length, buffer(),
          [&](std::span<const std::uint8_t> block) {
            sha().update(block);
            if (!long_read) return true;
            // A large file takes long: the bar moves with it, and the user may stop it.
            reading_ += block.size();
            progress_.step_part(to_read_ ? static_cast<double>(reading_) / to_read_ : 1.0);
            progress_.process_events();
            if (progress_.cancelled()) cancelled_ = true;
            return !cancelled_;
          });
      if (ec) {
        sha().finish();  // start the next file afresh
        return std::nullopt;
      }
      return sha().finish();
    } catch (const platform::Error&) {
      // Whatever the library took in of this file must not reach the next one.
      try {
        if (sha_) sha_->finish();
      } catch (const platform::Error&) {
      }
      return std::nullopt;
    }
  }

  // One block buffer for every read, left unwritten until a read fills it: a scan of small
  // files never touches most of it.
  std::span<std::uint8_t> buffer() { return {buffer_.get(), kHashBlock}; }
  // Made when a file is first read: a scan that reads nothing never starts the library.
  platform::Sha256& sha() {
    if (!sha_) sha_.emplace();
    return *sha_;
  }

  // An empty file is never read, but one that cannot be opened is passed over all the same.
  bool opens(std::size_t m) {
    const Member& member = members_[m];
    if (!platform::read_file_range(files_[member.name], member.facts, 0, 0, buffer(),
                                   [](std::span<const std::uint8_t>) { return true; }))
      return true;
    drop(m);
    return false;
  }

  // A member that could not be read is neither a first copy nor a duplicate; another name
  // of it met later is looked at afresh.
  void drop(std::size_t m) {
    const auto it = seen_.find(members_[m].facts.identity);
    if (it != seen_.end() && it->second == m) seen_.erase(it);
  }

  static constexpr std::size_t kExpanded = ~(static_cast<std::size_t>(-1) >> 1);

  const std::vector<NativePath>& files_;
  Progress& progress_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::optional<platform::Sha256> sha_;
  std::vector<Member> members_;
  // Per size: the member alone with it, or (kExpanded | node) once two have it.
  std::unordered_map<std::uint64_t, std::size_t> by_size_;
  std::vector<Node> nodes_;
  std::unordered_map<platform::FileIdentity, std::size_t, FileIdentityHash> seen_;
  std::uint64_t reading_ = 0;
  std::uint64_t to_read_ = 0;
  bool cancelled_ = false;
};

}  // namespace

std::vector<DuplicateRecord> _find_duplicate_records(const std::vector<NativePath>& files,
                                                     Progress& progress) {
  progress.begin(std::max<std::size_t>(files.size(), 1), {});
  DuplicateFinder finder(files, progress);
  if (!finder.run()) return {};
  return finder.records();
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
