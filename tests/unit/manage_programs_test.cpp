// The inventory of installed programs over an in-memory registry that fails where told:
// which subkeys become programs, how failures are absorbed, how duplicates merge and how the
// list is ordered; and that every key opened is closed again. Then the processing of chosen
// entries through a launcher that records: what the flags allow, the order of launches, the
// lines and counts, and a launch that fails.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>

#include "core/manage_programs.h"
#include "support/fixture.h"
#include "support/memory_registry.h"

namespace tamberlo {
// Shown by GoogleTest when a comparison fails.
void PrintTo(const ProgramEntry& e, std::ostream* os) {
  *os << "{" << e.name << " | " << e.publisher << " | " << e.version << " | " << e.uninstall << "}";
}
}  // namespace tamberlo

namespace {

using platform::RegistryRoot;
using platform::RegistryValueType;
using platform::RegistryView;
using tamberlo::ProgramEntry;
using test_support::MemoryRegistry;

// Two roots times two views make the four places the inventory reads. The expectations below rely
// on their reading order: HKLM 64-bit, HKLM 32-bit, HKCU 64-bit, HKCU 32-bit.
constexpr RegistryRoot HKLM = RegistryRoot::local_machine;
constexpr RegistryRoot HKCU = RegistryRoot::current_user;
constexpr RegistryView V64 = RegistryView::view64;
constexpr RegistryView V32 = RegistryView::view32;

// Keeps order and repeats, so one comparison against an expected list checks both which programs
// are listed and how they are sorted.
std::vector<std::string> names(const std::vector<ProgramEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Reads the inventory and checks that the registry was used soundly meanwhile.
std::vector<ProgramEntry> inventory(MemoryRegistry& registry) {
  auto programs = tamberlo::get_installed_programs(registry);
  // These are EXPECTs and not ASSERTs, so the list is still returned and the calling test goes on
  // to compare it.
  EXPECT_EQ(registry.still_open(), 0u) << "a key was left open";
  // GoogleTest evaluates the streamed message only when the check fails, so front() is never
  // called on an empty list.
  EXPECT_TRUE(registry.misuse().empty()) << registry.misuse().front();
  return programs;
}

// One program in each view, under subkeys a, b, c in index order for HKLM's 64-bit view.
void fill_views(MemoryRegistry& r) {
  // The names run alphabetically in the order the views are read, so an expected list is this
  // sequence with the lost programs taken out. Index 1 in this view is "b", which the case that
  // fails enumeration at {1} relies on.
  r.program(HKLM, V64, "a", "Alpha", "alpha.exe /x");
  r.program(HKLM, V64, "b", "Bravo", "bravo.exe /x");
  r.program(HKLM, V64, "c", "Charlie", "charlie.exe /x");
  r.program(HKLM, V32, "d", "Delta", "delta.exe /x");
  r.program(HKCU, V64, "e", "Echo", "echo.exe /x");
  r.program(HKCU, V32, "f", "Foxtrot", "foxtrot.exe /x");
}

// Each case starts from the same six programs, breaks something and expects to lose only what lay
// behind it. A view that fails to open or to count costs that whole view, while a bad subkey or a
// bad required value costs one program.
TEST(Inventory, EachFailureIsAbsorbedWhereItHappensAndEveryKeyIsClosed) {
  using Setup = std::function<void(MemoryRegistry&)>;
  struct Case {
    const char* name;
    Setup setup;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing fails",
       [](MemoryRegistry&) {},
       {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}},
      {"a view cannot be opened",
       [](MemoryRegistry& r) { r.uninstall(HKLM, V64).fail_open = true; },
       {"Delta", "Echo", "Foxtrot"}},
      {"a view's Uninstall key is absent",
       [](MemoryRegistry& r) { r.root(HKCU, V32).subkeys.clear(); },
       {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}},
      {"the subkey count fails",
       [](MemoryRegistry& r) { r.uninstall(HKLM, V64).fail_count = true; },
       {"Delta", "Echo", "Foxtrot"}},
      {"one subkey cannot be enumerated",
       [](MemoryRegistry& r) { r.uninstall(HKLM, V64).fail_name = {1}; },
       {"Alpha", "Charlie", "Delta", "Echo", "Foxtrot"}},
      {"one subkey cannot be opened",
       [](MemoryRegistry& r) { r.uninstall(HKLM, V64).key("b").fail_open = true; },
       {"Alpha", "Charlie", "Delta", "Echo", "Foxtrot"}},
      {"DisplayName missing",
       [](MemoryRegistry& r) { r.uninstall(HKLM, V64).key("a").values.erase("DisplayName"); },
       {"Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}},
      {"DisplayName cannot be read",
       [](MemoryRegistry& r) { r.uninstall(HKLM, V64).key("a").fail_value = {"DisplayName"}; },
       {"Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}},
      {"DisplayName stored as a number",
       [](MemoryRegistry& r) {
         // Replaces the text stored by fill_views with a value of another type. The type alone
         // rules the entry out; the name is not built from the raw data.
         r.uninstall(HKLM, V64).key("a").set("DisplayName", "", RegistryValueType::other);
       },
       {"Bravo", "Charlie", "Delta", "Echo", "Foxtrot"}},
      {"UninstallString stored as bytes",
       [](MemoryRegistry& r) {
         r.uninstall(HKLM, V32).key("d").set("UninstallString", "", RegistryValueType::other);
       },
       {"Alpha", "Bravo", "Charlie", "Echo", "Foxtrot"}},
      {"UninstallString cannot be read",
       [](MemoryRegistry& r) { r.uninstall(HKCU, V64).key("e").fail_value = {"UninstallString"}; },
       {"Alpha", "Bravo", "Charlie", "Delta", "Foxtrot"}},
      {"every view fails",
       [](MemoryRegistry& r) {
         // Each view fails at a different stage: opening, counting, enumerating its only subkey at
         // index 0, and opening that subkey. The result has to be an empty list and not an
         // exception.
         r.uninstall(HKLM, V64).fail_open = true;
         r.uninstall(HKLM, V32).fail_count = true;
         r.uninstall(HKCU, V64).fail_name = {0};
         r.uninstall(HKCU, V32).key("f").fail_open = true;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case keeps one case's failure flags from reaching the next.
    MemoryRegistry registry;
    fill_views(registry);
    c.setup(registry);
    EXPECT_EQ(names(inventory(registry)), c.expected);
    // Without this, the check for keys left open could pass simply because nothing was ever
    // opened.
    EXPECT_GT(registry.opened(), 0u);
  }
}

// Publisher and version are optional: when they are not text or cannot be read they become empty
// and the entry stays. The same trouble with the name or the command drops the entry, as the
// failure cases above show.
TEST(Inventory, ValuesAreTrimmedAndOnlyTextCounts) {
  MemoryRegistry r;
  auto& app = r.uninstall(HKLM, V64).key("app");
  // The no-break space takes two bytes in UTF-8, so trimming that knows only ASCII white space
  // would leave it at the end of the name.
  app.set("DisplayName", " \t App\xC2\xA0 ")  // U+00A0 no-break space
      .set("UninstallString", "\"%ProgramFiles%\\App\\un.exe\" /x ",
           RegistryValueType::expand_string)
      .set("Publisher", "\xE3\x80\x80Maker\n")  // U+3000 ideographic space
      .set("DisplayVersion", "1.2");
  auto& other = r.uninstall(HKLM, V64).key("other");
  other.set("DisplayName", "Other")
      .set("UninstallString", "other.exe")
      .set("Publisher", "", RegistryValueType::other)
      .set("DisplayVersion", "9");
  // The version is stored as "9" but reading it is made to fail, so the empty version expected
  // below comes from the failed read and not from a missing value.
  other.fail_value = {"DisplayVersion"};

  const auto programs = inventory(r);
  // Has to be an ASSERT, because the lines below index the list.
  ASSERT_EQ(programs.size(), 2u);
  // Expandable strings are taken as stored, without expansion.
  EXPECT_EQ(programs[0],
            (ProgramEntry{"App", "Maker", "1.2", "\"%ProgramFiles%\\App\\un.exe\" /x"}));
  EXPECT_EQ(programs[1], (ProgramEntry{"Other", "", "", "other.exe"}));
}

// The default "-" differs from every stored text, so a result of "-" can only mean that the
// default was used. Wrong type, failed read and missing value all end the same way.
TEST(Inventory, ReadValueGivesTheDefaultForWhatIsNotText) {
  MemoryRegistry r;
  auto& node = r.uninstall(HKLM, V64);
  node.set("Text", "t").set("Expand", "%X%", RegistryValueType::expand_string);
  node.set("Number", "", RegistryValueType::other).set("Denied", "d");
  node.fail_value = {"Denied"};
  // Opened directly and not through the inventory, so this test has to close the key itself at the
  // end.
  const auto key = r.open_key(HKLM, V64, MemoryRegistry::UNINSTALL);
  ASSERT_TRUE(key);
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Text", "-"), "t");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Expand", "-"), "%X%");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Number", "-"), "-");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Denied", "-"), "-");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Missing", "-"), "-");
  // With the last argument left out, the default is an empty string.
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Missing"), "");
  r.close_key(*key);
}

// The subkeys are added with Zeta before Alpha and must come back that way: reading one view does
// not sort. Sorting happens only in the complete inventory.
TEST(Inventory, OneViewInSubkeyOrder) {
  MemoryRegistry r;
  r.program(HKCU, V32, "z", "Zeta", "z.exe", "Z Corp", "3");
  r.program(HKCU, V32, "a", "Alpha", "a.exe");
  const auto entries = tamberlo::_iter_uninstall_entries(r, HKCU, MemoryRegistry::UNINSTALL, V32);
  EXPECT_EQ(entries, (std::vector<ProgramEntry>{{"Zeta", "Z Corp", "3", "z.exe"},
                                                {"Alpha", "", "", "a.exe"}}));
  // The same root in its other view holds nothing, which gives an empty list and shows that the
  // two views are kept apart.
  EXPECT_TRUE(tamberlo::_iter_uninstall_entries(r, HKCU, MemoryRegistry::UNINSTALL, V64).empty());
  // The calls above bypass the inventory helper and its checks, so the open keys are checked here.
  EXPECT_EQ(r.still_open(), 0u);
}

TEST(Inventory, UninstallCommandPrefersTheQuietOne) {
  struct Case {
    const char* name;
    // nullopt means the value is not stored at all, which is a different case from a stored but
    // blank string.
    std::optional<std::string> quiet, plain;
    std::optional<std::string> expected;  // nullopt: not listed
  };
  // A quiet command counts only if something is left after trimming: " \t " trims to nothing, so
  // the plain "un.exe" is taken. If both are blank the program is not listed, just as if neither
  // were stored.
  const Case cases[] = {
      {"both", "un.exe /quiet", "un.exe", "un.exe /quiet"},
      {"quiet only", "un.exe /quiet", std::nullopt, "un.exe /quiet"},
      {"plain only", std::nullopt, "un.exe", "un.exe"},
      {"quiet blank", " \t ", "un.exe", "un.exe"},
      {"quiet empty", "", "un.exe", "un.exe"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"both blank", " ", "\t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry r;
    auto& node = r.uninstall(HKLM, V64).key("app");
    node.set("DisplayName", "App");
    if (c.quiet) node.set("QuietUninstallString", *c.quiet);
    if (c.plain) node.set("UninstallString", *c.plain);
    const auto programs = inventory(r);
    if (!c.expected) {
      EXPECT_TRUE(programs.empty());
      continue;
    }
    // Guards the index below. An ASSERT leaves the whole test function, so a failure here also
    // skips the remaining cases.
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].uninstall, *c.expected);
  }
}

TEST(Inventory, NamesOfWhiteSpaceOnlyAreNotListed) {
  MemoryRegistry r;
  // Every entry has a usable command, so only its name can keep it off the list. "Kept" comes last
  // to show that reading goes on after the rejected ones.
  r.program(HKLM, V64, "blank", " \t\r\n", "un.exe");
  r.program(HKLM, V64, "wide", "\xE3\x80\x80\xC2\xA0", "un.exe");  // U+3000, U+00A0
  r.program(HKLM, V64, "none", "", "un.exe");
  r.program(HKLM, V64, "kept", "Kept", "un.exe");
  EXPECT_EQ(names(inventory(r)), std::vector<std::string>{"Kept"});
}

// Two entries are the same program when both name and command match in lower case. The later
// reading then replaces every field of the earlier one but takes over its place in the reading
// order.
TEST(Inventory, DuplicatesMergeOnNameAndCommandInAnyCase) {
  MemoryRegistry r;
  // Per-user keys show in both per-user views.
  r.program(HKCU, V64, "shared", "Shared", "shared.exe");
  r.program(HKCU, V32, "shared", "Shared", "shared.exe");
  // Read first in HKLM's 64-bit view, again later in HKCU with other casing and texts.
  r.program(HKLM, V64, "case1", "Case App", "C:\\Case\\un.exe", "Old Corp", "1.0");
  // Matches "case1" once both are in lower case. As HKCU is read after HKLM, the name, publisher,
  // version and command expected below are all from this entry.
  r.program(HKCU, V32, "case2", "CASE APP", "c:\\case\\UN.EXE", "New Corp", "2.0");
  // Letters outside ASCII, and a mapping that lengthens: U+0130 lower-cases to i + U+0307.
  r.program(HKLM, V32, "u1", "\xC3\x84pfel \xC4\xB0", "\xC3\x84.exe", "first");
  // Lowering only ASCII letters would leave the two differing in Ä and ä, and a mapping of one
  // character to one character could not turn U+0130 into two. Either would list the program
  // twice.
  r.program(HKCU, V64, "u2", "\xC3\xA4PFEL i\xCC\x87", "\xC3\xA4.EXE", "second");
  // Same name, other commands (a 32-bit and a 64-bit build): both stay, in reading order.
  r.program(HKLM, V64, "x64", "Twin", "twin64.exe", "64");
  r.program(HKLM, V32, "x86", "Twin", "twin32.exe", "32");
  // Merges with "twin64.exe" and not with "twin32.exe". It is read last of the three, yet is
  // expected ahead of "Twin" 32, because it keeps the place of the entry it replaced and the sort
  // leaves equal names in order.
  r.program(HKCU, V64, "x64again", "twin", "TWIN64.exe", "64 again");

  const auto programs = inventory(r);
  const std::vector<ProgramEntry> expected = {
      {"\xC3\xA4PFEL i\xCC\x87", "second", "", "\xC3\xA4.EXE"},
      {"CASE APP", "New Corp", "2.0", "c:\\case\\UN.EXE"},
      {"Shared", "", "", "shared.exe"},
      {"twin", "64 again", "", "TWIN64.exe"},
      {"Twin", "32", "", "twin32.exe"},
  };
  EXPECT_EQ(programs, expected);
}

// Sorted as the user's language sorts the lower-cased names: "Éditeur" beside "Editeur",
// before "Zeta"; names equal in lower case keep their reading order. The language is the
// user's: Swedish sorts Ä after Z. (Windows: the user's locale, English under Wine.)
TEST(Inventory, SortsByLowerCasedNameAsTheUsersLanguageDoes) {
  MemoryRegistry r;
  // The subkey also becomes the command, such as "4.exe" and "9.exe". That keeps "apple" and
  // "APPLE" from merging as duplicates, so their order can be tested.
  const char* subkeys_and_names[][2] = {
      {"1", "\xC3\x84rger"},  // Ä
      {"2", "zebra"},
      {"3", "Banana"},
      {"4", "apple"},
      {"5", "7-Zip"},
      {"6", "Zulu"},
      {"7", "10 Apps"},
      {"8", "\xC3\x89" "diteur"},  // É
      {"9", "APPLE"},              // equal in lower case: keeps its reading order
      {"10", "Zeta"},
      {"11", "Editor"},
  };
  for (const auto& [subkey, name] : subkeys_and_names)
    r.program(HKLM, V64, subkey, name, std::string(subkey) + ".exe");
  struct Case {
    const char* locale;  // LC_ALL; nullptr: LANG alone, English
    std::vector<std::string> sorted;
  };
  // Digits are compared as characters, so "10 Apps" comes before "7-Zip". Accents do not outweigh
  // letters: "Éditeur" precedes "Editor" because e comes before o at the fifth letter.
  const std::vector<std::string> common = {
      "10 Apps", "7-Zip", "apple", "APPLE",  "\xC3\x84rger", "Banana",
      "\xC3\x89" "diteur", "Editor", "zebra", "Zeta", "Zulu"};
  std::vector<Case> cases = {{nullptr, common}};
#ifndef _WIN32
  // Comparing plain bytes would put Ä and É after z, since their UTF-8 bytes are greater than any
  // ASCII letter. The same order as in English is expected here all the same.
  cases.push_back({"C.UTF-8", common});
  cases.push_back({"fr_FR.UTF-8", common});
  // Only Ä moves to the end; É stays among the E names in Swedish too.
  cases.push_back({"sv_SE.UTF-8",
                   {"10 Apps", "7-Zip", "apple", "APPLE", "Banana", "\xC3\x89" "diteur", "Editor",
                    "zebra", "Zeta", "Zulu", "\xC3\x84rger"}});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "LANG en_US.UTF-8");
    // The cases run in one process with a changing environment, so the sort has to find out the
    // locale on each call. Keeping the answer from the first call would break the Swedish case.
    test_support::ScopedEnv env;
    if (c.locale) {
      env.set("LC_ALL", c.locale);
    } else {
      // LC_ALL overrides LC_COLLATE, which overrides LANG. Both have to go before LANG can decide.
      env.unset("LC_ALL");
      env.unset("LC_COLLATE");
      env.set("LANG", "en_US.UTF-8");
    }
    EXPECT_EQ(names(inventory(r)), c.sorted);
  }
}

