/*
 * Checks how one argument is quoted for a Windows command line and how several are joined into
 * one. Arguments without blanks or quotes pass through unchanged.
 */
#include "platform/common/windows_quote.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  const char* name;
  const char* arg;
  const char* quoted;
};

// Expected forms follow the parsing rules of CommandLineToArgvW; the Windows build also
// feeds arguments like these back through the system's parser (tests/windows).
constexpr QuoteCase kCases[] = {
    {"plain word", "vssadmin", "vssadmin"},
    {"empty", "", "\"\""},
    {"blank", "Program Files", "\"Program Files\""},
    {"tab", "a\tb", "\"a\tb\""},
    {"line break", "a\nb", "\"a\nb\""},
    {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"lone quote", "\"", "\"\\\"\""},
    {"backslashes without blanks stay", "C:\\dir\\", "C:\\dir\\"},
    {"trailing backslash with blank", "C:\\My Dir\\", "\"C:\\My Dir\\\\\""},
    {"two trailing backslashes", "a b\\\\", "\"a b\\\\\\\\\""},
    {"backslash before quote", "a\\\"b", "\"a\\\\\\\"b\""},
    {"inner backslashes", "C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
    {"braces and slash", "/shadow={1-2}", "/shadow={1-2}"},
    {"utf-8", "caf\xC3\xA9 au lait", "\"caf\xC3\xA9 au lait\""},
};

TEST(WindowsQuote, QuotesEachCase) {
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::quote_windows_argument(c.arg), c.quoted) << c.name;
  }
}

// An empty argument has to appear as a pair of quotes, or the ones after it would move up one
// place.
TEST(WindowsQuote, JoinsWithSingleBlanks) {
  EXPECT_EQ(platform::join_windows_arguments({"C:\\a b\\t.exe", "", "x", "y z"}),
            "\"C:\\a b\\t.exe\" \"\" x \"y z\"");
  EXPECT_EQ(platform::join_windows_arguments({}), "");
}

}  // namespace
