// Registry reads in both views, on keys this test writes into the Wine prefix of the test
// run and removes again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryView;

// Widens each char to one wchar_t without decoding UTF-8, which is right only for ASCII. The
// generated key names are ASCII; text beyond it reaches the native calls as wide literals instead.
std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// The two reads the inventory makes, through the system's reader as it makes them: the
// subkeys of a key (nullopt when it does not open), and a string value of a key (REG_SZ or
// REG_EXPAND_SZ, unexpanded; nullopt when the key does not open, or the value is absent or
// of another type).
class Reads {
 public:
  std::optional<std::vector<std::string>> subkeys(RegistryRoot root, RegistryView view,
                                                  const std::string& path) {
    const auto key = reader_->open_key(root, view, path);
    if (!key) return std::nullopt;
    // Stays nullopt when the key opens but its subkeys cannot be counted. A count of 0 still
    // engages it, so a key without subkeys gives an empty list, which callers can tell from
    // nullopt.
    std::optional<std::vector<std::string>> names;
    if (const auto count = reader_->subkey_count(*key)) {
      names.emplace();
      for (std::size_t i = 0; i < *count; ++i) {
        // A name that cannot be read is skipped, so the list may be shorter than the count.
        if (auto name = reader_->subkey_name(*key, i)) names->push_back(std::move(*name));
      }
    }
    reader_->close_key(*key);
    return names;
  }

  std::optional<std::string> string(RegistryRoot root, RegistryView view, const std::string& path,
                                    const std::string& name) {
    const auto key = reader_->open_key(root, view, path);
    if (!key) return std::nullopt;
    auto value = reader_->query_value(*key, name);
    // Closed before the value is judged, so an absent value and one of a refused type need no
    // close of their own.
    reader_->close_key(*key);
    if (!value || value->type == platform::RegistryValueType::other) return std::nullopt;
    // The text is a member of a local, which a plain return would copy; the move hands its buffer
    // over.
    return std::move(value->text);
  }

 private:
  std::unique_ptr<platform::RegistryReader> reader_ = platform::make_registry_reader();
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps runs apart, so a test can compare the complete list of subkeys
    // without meeting another run's leftovers.
    key_ = "SOFTWARE\\TamberloTest-" + std::to_string(std::random_device{}());
  }
  void TearDown() override {
    // Tests write under either root and either view, so all four pairs are swept. In most of them
    // the tree is absent, which is why the result of the deletion is not checked.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY software = nullptr;
        // RegDeleteTreeW takes no view, so the view is chosen here, in the access mask that opens
        // the parent key.
        if (RegOpenKeyExW(root, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) ==
            ERROR_SUCCESS) {
          // Drops the nine characters of "SOFTWARE\", leaving the name relative to the opened
          // parent. The offset must change with the prefix set in SetUp.
          RegDeleteTreeW(software, wide(key_.substr(9)).c_str());
          RegCloseKey(software);
        }
      }
    }
  }

  // Creates `sub` under the test key in one view and sets string values on it.
  void write(HKEY root, REGSAM view, const std::wstring& sub, DWORD type, const std::wstring& name,
             const std::wstring& value, bool with_terminator = true) {
    HKEY key = nullptr;
    const std::wstring path = wide(key_) + (sub.empty() ? L"" : L"\\" + sub);
    // Opens the key if it is already there, so repeated writes to one `sub` gather their values on
    // a single key. A failure here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // With name and value both empty the key is created bare. A named empty value is still
    // written.
    if (!name.empty() || !value.empty()) {
      // The size is in bytes and normally counts the terminator: the 13 characters of "No
      // terminator" take 28 bytes with it and 26 without.
      const DWORD bytes =
          static_cast<DWORD>((value.size() + (with_terminator ? 1 : 0)) * sizeof(wchar_t));
      EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(value.c_str()), bytes),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  std::string key_;
  Reads read_;
};

