#ifndef _WIN32
#include "support/race_harness.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/fixture.h"
#include "support/tree_snapshot.h"

namespace test_support::race {

namespace {

struct Id {
  std::uint64_t dev = 0, ino = 0;
  auto operator<=>(const Id&) const = default;
};

std::optional<Id> id_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Every entry below `root` (links not followed), by identity, with its path below `root`.
std::map<Id, fs::path> entries_below(const fs::path& root) {
  std::map<Id, fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (auto id = id_of(it->path())) out[*id] = it->path().lexically_relative(root);
  }
  return out;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 0);
}

// Whether this process may bind-mount (root in a namespace that allows it).
bool may_mount(const fs::path& scratch) {
  static const bool allowed = [&] {
    const fs::path probe = scratch / "race-mount-probe";
    std::error_code ec;
    fs::create_directories(probe / "a", ec);
    fs::create_directories(probe / "b", ec);
    const bool ok = ::mount((probe / "a").c_str(), (probe / "b").c_str(), nullptr, MS_BIND,
                            nullptr) == 0;
    if (ok) ::umount2((probe / "b").c_str(), MNT_DETACH);
    fs::remove_all(probe, ec);
    return ok;
  }();
  return allowed;
}

// One thing the racer did that is put back at the end of the round.
struct Tamper {
  unsigned move = 0;
  fs::path at;               // the entry in the target
  fs::path held;             // where the original lies meanwhile (outside the target)
  fs::path other;            // the precious folder exchanged with
  std::optional<Id> made;    // the entry the racer put at `at`
  bool mounted = false;
};

class Racer {
 public:
  Racer(const Operation& op, const fs::path& hold, std::uint64_t seed, bool mounts)
      : op_(op), hold_(hold), rng_(seed), mounts_(mounts) {}

  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // The operation's walk is over: the precious folder may be exchanged in from now on.
  void collected() { collected_ = true; }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Puts back everything still moved: afterwards the target holds no entry of the racer's.
  void restore() {
    while (!pending_.empty()) {
      undo(pending_.back());
      pending_.pop_back();
    }
  }

  const std::set<Id>& deleted() const { return deleted_; }
  std::uint64_t made_and_taken() const { return made_and_taken_; }
  std::string ledger() const { return log_.str(); }

 private:
  void note(const std::string& what) { log_ << "  " << what << "\n"; }

  bool counts(const fs::path& path) const {
    return !op_.counts || op_.counts(path.lexically_relative(op_.target));
  }

  // Whether `path` touches something the racer changed and has not put back: it, what lies
  // below it, or what lies above it. The racer never works there, so it never reaches into a
  // precious folder exchanged or mounted in, nor moves a mount point away from its undoing.
  bool entangled(const fs::path& path) const {
    const auto below = [](const fs::path& inner, const fs::path& outer) {
      const auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
      return o == outer.end();
    };
    for (const auto& t : pending_) {
      if (below(path, t.at) || below(t.at, path)) return true;
    }
    return false;
  }

  // A random entry of the target, `want_dir` a folder (not a link), else a regular file.
  std::optional<fs::path> pick(bool want_dir) {
    fs::path at = op_.target;
    std::optional<fs::path> found;
    for (int depth = 0; depth < 4; ++depth) {
      std::vector<fs::path> dirs, files;
      std::error_code ec;
      for (auto it = fs::directory_iterator(at, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec || entangled(it->path())) continue;
        if (fs::is_directory(status)) {
          dirs.push_back(it->path());
        } else if (fs::is_regular_file(status)) {
          files.push_back(it->path());
        }
      }
      const auto& choice = want_dir ? dirs : files;
      if (!choice.empty()) found = choice[rng_() % choice.size()];
      if (dirs.empty() || (found && rng_() % 3 == 0)) break;
      at = dirs[rng_() % dirs.size()];
    }
    return found;
  }

  fs::path hold_name() { return hold_ / ("h" + std::to_string(held_++)); }

