// The child-process runner, the detached command line and the (absent or real) registry,
// on both builds. A fake "vssadmin" is put first on the search path: a shell script here,
// a small program built for the purpose on Windows (tests/windows/helpers).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "support/child_processes.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::file_bytes;

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';

// Does what tests/windows/helpers/fake_vssadmin.cpp does on Windows.
constexpr const char* kFakeScript = R"(#!/bin/sh
mode=$1
shift
case $mode in
  args) for a in "$@"; do printf '<%s>\n' "$a"; done ;;
  exit) echo exiting; exit "$1" ;;
  sleep) echo $$ > "$2"; exec sleep "$1" ;;
  ansi) printf 'caf\303\251\n' ;;
  stderr) echo out; echo err >&2 ;;
  touch) printf 'done' > "$1" ;;
  chatter) exec yes 'Shadow Copy ID: {deadbeef}' ;;
  bulk) head -c "$1" /dev/zero | tr '\0' x ;;
  family)
    setsid sleep 999 &
    echo $! > "$1.part"
    sleep 998 &
    echo $! >> "$1.part"
    mv "$1.part" "$1"
    exec sleep 60 ;;
  orphan)
    setsid sleep 999 &
    echo $! > "$1.part"
    sleep 998 &
    echo $! >> "$1.part"
    mv "$1.part" "$1"
    echo leaving
    exit 7 ;;
esac
)";
#endif

std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path) && !file_bytes(path).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A command-shell word: quoted for cmd.exe on Windows, for /bin/sh here.
std::string shell_word(const fs::path& path) {
#ifdef _WIN32
  return "\"" + platform::path_to_utf8(path) + "\"";
#else
  return "'" + path.string() + "'";
#endif
}

class ProcessTest : public test_support::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    bin_ = dir_ / "bin";
    fs::create_directories(bin_);
#ifdef _WIN32
    fake_ = bin_ / "vssadmin.exe";
    fs::copy_file(platform::executable_path().parent_path() / "fake-bin" / "vssadmin.exe", fake_);
#else
    fake_ = bin_ / "vssadmin";
    test_support::write_file(fake_, kFakeScript);
    fs::permissions(fake_, fs::perms::owner_all);
#endif
    env_.set("PATH", platform::path_to_utf8(bin_) + kPathSeparator + platform::env("PATH"));
  }

  fs::path bin_;
  fs::path fake_;
};

TEST_F(ProcessTest, PassesEachArgumentUnchanged) {
  const std::vector<std::string> args = {
      "args",
      "delete",
      "shadows",
      "/shadow={6f1d3a2e-0000-4c1b-9a4e-1234567890ab}",
      "/quiet",
      "two words",
      "",
      "quote\"inside",
      "tab\there",
      "trailing\\",
      "C:\\dir name\\",
      "caf\xC3\xA9",
  };
  const auto result = platform::run_process("vssadmin", args, 20s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  std::string expected;
  for (std::size_t i = 1; i < args.size(); ++i) expected += "<" + args[i] + ">\n";
  EXPECT_EQ(without_cr(result.output), expected);
}

TEST_F(ProcessTest, ReportsTheExitCode) {
  for (int code : {0, 1, 2, 42, 255}) {
    const auto result = platform::run_process("vssadmin", {"exit", std::to_string(code)}, 20s);
    EXPECT_FALSE(result.timed_out) << code;
    EXPECT_EQ(result.exit_code, code) << code;
    EXPECT_EQ(without_cr(result.output), "exiting\n") << code;
  }
}

TEST_F(ProcessTest, CapturesStandardErrorWithStandardOutput) {
  const auto result = platform::run_process("vssadmin", {"stderr"}, 20s);
  const std::string output = without_cr(result.output);
  EXPECT_NE(output.find("out\n"), std::string::npos) << output;
  EXPECT_NE(output.find("err\n"), std::string::npos) << output;
}

// Windows: the program writes in the ANSI code page and the text arrives as UTF-8.
TEST_F(ProcessTest, DecodesTheOutputToUtf8) {
  const auto result = platform::run_process("vssadmin", {"ansi"}, 20s);
  EXPECT_EQ(without_cr(result.output), "caf\xC3\xA9\n");
}

TEST_F(ProcessTest, StopsAChildThatOutlivesTheTimeOut) {
  const fs::path pid_file = dir_ / "pid";
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      platform::run_process("vssadmin", {"sleep", "60", platform::path_to_utf8(pid_file)}, 1500ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.timed_out);
  EXPECT_LT(elapsed, 15s);
  EXPECT_GE(elapsed, 1400ms);
#ifndef _WIN32
  // Killed and reaped: no process, not even a zombie, is left under that number.
  const std::string pid = file_bytes(pid_file);
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
#endif
}

// What is kept of a child's output stops at the limit; the rest is read, so the child is
// never held up and its exit code still comes back.
TEST_F(ProcessTest, KeepsNoMoreOutputThanTheLimit) {
  const std::size_t limit = platform::PROCESS_OUTPUT_LIMIT;
  for (const std::size_t size : {limit, limit + 1, 3 * limit}) {
    SCOPED_TRACE(size);
    const auto result = platform::run_process("vssadmin", {"bulk", std::to_string(size)}, 60s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output.size(), limit);
    EXPECT_EQ(result.output_cut, size > limit);
    EXPECT_EQ(result.output.find_first_not_of('x'), std::string::npos);
  }
}

// A child that never stops talking always has output waiting; it is stopped at its time all
// the same, with no more than the limit kept.
TEST_F(ProcessTest, StopsAChildThatNeverStopsTalking) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = platform::run_process("vssadmin", {"chatter"}, 5s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(result.output_cut);
  EXPECT_EQ(result.output.size(), platform::PROCESS_OUTPUT_LIMIT);
  EXPECT_TRUE(result.output.starts_with("Shadow Copy ID: {deadbeef}"));
  EXPECT_LT(elapsed, 20s);
}

// The time-out stops what the child started too: one in the child's process group and, on
// POSIX, one that left it for a session of its own.
TEST_F(ProcessTest, TheTimeOutStopsWhatTheChildStarted) {
  const fs::path pid_file = dir_ / "family";
  const auto result =
      platform::run_process("vssadmin", {"family", platform::path_to_utf8(pid_file)}, 3s);
  EXPECT_TRUE(result.timed_out);
  ASSERT_TRUE(wait_for_file(pid_file, 1s));
  std::istringstream pids(file_bytes(pid_file));
  int count = 0;
  for (unsigned long pid = 0; pids >> pid; ++count) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(test_support::process_ends(pid, 5s));
  }
  EXPECT_GE(count, 1);
}

