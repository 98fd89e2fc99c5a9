// The rule by which the Windows build tells a link the system does not report as one: the
// path given for an open handle must name the path opened. Tried here with stand-ins for
// the system's answers; the Windows tests try it on real links (tests/windows).
#include "platform/common/final_path.h"

#include <gtest/gtest.h>

namespace {

// The file system's upper-casing, for the letters these cases use.
wchar_t upper(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
  if (c == L'\u00e4') return L'\u00c4';
  return c;
}

struct Case {
  const char* name;
  const wchar_t* opened;
  const wchar_t* final_path;  // as GetFinalPathNameByHandleW gives it
  bool names;
};

constexpr Case kCases[] = {
    {"same path", L"C:\\Users\\me\\file.txt", L"\\\\?\\C:\\Users\\me\\file.txt", true},
    {"other case and slashes", L"c:/users/ME/File.TXT", L"\\\\?\\C:\\Users\\me\\file.txt", true},
    {"letters beyond ASCII", L"C:\\\u00c4rger.txt", L"\\\\?\\C:\\\u00e4rger.txt", true},
    {"network share", L"\\\\server\\share\\a.txt", L"\\\\?\\UNC\\server\\share\\a.txt", true},
    {"folder with a trailing slash", L"C:\\Temp\\", L"\\\\?\\C:\\Temp", true},
    {"root of a drive", L"C:\\", L"\\\\?\\C:\\", true},
    {"no prefix", L"C:\\a\\b", L"C:\\a\\b", true},
    {"file link", L"C:\\Users\\me\\link.txt", L"\\\\?\\C:\\Users\\me\\letter.txt", false},
    {"folder link on the way", L"C:\\Temp\\linked\\x.tmp", L"\\\\?\\D:\\precious\\x.tmp", false},
    {"longer name", L"C:\\a", L"\\\\?\\C:\\ab", false},
    {"other drive", L"C:\\a", L"\\\\?\\D:\\a", false},
    {"network share elsewhere", L"\\\\server\\share\\a", L"\\\\?\\UNC\\server\\other\\a", false},
};

TEST(FinalPath, NamesThePathOpenedOrLeadsElsewhere) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::final_path_names(c.opened, c.final_path, upper), c.names);
    const std::wstring given = c.final_path;
    EXPECT_EQ(platform::leads_elsewhere(
                  c.opened, [&]() -> std::optional<std::wstring> { return given; }, upper),
              !c.names);
  }
}

TEST(FinalPath, ASystemThatCannotTellCountsAsLeadingElsewhere) {
  EXPECT_TRUE(platform::leads_elsewhere(
      L"C:\\a.txt", []() -> std::optional<std::wstring> { return std::nullopt; }, upper));
}

TEST(FinalPath, PlainFormTakesOffThePrefixOnly) {
  EXPECT_EQ(platform::plain_windows_path(L"\\\\?\\UNC\\srv\\s\\x"), L"\\\\srv\\s\\x");
  EXPECT_EQ(platform::plain_windows_path(L"\\\\?\\C:\\x\\"), L"C:\\x");
  EXPECT_EQ(platform::plain_windows_path(L"C:/x/y"), L"C:\\x\\y");
  EXPECT_EQ(platform::plain_windows_path(L"C:\\"), L"C:\\");
}

}  // namespace
