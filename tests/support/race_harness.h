// The race harness: runs a destructive operation against a fixture again and again while a
// racer thread, at random moments drawn from a seed, does what other programs and hostile
// users do in the same folders: renames a folder out of the target and back, exchanges a
// folder with a precious one (renameat2 RENAME_EXCHANGE), swaps a folder or a file for a
// link to the precious folder, bind-mounts a precious folder or file inside the target (when
// the process may mount; always unmounted afterwards), replaces a file by a hard link to a
// precious file, and deletes entries itself. It keeps a ledger of what it did.
//
// After every round it puts back what it moved, and asserts:
//   - the precious folder is byte for byte as it was;
//   - the operation's count equals what truly disappeared from the target because of it:
//     the units there before, less those the racer deleted itself, less those there after
//     (plus the racer's own entries that the operation removed, which it may count);
//   - its exit status and its texts agree.
//
// Seeded: TAMBERLO_RACE_SEED replays a run (the seed is printed with every failure).
// Bounded: a few seconds per operation (kDefaultBudget); TAMBERLO_RACE_SOAK=<seconds> runs
// each operation that long instead, for a soak before a release. POSIX only.
#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support::race {

namespace fs = std::filesystem;

// The racer's moves; an operation may leave out those that mean nothing to it.
enum Move : unsigned {
  kRenameOutAndBack = 1u << 0,
  kExchangeWithPrecious = 1u << 1,
  kFolderForLink = 1u << 2,
  kFileForLink = 1u << 3,
  kBindMountPrecious = 1u << 4,
  kHardLinkToPrecious = 1u << 5,
  kDeleteEntry = 1u << 6,
};
inline constexpr unsigned kAllMoves = 0x7f;

// What one run of the operation reported.
struct Reported {
  // The units it says it removed; nullopt when it reports no count.
  std::optional<std::uint64_t> removed;
  // Its exit status said that something failed.
  bool failed = false;
  // Its texts: the result text (and, for a program, what it printed).
  std::string text;
};

struct Operation {
  std::string name;
  // The folder the operation destroys in, and one outside it holding the precious files.
  // Both on one file system (the racer renames between them).
  fs::path target;
  fs::path precious;
  // Fills `target` afresh for a round (it is empty, or holds what the last round left, when
  // this is called); the precious folder is made once by the harness.
  std::function<void(const fs::path& target)> make_fixture;
  // The operation itself. It calls `collected` once its walk is over, where it can tell
  // (a Progress's begin); the precious folder is exchanged into the target only after that,
  // since before it the walk would rightly take it for the target's own. An operation that
  // cannot tell is never attacked with that move.
  std::function<Reported(const std::function<void()>& collected)> run;
  // Which entries below the target are the units the operation counts, by their path
  // relative to the target: every entry when not given.
  std::function<bool(const fs::path& relative)> counts;
  // Whether the operation's texts agree with its exit status (`failed`); when not given, a
  // failure must say so in a sentence that tells what stayed ("could not", "failed").
  std::function<bool(const Reported&)> texts_agree;
  unsigned moves = kAllMoves;
  // Minimum rounds, whatever the time budget.
  int min_rounds = 3;
};

inline constexpr std::chrono::milliseconds kDefaultBudget{2500};

// The seed of this test program's races: TAMBERLO_RACE_SEED, else one drawn at start.
std::uint64_t seed();
// The time each operation is attacked for: TAMBERLO_RACE_SOAK seconds, else kDefaultBudget.
std::chrono::milliseconds budget();

// Attacks the operation for budget() (or min_rounds rounds). Success, or the first round
// that broke an assertion, with the seed, the round and the racer's ledger.
::testing::AssertionResult attack(const Operation& operation);

}  // namespace test_support::race
#endif