TEST_F(RegistryTest, EachViewSeesItsOwnKeys) {
  write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Native App", REG_SZ, L"DisplayName", L"Native App");
  write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"Second", REG_SZ, L"DisplayName", L"Second");
  write(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"Legacy App", REG_SZ, L"DisplayName", L"Legacy App");

  auto native = read_.subkeys(RegistryRoot::local_machine, RegistryView::view64, key_);
  ASSERT_TRUE(native.has_value());
  // Sorted because the order of enumeration is not part of what is tested.
  std::sort(native->begin(), native->end());
  EXPECT_EQ(*native, (std::vector<std::string>{"Native App", "Second"}));

  const auto legacy = read_.subkeys(RegistryRoot::local_machine, RegistryView::view32, key_);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(*legacy, std::vector<std::string>{"Legacy App"});

  EXPECT_EQ(read_.string(RegistryRoot::local_machine, RegistryView::view32, key_ + "\\Legacy App",
                         "DisplayName"),
            "Legacy App");
  // The 32-bit key is not reachable through the 64-bit view.
  EXPECT_FALSE(read_.string(RegistryRoot::local_machine, RegistryView::view64,
                            key_ + "\\Legacy App", "DisplayName"));
}

TEST_F(RegistryTest, ReadsStringValuesAndRefusesOthers) {
  write(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"App", REG_SZ, L"DisplayName",
        L"Caf\u00e9 \u2713 \U0001F600");
  write(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"App", REG_EXPAND_SZ, L"UninstallString",
        L"%SystemRoot%\\uninst.exe /x");
  write(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"App", REG_SZ, L"Publisher", L"No terminator", false);
  write(HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"App", REG_SZ, L"Empty", L"");
  {
    HKEY key = nullptr;
    // Opened directly because write() handles only string data. No view flag is needed under this
    // root.
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, (wide(key_) + L"\\App").c_str(), 0, KEY_SET_VALUE, &key),
        ERROR_SUCCESS);
    const DWORD number = 42;
    RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    // The literal's own terminator follows the two written zeros, so sizeof covers five characters
    // (a, 0, b, 0, 0), ending in the double zero that closes a REG_MULTI_SZ list.
    const wchar_t multi[] = L"a\0b\0";
    RegSetValueExW(key, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                   sizeof multi);
    RegCloseKey(key);
  }
  const std::string app = key_ + "\\App";
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  // "Empty" expects an engaged empty string, while the number, the list and the missing name
  // expect nullopt.
  const Case cases[] = {
      {"DisplayName", std::string("Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80")},
      {"UninstallString", std::string("%SystemRoot%\\uninst.exe /x")},  // not expanded
      {"Publisher", std::string("No terminator")},
      {"Empty", std::string()},
      {"EstimatedSize", std::nullopt},
      {"Multi", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases) {
    for (auto view : {RegistryView::view64, RegistryView::view32}) {
      // HKEY_CURRENT_USER\Software is shared by both views.
      EXPECT_EQ(read_.string(RegistryRoot::current_user, view, app, c.name), c.expected) << c.name;
    }
  }
}

TEST_F(RegistryTest, KeyThatDoesNotOpenGivesNothing) {
  // Creates the bare test key, with no values or subkeys, so the next read must give an empty list
  // and not nullopt.
  write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"", REG_SZ, L"", L"");
  EXPECT_EQ(read_.subkeys(RegistryRoot::local_machine, RegistryView::view64, key_),
            std::vector<std::string>{});
  // Written in the 64-bit view only.
  EXPECT_FALSE(read_.subkeys(RegistryRoot::local_machine, RegistryView::view32, key_));
  // The same path under the other root was never written, so a reader that mixed up the roots
  // would fail here.
  EXPECT_FALSE(read_.subkeys(RegistryRoot::current_user, RegistryView::view64, key_));
  EXPECT_FALSE(read_.string(RegistryRoot::local_machine, RegistryView::view64, key_ + "\\Nothing",
                            "DisplayName"));
}

// A key nobody wrote opens in no root and no view.
TEST_F(RegistryTest, KeyThatDoesNotExistReadsAsNothing) {
  const std::string key =
      "Software\\TamberloTest\\NoSuchKey-" + std::to_string(std::random_device{}());
  for (auto root : {RegistryRoot::current_user, RegistryRoot::local_machine}) {
    for (auto view : {RegistryView::view64, RegistryView::view32}) {
      EXPECT_FALSE(read_.subkeys(root, view, key).has_value());
      EXPECT_FALSE(read_.string(root, view, key, "DisplayName").has_value());
    }
  }
}

}  // namespace
