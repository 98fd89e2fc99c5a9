// Helpers shared by the POSIX implementation files: errno values as error codes, and the
// owner of a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace platform::posix {

// errno values are the portable codes, so they go in the generic category: they then
// compare equal to std::errc and print the C library's text.
inline std::error_code errno_code(int err) noexcept {
  return {err, std::generic_category()};
}
inline std::error_code last_errno_code() noexcept {
  return errno_code(errno);
}

// An open file descriptor, closed when the owner goes.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Keeps errno as it was, so a caller can close on its way out and still report why.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes now and reports the error a deferred write may only show at closing time: 0 on
  // success, otherwise the errno value. Linux frees the descriptor even when close fails,
  // so it is never closed twice.
  int close() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }

 private:
  int fd_ = -1;
};

// Removes the entry `name` of the open folder `parent_fd` with everything under it, relative
// to the open folders on the way: a link goes as a link and is never followed, a mount point
// is neither entered nor removed. Errors are ignored; whatever cannot go stays.
void remove_entry_at(int parent_fd, const char* name) noexcept;

// Overwrites the first `length` bytes of the open file with random bytes, a block at a
// time, and flushes them to the device: closing alone would leave the old content there
// until the page cache is written back. random_bytes' Error passes through.
std::error_code overwrite_with_noise(int fd, std::uint64_t length);

}  // namespace platform::posix