TEST(Inventory, ViewsAreReadInTheirOrder) {
  MemoryRegistry r;
  // Added in the reverse of the expected order, so insertion order cannot produce the result.
  // Equal names leave the sort nothing to decide and different commands prevent merging, so what
  // remains is the order in which the views are read.
  r.program(HKCU, V32, "s", "Same", "4.exe");
  r.program(HKCU, V64, "s", "Same", "3.exe");
  r.program(HKLM, V32, "s", "Same", "2.exe");
  r.program(HKLM, V64, "s", "Same", "1.exe");
  std::vector<std::string> commands;
  for (const auto& e : inventory(r)) commands.push_back(e.uninstall);
  EXPECT_EQ(commands, (std::vector<std::string>{"1.exe", "2.exe", "3.exe", "4.exe"}));
}

TEST(Inventory, NoKeyOpensGivesAnEmptyList) {
  MemoryRegistry r;
  EXPECT_TRUE(inventory(r).empty());
  // An empty registry has no Uninstall key in any view, so no open succeeds and there is nothing
  // to close.
  EXPECT_EQ(r.opened(), 0u);
#ifndef _WIN32
  // This system has no registry.
  EXPECT_TRUE(tamberlo::get_installed_programs().empty());
#endif
}

// One trace of everything the engine does, in its order: launches, progress and log lines.
struct Trace {
  // Launcher, progress and log all write to this one list. Separate lists would lose the order
  // between, say, a launch and its log line.
  std::vector<std::string> events;
  void add(std::string event) { events.push_back(std::move(event)); }
};

