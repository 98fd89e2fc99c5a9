// Private folders and files on POSIX: folders 0700, files 0600, and a file replaced by
// writing a new one beside it, flushing it and renaming it over the old one, so a crash
// leaves either the old or the new file, never a truncated one.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/guarded.h"
#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/secure_file.h"

namespace platform {

namespace {

using posix::errno_code;
using posix::UniqueFd;

// 0 on success, otherwise the errno value.
int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void make_dirs(const fs::path& dir) {
  // Only the folders made here get their mode; an existing folder is left as it is.
  auto made = [&dir] {
    // mkdir's mode passes through the umask, which may take the owner's own bits away.
    if (::chmod(dir.c_str(), 0700) != 0)
      throw fs::filesystem_error("cannot make folder private", dir, errno_code(errno));
  };
  if (::mkdir(dir.c_str(), 0700) == 0) return made();
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      make_dirs(parent);
      if (::mkdir(dir.c_str(), 0700) == 0) return made();
      err = errno;
    }
  }
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    err = ENOTDIR;
  }
  throw fs::filesystem_error("cannot create folder", dir, errno_code(err));
}

}  // namespace

void create_private_dirs(const fs::path& dir) {
  if (dir.empty())
    throw fs::filesystem_error("cannot create folder", dir,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  make_dirs(dir);
}

std::string read_file(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not hang; it is refused below like any non-file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) throw fs::filesystem_error("cannot open file", path, errno_code(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw fs::filesystem_error("cannot read file", path, errno_code(errno));
  if (!S_ISREG(st.st_mode))
    throw fs::filesystem_error("not a regular file", path,
                               errno_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot read file", path, errno_code(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

constexpr std::string_view kTempSuffix = ".XXXXXX";

fs::path folder_of(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// Makes a rename or link durable. Its failure is not reported: the file is already in
// place, so a failure here would tell the caller "not saved" about a file that is saved;
// after a crash the folder still holds the old or the new file, whole. Some file systems
// refuse fsync on a folder (EINVAL), and a folder may be writable without being readable.
void flush_folder(const fs::path& path) {
  UniqueFd dir_fd(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.valid()) fsync_fd(dir_fd.get());
}

// Puts `written` at `path` only when nothing is there: 0, EEXIST, or another errno value.
int move_without_replacing(const fs::path& written, const fs::path& path) {
  const RemovalResult r = guarded::move_own_file(written, path, false);
  if (r.done()) return 0;
  return r.error ? r.error.value() : EIO;
}

bool is_temp_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

fs::path write_file_atomic_prepare(const fs::path& path, std::string_view data) {
  if (path.filename().empty())
    throw fs::filesystem_error("cannot write file", path, errno_code(EISDIR));
  const fs::path dir = folder_of(path);
  // Hidden, and never named like the file itself, so a leftover after a crash cannot be
  // taken for it.
  std::string name = (dir / ("." + path.filename().string() + std::string(kTempSuffix))).string();
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) throw fs::filesystem_error("cannot create file", path, errno_code(errno));
  const fs::path temp(name);
  int err = 0;
  if (::fchmod(fd.get(), 0600) != 0) err = errno;
  if (err == 0) err = write_all(fd.get(), data);
  if (err == 0) err = fsync_fd(fd.get());
  if (err == 0) err = fd.close();
  if (err != 0) {
    guarded::remove_own_file(temp);
    throw fs::filesystem_error("cannot write file", path, temp, errno_code(err));
  }
  return temp;
}

void write_file_atomic_commit(const fs::path& written, const fs::path& path) {
  if (const RemovalResult r = guarded::move_own_file(written, path, true); !r.done()) {
    guarded::remove_own_file(written);
    throw fs::filesystem_error("cannot replace file", path, written,
                               r.error ? r.error : errno_code(ENOENT));
  }
  flush_folder(path);
}

bool write_file_atomic_create(const fs::path& written, const fs::path& path) {
  const int err = move_without_replacing(written, path);
  if (err != 0) {
    guarded::remove_own_file(written);
    if (err == EEXIST) return false;
    throw fs::filesystem_error("cannot create file", path, written, errno_code(err));
  }
  flush_folder(path);
  return true;
}

void remove_stale_atomic_writes(const fs::path& path) noexcept {
  try {
    const std::string prefix = "." + path.filename().string() + ".";
    const std::size_t length = prefix.size() + kTempSuffix.size() - 1;
    UniqueFd dir_fd(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dir_fd.get()), ::closedir);
    if (!dir) return;
    dir_fd.release();
    std::vector<std::string> stale;
    while (const dirent* de = ::readdir(dir.get())) {
      const std::string_view name = de->d_name;
      if (name.size() != length || !name.starts_with(prefix)) continue;
      const std::string_view tail = name.substr(prefix.size());
      if (std::all_of(tail.begin(), tail.end(), is_temp_name_char)) stale.emplace_back(name);
    }
    // Never a folder: only files of the shape prepare makes are taken, links as links.
    guarded::Folder folder;
    if (stale.empty() || !guarded::Folder::open_root(folder_of(path), folder).done()) return;
    for (const auto& name : stale) {
      guarded::Look look;
      if (guarded::look(folder, name.c_str(), look).done() && !look.is_dir)
        guarded::remove_file(folder, name.c_str(), look.identity);
    }
  } catch (...) {
  }
}

struct FileLock::State {
  UniqueFd fd;
};

FileLock::FileLock(const fs::path& lock_file) : state_(std::make_unique<State>()) {
  // Never through a link: the lock file is the store's own and private.
  state_->fd.reset(
      ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!state_->fd.valid())
    throw fs::filesystem_error("cannot open lock file", lock_file, errno_code(errno));
  while (::flock(state_->fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks (some network shares): nothing to wait for, and the
    // saves that rely on the lock fall back on their own checks.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL) break;
    throw fs::filesystem_error("cannot lock file", lock_file, errno_code(errno));
  }
}

FileLock::~FileLock() = default;

void write_file_atomic(const fs::path& path, std::string_view data) {
  write_file_atomic_commit(write_file_atomic_prepare(path, data), path);
}

}  // namespace platform
