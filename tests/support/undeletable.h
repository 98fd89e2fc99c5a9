// A file that cannot be removed while the object lives, for the tests that prove a count
// says only what was really deleted. Linux only.
#pragma once

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

// For an ordinary user the file's folder is made read-only; root, whom permissions do not
// stop, needs the immutable attribute, which not every file system has: active() says
// whether the file is held (a test skips where it is not).
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& file) : file_(file) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
      read_only_ = true;
    } else {
      immutable_ = set_immutable(true);
    }
  }
  ~Undeletable() {
    namespace fs = std::filesystem;
    if (read_only_)
      fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
    if (immutable_) set_immutable(false);
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  bool active() const { return read_only_ || immutable_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  std::filesystem::path file_;
  bool read_only_ = false;
  bool immutable_ = false;
};

}  // namespace test_support
#endif
