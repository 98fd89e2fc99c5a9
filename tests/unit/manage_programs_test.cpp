// The inventory of installed programs over an in-memory registry that fails where told:
// which subkeys become programs, how failures are absorbed, how duplicates merge and how the
// list is ordered; and that every key opened is closed again.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "core/manage_programs.h"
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

constexpr RegistryRoot HKLM = RegistryRoot::local_machine;
constexpr RegistryRoot HKCU = RegistryRoot::current_user;
constexpr RegistryView V64 = RegistryView::view64;
constexpr RegistryView V32 = RegistryView::view32;

std::vector<std::string> names(const std::vector<ProgramEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Reads the inventory and checks that the registry was used soundly meanwhile.
std::vector<ProgramEntry> inventory(MemoryRegistry& registry) {
  auto programs = tamberlo::get_installed_programs(registry);
  EXPECT_EQ(registry.still_open(), 0u) << "a key was left open";
  EXPECT_TRUE(registry.misuse().empty()) << registry.misuse().front();
  return programs;
}

// One program in each view, under subkeys a, b, c in index order for HKLM's 64-bit view.
void fill_views(MemoryRegistry& r) {
  r.program(HKLM, V64, "a", "Alpha", "alpha.exe /x");
  r.program(HKLM, V64, "b", "Bravo", "bravo.exe /x");
  r.program(HKLM, V64, "c", "Charlie", "charlie.exe /x");
  r.program(HKLM, V32, "d", "Delta", "delta.exe /x");
  r.program(HKCU, V64, "e", "Echo", "echo.exe /x");
  r.program(HKCU, V32, "f", "Foxtrot", "foxtrot.exe /x");
}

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
         r.uninstall(HKLM, V64).fail_open = true;
         r.uninstall(HKLM, V32).fail_count = true;
         r.uninstall(HKCU, V64).fail_name = {0};
         r.uninstall(HKCU, V32).key("f").fail_open = true;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry registry;
    fill_views(registry);
    c.setup(registry);
    EXPECT_EQ(names(inventory(registry)), c.expected);
    EXPECT_GT(registry.opened(), 0u);
  }
}

TEST(Inventory, ValuesAreTrimmedAndOnlyTextCounts) {
  MemoryRegistry r;
  auto& app = r.uninstall(HKLM, V64).key("app");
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
  other.fail_value = {"DisplayVersion"};

  const auto programs = inventory(r);
  ASSERT_EQ(programs.size(), 2u);
  // Expandable strings are taken as stored, without expansion.
  EXPECT_EQ(programs[0],
            (ProgramEntry{"App", "Maker", "1.2", "\"%ProgramFiles%\\App\\un.exe\" /x"}));
  EXPECT_EQ(programs[1], (ProgramEntry{"Other", "", "", "other.exe"}));
}

TEST(Inventory, ReadValueGivesTheDefaultForWhatIsNotText) {
  MemoryRegistry r;
  auto& node = r.uninstall(HKLM, V64);
  node.set("Text", "t").set("Expand", "%X%", RegistryValueType::expand_string);
  node.set("Number", "", RegistryValueType::other).set("Denied", "d");
  node.fail_value = {"Denied"};
  const auto key = r.open_key(HKLM, V64, MemoryRegistry::UNINSTALL);
  ASSERT_TRUE(key);
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Text", "-"), "t");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Expand", "-"), "%X%");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Number", "-"), "-");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Denied", "-"), "-");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Missing", "-"), "-");
  EXPECT_EQ(tamberlo::_read_reg_value(r, *key, "Missing"), "");
  r.close_key(*key);
}

TEST(Inventory, OneViewInSubkeyOrder) {
  MemoryRegistry r;
  r.program(HKCU, V32, "z", "Zeta", "z.exe", "Z Corp", "3");
  r.program(HKCU, V32, "a", "Alpha", "a.exe");
  const auto entries = tamberlo::_iter_uninstall_entries(r, HKCU, MemoryRegistry::UNINSTALL, V32);
  EXPECT_EQ(entries, (std::vector<ProgramEntry>{{"Zeta", "Z Corp", "3", "z.exe"},
                                                {"Alpha", "", "", "a.exe"}}));
  EXPECT_TRUE(tamberlo::_iter_uninstall_entries(r, HKCU, MemoryRegistry::UNINSTALL, V64).empty());
  EXPECT_EQ(r.still_open(), 0u);
}

