// Every destructive path of the cleanups under the race harness (support/race_harness.h): the
// temporary-files cleanup, the Recycle Bin, the browser caches, the broken shortcuts, and the
// command line's `clean`, each attacked for a few seconds by a racer that moves, exchanges,
// links, mounts and deletes inside its target.
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/browser_cache.h"
#include "core/clean_junk.h"
#include "core/pin_security.h"
#include "support/fixture.h"
#include "support/junk_fixtures.h"
#include "support/lnk_writer.h"
#include "support/race_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace race = test_support::race;
using test_support::write_file;

// Tells the harness when the walk is over: the engine announces the work ahead then.
class Collected : public tamberlo::Progress {
 public:
  explicit Collected(const std::function<void()>& collected) : collected_(collected) {}
  void begin(std::uint64_t, std::string_view) override { collected_(); }

 private:
  const std::function<void()>& collected_;
};

// A temporary-files tree: folders a few levels deep, files named like the precious ones.
void make_junk_tree(const fs::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d)) / (d % 3 ? "inner" : "");
    for (int f = 0; f < files; ++f) write_file(folder / ("f" + std::to_string(f)), "junk");
  }
  write_file(root / "loose.tmp", "junk");
}

race::Reported from_counts(const std::string& text, const tamberlo::CleanupCounts& counts) {
  race::Reported r;
  r.text = text;
  r.removed = counts.items;
  r.failed = counts.failures.value_or(0) > 0;
  return r;
}

class RaceTest : public test_support::EnvTest {
 protected:
  void expect_survives(race::Operation op) {
    SCOPED_TRACE("seed " + std::to_string(race::seed()));
    EXPECT_TRUE(race::attack(op));
  }
};

TEST_F(RaceTest, TemporaryFilesCleanup) {
  race::Operation op;
  op.name = "temporary files";
  op.target = dir_ / "temp";
  op.precious = dir_ / "precious";
  op.make_fixture = [](const fs::path& target) { make_junk_tree(target, 12, 40); };
  op.run = [](const std::function<void()>& collected) {
    Collected progress(collected);
    tamberlo::CleanupCounts counts;
    const std::string text = tamberlo::clean_temp_targets({false, true}, {{}, {}}, progress, &counts);
    return from_counts(text, counts);
  };
  expect_survives(op);
}

TEST_F(RaceTest, BrowserCaches) {
  race::Operation op;
  op.name = "Chrome's cache";
  op.target = dir_ / "cache" / "google-chrome" / "Default" / "Cache";
  op.precious = dir_ / "precious";
  op.make_fixture = [](const fs::path& target) { make_junk_tree(target, 8, 30); };
  op.run = [](const std::function<void()>& collected) {
    Collected progress(collected);
    tamberlo::CleanupCounts counts;
    const std::string text =
        tamberlo::clean_browser_targets("chrome", {false, true}, progress, &counts);
    return from_counts(text, counts);
  };
  expect_survives(op);
}

TEST_F(RaceTest, RecycleBin) {
  race::Operation op;
  op.name = "the Recycle Bin";
  op.target = dir_ / "xdg" / "Trash";
  op.precious = dir_ / "precious";
  op.make_fixture = [](const fs::path& target) {
    for (int i = 0; i < 30; ++i) {
      const std::string name = "item" + std::to_string(i);
      if (i % 2) {
        make_junk_tree(target / "files" / name, 2, 5);
      } else {
        write_file(target / "files" / name, "deleted once");
      }
      write_file(target / "info" / (name + ".trashinfo"), "[Trash Info]\nPath=/x\n");
    }
  };
  // Its units are the items, the entries of files/.
  op.counts = [](const fs::path& rel) {
    auto it = rel.begin();
    return it != rel.end() && *it == "files" && std::distance(rel.begin(), rel.end()) == 2;
  };
  // It lists the items and removes them in one call: it cannot tell when its listing is
  // over, so the precious folder is never exchanged in (before the listing, it would be an
  // item of the Trash like any other).
  op.moves = race::kAllMoves & ~race::kExchangeWithPrecious;
  op.run = [](const std::function<void()>&) {
    tamberlo::CleanupCounts counts;
    race::Reported r;
    try {
      r.text = tamberlo::clean_recycle_bin(false, &counts);
      r.removed = counts.items;
    } catch (const std::exception& e) {
      // What the operation reports: failed, with the reason; nothing is counted then.
      r.text = std::string(tamberlo::RECYCLE_FAILED_PREFIX) + e.what();
      r.failed = true;
    }
    return r;
  };
  // The Trash's own folders are what the racer must not take away for good: a swapped
  // files/ or info/ fails the emptying, which says so.
  expect_survives(op);
}

TEST_F(RaceTest, BrokenShortcuts) {
  race::Operation op;
  op.name = "broken shortcuts";
  op.target = dir_ / "profile" / "Desktop";
  op.precious = dir_ / "precious";
  const fs::path missing = dir_ / "uninstalled.exe";
  op.make_fixture = [missing](const fs::path& target) {
    for (int d = 0; d < 6; ++d)
      for (int i = 0; i < 8; ++i)
        test_support::write_lnk(target / ("d" + std::to_string(d)) / ("s" + std::to_string(i) + ".lnk"),
                                missing.string());
  };
  op.counts = [](const fs::path& rel) { return rel.extension() == ".lnk"; };
  // Hard links to the precious file and swapped links are read as shortcuts too, and a
  // shortcut removed through a link would be the precious one: all are in.
  op.run = [](const std::function<void()>& collected) {
    Collected progress(collected);
    tamberlo::CleanupCounts counts;
    const std::string text =
        tamberlo::clean_shortcut_targets({false, true}, {{}, {}}, progress, &counts);
    return from_counts(text, counts);
  };
  expect_survives(op);
}

// The command line's `clean temp --live`, as a program of its own: its JSON's count, its exit
// status and its text.
TEST_F(RaceTest, CommandLineClean) {
  const auto store = tamberlo::pin_security::SecurityStore::from_environment();
  store.initialize_pin("2468");
  race::Operation op;
  op.name = "tamberlo-cli clean temp --live";
  op.target = dir_ / "temp";
  op.precious = dir_ / "precious";
  op.make_fixture = [](const fs::path& target) { make_junk_tree(target, 12, 40); };
  // A program of its own cannot tell when its walk is over: the exchange is left out.
  op.moves = race::kAllMoves & ~race::kExchangeWithPrecious;
  op.min_rounds = 2;
  const fs::path output = dir_ / "cli-output.json";
  op.run = [output](const std::function<void()>&) {
    race::Reported r;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string errors = output.string() + ".err";
    ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = TAMBERLO_CLI_EXE;
    std::vector<std::string> args = {exe, "clean", "temp", "--live", "--json", "--pin-stdin"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (spawned != 0) {
      ::close(in[1]);
      throw std::runtime_error("cannot start " + exe);
    }
    const std::string pin = "2468\n";
    (void)!::write(in[1], pin.data(), pin.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string printed = test_support::file_bytes(output);
    if (printed.empty())
      throw std::runtime_error("no output; exit status " + std::to_string(code) + ": " +
                               test_support::file_bytes(errors));
    const auto doc = nlohmann::json::parse(printed);
    const auto& result = doc.at("results").at(0);
    r.text = result.at("text").get<std::string>();
    if (result.contains("items")) r.removed = result.at("items").get<std::uint64_t>();
    r.failed = code != 0;
    if (code != 0 && code != 1) r.text += " (exit status " + std::to_string(code) + ")";
    return r;
  };
  expect_survives(op);
}

}  // namespace
#endif
