#include "core/duplicate_finder.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/undo.h"
#include "core/utils.h"
#include "platform/platform.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 1 << 20;  // 1 MiB
// The duplicate finder reads in pieces this large, a divisor of kHashBlock: hashed while
// they are still in the processor's cache, they cost a sixth less than whole blocks.
constexpr std::size_t kReadBlock = 128 << 10;

// Read buffers start on a page. The system copies a file's cached pages into a buffer that
// begins a few bytes past a page boundary (as a large allocation does) at a third of the
// speed: each load of the copy falls just behind a store to the same place of a page.
struct PageAlignedDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
};
using ReadBuffer = std::unique_ptr<std::uint8_t[], PageAlignedDelete>;
ReadBuffer make_read_buffer(std::size_t size) {
  return ReadBuffer(static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{4096})));
}

struct FileIdentityHash {
  std::size_t operator()(const platform::FileIdentity& id) const noexcept {
    return static_cast<std::size_t>((id.index * 0x9E3779B97F4A7C15ull) ^ id.device);
  }
};

}  // namespace

std::string _hashing_status(std::basic_string_view<NativePath::value_type> file, std::size_t i,
                            std::size_t n) {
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

// Whether the stage after `level` is the one that decides.
bool last_stage(std::uint64_t size, int level) { return content_decided(size, level + 1); }

struct Range {
  std::uint64_t offset;
  std::uint64_t length;
};

// The bytes that the stage after `level` reads: the last stage reads the whole content.
Range stage_range(std::uint64_t size, int level) {
  if (last_stage(size, level)) return {0, size};
  if (level == 1) return {0, kFirstBlock};
  return {size - kFirstBlock, kFirstBlock};
}

// The stages before the last only sort out files that cannot be alike, and a digest that
// two different blocks share costs no more than a read of the next stage: a quick hash
// serves them, where SHA-256 would cost more than the read of the block. It lies in the
// first bytes of a digest, the others naught.
Digest block_digest(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full,
                          k3 = 0x165667B19E3779F9ull;
  const auto rotate = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  const auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + at, sizeof w);
    return w;
  };
  std::uint64_t lanes[4] = {k1, k2, k3, k1 ^ k2};
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    for (int l = 0; l < 4; ++l) lanes[l] = rotate(lanes[l] + word(i + 8 * l) * k2, 31) * k1;
  }
  std::uint64_t h = bytes.size() * k3;
  for (int l = 0; l < 4; ++l) h = rotate(h ^ (lanes[l] * k2), 27) * k1 + k3;
  for (; i < bytes.size(); ++i) h = rotate(h ^ (bytes[i] * k3), 11) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k3;
  h ^= h >> 32;
  Digest digest{};
  std::memcpy(digest.data(), &h, sizeof h);
  return digest;
}

// Members and nodes are counted in 32 bits, which holds some hundred times more files than
// the memory of a machine can list (DuplicateFinder refuses a list longer than kMaxFiles).
using Index = std::uint32_t;
constexpr Index kNoIndex = ~Index{0};
constexpr std::size_t kMaxFiles = std::size_t{1} << 28;
// Marks a node among the members in the table of sizes (a file makes four nodes at most).
constexpr Index kNodeFlag = Index{1} << 31;

// A listed file that could be measured, under the first name its identity was met by; a
// link there gives way to the file itself when that is met later.
struct Member {
  platform::FileFacts facts;
  Index name = 0;      // index into the file list
  Index position = 0;  // where its identity was first met in the list
};

// Files alike up to some stage. While one file alone has reached it, it is not read any
// further; a second one makes both go one stage on (the node is split), each into the
// child of its digest. Where the content is decided, the members with that content gather.
// Nodes hold no containers of their own: a scan makes one or two for most files it reads.
struct Node {
  Index alone = kNoIndex;
  Index parent = kNoIndex;  // the node it is a child of; kNoIndex for a size's own
  Index group = kNoIndex;   // index into the groups, once two members gather here
  // Where the next stage is the last: the one child whose members were found the same byte
  // for byte, its digest not taken until a file of other content makes it needed.
  Index unhashed = kNoIndex;
  bool split = false;
};