// A child that has ended while what it started still holds its output open: the runner
// takes what came, stops those it left behind, and returns the child's own status at once,
// not at the deadline.
TEST_F(ProcessTest, WhatAnEndedChildLeftHoldingItsOutputIsStoppedWithoutWaiting) {
  const fs::path pid_file = dir_ / "orphans";
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      platform::run_process("vssadmin", {"orphan", platform::path_to_utf8(pid_file)}, 30s);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(without_cr(result.output), "leaving\n");
  EXPECT_LT(elapsed, 10s);
  ASSERT_TRUE(wait_for_file(pid_file, 5s));
  std::istringstream pids(file_bytes(pid_file));
  int count = 0;
  for (unsigned long pid = 0; pids >> pid; ++count) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(test_support::process_ends(pid, 5s));
  }
  EXPECT_GE(count, 1);
}

TEST_F(ProcessTest, FailsForAProgramNotOnThePath) {
  EXPECT_THROW(platform::run_process("tamberlo-no-such-program", {}, 5s), platform::Error);
}

TEST_F(ProcessTest, StartsACommandLineWithoutWaitingForIt) {
  const fs::path done = dir_ / "done.txt";
  const fs::path pid_file = dir_ / "pid";
  // The second command runs only after the first, which takes two seconds.
  const std::string line = shell_word(fake_) + " sleep 2 " + shell_word(pid_file) + " && " +
                           shell_word(fake_) + " touch " + shell_word(done);
  const auto start = std::chrono::steady_clock::now();
  platform::start_shell_command(line);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_FALSE(fs::exists(done));
  EXPECT_TRUE(wait_for_file(done, 30s));
  EXPECT_EQ(file_bytes(done), "done");
}

#ifndef _WIN32
TEST_F(ProcessTest, LeavesNoZombieBehind) {
  const fs::path done = dir_ / "done.txt";
  platform::start_shell_command(shell_word(fake_) + " touch " + shell_word(done));
  ASSERT_TRUE(wait_for_file(done, 30s));
  EXPECT_TRUE(test_support::no_zombie_children());
}

TEST_F(ProcessTest, OpensAnAddressWithXdgOpenDetached) {
  const fs::path seen = dir_ / "seen.txt";
  test_support::write_file(bin_ / "xdg-open",
                           "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\n");
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  const std::string address = "file:///tmp/guide.html?a=1&b=$(touch x)";
  platform::open_url(address);
  ASSERT_TRUE(wait_for_file(seen, 30s));
  EXPECT_EQ(file_bytes(seen), address);
}

TEST_F(ProcessTest, OpeningAnAddressFailsWithoutXdgOpen) {
  env_.set("PATH", platform::path_to_utf8(bin_));
  EXPECT_THROW(platform::open_url("https://example.invalid/"), platform::Error);
}
#endif

}  // namespace
