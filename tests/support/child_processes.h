// The test process's own children, as the system lists them. Linux's /proc only.
#pragma once

#ifndef _WIN32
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

}  // namespace test_support
#endif
