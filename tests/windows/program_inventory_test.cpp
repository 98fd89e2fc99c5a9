// The registry reader and the installed program inventory on real keys of the Wine prefix of
// the test run: keys under a test key of their own, and programs written into the prefix's
// Uninstall keys under names no real program has, removed again at the end.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/manage_programs.h"
#include "platform/platform.h"
#include "support/registry_keys.h"

namespace {

using platform::RegistryReader;
using platform::RegistryRoot;
using platform::RegistryValueType;
using platform::RegistryView;
using tamberlo::ProgramEntry;
using test_support::kUninstallKey;
using test_support::under_wine;
using test_support::wide;

// Keys made by a test, deleted (with whatever is below them) when it ends.
class RegistryFixture : public ::testing::Test {
 protected:
  test_support::RegistryKeys keys;
  // A random number in the key names keeps runs from meeting each other's keys.
  const std::string tag_ = std::to_string(std::random_device{}());
};

TEST_F(RegistryFixture, ReaderWalksEachViewThroughOpenKeys) {
  const std::string test_key = "SOFTWARE\\TamberloReaderTest-" + tag_;
  const std::wstring base = wide(test_key);
  // One value for each way the reader can answer. The length 12 given for Nul takes in the zero
  // character between "shown" and "hidden"; without it the string would end after five characters.
  keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, base + L"\\Native",
             {{L"Text", REG_SZ, L"Caf\u00e9"},
              {L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\un.exe"},
              {L"Number", REG_DWORD, L"42"},
              {L"List", REG_MULTI_SZ, L"a"},
              {L"Nul", REG_SZ, std::wstring(L"shown\0hidden", 12)}});
  // The same path in the 32-bit view is a key of its own, so Legacy must show there and Native
  // must not.
  keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, base + L"\\Legacy", {{L"Text", REG_SZ, L"old"}});
  keys.write(HKEY_CURRENT_USER, KEY_WOW64_64KEY, base + L"\\Mine", {{L"Text", REG_SZ, L"mine"}});
  // The values were written one level below base, so base itself is also put down for removal,
  // once for each root and view it was made in.
  keys.remove_later(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, base);
  keys.remove_later(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, base);
  keys.remove_later(HKEY_CURRENT_USER, KEY_WOW64_64KEY, base);

  const auto reader = platform::make_registry_reader();
  // Gives each subkey as name=text, with the text taken from its value Text. A key that cannot be
  // opened gives an empty list, which then fails the comparison at the call.
  auto walk = [&](RegistryRoot root, RegistryView view) {
    std::vector<std::string> names;
    const auto key = reader->open_key(root, view, test_key);
    if (!key) return names;
    const auto count = reader->subkey_count(*key);
    EXPECT_TRUE(count.has_value());
    // The count is tested again in the loop because a failed EXPECT does not stop the walk, and
    // reading an empty optional would be undefined.
    for (std::size_t i = 0; count && i < *count; ++i) {
      const auto name = reader->subkey_name(*key, i);
      EXPECT_TRUE(name.has_value());
      // Opened through the parent's key: the subkey is the one of the parent's view.
      const auto sub = reader->open_subkey(*key, *name);
      EXPECT_TRUE(sub.has_value());
      if (sub) {
        names.push_back(*name + "=" +
                        reader->query_value(*sub, "Text").value_or(platform::RegistryValue{}).text);
        reader->close_key(*sub);
      }
    }
    // Indexes run from 0 to count - 1, so asking for the count itself must give nothing.
    EXPECT_FALSE(reader->subkey_name(*key, count.value_or(0)).has_value());
    EXPECT_FALSE(reader->open_subkey(*key, "Absent").has_value());
    reader->close_key(*key);
    return names;
  };
  // The expected lists hold exactly one name, so a key leaking in from the other view would fail.
  // The accented letter U+00E9 was written as UTF-16 and comes back as the UTF-8 bytes C3 A9.
  EXPECT_EQ(walk(RegistryRoot::local_machine, RegistryView::view64),
            std::vector<std::string>{"Native=Caf\xC3\xA9"});
  EXPECT_EQ(walk(RegistryRoot::local_machine, RegistryView::view32),
            std::vector<std::string>{"Legacy=old"});
  // The user's Software key is one for both views.
  EXPECT_EQ(walk(RegistryRoot::current_user, RegistryView::view64),
            std::vector<std::string>{"Mine=mine"});
  EXPECT_EQ(walk(RegistryRoot::current_user, RegistryView::view32),
            std::vector<std::string>{"Mine=mine"});
  EXPECT_FALSE(
      reader->open_key(RegistryRoot::local_machine, RegistryView::view64, test_key + "\\Nothing"));

