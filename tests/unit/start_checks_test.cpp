// What the program checks before it starts the toolkit: that the library folder of a
// self-contained copy is whole, and the time trace of its start-up steps. Runs on every
// system: the folders are the test's own.
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using Kind = platform::BundleProblem::Kind;
using test_support::TempDir;
using test_support::write_file;

constexpr platform::BundledFile kListed[] = {
    {"tcl8.6/init.tcl", 4},
    {"tk8.6/tk.tcl", 3},
    {"tk8.6/ttk/ttk.tcl", 5},
    {"tk8.6/ttk/clamTheme.tcl", 2},
};

// Lays out the listed files, then breaks the copy as a case says.
struct Case {
  const char* name;
  const char* remove;    // below lib, removed with everything in it; "" for nothing
  const char* truncate;  // a file below lib written one byte short; "" for none
  Kind kind;
  const char* named;  // below lib: the path the problem names ("." for lib itself)
};
constexpr Case kCases[] = {
    {"whole copy", "", "", Kind::none, ""},
    {"no lib folder", ".", "", Kind::missing_folder, "."},
    {"no ttk folder", "tk8.6/ttk", "", Kind::missing_folder, "tk8.6/ttk"},
    {"no tk folder names tk8.6, not ttk", "tk8.6", "", Kind::missing_folder, "tk8.6"},
    {"one file gone", "tk8.6/ttk/clamTheme.tcl", "", Kind::missing_file, "tk8.6/ttk/clamTheme.tcl"},
    {"a file cut short", "", "tk8.6/tk.tcl", Kind::damaged_file, "tk8.6/tk.tcl"},
};

TEST(BundleCheck, NamesTheOutermostMissingPartOrTheDamagedFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path lib = dir / "lib";
    for (const auto& f : kListed) write_file(lib / f.path, std::string(f.size, 'x'));
    if (*c.remove) fs::remove_all(std::string(c.remove) == "." ? lib : lib / c.remove);
    if (*c.truncate) {
      const auto size = fs::file_size(lib / c.truncate);
      write_file(lib / c.truncate, std::string(size - 1, 'x'));
    }
    const platform::BundleProblem problem = platform::find_bundle_problem(lib, kListed);
    EXPECT_EQ(problem.kind, c.kind);
    const fs::path expected =
        !*c.named ? fs::path() : std::string(c.named) == "." ? lib : (lib / c.named).make_preferred();
    EXPECT_EQ(problem.path, expected);
  }
}

// A file where a folder belongs is no folder: the folder is missing.
TEST(BundleCheck, AFileInPlaceOfAFolderIsAMissingFolder) {
  TempDir dir;
  const fs::path lib = dir / "lib";
  for (const auto& f : kListed) write_file(lib / f.path, std::string(f.size, 'x'));
  fs::remove_all(lib / "tk8.6" / "ttk");
  write_file(lib / "tk8.6" / "ttk", "not a folder");
  const auto problem = platform::find_bundle_problem(lib, kListed);
  EXPECT_EQ(problem.kind, Kind::missing_folder);
  EXPECT_EQ(problem.path, lib / "tk8.6" / "ttk");
}

// Nothing listed (the installed libraries are used): nothing to check, whatever is there.
TEST(BundleCheck, NothingListedIsNoProblem) {
  TempDir dir;
  EXPECT_EQ(platform::find_bundle_problem(dir / "absent", {}).kind, Kind::none);
}

TEST(StartTrace, StepsGoToTheNamedFileWithTheirTimes) {
  TempDir dir;
  const fs::path log = dir / "times.log";
  test_support::ScopedEnv env;
  env.set("TAMBERLO_TRACE_TIMES", log.string());
  // The variable is read once per process: this test is the only one that sets it.
  platform::trace_time("first step");
  platform::trace_time("second step");
  std::ifstream in(log);
  std::string word, step;
  double first = -1, second = -1;
  in >> word >> first;
  std::getline(in, step);
  EXPECT_EQ(word, "tamberlo-time");
  EXPECT_EQ(step, " first step");
  in >> word >> second;
  std::getline(in, step);
  EXPECT_EQ(step, " second step");
  EXPECT_GE(first, 0.0);
  EXPECT_GE(second, first);
  // A process is not older than the machine has been up, nor younger than this test.
  EXPECT_LT(first, 24.0 * 3600 * 1000);
}

}  // namespace