  // Moves what the racer made aside (a link, a file, a folder) to `at`, never over an entry
  // there; what could not take the place is removed again (a link as itself).
  static bool put_in_place(const fs::path& made, const fs::path& at) {
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    std::error_code ignored;
    fs::remove(made, ignored);
    return false;
  }

  fs::path precious_folder() const { return op_.precious / "albums"; }
  fs::path precious_file() const { return op_.precious / "will.txt"; }

  void loop() {
    std::vector<unsigned> moves;
    for (unsigned m = 1; m <= kDeleteEntry; m <<= 1) {
      if (!(op_.moves & m)) continue;
      if (m == kBindMountPrecious && !mounts_) continue;
      moves.push_back(m);
    }
    if (moves.empty()) return;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 1500));
      if (stop_) break;
      // Now and then, something moved comes back ("and back").
      if (!pending_.empty() && rng_() % 2 == 0) {
        const std::size_t i = rng_() % pending_.size();
        undo(pending_[i]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      const unsigned move = moves[rng_() % moves.size()];
      // Exchanged before the walk, the precious folder would be the target's own by then.
      if (move == kExchangeWithPrecious && !collected_) continue;
      // One precious folder, so one exchange at a time.
      if (move == kExchangeWithPrecious &&
          std::any_of(pending_.begin(), pending_.end(),
                      [](const Tamper& t) { return t.move == kExchangeWithPrecious; }))
        continue;
      act(move);
    }
  }

  void act(unsigned move) {
    const bool on_folder = move == kRenameOutAndBack || move == kExchangeWithPrecious ||
                           move == kFolderForLink || (move == kDeleteEntry && rng_() % 2) ||
                           (move == kBindMountPrecious && rng_() % 2);
    const auto picked = pick(on_folder || move == kBindMountPrecious);
    if (!picked) return;
    Tamper t;
    t.move = move;
    t.at = *picked;
    switch (move) {
      case kRenameOutAndBack:
      case kFolderForLink:
      case kFileForLink:
      case kHardLinkToPrecious: {
        // The stand-in is made aside and its identity taken before it takes the entry's
        // place: made in place, it could be removed by the operation before the racer looked
        // at it, and the ledger would miss a removal the operation rightly counts.
        std::optional<fs::path> stand_in;
        if (move != kRenameOutAndBack) {
          stand_in = hold_name();
          const bool made =
              move == kHardLinkToPrecious
                  ? ::link(precious_file().c_str(), stand_in->c_str()) == 0
                  : ::symlink((move == kFolderForLink ? precious_folder() : precious_file()).c_str(),
                              stand_in->c_str()) == 0;
          if (!made) return;
          t.made = id_of(*stand_in);
        }
        t.held = hold_name();
        if (::rename(t.at.c_str(), t.held.c_str()) != 0) {
          if (stand_in) ::unlink(stand_in->c_str());
          return;
        }
        if (stand_in && !put_in_place(*stand_in, t.at)) t.made.reset();
        note(describe(move) + " " + t.at.string());
        pending_.push_back(t);
        return;
      }
      case kExchangeWithPrecious: {
        t.other = precious_folder();
        if (::renameat2(AT_FDCWD, t.at.c_str(), AT_FDCWD, t.other.c_str(), RENAME_EXCHANGE) != 0)
          return;
        note("exchanged " + t.at.string() + " with the precious folder");
        pending_.push_back(t);
        return;
      }
      case kBindMountPrecious: {
        // A mount point of the racer's own, made in the picked folder.
        const bool folder = rng_() % 2 == 0;
        t.at = *picked / ("race-mount-" + std::to_string(held_++));
        // Made aside and looked at first, as a stand-in above.
        const fs::path made = hold_name();
        if (folder) {
          if (::mkdir(made.c_str(), 0755) != 0) return;
        } else {
          const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd < 0) return;
          ::close(fd);
        }
        t.made = id_of(made);
        if (!put_in_place(made, t.at)) return;
        const fs::path source = folder ? precious_folder() : precious_file();
        t.mounted = ::mount(source.c_str(), t.at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        note("bind-mounted the precious " + std::string(folder ? "folder" : "file") + " on " +
             t.at.string() + (t.mounted ? "" : " (refused)"));
        pending_.push_back(t);
        return;
      }
      case kDeleteEntry:
        remove_own(t.at);
        return;
    }
  }

  // The racer's own deletion, deepest first: each entry it removed goes in the ledger.
  void remove_own(const fs::path& path) {
    const auto id = id_of(path);
    if (!id) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::error_code ec;
      std::vector<fs::path> inside;
      for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec))
        inside.push_back(it->path());
      for (const auto& entry : inside) remove_own(entry);
      if (::rmdir(path.c_str()) == 0) {
        deleted_.insert(*id);
        note("deleted the folder " + path.string());
      }
      return;
    }
    if (::unlink(path.c_str()) == 0) {
      deleted_.insert(*id);
      note("deleted " + path.string());
    }
  }

  static std::string describe(unsigned move) {
    switch (move) {
      case kRenameOutAndBack: return "moved out";
      case kFolderForLink: return "swapped a folder for a link:";
      case kFileForLink: return "swapped a file for a link:";
      case kHardLinkToPrecious: return "replaced by a hard link to the precious file:";
      default: return "did";
    }
  }

  // The racer's entry at `t.at`, when it is still there, goes; a missing one was taken by
  // the operation.
  void take_back_made(const Tamper& t) {
    if (!t.made) return;
    if (id_of(t.at) == t.made) {
      struct stat st {};
      const bool folder = ::lstat(t.at.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if ((folder ? ::rmdir(t.at.c_str()) : ::unlink(t.at.c_str())) == 0 || errno != ENOENT)
        return;
      // Taken by the operation between the look and the removal.
    }
    if (!id_of(t.at) && counts(t.at)) {
      ++made_and_taken_;
      note("  (the operation removed the racer's " + t.at.string() + ")");
    }
  }

  void undo(const Tamper& t) {
    switch (t.move) {
      case kExchangeWithPrecious:
        if (::renameat2(AT_FDCWD, t.at.c_str(), AT_FDCWD, t.other.c_str(), RENAME_EXCHANGE) != 0)
          note("could not exchange back " + t.at.string());
        return;
      case kBindMountPrecious:
        if (t.mounted) ::umount2(t.at.c_str(), MNT_DETACH);
        take_back_made(t);
        return;
      default:
        take_back_made(t);
        if (::renameat2(AT_FDCWD, t.held.c_str(), AT_FDCWD, t.at.c_str(), RENAME_NOREPLACE) != 0) {
          // It cannot come back (its folder is gone): to the target, the racer removed it.
          for (const auto& [id, rel] : entries_below(t.held)) {
            if (counts(t.at / rel)) deleted_.insert(id);
          }
          if (auto id = id_of(t.held); id && counts(t.at)) deleted_.insert(*id);
          note("could not put back " + t.at.string() + ": counted as the racer's deletion");
        }
        return;
    }
  }

  const Operation& op_;
  fs::path hold_;
  std::mt19937_64 rng_;
  bool mounts_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> collected_{false};
  std::thread thread_;
  std::vector<Tamper> pending_;
  std::set<Id> deleted_;
  std::uint64_t made_and_taken_ = 0;
  std::uint64_t held_ = 0;
  std::ostringstream log_;
};