  const auto native =
      reader->open_key(RegistryRoot::local_machine, RegistryView::view64, test_key + "\\Native");
  ASSERT_TRUE(native);
  struct Case {
    const char* name;
    // An empty type stands for a value that must not be found at all.
    std::optional<RegistryValueType> type;
    const char* text;
  };
  // A number or a list is reported as present but without text, so 42 cannot be mistaken for a
  // string. The text of Nul ends at its first zero character.
  const Case cases[] = {
      {"Text", RegistryValueType::string, "Caf\xC3\xA9"},
      {"Expand", RegistryValueType::expand_string, "%SystemRoot%\\un.exe"},  // not expanded
      {"Number", RegistryValueType::other, ""},
      {"List", RegistryValueType::other, ""},
      {"Nul", RegistryValueType::string, "shown"},
      {"Missing", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = reader->query_value(*native, c.name);
    // Fatal, because the lines below read both optionals: past this point they are either both
    // filled or both empty, and the empty case moves on to the next name.
    ASSERT_EQ(value.has_value(), c.type.has_value());
    if (!value) continue;
    EXPECT_EQ(value->type, *c.type);
    EXPECT_EQ(value->text, c.text);
  }
  reader->close_key(*native);
}

TEST_F(RegistryFixture, InventoryListsTheProgramsOfThePrefix) {
  // Checked before the first write, so the list of programs on a real Windows system is left
  // alone.
  if (!under_wine()) GTEST_SKIP() << "writes Uninstall entries: only in a Wine test prefix";
  // Begins every text display name written here, so the test's own entries can be picked out of
  // whatever else the inventory returns.
  const std::string prefix = "Tamberlo Test " + tag_ + " ";
  auto program = [&](const std::string& subkey) {
    return kUninstallKey + L"\\TamberloTest-" + wide(tag_) + L"-" + wide(subkey);
  };
  auto name = [&](const char* n) { return wide(prefix + n); };  // n in UTF-8
  // The spaces around the publisher are there to be trimmed: the expected entry has "Z Corp".
  keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, program("zulu"),
             {{L"DisplayName", REG_SZ, name("Zulu")},
              {L"UninstallString", REG_SZ, L"zulu.exe /x"},
              {L"Publisher", REG_SZ, L" Z Corp "},
              {L"DisplayVersion", REG_SZ, L"1.0"}});
  // Lives in the 32-bit view and has two commands; the quiet one is expected to win over the plain
  // UninstallString.
  keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, program("alpha"),
             {{L"DisplayName", REG_SZ, name("alpha")},
              {L"QuietUninstallString", REG_SZ, L"alpha.exe /quiet"},
              {L"UninstallString", REG_SZ, L"alpha.exe"}});
  // The variable has to come back as written, since the expected entry still holds %ProgramFiles%.
  keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, program("expand"),
             {{L"DisplayName", REG_SZ, name("Expand")},
              {L"UninstallString", REG_EXPAND_SZ, L"%ProgramFiles%\\e\\un.exe"}});
  // The display name is a number here, so there is no text to list the program under, and no entry
  // is expected for it.
  keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, program("number"),
             {{L"DisplayName", REG_DWORD, L"7"}, {L"UninstallString", REG_SZ, L"n.exe"}});
  // Seen in both per-user views, listed once.
  keys.write(
      HKEY_CURRENT_USER, KEY_WOW64_64KEY, program("shared"),
      {{L"DisplayName", REG_SZ, name("\xC3\x84rger")}, {L"UninstallString", REG_SZ, L"s.exe"}});

  std::vector<ProgramEntry> ours;
  // The filter keeps the inventory's own order, so the comparison at the end checks the sorting
  // along with the fields.
  for (auto& e : tamberlo::get_installed_programs())
    if (e.name.rfind(prefix, 0) == 0) ours.push_back(e);
  // In the order the user's language sorts them (the prefix's English): Ä with the A's.
  const std::vector<ProgramEntry> expected = {
      {prefix + "alpha", "", "", "alpha.exe /quiet"},
      {prefix + "\xC3\x84rger", "", "", "s.exe"},
      {prefix + "Expand", "", "", "%ProgramFiles%\\e\\un.exe"},
      {prefix + "Zulu", "Z Corp", "1.0", "zulu.exe /x"},
  };
  // Sorting by bytes would fail here: it would put Expand and Zulu before the lower-case alpha,
  // and the name starting with byte C3 last. A second copy of the per-user program would also make
  // the lists differ.
  EXPECT_EQ(ours, expected);
}

}  // namespace
