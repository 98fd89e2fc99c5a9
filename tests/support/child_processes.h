// The test process's own children, as the system lists them, and whether another process
// has ended: Linux's /proc, or the Windows process API.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>

namespace test_support {

// Whether the process numbered `pid` ends (or is already gone) within `limit`.
inline bool process_ends(unsigned long pid, std::chrono::milliseconds limit) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

}  // namespace test_support
#else
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/fixture.h"

namespace test_support {

// Whether every child of this process that has ended has been reaped: none is left a
// zombie. Children that are just ending get a moment first.
inline ::testing::AssertionResult no_zombie_children() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string zombies;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream children(file_bytes(task.path() / "children"));
    std::string pid;
    while (children >> pid) {
      const std::string stat = file_bytes("/proc/" + pid + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos)
        return ::testing::AssertionFailure() << "no state for child " << pid;
      if (stat.substr(close + 2, 1) == "Z") zombies += " " + pid;
    }
  }
  if (!zombies.empty()) return ::testing::AssertionFailure() << "zombie children:" << zombies;
  return ::testing::AssertionSuccess();
}

// Whether the process numbered `pid` ends within `limit`: gone, or a zombie that nobody has
// reaped yet (whoever adopted it may not reap at once).
inline bool process_ends(unsigned long pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  for (;;) {
    const std::string stat = file_bytes(stat_path);
    const auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
#endif
