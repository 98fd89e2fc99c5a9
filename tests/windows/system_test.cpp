// Windows services that have no POSIX counterpart to share a test with: the process tree
// after a time-out, the system's own command-line parser, file associations for opening an
// address, UTF-16 environment and paths, and the Tcl/Tk libraries beside the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/common/windows_quote.h"
#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::file_bytes;

fs::path fake_vssadmin() {
  return platform::executable_path().parent_path() / "fake-bin" / "vssadmin.exe";
}

TEST(WindowsQuoteRoundTrip, SystemParserGivesEveryArgumentBack) {
  const std::vector<std::string> args = {
      "C:\\Program Files\\app.exe",
      "",
      "plain",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "C:\\dir\\",
      "C:\\My Dir\\",
      "a b\\\\",
      "a\\\"b",
      "\\\\server\\share\\",
      "caf\xC3\xA9 x",
  };
  const std::string line = "prog " + platform::join_windows_arguments(args);
  int count = 0;
  const std::wstring wide_line = platform::path_from_utf8(line).native();
  LPWSTR* parsed = CommandLineToArgvW(wide_line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(platform::path_to_utf8(parsed[i + 1]), args[i]) << "argument " << i;
  LocalFree(parsed);
}

class WindowsProcessTest : public test_support::EnvTest {};

TEST_F(WindowsProcessTest, TimeOutLeavesNoProcessBehind) {
  const fs::path pid_file = dir_ / "pid";
  const auto result = platform::run_process(platform::path_to_utf8(fake_vssadmin()),
                                            {"sleep", "60", platform::path_to_utf8(pid_file)}, 2s);
  EXPECT_TRUE(result.timed_out);
  const DWORD pid = static_cast<DWORD>(std::stoul(file_bytes(pid_file)));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process) {
    // Still open means only that the number is known; the process must have ended.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
  }
}

TEST_F(WindowsProcessTest, FindsTheProgramOnlyOnTheSearchPath) {
  // Not in this program's folder, the working folder or the system folder: on PATH.
  const fs::path bin = dir_ / L"bin \u00e9";
  fs::create_directories(bin);
  fs::copy_file(fake_vssadmin(), bin / "vssadmin.exe");
  env_.set("PATH", platform::path_to_utf8(bin) + ";" + platform::env("PATH"));
  const auto result = platform::run_process("vssadmin", {"exit", "7"}, 20s);
  EXPECT_EQ(result.exit_code, 7);

  env_.set("PATH", platform::path_to_utf8(dir_ / "empty"));
  EXPECT_THROW(platform::run_process("vssadmin", {"exit", "0"}, 5s), platform::Error);
}

// Opening goes through the shell's file associations; one registered for a file type of
// this test runs the fake program, which leaves a mark.
TEST_F(WindowsProcessTest, OpensAFileThroughItsAssociation) {
  const std::wstring ext = L".tamberlotest";
  const std::wstring prog_id = L"TamberloTest.Document";
  const fs::path mark = dir_ / "opened.txt";
  const std::wstring command =
      L"\"" + fake_vssadmin().native() + L"\" touch \"" + mark.native() + L"\"";
  auto set_default = [](const std::wstring& key, const std::wstring& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  };
  set_default(ext, prog_id);
  set_default(prog_id + L"\\shell\\open\\command", command);

  const fs::path document = dir_ / ("guide" + platform::path_to_utf8(ext));
  test_support::write_file(document, "x");
  platform::open_url(platform::path_to_utf8(document));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(mark));

  RegDeleteTreeW(HKEY_CLASSES_ROOT, ext.c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, prog_id.c_str());
}

// Wine runs the "runas" verb without a consent prompt; on Windows the same call asks the
// user. Each argument arrives whole, blanks included.
TEST_F(WindowsProcessTest, ElevatedStartPassesEachArgumentWhole) {
  fs::create_directories(dir_ / L"two words \u00e9");
  const fs::path mark = dir_ / L"two words \u00e9" / L"mark  here.txt";
  platform::shell_execute_runas(fake_vssadmin(), {"touch", platform::path_to_utf8(mark)});
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(mark));
}