class RecordingLauncher : public tamberlo::UninstallLauncher {
 public:
  explicit RecordingLauncher(Trace& trace) : trace_(trace) {}
  void launch(const std::string& command_line) override {
    // Recorded before the throw, so a launch that fails still shows up as attempted.
    trace_.add("launch " + command_line);
    if (failing.count(command_line)) throw std::runtime_error("cannot start " + command_line);
  }
  // Command lines that fail to start. They are matched as complete strings, so an entry has to be
  // spelled exactly as it is passed to launch.
  std::set<std::string> failing;

 private:
  Trace& trace_;
};

class RecordingProgress : public tamberlo::Progress {
 public:
  explicit RecordingProgress(Trace& trace) : trace_(trace) {}
  void begin(std::uint64_t total, std::string_view status) override {
    // An empty status leaves a trailing space, which is why the expected traces contain "begin 2
    // ".
    trace_.add("begin " + std::to_string(total) + " " + std::string(status));
  }
  void step(std::uint64_t done, std::string_view status) override {
    trace_.add("step " + std::to_string(done) + " " + std::string(status));
  }
  void process_events() override { trace_.add("events"); }

 private:
  Trace& trace_;
};

struct Uninstall {
  // Declared first because members are built in this order and destroyed in reverse: the two
  // recorders below hold references to it, so it must exist before them and outlive them.
  Trace trace;
  RecordingLauncher launcher{trace};
  RecordingProgress progress{trace};