TEST(Inventory, UninstallCommandPrefersTheQuietOne) {
  struct Case {
    const char* name;
    std::optional<std::string> quiet, plain;
    std::optional<std::string> expected;  // nullopt: not listed
  };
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
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].uninstall, *c.expected);
  }
}

TEST(Inventory, NamesOfWhiteSpaceOnlyAreNotListed) {
  MemoryRegistry r;
  r.program(HKLM, V64, "blank", " \t\r\n", "un.exe");
  r.program(HKLM, V64, "wide", "\xE3\x80\x80\xC2\xA0", "un.exe");  // U+3000, U+00A0
  r.program(HKLM, V64, "none", "", "un.exe");
  r.program(HKLM, V64, "kept", "Kept", "un.exe");
  EXPECT_EQ(names(inventory(r)), std::vector<std::string>{"Kept"});
}

TEST(Inventory, DuplicatesMergeOnNameAndCommandInAnyCase) {
  MemoryRegistry r;
  // Per-user keys show in both per-user views.
  r.program(HKCU, V64, "shared", "Shared", "shared.exe");
  r.program(HKCU, V32, "shared", "Shared", "shared.exe");
  // Read first in HKLM's 64-bit view, again later in HKCU with other casing and texts.
  r.program(HKLM, V64, "case1", "Case App", "C:\\Case\\un.exe", "Old Corp", "1.0");
  r.program(HKCU, V32, "case2", "CASE APP", "c:\\case\\UN.EXE", "New Corp", "2.0");
  // Letters outside ASCII, and a mapping that lengthens: U+0130 lower-cases to i + U+0307.
  r.program(HKLM, V32, "u1", "\xC3\x84pfel \xC4\xB0", "\xC3\x84.exe", "first");
  r.program(HKCU, V64, "u2", "\xC3\xA4PFEL i\xCC\x87", "\xC3\xA4.EXE", "second");
  // Same name, other commands (a 32-bit and a 64-bit build): both stay, in reading order.
  r.program(HKLM, V64, "x64", "Twin", "twin64.exe", "64");
  r.program(HKLM, V32, "x86", "Twin", "twin32.exe", "32");
  r.program(HKCU, V64, "x64again", "twin", "TWIN64.exe", "64 again");

  const auto programs = inventory(r);
  const std::vector<ProgramEntry> expected = {
      {"CASE APP", "New Corp", "2.0", "c:\\case\\UN.EXE"},
      {"Shared", "", "", "shared.exe"},
      {"twin", "64 again", "", "TWIN64.exe"},
      {"Twin", "32", "", "twin32.exe"},
      {"\xC3\xA4PFEL i\xCC\x87", "second", "", "\xC3\xA4.EXE"},
  };
  EXPECT_EQ(programs, expected);
}

TEST(Inventory, SortsByLowerCasedNameInCodePointOrder) {
  MemoryRegistry r;
  const char* subkeys_and_names[][2] = {
      {"1", "\xC3\x84rger"},  // Ä
      {"2", "zebra"},
      {"3", "Banana"},
      {"4", "apple"},
      {"5", "7-Zip"},
      {"6", "Zulu"},
      {"7", "10 Apps"},
      {"8", "\xC3\xA9t\xC3\xA9"},  // é
      {"9", "APPLE"},              // equal in lower case: keeps its reading order
  };
  for (const auto& [subkey, name] : subkeys_and_names)
    r.program(HKLM, V64, subkey, name, std::string(subkey) + ".exe");
  EXPECT_EQ(names(inventory(r)),
            (std::vector<std::string>{"10 Apps", "7-Zip", "apple", "APPLE", "Banana", "zebra",
                                      "Zulu", "\xC3\x84rger", "\xC3\xA9t\xC3\xA9"}));
}

TEST(Inventory, ViewsAreReadInTheirOrder) {
  MemoryRegistry r;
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
  EXPECT_EQ(r.opened(), 0u);
#ifndef _WIN32
  // This system has no registry.
  EXPECT_TRUE(tamberlo::get_installed_programs().empty());
#endif
}

}  // namespace
