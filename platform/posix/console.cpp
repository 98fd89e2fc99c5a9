// The terminal and secret files on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"

namespace platform {

namespace {

// The largest secret file read: a PIN is a few digits, and a file of megabytes is no PIN.
constexpr std::size_t MAX_SECRET_FILE = 4096;

std::string reason(int err) {
  return std::strerror(err);
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Puts the terminal's echo back however the read ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) throw Error("cannot read the terminal: " + reason(errno));
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0)
      throw Error("cannot set up the terminal: " + reason(errno));
  }
  ~EchoOff() { ::tcsetattr(fd_, TCSAFLUSH, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
};

}  // namespace

bool is_terminal(StdStream stream) noexcept {
  const int fd = stream == StdStream::input ? STDIN_FILENO
                 : stream == StdStream::output ? STDOUT_FILENO
                                               : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

std::optional<std::string> read_masked_line(std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stderr);
  std::fflush(stderr);
  std::string line;
  bool ended = false;
  {
    EchoOff echo_off(STDIN_FILENO);
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("cannot read the terminal: " + reason(errno));
      if (n == 0) {
        ended = true;
        break;
      }
      if (c == '\n' || c == '\r') break;
      line.push_back(c);
    }
  }
  // What was typed is not shown, so the line break that ended it is not either.
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (ended && line.empty()) return std::nullopt;
  return line;
}

std::string read_private_file(const fs::path& path) {
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw Error(path.string() + ": " + reason(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw Error(path.string() + ": " + reason(errno));
  if (!S_ISREG(st.st_mode)) throw Error(path.string() + ": not a regular file");
  if (st.st_uid != ::geteuid())
    throw Error(path.string() + ": belongs to another user (uid " + std::to_string(st.st_uid) +
                ")");
  if ((st.st_mode & 077) != 0) {
    throw Error(path.string() + ": other users may access it (mode " + octal_mode(st.st_mode) +
                "); make it private with chmod 600");
  }
  std::string content;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(path.string() + ": " + reason(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > MAX_SECRET_FILE) throw Error(path.string() + ": too large for a PIN file");
  }
  return content;
}

}  // namespace platform