  tamberlo::UninstallRun run(const std::vector<ProgramEntry>& selected,
                             tamberlo::UninstallFlags flags) {
    // The log callback captures this and is used during the call, so its lines fall between the
    // launches and steps where they occur.
    return tamberlo::process_uninstalls(selected, flags, launcher, progress,
                                        [this](const std::string& line) { trace.add("log " + line); });
  }
  // Picks the events that begin with "launch " and cuts off those seven characters, leaving the
  // bare command line. Failed attempts are included.
  std::vector<std::string> launches() const {
    std::vector<std::string> out;
    for (const auto& e : trace.events)
      if (e.rfind("launch ", 0) == 0) out.push_back(e.substr(7));
    return out;
  }
};

// One quoted path with an argument and one unquoted command with braces. Both must reach the
// launcher and the log unchanged.
const std::vector<ProgramEntry> TWO_PROGRAMS = {
    {"Alpha", "", "", "\"C:\\Alpha\\unins000.exe\" /S"},
    {"Beta", "", "", "MsiExec.exe /X{B}"},
};

TEST(UninstallEngine, FlagsDecideBetweenPreviewRefusalAndLiveRun) {
  struct Case {
    bool preview, safe, allow;
    const char* outcome;  // "preview", "refused" or "live"
  };
  // All eight combinations of the three flags. Preview wins whatever the others say; without it,
  // only safe off together with allow on leads to a live run.
  const Case cases[] = {
      {true, true, true, "preview"},   {true, true, false, "preview"},
      {true, false, true, "preview"},  {true, false, false, "preview"},
      {false, true, true, "refused"},  {false, true, false, "refused"},
      {false, false, false, "refused"}, {false, false, true, "live"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("preview ") + (c.preview ? "on" : "off") + ", safe " +
                 (c.safe ? "on" : "off") + ", allow " + (c.allow ? "on" : "off"));
    const tamberlo::UninstallFlags flags{c.preview, c.safe, c.allow};
    // A std::string makes the comparisons below compare text; two const char pointers would
    // compare addresses.
    const std::string outcome = c.outcome;
    // Allowed means not refused, so it is true for a preview as well as for a live run.
    EXPECT_EQ(tamberlo::uninstall_allowed(flags), outcome != "refused");
    Uninstall u;
    const auto run = u.run(TWO_PROGRAMS, flags);
    EXPECT_EQ(run.refused, outcome == "refused");
    if (outcome == "refused") {
      // A refusal comes before progress begins, so not even a "begin" event may appear.
      EXPECT_TRUE(u.trace.events.empty()) << "no launch, no dialog, no line";
      EXPECT_EQ(run.summary, "");
      continue;
    }
    EXPECT_EQ(u.launches().size(), outcome == "live" ? 2u : 0u);
    EXPECT_EQ(run.summary, outcome == "live" ? "Launched uninstall for 2 program(s). Failures: 0."
                                             : "Previewed uninstall for 2 program(s). Failures: 0.");
  }
}