TEST(WindowsProgramArgs, ComeFromTheWideCommandLine) {
  // main's narrow vector is ignored: the wide command line has every character.
  char dummy[] = "ignored";
  char* argv[] = {dummy, nullptr};
  platform::set_program_args(1, argv);
  const auto& args = platform::program_args();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("unit_tests"), std::string::npos) << args[0];
  const auto filter = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return a.rfind("--gtest_filter=", 0) == 0;
  });
  EXPECT_NE(filter, args.end());
}

class WindowsEnvTest : public test_support::EnvTest {};

TEST_F(WindowsEnvTest, TextCrossesAsUtf8BothWays) {
  const std::string value = "C:\\Users\\J\xC3\xBCrgen \xE4\xB8\xAD \xF0\x9F\x98\x80";
  env_.set("TAMBERLO_TEST_VALUE", value);
  wchar_t buffer[128] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"TAMBERLO_TEST_VALUE", buffer, 128), 0u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\Users\\J\u00fcrgen \u4e2d \U0001F600");
  EXPECT_EQ(platform::env_lookup("TAMBERLO_TEST_VALUE"), value);

  // Set but empty is not unset.
  env_.set("TAMBERLO_TEST_VALUE", "");
  EXPECT_EQ(platform::env_lookup("TAMBERLO_TEST_VALUE"), std::string());
  env_.unset("TAMBERLO_TEST_VALUE");
  EXPECT_EQ(platform::env_lookup("TAMBERLO_TEST_VALUE"), std::nullopt);

  const fs::path p = platform::path_from_utf8(value);
  EXPECT_EQ(p.native(), L"C:\\Users\\J\u00fcrgen \u4e2d \U0001F600");
  EXPECT_EQ(platform::path_to_utf8(p), value);
}

TEST_F(WindowsEnvTest, ProtectedRootsComeFromTheEnvironment) {
  env_.set("SystemRoot", "D:\\WinNT");
  env_.set("SystemDrive", "D:");
  EXPECT_TRUE(platform::is_protected_path(L"d:/winnt/system32"));
  EXPECT_TRUE(platform::is_protected_path(L"D:\\Program Files (x86)\\App"));
  EXPECT_FALSE(platform::is_protected_path(L"C:\\Windows\\Temp"));
  EXPECT_FALSE(platform::is_protected_path(dir_.path()));
}

TEST(WindowsLibraries, TclAndTkScriptsAreFoundBesideTheProgram) {
  const fs::path dir = platform::executable_path().parent_path();
  EXPECT_EQ(platform::bundled_library_dir(), dir / "lib");
  EXPECT_EQ(platform::bundled_tcl_library(), dir / "lib" / "tcl8.6");
  EXPECT_EQ(platform::bundled_tk_library(), dir / "lib" / "tk8.6");
  EXPECT_TRUE(fs::exists(platform::bundled_tcl_library() / "init.tcl"));
  EXPECT_TRUE(fs::exists(platform::bundled_tk_library() / "tk.tcl"));
}

// Minutes since the start of the year, enough to compare two readings taken together.
long minutes(int month, int day, int hour, int minute) {
  return ((month * 31L + day) * 24 + hour) * 60 + minute;
}

TEST(WindowsClock, UtcAndLocalMatchTheSystemClocks) {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  const auto u = platform::utc_now();
  const auto l = platform::local_now();
  EXPECT_LE(std::abs(minutes(u.month, u.day, u.hour, u.minute) -
                     minutes(utc.wMonth, utc.wDay, utc.wHour, utc.wMinute)),
            1);
  EXPECT_LE(std::abs(minutes(l.month, l.day, l.hour, l.minute) -
                     minutes(local.wMonth, local.wDay, local.wHour, local.wMinute)),
            1);
  EXPECT_GE(u.microsecond, 0);
  EXPECT_LT(u.microsecond, 1'000'000);
}

}  // namespace
