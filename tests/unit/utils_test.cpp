/*
 * Runs tables of inputs through the text helpers for sizes, counts and paths, and through the
 * rules for protected folders. The protected-folder functions get the working folder and the
 * system roots as arguments, so the expected results don't depend on the machine. Only the
 * display_path cases are left out on Windows, because they need paths that hold raw bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/utils.h"
#include "platform/common/protected_path.h"

namespace {

using tamberlo::format_bytes;

// Units step by 1024 and stop at TB, so larger sizes just get a longer number. The unit is chosen
// before rounding: 1048575 bytes is 1023.999 KB, which prints as 1024.00 KB and doesn't move up to
// 1.00 MB. Negative values and NaN print as zero.
TEST(FormatBytes, UnitsAndRounding) {
  const double kib = 1024.0;
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 B"},
      {-1, "0.00 B"},
      {-1e12, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1152, "1.12 KB"},  // 1.125: a tie, rounded to the even digit
      {1536, "1.50 KB"},
      {1160, "1.13 KB"},  // 1.1328125
      {kib * kib - 1, "1024.00 KB"},
      {kib * kib, "1.00 MB"},
      {kib * kib * kib, "1.00 GB"},
      {kib * kib * kib * kib, "1.00 TB"},
      {3 * kib * kib * kib * kib * kib, "3072.00 TB"},
      {0.5, "0.50 B"},
      {std::nan(""), "0.00 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_bytes(c.bytes), c.text);
  }
}

TEST(CancelledText, CountsAreGroupedByThousands) {
  const struct {
    std::uint64_t count;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {41230, "41,230"},
               {100034, "100,034"}, {1234567890, "1,234,567,890"}};
  for (const auto& c : cases) EXPECT_EQ(tamberlo::format_count(c.count), c.text);
  // Both counts go in as plain numbers and are grouped by cancelled_text; the unit word and the
  // closing remark are the caller's, without the final period.
  EXPECT_EQ(tamberlo::cancelled_text(41230, 100034, "items", "1.20 GB freed"),
            "Cancelled after 41,230 of 100,034 items; 1.20 GB freed.");
}

// Case, slash direction, repeated separators and dot segments are evened out before the
// comparison. That is a match on the start of the text, not on whole folder names, which is why
// C:\Windows.old counts as protected.
TEST(ProtectedPath, WindowsRules) {
  const std::optional<std::string> unset;
  const struct {
    const char* name;
    const char* path;
    // An empty optional stands for an unset variable and brings in the C:\Windows and C: defaults;
    // an empty string is a value of its own.
    std::optional<std::string> system_root, system_drive;
    // Completes paths that aren't full. "\Windows\x" takes just the drive from it, so D:\data
    // gives D:\Windows\x, which isn't protected. With no working folder a relative path can't be
    // placed, and the answer is then protected.
    const char* cwd;
    bool protected_;
  } cases[] = {
      {"system folder itself", "C:\\Windows", "C:\\Windows", "C:", "D:\\work", true},
      {"under it", "C:\\Windows\\System32\\drivers", "C:\\Windows", "C:", "D:\\", true},
      {"forward slashes", "C:/Windows/System32", "C:\\Windows", "C:", "D:\\", true},
      {"other case", "c:\\WINDOWS\\system32", "C:\\Windows", "C:", "D:\\", true},
      {"dot segments", "C:\\Users\\..\\Windows\\.\\Temp", "C:\\Windows", "C:", "D:\\", true},
      {"repeated separators", "C:\\\\Windows\\\\\\Fonts", "C:\\Windows", "C:", "D:\\", true},
      {"program files", "C:\\Program Files\\App\\a.exe", "C:\\Windows", "C:", "D:\\", true},
      {"program files x86", "C:\\Program Files (x86)\\App", "C:\\Windows", "C:", "D:\\", true},
      {"sibling with the same start", "C:\\Windows.old\\x", "C:\\Windows", "C:", "D:\\", true},
      {"user folder", "C:\\Users\\me\\file.txt", "C:\\Windows", "C:", "D:\\", false},
      {"another drive", "D:\\Windows\\x", "C:\\Windows", "C:", "D:\\", false},
      {"relative inside", "System32", "C:\\Windows", "C:", "C:\\Windows", true},
      {"relative climbing out", "..\\Users\\me", "C:\\Windows", "C:", "C:\\Windows", false},
      {"root-relative on system drive", "\\Windows\\x", "C:\\Windows", "C:", "C:\\Users", true},
      {"root-relative on another drive", "\\Windows\\x", "C:\\Windows", "C:", "D:\\data", false},
      {"system on another drive", "E:\\WinNT\\x", "E:\\WinNT", "E:", "C:\\", true},
      {"fallbacks when unset", "C:\\Windows\\x", unset, unset, "D:\\", true},
      {"fallback program files", "C:\\Program Files\\x", unset, unset, "D:\\", true},
      // Set but empty: no fallback, and an empty root is a prefix of everything.
      {"set but empty", "D:\\data\\x", std::string(), std::string("D:"), "C:\\", true},
      {"unc path", "\\\\server\\share\\Windows", "C:\\Windows", "C:", "C:\\", false},
      {"no working drive", "relative", "C:\\Windows", "C:", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::is_protected_windows(c.path, c.system_root, c.system_drive, c.cwd),
              c.protected_);
  }
}

TEST(ProtectedPath, PosixRules) {
  const auto& roots = platform::posix_protected_roots();
  const struct {
    const char* path;
    // Relative paths are joined to this before dot segments are resolved: "../../usr/share" from
    // /home/me becomes /usr/share.
    const char* cwd;
    bool protected_;
  } cases[] = {
      {"/usr/bin/ls", "/home/me", true},
      {"/etc", "/home/me", true},
      {"//etc//passwd", "/home/me", true},
      {"/home/me/../../etc/x", "/home/me", true},
      {"/lib64/ld.so", "/home/me", true},
      {"/home/me/notes.txt", "/", false},
      {"bin/tool", "/", true},
      {"bin/tool", "/home/me", false},
      {"../../usr/share", "/home/me", true},
      {"/", "/home/me", true},
      {"relative", "", true},
      {"/home/me/a\\..\\..\\etc", "/", false},  // a backslash is part of a name here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::is_protected_posix(c.path, c.cwd, roots), c.protected_);
  }
}

#ifndef _WIN32
// Each byte outside a valid sequence gets its own mark, so the cut-off pair E2 82 shows as two
// marks, and valid text after a bad byte is kept.
TEST(DisplayPath, InvalidBytesShowAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string raw;
    std::string shown;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"ascii", "/tmp/a b[1]$x{", "/tmp/a b[1]$x{"},
      {"valid multibyte", "/d/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "/d/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"latin-1 byte", "/d/caf\xE9.txt", "/d/caf" + r + ".txt"},
      {"lone continuation", "/d/\x80x", "/d/" + r + "x"},
      {"truncated sequence at the end", "/d/\xE2\x82", "/d/" + r + r},
      {"overlong slash", "/d/\xC0\xAF", "/d/" + r + r},
      {"surrogate", "/d/\xED\xA0\x80", "/d/" + r + r + r},
      {"beyond U+10FFFF", "/d/\xF4\x90\x80\x80", "/d/" + r + r + r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A POSIX path stores the bytes of raw unchanged, so the invalid ones do reach display_path.
    EXPECT_EQ(tamberlo::display_path(std::filesystem::path(c.raw)), c.shown);
  }
}
#endif

}  // namespace
