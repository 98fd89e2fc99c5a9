// Work run where file permissions hold even when the tests run as root, whom they do not
// stop: in a child process that has become the unprivileged user "nobody". POSIX only.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace test_support {

constexpr uid_t kNobody = 65534;

// Runs `work` in a child process that has given up root, its groups included, for
// "nobody", and returns the text the work gave back; nullopt when no such child could be
// made or it did not end normally. Whatever the work must be able to change is handed over
// to kNobody first.
inline std::optional<std::string> run_as_nobody(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(3);
    std::string answer;
    try {
      answer = work();
    } catch (...) {
      ::_exit(5);  // never back into the test framework from the child
    }
    const ssize_t written = ::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace test_support
#endif