TEST(UninstallEngine, EachEntryInItsOrderWithItsStatusLineAndEvents) {
  Uninstall preview;
  // The flags are given in the order preview, safe, allow.
  const auto previewed = preview.run(TWO_PROGRAMS, {true, true, false});
  // The step is reported before its entry is handled, so "(1/2)" shows while Alpha is being worked
  // on. Events are processed once after each entry, which follows its log line.
  EXPECT_EQ(preview.trace.events,
            (std::vector<std::string>{
                "begin 2 ",
                "step 1 Processing: Alpha (1/2)",
                "log [Preview] Would run uninstall for Alpha: \"C:\\Alpha\\unins000.exe\" /S",
                "events",
                "step 2 Processing: Beta (2/2)",
                "log [Preview] Would run uninstall for Beta: MsiExec.exe /X{B}",
                "events",
            }));
  // A previewed entry counts as processed although nothing was launched.
  EXPECT_EQ(previewed.processed, 2u);
  EXPECT_EQ(previewed.failures, 0u);

  Uninstall live;
  live.run(TWO_PROGRAMS, {false, false, true});
  // Differs from the preview by the launch and the wording of the log line. The launch comes first
  // because the line states that it succeeded.
  EXPECT_EQ(live.trace.events,
            (std::vector<std::string>{
                "begin 2 ",
                "step 1 Processing: Alpha (1/2)",
                "launch \"C:\\Alpha\\unins000.exe\" /S",
                "log Launched uninstall for Alpha",
                "events",
                "step 2 Processing: Beta (2/2)",
                "launch MsiExec.exe /X{B}",
                "log Launched uninstall for Beta",
                "events",
            }));
}

