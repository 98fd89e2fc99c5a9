// Another program's move at an exact moment: `action` runs on a thread of its own as soon as
// the file `watched` is first opened, while whoever opened it is still reading it. The moment
// is the one a reader of a large file leaves wide open; a careful deletion must hold against
// a move made then. Linux only (inotify).
#pragma once

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace test_support {

class ActOnOpen {
 public:
  ActOnOpen(const std::filesystem::path& watched, std::function<void()> action)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), action_(std::move(action)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, watched.c_str(), IN_OPEN) < 0) return;
    armed_ = true;
    thread_ = std::thread([this] {
      // Bounded: a test that never opens the file ends all the same.
      for (int waited = 0; waited < 600 && !stop_; ++waited) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        action_();
        fired_ = true;
        return;
      }
    });
  }
  ~ActOnOpen() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ActOnOpen(const ActOnOpen&) = delete;
  ActOnOpen& operator=(const ActOnOpen&) = delete;

  bool armed() const { return armed_; }
  // Waits for the action to have run (the deletion under test may have ended first).
  bool fired() {
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  int fd_;
  std::function<void()> action_;
  bool armed_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace test_support
#endif