// Nothing stays mounted below `root` before it is removed: a removal would go into what
// is mounted there.
void unmount_below(const fs::path& root) {
  const std::string prefix = root.string() + "/";
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<std::string> found;
    std::ifstream table("/proc/self/mounts");
    std::string device, point, rest;
    while (table >> device >> point && std::getline(table, rest)) {
      if (point.rfind(prefix, 0) == 0) found.push_back(point);
    }
    if (found.empty()) return;
    for (const auto& at : found) ::umount2(at.c_str(), MNT_DETACH);
  }
}

bool default_texts_agree(const Reported& r) {
  std::string lower = r.text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool says_failure =
      lower.find("could not") != std::string::npos || lower.find("failed") != std::string::npos;
  return says_failure == r.failed;
}

void make_precious(const fs::path& root) {
  write_file(root / "albums" / "2019" / "beach.jpg", std::string(3000, 'b'));
  write_file(root / "albums" / "2020" / "snow.jpg", std::string(5000, 's'));
  write_file(root / "albums" / "notes.txt", "f0 f1 f2");
  // Names as the fixtures' junk has them, so an exchanged folder is the worst case.
  for (int i = 0; i < 8; ++i)
    write_file(root / "albums" / ("f" + std::to_string(i)), "precious " + std::to_string(i));
  write_file(root / "will.txt", "my last will");
}

}  // namespace