TEST(UninstallEngine, AFailedLaunchIsCountedAndTheNextEntryStillRuns) {
  const std::vector<ProgramEntry> three = {
      {"One", "", "", "one.exe"}, {"Two", "", "", "two.exe"}, {"Three", "", "", "three.exe"}};
  Uninstall u;
  u.launcher.failing = {"two.exe"};
  const auto run = u.run(three, {false, false, true});
  // "two.exe" is in the list because the attempt is recorded before it fails; "three.exe" shows
  // that the failure did not end the run.
  EXPECT_EQ(u.launches(), (std::vector<std::string>{"one.exe", "two.exe", "three.exe"}));
  std::vector<std::string> lines;
  for (const auto& e : u.trace.events)
    if (e.rfind("log ", 0) == 0) lines.push_back(e.substr(4));
  EXPECT_EQ(lines, (std::vector<std::string>{"Launched uninstall for One",
                                             "Failed uninstall launch for Two: cannot start two.exe",
                                             "Launched uninstall for Three"}));
  // Processed counts successes only: of three entries one fails, giving 2 processed and 1 failure,
  // and the summary uses the same two numbers.
  EXPECT_EQ(run.processed, 2u);
  EXPECT_EQ(run.failures, 1u);
  EXPECT_EQ(run.summary, "Launched uninstall for 2 program(s). Failures: 1.");
}