// Open addressing over indexes (into the nodes, or the members) whose keys are read from
// what they index: `Key(index)` gives the key, `Hash(key)` its hash.
template <typename KeyOf, typename HashOf>
class IndexTable {
 public:
  IndexTable(KeyOf key, HashOf hash) : key_(key), hash_(hash) {}

  // The index whose key is `key`, or kNoIndex.
  template <typename K>
  Index find(const K& key) const {
    if (slots_.empty()) return kNoIndex;
    for (std::size_t i = hash_(key) & mask();; i = (i + 1) & mask()) {
      if (slots_[i] == kNoIndex || key_(slots_[i]) == key) return slots_[i];
    }
  }
  // `index` under its key, which no index in the table has yet.
  void insert(Index index) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = hash_(key_(index)) & mask();
    while (slots_[i] != kNoIndex) i = (i + 1) & mask();
    slots_[i] = index;
    ++count_;
  }
  // Takes `index` out (when it is in), moving back those that probed past it.
  void erase(Index index) {
    if (slots_.empty()) return;
    std::size_t i = hash_(key_(index)) & mask();
    while (slots_[i] != index) {
      if (slots_[i] == kNoIndex) return;
      i = (i + 1) & mask();
    }
    for (std::size_t j = (i + 1) & mask(); slots_[j] != kNoIndex; j = (j + 1) & mask()) {
      const std::size_t home = hash_(key_(slots_[j])) & mask();
      // Slot j's entry may fill the hole at i unless its home lies cyclically in (i, j].
      if (((j - home) & mask()) >= ((j - i) & mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = kNoIndex;
    --count_;
  }
  void clear() {
    std::vector<Index>().swap(slots_);
    count_ = 0;
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  void grow() {
    std::vector<Index> old(std::max<std::size_t>(16, slots_.size() * 2), kNoIndex);
    old.swap(slots_);
    count_ = 0;
    for (const Index at : old)
      if (at != kNoIndex) insert(at);
  }
  KeyOf key_;
  HashOf hash_;
  std::vector<Index> slots_;
  std::size_t count_ = 0;
};

// A child node's key: its parent and the digest that led there.
struct ChildKey {
  Index parent;
  const Digest* digest;
  bool operator==(const ChildKey& other) const {
    return parent == other.parent && *digest == *other.digest;
  }
};
struct ChildKeyOf {
  const std::deque<Node>* nodes;
  const std::deque<Digest>* digests;
  ChildKey operator()(Index node) const { return {(*nodes)[node].parent, &(*digests)[node]}; }
};
struct ChildKeyHash {
  std::size_t operator()(const ChildKey& key) const noexcept {
    // The digest is uniformly spread already; any eight of its bytes make a good hash.
    std::uint64_t h = 0;
    std::memcpy(&h, key.digest->data(), sizeof h);
    return static_cast<std::size_t>(h ^ (key.parent * 0x9E3779B97F4A7C15ull));
  }
};
// The sizes' table holds members and (flagged) nodes; a size's own node keeps its size in
// the first bytes of its digest, which it has no other use for.
struct SizeOf {
  const std::vector<Member>* members;
  const std::deque<Digest>* digests;
  std::uint64_t operator()(Index at) const {
    if (!(at & kNodeFlag)) return (*members)[at].facts.size;
    std::uint64_t size = 0;
    std::memcpy(&size, (*digests)[at & ~kNodeFlag].data(), sizeof size);
    return size;
  }
};
struct SizeHash {
  std::size_t operator()(std::uint64_t size) const noexcept {
    const std::uint64_t h = size * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};
struct IdentityOf {
  const std::vector<Member>* members;
  const platform::FileIdentity& operator()(Index member) const {
    return (*members)[member].facts.identity;
  }
};

class DuplicateFinder {
 public:
  DuplicateFinder(const FileList& files, Progress& progress)
      : files_(files), progress_(progress), buffer_(make_read_buffer(kReadBlock)) {
    if (files.size() > kMaxFiles) throw std::length_error("too many files to compare");
    members_.reserve(files.size());
  }

  // False when the caller cancelled.
  bool run() {
    const std::size_t n = files_.size();
    for (std::size_t i = 0; i < n; ++i) {
      progress_.step(i + 1, _hashing_status(files_.view(i), i + 1, n));
      progress_.process_events();
      if (progress_.cancelled()) return false;
      if (!add(i)) return false;
    }
    return true;
  }

  // The records, once every file is taken. What only the scan needed goes first, so that
  // the records are not made while the maps still hold memory.
  std::vector<DuplicateRecord> records() {
    by_size_.clear();
    seen_.clear();
    release(nodes_);
    release(digests_);
    children_.clear();
    buffer_.reset();
    second_buffer_.reset();
    struct Row {
      std::size_t position;
      DuplicateRecord record;
    };
    std::vector<Row> rows;
    std::vector<std::size_t> group;
    for (const auto& gathered : groups_) {
      group = gathered;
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
    if (platform::inspect_file(files_.c_str(i), facts) ||
        facts.kind == platform::EntryKind::other)
      return true;
    const std::size_t m = members_.size();
    const Index at = by_size_.find(facts.size);
    if (at == kNoIndex) {
      // Alone in its size: not read, and not yet told apart from other names of it.
      members_.push_back(Member{facts, static_cast<Index>(i), static_cast<Index>(i)});
      by_size_.insert(static_cast<Index>(m));
      if (facts.size == 0 && !opens(m)) by_size_.erase(static_cast<Index>(m));
      return true;
    }
    // Two names of one file share its size: identities are kept for shared sizes only.
    if (!(at & kNodeFlag) && seen_.find(members_[at].facts.identity) == kNoIndex)
      seen_.insert(at);
    const Index seen = seen_.find(facts.identity);
    if (seen != kNoIndex) {
      // The same file under another name is no copy of itself; but a link met before the
      // file it leads to gives its place to that file.
      Member& met = members_[seen];
      if (met.facts.kind == platform::EntryKind::link_to_regular &&
          facts.kind == platform::EntryKind::regular) {
        met.facts = facts;
        met.name = static_cast<Index>(i);
      }
      return true;
    }
    members_.push_back(Member{facts, static_cast<Index>(i), static_cast<Index>(i)});
    seen_.insert(static_cast<Index>(m));
    if (facts.size == 0 && !opens(m)) return true;
    if (at & kNodeFlag) return place(m, at & ~kNodeFlag, 1);
    // A second file of this size: the first one leaves its place for a node of its own.
    Digest size_key{};
    std::memcpy(size_key.data(), &facts.size, sizeof facts.size);
    add_node(kNoIndex, size_key);
    const auto node = static_cast<Index>(nodes_.size() - 1);
    by_size_.erase(at);
    by_size_.insert(node | kNodeFlag);
    place(at, node, 1);  // an empty node: nothing is read
    return place(m, node, 1);
  }

  // Where the content is decided: a file alone there is kept without a group of its own.
  void join(std::size_t node, std::size_t m) {
    Node& here = nodes_[node];
    if (here.group == kNoIndex && here.alone == kNoIndex) {
      here.alone = static_cast<Index>(m);
      return;
    }
    if (here.alone != kNoIndex) {
      here.group = static_cast<Index>(groups_.size());
      groups_.push_back({std::exchange(here.alone, kNoIndex)});
    }
    groups_[here.group].push_back(static_cast<Index>(m));
  }

  void add_node(Index parent, const Digest& digest) {
    nodes_.push_back(Node{kNoIndex, parent, kNoIndex, kNoIndex, false});
    digests_.push_back(digest);
  }

  // The child of `node` for the files whose next stage gave `digest`.
  std::size_t child(std::size_t node, const Digest& digest) {
    const ChildKey key{static_cast<Index>(node), &digest};
    const Index found = children_.find(key);
    if (found != kNoIndex) return found;
    add_node(key.parent, digest);
    children_.insert(static_cast<Index>(nodes_.size() - 1));
    return nodes_.size() - 1;
  }

  // Settles member `m` at node `node`, `level` stages passed, and further down as far as
  // it must go. False when the caller cancelled.
  bool place(std::size_t m, std::size_t node, int level) {
    const std::uint64_t size = members_[m].facts.size;
    for (;; ++level) {
      if (content_decided(size, level)) {
        join(node, m);
        return true;
      }
      if (!nodes_[node].split) {
        if (nodes_[node].alone == kNoIndex) {
          nodes_[node].alone = static_cast<Index>(m);
          return true;
        }
        // Alike so far: the file that was here alone goes one stage on first.
        const std::size_t first = std::exchange(nodes_[node].alone, kNoIndex);
        if (last_stage(size, level)) {
          // Two files the same byte for byte have the same digest: reading them side by
          // side settles it at the cost of the reads alone, and stops where they differ.
          const auto same = same_bytes(first, m, level);
          if (cancelled_) return false;
          if (same.value_or(false)) {
            nodes_[node].split = true;
            add_node(static_cast<Index>(node), Digest{});
            const auto both = static_cast<Index>(nodes_.size() - 1);
            nodes_[node].unhashed = both;
            join(both, first);
            join(both, m);
            return true;
          }
          // Of other content, or one of them unreadable: their digests tell which.
        }
        reading_ = 0;
        to_read_ = stage_range(size, level).length * 2;
        const auto [digest, own] = stage_digests(first, m, level);
        if (!digest) {
          if (cancelled_) return false;
          drop(first);
          nodes_[node].alone = static_cast<Index>(m);  // alone again: not read further
          return true;
        }
        nodes_[node].split = true;
        place(first, child(node, *digest), level + 1);  // an empty node: nothing is read
        if (!own) {
          if (cancelled_) return false;
          drop(m);
          return true;
        }
        node = child(node, *own);
        continue;
      }
      if (const Index both = nodes_[node].unhashed; both != kNoIndex) {
        const auto same = same_bytes(groups_[nodes_[both].group].front(), m, level);
        if (cancelled_) return false;
        if (same.value_or(false)) {
          join(both, m);
          return true;
        }
        take_digest(node, level);
        if (cancelled_) return false;
      }
      reading_ = 0;
      helper_ = Helper{};
      to_read_ = stage_range(size, level).length;
      const auto digest = stage_digest(m, level);
      if (!digest) {
        if (cancelled_) return false;
        drop(m);
        return true;
      }
      node = child(node, *digest);
    }
  }

  // Whether the bytes that the stage after `level` reads are the same in members `a` and `b`
  // (of one size); nullopt when either cannot be read, or the caller cancelled while large
  // files were read.
  std::optional<bool> same_bytes(std::size_t a, std::size_t b, int level) {
    const Range range = stage_range(members_[a].facts.size, level);
    const bool long_read = range.length > kHashBlock;
    reading_ = 0;
    helper_ = Helper{};
    to_read_ = range.length * 2;
    try {
      if (!second_buffer_) second_buffer_ = make_read_buffer(kReadBlock);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    bool same = false;
    std::uint64_t done = 0;
    const auto ec = platform::compare_file_ranges(
        files_.c_str(members_[a].name), members_[a].facts, files_.c_str(members_[b].name),
        members_[b].facts, range.offset, range.length, buffer(),
        {second_buffer_.get(), kReadBlock}, same, [&](std::size_t read) {
          const std::uint64_t before = done;
          done += read;
          if (!long_read ||
              (done != range.length && done / kHashBlock == before / kHashBlock))
            return true;
          reading_ = done * 2;
          return report_reading();
        });
    if (ec) return std::nullopt;
    return same;
  }

  // The digest of the child of `node` whose members were found the same byte for byte,
  // taken from its first member now that a file of other content came; the child then
  // stands among the others by it. Should that member no longer be readable, the child
  // stays apart with the members it has.
  void take_digest(std::size_t node, int level) {
    const Index both = std::exchange(nodes_[node].unhashed, kNoIndex);
    const std::size_t first = groups_[nodes_[both].group].front();
    reading_ = 0;
    helper_ = Helper{};
    to_read_ = stage_range(members_[first].facts.size, level).length;
    const auto digest = stage_digest(first, level);
    if (!digest) return;
    digests_[both] = *digest;
    children_.insert(both);
  }

  // The digest of the bytes that the stage after `level` reads of member `m` (the SHA-256 of
  // its content at the last stage); nullopt when they cannot be read, or the caller
  // cancelled while a large file was read.
  std::optional<Digest> stage_digest(std::size_t m, int level) {
    const Member& member = members_[m];
    const Range range = stage_range(member.facts.size, level);
    if (!last_stage(member.facts.size, level)) {
      // One block, handed over whole.
      std::optional<Digest> digest;
      if (platform::read_file_range(files_.c_str(member.name), member.facts, range.offset,
                                    range.length, buffer(),
                                    [&](std::span<const std::uint8_t> block) {
                                      digest = block_digest(block);
                                      return true;
                                    }))
        return std::nullopt;
      return digest;
    }
    const bool long_read = range.length > kHashBlock;
    platform::Sha256* hasher = nullptr;
    try {
      hasher = &sha();
    } catch (const platform::Error&) {
      return std::nullopt;
    }
    return range_digest(files_.c_str(member.name), member.facts, range, buffer(), *hasher,
                        [&](std::size_t read) {
                          if (!long_read) return true;
                          // A large file takes long: the bar moves with it, and the user
                          // may stop it.
                          reading_ += read;
                          return report_reading();
                        });
  }

  // Both digests of the stage after `level`, of members `a` and `b` (of one size): where
  // that stage reads more than a block, the two files are read and hashed at once, `a` on
  // a second thread with a block buffer and a hasher of its own, so that hashing takes both
  // processors. Only this thread speaks to the progress: once for each block either file
  // gave, those of the second thread told as soon as this one is free to.
  std::pair<std::optional<Digest>, std::optional<Digest>> stage_digests(std::size_t a,
                                                                        std::size_t b,
                                                                        int level) {
    const Range range = stage_range(members_[a].facts.size, level);
    std::future<std::optional<Digest>> other;
    if (range.length > kHashBlock) {
      helper_ = Helper{};
      const NativePath::value_type* path = files_.c_str(members_[a].name);
      const platform::FileFacts facts = members_[a].facts;
      try {
        if (!second_buffer_) second_buffer_ = make_read_buffer(kReadBlock);
        if (!second_sha_) second_sha_.emplace();
        other = std::async(std::launch::async, [this, path, facts, range] {
          struct Done {
            DuplicateFinder& finder;
            ~Done() {
              {
                const std::lock_guard lock(finder.helper_mutex_);
                finder.helper_.done = true;
              }
              finder.helper_changed_.notify_one();
            }
          } done{*this};
          return range_digest(path, facts, range, {second_buffer_.get(), kReadBlock},
                              *second_sha_, [this](std::size_t read) {
                                {
                                  const std::lock_guard lock(helper_mutex_);
                                  helper_.read += read;
                                  ++helper_.blocks;
                                  if (helper_.stop) return false;
                                }
                                helper_changed_.notify_one();
                                return true;
                              });
        });
      } catch (const std::system_error&) {
        // No thread to be had: one file after the other.
      } catch (const platform::Error&) {
        // No second hasher either.
      }
    }
    if (!other.valid()) {
      auto first = stage_digest(a, level);
      if (!first) return {std::nullopt, std::nullopt};
      return {first, stage_digest(b, level)};
    }
    // However this ends, the second thread is stopped and waited for before its buffer,
    // its hasher or the file list can go.
    struct Join {
      DuplicateFinder& finder;
      std::future<std::optional<Digest>>& future;
      ~Join() {
        if (!future.valid()) return;
        {
          const std::lock_guard lock(finder.helper_mutex_);
          finder.helper_.stop = true;
        }
        future.wait();
      }
    } join{*this, other};
    auto own = stage_digest(b, level);
    std::uint64_t told = 0;
    while (!cancelled_) {
      std::unique_lock lock(helper_mutex_);
      helper_changed_.wait(lock, [&] { return helper_.blocks > told || helper_.done; });
      if (helper_.blocks == told) break;  // done, every block told
      ++told;
      lock.unlock();
      report_reading();
    }
    if (cancelled_) return {std::nullopt, std::nullopt};
    auto first = other.get();
    return {first, own};
  }

  // The bar at the bytes read of the file (or the two files) being compared, and a chance
  // to handle events; false once the caller cancelled.
  bool report_reading() {
    std::uint64_t read = reading_;
    {
      const std::lock_guard lock(helper_mutex_);
      read += helper_.read;
    }
    progress_.step_part(to_read_ ? std::min(1.0, static_cast<double>(read) / to_read_) : 1.0);
    progress_.process_events();
    if (progress_.cancelled()) cancelled_ = true;
    return !cancelled_;
  }

  // The SHA-256 of `range` of the file at `path`, telling `read` (which returns false to
  // stop) of the bytes of each block of the progress (kHashBlock) once it is read; nullopt
  // when it cannot be read or was stopped. It is read in smaller pieces, each hashed while
  // still in the processor's cache.
  template <typename OnRead>
  static std::optional<Digest> range_digest(const NativePath::value_type* path,
                                            const platform::FileFacts& facts, Range range,
                                            std::span<std::uint8_t> buffer,
                                            platform::Sha256& sha, OnRead read) {
    try {
      const auto ec = platform::read_file_range(
          path, facts, range.offset, range.length, buffer,
          [&, done = std::uint64_t{0}, told = std::uint64_t{0}](
              std::span<const std::uint8_t> piece) mutable {
            sha.update(piece);
            done += piece.size();
            if (done != range.length && done / kHashBlock == (done - piece.size()) / kHashBlock)
              return true;
            const std::uint64_t block = done - told;
            told = done;
            return read(static_cast<std::size_t>(block));
          });
      if (ec) {
        sha.finish();  // start the next file afresh
        return std::nullopt;
      }
      return sha.finish();
    } catch (const platform::Error&) {
      // Whatever the library took in of this file must not reach the next one.
      try {
        sha.finish();
      } catch (const platform::Error&) {
      }
      return std::nullopt;
    }
  }

  // One block buffer for every read, left unwritten until a read fills it: a scan of small
  // files never touches most of it.
  std::span<std::uint8_t> buffer() { return {buffer_.get(), kReadBlock}; }
  // Made when a file is first read: a scan that reads nothing never starts the library.
  platform::Sha256& sha() {
    if (!sha_) sha_.emplace();
    return *sha_;
  }

  // An empty file is never read, but one that cannot be opened is passed over all the same.
  bool opens(std::size_t m) {
    const Member& member = members_[m];
    if (!platform::read_file_range(files_.c_str(member.name), member.facts, 0, 0, buffer(),
                                   [](std::span<const std::uint8_t>) { return true; }))
      return true;
    drop(m);
    return false;
  }

  // A member that could not be read is neither a first copy nor a duplicate; another name
  // of it met later is looked at afresh.
  void drop(std::size_t m) {
    if (seen_.find(members_[m].facts.identity) == m) seen_.erase(static_cast<Index>(m));
  }

  template <typename T>
  static void release(T& held) {
    T().swap(held);
  }


  const FileList& files_;
  Progress& progress_;
  ReadBuffer buffer_;
  std::optional<platform::Sha256> sha_;
  // The second thread's, made when two files are first read at once.
  ReadBuffer second_buffer_;
  std::optional<platform::Sha256> second_sha_;
  // What the second thread has done of its file, under the mutex.
  struct Helper {
    std::uint64_t read = 0;
    std::uint64_t blocks = 0;
    bool done = false;
    bool stop = false;
  };
  Helper helper_;
  std::mutex helper_mutex_;
  std::condition_variable helper_changed_;
  std::vector<Member> members_;
  // Per size: the member alone with it, or (kNodeFlag | node) once two have it.
  IndexTable<SizeOf, SizeHash> by_size_{SizeOf{&members_, &digests_}, {}};
  // Deques, which grow without moving what they hold: no moment with two copies of them.
  std::deque<Node> nodes_;
  std::deque<Digest> digests_;  // the digest that led to each node (none for a size's own)
  IndexTable<ChildKeyOf, ChildKeyHash> children_{ChildKeyOf{&nodes_, &digests_}, {}};
  std::vector<std::vector<std::size_t>> groups_;  // the members of one content, two or more
  // The members of the sizes that two files share, by identity.
  IndexTable<IdentityOf, FileIdentityHash> seen_{IdentityOf{&members_}, {}};
  std::uint64_t reading_ = 0;
  std::uint64_t to_read_ = 0;
  bool cancelled_ = false;
};

}  // namespace

std::vector<DuplicateRecord> _find_duplicate_records(const FileList& files,
                                                     Progress& progress) {
  progress.begin(std::max<std::size_t>(files.size(), 1), {});
  DuplicateFinder finder(files, progress);
  if (!finder.run()) return {};
  return finder.records();
}

bool _folder_is_protected(const fs::path& folder) {
  if (!folder.is_absolute() || is_protected_path(folder)) return true;
  // A link (or junction) in a free folder leads wherever it was made to: the folder reached
  // is the one judged.
  const auto real = platform::resolve_path(folder);
  return real && is_protected_path(*real);
}

DuplicateDeletion _delete_duplicates(const fs::path& folder,
                                     const std::vector<DuplicateRecord>& chosen, bool preview,
                                     undo::RunJournal* journal) {
  DuplicateDeletion result;
  ReadBuffer first, second;
  const bool protected_folder = _folder_is_protected(folder);
  for (const auto& record : chosen) {
    const fs::path path(record.duplicate);
    if (protected_folder || is_protected_path(path) ||
        (path.has_parent_path() && _folder_is_protected(path.parent_path()))) {
      ++result.failures;
    } else if (preview) {
      ++result.done;
    } else {
      // Whether the record still holds is judged at the moment of removal: a copy edited, or
      // an original edited, deleted or replaced after the scan would otherwise cost the only
      // copy of what the user kept.
      if (!first) {
        first = make_read_buffer(kHashBlock);
        second = make_read_buffer(kHashBlock);
      }
      platform::TakeDuplicate take;
      if (journal) {
        take = [&](const platform::guarded::Folder& held, const fs::path::value_type* name,
                   const platform::FileIdentity& identity) {
          return journal->take(held, name, path, folder, identity, false).result;
        };
      }
      const auto ec = platform::remove_duplicate(folder, record.original.c_str(),
                                                 record.duplicate.c_str(), record.size,
                                                 {first.get(), kHashBlock},
                                                 {second.get(), kHashBlock}, {}, take);
      if (journal) journal->flush();
      ++(ec ? result.failures : result.done);
    }
  }
  return result;
}

DuplicateDeletion delete_duplicates(const fs::path& folder,
                                    const std::vector<DuplicateRecord>& chosen, bool preview,
                                    bool safe_mode, const undo::UndoSettings* settings,
                                    undo::RunReport* report) {
  if (preview || !settings) return _delete_duplicates(folder, chosen, preview);
  undo::RunReport scratch;
  undo::RunReport& told = report ? *report : scratch;
  const std::int64_t now = undo::now_seconds();
  undo::purge_runs(*settings, now, std::nullopt, &told.log);
  undo::free_when_low(*settings, now, &told.log);
  std::unique_ptr<undo::RunJournal> journal =
      undo::RunJournal::start(*settings, DUPLICATES_RUN_TASK, safe_mode, &told.log);
  DuplicateDeletion result = _delete_duplicates(folder, chosen, false, journal.get());
  if (journal) {
    journal->finish();
    told.run = journal->id();
    told.moved = journal->moved_items();
    told.moved_bytes = journal->moved_bytes();
    // Appended piece by piece: GCC 12 for Windows warns of a false overlap in one expression.
    if (journal->moved_items()) {
      result.undo_text += '\n';
      result.undo_text += undo::moved_to_undo_line(journal->moved_items(), journal->moved_bytes(),
                                                   journal->retention_days());
    }
    if (journal->left_for_full()) {
      result.undo_text += result.undo_text.empty() ? '\n' : ' ';
      result.undo_text += std::to_string(journal->left_for_full());
      result.undo_text += undo::LEFT_FOR_FULL_TAIL;
    }
  }
  return result;
}

std::string duplicate_deletion_summary(const DuplicateDeletion& result, bool preview) {
  return std::string(preview ? "Would delete" : "Deleted") + " " + std::to_string(result.done) +
         " duplicate file(s). Failures: " + std::to_string(result.failures) + "." +
         result.undo_text;
}

}  // namespace tamberlo
