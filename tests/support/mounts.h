// Mount points inside fixture folders, for the tests that prove a cleanup never crosses onto
// another file system. Mounting needs root (CAP_SYS_ADMIN); where the machine refuses, the
// object says why and the test skips.
#pragma once

#ifdef __linux__
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

class Mount {
 public:
  // A bind mount of the folder `source` at the folder `target`: the same file system, so the
  // same device number as the folder around it.
  static Mount bind(const std::filesystem::path& source, const std::filesystem::path& target) {
    return Mount(target, ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr));
  }
  // A fresh, empty memory file system at `target`: another device.
  static Mount tmpfs(const std::filesystem::path& target) {
    return Mount(target, ::mount("tamberlo-test", target.c_str(), "tmpfs", 0, "size=1m"));
  }
  ~Mount() {
    // Always, even when the test failed half-way: the fixture folder is removed afterwards,
    // and a mount left in it would take that removal into what is mounted.
    if (active_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(Mount&& o) noexcept : target_(o.target_), active_(o.active_), why_(o.why_) {
    o.active_ = false;
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  Mount& operator=(Mount&&) = delete;

  bool active() const { return active_; }
  const std::string& why_not() const { return why_; }

 private:
  Mount(const std::filesystem::path& target, int rc) : target_(target), active_(rc == 0) {
    if (!active_)
      why_ = "this machine refuses to mount (" + std::string(std::strerror(errno)) + ")";
  }
  std::filesystem::path target_;
  bool active_ = false;
  std::string why_;
};

}  // namespace test_support
#endif