// An entry that reached the list without a command line (the inventory drops those) is a
// failure in either mode: an empty line handed to the shell would start nothing and still
// count as launched.
TEST(UninstallEngine, AnEntryWithoutACommandIsNeverLaunched) {
  // The entry without a command comes first, so "beta.exe" being launched also proves that the run
  // continues past it.
  const std::vector<ProgramEntry> entries = {{"Empty", "", "", ""}, {"Beta", "", "", "beta.exe"}};
  struct Case {
    tamberlo::UninstallFlags flags;
    std::vector<std::string> launches;
    const char* summary;
  };
  const Case cases[] = {
      {{true, true, false}, {}, "Previewed uninstall for 1 program(s). Failures: 1."},
      {{false, false, true}, {"beta.exe"}, "Launched uninstall for 1 program(s). Failures: 1."},
  };
  for (const auto& c : cases) {
    Uninstall u;
    const auto run = u.run(entries, c.flags);
    EXPECT_EQ(u.launches(), c.launches);
    EXPECT_EQ(run.summary, c.summary);
    // Events 0 and 1 are "begin" and "step", so the failure line at 2 leaves no room for a launch
    // before it. If there are fewer events, at() throws instead of reading past the end.
    EXPECT_EQ(u.trace.events.at(2), "log Failed uninstall launch for Empty: no uninstall command");
  }
}

TEST(UninstallEngine, NothingChosenMeansNoLaunchAndZeroCounts) {
  Uninstall u;
  // The flags allow a live run, so the absence of launches comes from the empty selection. The
  // summary is still written, unlike after a refusal, where it is empty.
  const auto run = u.run({}, {false, false, true});
  EXPECT_TRUE(u.launches().empty());
  EXPECT_EQ(run.summary, "Launched uninstall for 0 program(s). Failures: 0.");
}

}  // namespace