std::uint64_t seed() {
  static const std::uint64_t value =
      env_number("TAMBERLO_RACE_SEED", (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                           std::random_device{}());
  return value;
}

std::chrono::milliseconds budget() {
  const std::uint64_t soak = env_number("TAMBERLO_RACE_SOAK", 0);
  if (soak > 0) return std::chrono::milliseconds(soak * 1000);
  return kDefaultBudget;
}

::testing::AssertionResult attack(const Operation& op) {
  const fs::path hold = op.target.parent_path() / ("race-hold-" + op.target.filename().string());
  std::error_code ec;
  fs::remove_all(op.precious, ec);
  make_precious(op.precious);
  const TreeSnapshot precious_before = snapshot_tree(op.precious);
  const bool mounts = may_mount(op.target.parent_path());
  const auto until = std::chrono::steady_clock::now() + budget();
  for (int round = 0; round < op.min_rounds || std::chrono::steady_clock::now() < until; ++round) {
    const std::uint64_t round_seed = seed() + 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(round);
    fs::create_directories(op.target);
    fs::create_directories(hold);
    op.make_fixture(op.target);
    std::map<Id, fs::path> before;
    for (auto& [id, rel] : entries_below(op.target))
      if (!op.counts || op.counts(rel)) before.emplace(id, rel);

    Racer racer(op, hold, round_seed, mounts);
    racer.start();
    Reported reported;
    std::string thrown;
    try {
      reported = op.run([&racer] { racer.collected(); });
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    racer.stop();
    racer.restore();

    std::uint64_t disappeared = 0;
    for (const auto& [id, rel] : before) {
      if (racer.deleted().count(id)) continue;
      if (!id_of(op.target / rel) || id_of(op.target / rel) != id) {
        // Gone from its place; it may still be elsewhere in the target (moved back under
        // another folder cannot happen: the racer puts things back where they were).
        ++disappeared;
      }
    }
    const std::uint64_t expected = disappeared + racer.made_and_taken();

    std::string problem;
    if (!thrown.empty()) problem += "the operation threw: " + thrown + "\n";
    if (const TreeSnapshot now = snapshot_tree(op.precious); now != precious_before) {
      problem += "the precious folder changed:";
      for (const auto& [rel, entry] : precious_before) {
        const auto it = now.find(rel);
        if (it == now.end()) problem += " " + rel + " is gone;";
        else if (!(it->second == entry)) problem += " " + rel + " differs;";
      }
      for (const auto& [rel, entry] : now)
        if (!precious_before.count(rel)) problem += " " + rel + " is new;";
      problem += "\n";
    }
    if (reported.removed && *reported.removed != expected)
      problem += "it reported " + std::to_string(*reported.removed) + " removed, but " +
                 std::to_string(expected) + " disappeared because of it\n";
    const bool agree = op.texts_agree ? op.texts_agree(reported) : default_texts_agree(reported);
    if (!agree)
      problem += std::string("its exit status (") + (reported.failed ? "failed" : "done") +
                 ") and its texts disagree\n";
    unmount_below(op.target);
    fs::remove_all(hold, ec);
    if (!problem.empty()) {
      return ::testing::AssertionFailure()
             << op.name << ", round " << round << ": " << problem << "text: " << reported.text
             << "\nthe racer's ledger:\n"
             << racer.ledger() << "replay with TAMBERLO_RACE_SEED=" << seed();
    }
    // The next round starts from an empty target.
    unmount_below(op.target);
    fs::remove_all(op.target, ec);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_support::race
#endif
