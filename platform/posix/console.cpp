// The terminal and secret files on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/console.h"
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

// The terminal whose echo is off and its settings before, for the signal handler that puts
// them back: a Ctrl+C at the prompt must not leave the shell typing blind.
volatile sig_atomic_t echo_fd = -1;
termios echo_saved{};

// The signals that end a program by default and that a user or a session sends: each puts
// the echo back, then ends the program as it would have. (A stop, Ctrl+Z, is left to the
// shell, which keeps its own terminal settings across it.)
constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_reraise(int signal_number) {
  if (echo_fd >= 0) ::tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
  // Delivered once this handler returns, with the signal's own ending and status.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Puts the terminal's echo back however the read ends, a signal included.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) throw Error("cannot read the terminal: " + reason(errno));
    echo_saved = saved_;
    echo_fd = fd_;
    struct sigaction action {};
    action.sa_handler = restore_echo_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
      ::sigaction(RESTORING_SIGNALS[i], nullptr, &previous_[i]);
      // A signal the caller chose to ignore stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(RESTORING_SIGNALS[i], &action, nullptr);
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      const int err = errno;
      restore();
      throw Error("cannot set up the terminal: " + reason(err));
    }
  }
  ~EchoOff() { restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void restore() {
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    echo_fd = -1;
    for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i)
      ::sigaction(RESTORING_SIGNALS[i], &previous_[i], nullptr);
  }

  int fd_;
  termios saved_{};
  struct sigaction previous_[std::size(RESTORING_SIGNALS)] {};
};

// Where the prompt goes: standard error when it is the terminal, else the terminal that
// standard input is, opened for writing; -1 (no prompt) when neither can be had.
class PromptTarget {
 public:
  PromptTarget() {
    if (::isatty(STDERR_FILENO) == 1) {
      fd_ = STDERR_FILENO;
      return;
    }
    const char* name = ::ttyname(STDIN_FILENO);
    owned_ = posix::UniqueFd(::open(name ? name : "/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (owned_ && ::isatty(owned_.get()) == 1) fd_ = owned_.get();
  }
  void write(std::string_view text) const {
    if (fd_ < 0) return;
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  posix::UniqueFd owned_;
  int fd_ = -1;
};

}  // namespace

bool is_terminal(StdStream stream) noexcept {
  const int fd = stream == StdStream::input ? STDIN_FILENO
                 : stream == StdStream::output ? STDOUT_FILENO
                                               : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

std::optional<std::string> read_masked_line(std::string_view prompt) {
  const PromptTarget terminal;
  terminal.write(prompt);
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
      // A PIN is a few characters: a line without end is no PIN.
      if (line.size() >= MAX_SECRET_FILE) throw Error("the line typed is too long for a PIN");
      line.push_back(c);
    }
  }
  // What was typed is not shown, so the line break that ended it is not either.
  terminal.write("\n");
  if (ended && line.empty()) return std::nullopt;
  return line;
}

void guard_std_streams() noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Held by /dev/null opened the other way, so that the number stays taken and every
    // use of the stream fails as a closed stream's would.
    const int null_fd = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

std::error_code write_std(StdStream stream, std::string_view text) noexcept {
  const int fd = stream == StdStream::error ? STDERR_FILENO : STDOUT_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posix::last_errno_code();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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

std::optional<std::string> untrusted_reason(const fs::path& path) {
  struct stat st {};
  for (const bool follow : {false, true}) {
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return path.string() + ": " + reason(errno);
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (S_ISLNK(st.st_mode)) continue;
    if ((st.st_mode & 022) != 0) {
      return path.string() + " may be changed by other users (mode " + octal_mode(st.st_mode) +
             "); make it yours alone with chmod " + (S_ISDIR(st.st_mode) ? "700" : "600");
    }
  }
  return std::nullopt;
}

}  // namespace platform
