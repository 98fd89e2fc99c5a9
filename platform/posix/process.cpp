// Child processes on POSIX: posix_spawnp without a shell, output through one pipe, the
// child in a process group of its own so that a time-out stops everything it started.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_util.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// How long output may still come once the child has ended, from what it started.
constexpr std::chrono::milliseconds kOutputGrace{300};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// Signal state as a fresh program expects it, whatever this process has blocked or ignored;
// and a process group, or a new session, of the child's own.
class SpawnAttr {
 public:
  explicit SpawnAttr(short extra_flags) {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setpgroup(&attr_, 0);
    ::posix_spawnattr_setflags(
        &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

pid_t wait_blocking(pid_t pid, int& status) {
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

// The program's absolute path as the search path finds it; an empty entry of PATH is not
// taken for the working folder.
std::string find_on_path(const std::string& name) {
  const std::string path = env("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Runs `/bin/sh -c script sh args...` in a new session with no terminal input or output.
// The script puts the real work in the background and ends at once, so it is reaped here
// and what it started is adopted by the system: nothing is left as a zombie of this
// process. The data travels as positional parameters, never as part of the script.
void start_detached(const char* script, const std::vector<std::string>& params, const char* what) {
  std::vector<std::string> args{"/bin/sh", "-c", script, "sh"};
  args.insert(args.end(), params.begin(), params.end());
  auto argv = argv_of(args);
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  SpawnAttr attr(POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, "/bin/sh", actions.get(), attr.get(), argv.data(), environ);
  if (err != 0) throw Error(std::string("cannot start ") + what + ": " + std::strerror(err));
  int status = 0;
  wait_blocking(pid, status);
}

void keep_output(ProcessResult& result, const char* data, std::size_t size) {
  const std::size_t room = PROCESS_OUTPUT_LIMIT - result.output.size();
  if (size > room) result.output_cut = true;
  result.output.append(data, std::min(size, room));
}

// Every process whose chain of parents leads to `root`, as /proc shows them now.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, parent)
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (const dirent* de = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(de->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const posix::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    char stat[512];
    const ssize_t n = ::read(fd.get(), stat, sizeof stat - 1);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0;
    if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2)
      parent_of.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
  }
  ::closedir(proc);
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// The child's process group holds what it started, unless something left it (setsid,
// setpgid): those are found as descendants and frozen, so that none forks away while the
// others are looked for, then everything is killed. One that has already left its parent
// for another (a daemon) is out of reach.
void kill_everything_started(pid_t child) {
  ::kill(-child, SIGSTOP);
  std::vector<pid_t> stopped;
  for (int round = 0; round < 3; ++round) {
    bool more = false;
    for (const pid_t pid : descendants_of(child)) {
      if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
      ::kill(pid, SIGSTOP);
      stopped.push_back(pid);
      more = true;
    }
    if (!more) break;
  }
  ::kill(-child, SIGKILL);
  for (const pid_t pid : stopped) ::kill(pid, SIGKILL);
  ::kill(child, SIGKILL);
}

// The processes other than this one that hold the pipe `pipe_ino` open for writing, as
// /proc shows them now.
std::vector<pid_t> pipe_writers(ino_t pipe_ino) {
  std::vector<pid_t> found;
  const std::string wanted = "pipe:[" + std::to_string(pipe_ino) + "]";
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* de = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(de->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    bool holds = false;
    while (const dirent* fe = ::readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      char target[64];
      const std::string link = base + "/fd/" + fe->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0 || wanted.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) != 0)
        continue;
      // The write end only: the read end is this process's own, which a child forked from
      // it without a new program may share.
      const posix::UniqueFd info(::open((base + "/fdinfo/" + fe->d_name).c_str(),
                                        O_RDONLY | O_CLOEXEC));
      char text[256];
      const ssize_t got = info.valid() ? ::read(info.get(), text, sizeof text - 1) : -1;
      if (got <= 0) continue;
      text[got] = '\0';
      const char* flags = std::strstr(text, "flags:");
      if (flags && (std::strtol(flags + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (holds) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

// Stops everything still holding the output pipe after the child has ended: its process
// group, and whatever left the group but kept the pipe. Each is frozen as it is found, so
// that none hands the pipe on to a new process while the others are looked for.
void kill_pipe_holders(pid_t child, ino_t pipe_ino) {
  ::kill(-child, SIGSTOP);
  std::vector<pid_t> stopped;
  for (int round = 0; round < 5; ++round) {
    bool more = false;
    for (const pid_t pid : pipe_writers(pipe_ino)) {
      if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
      ::kill(pid, SIGSTOP);
      stopped.push_back(pid);
      more = true;
    }
    if (!more) break;
  }
  ::kill(-child, SIGKILL);
  for (const pid_t pid : stopped) ::kill(pid, SIGKILL);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
  if (program.empty()) throw Error("cannot start an unnamed program");
  std::string exe = program;
  if (program.find('/') == std::string::npos) {
    exe = find_on_path(program);
    if (exe.empty()) throw Error("cannot find " + program + " on the search path");
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw Error(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix::UniqueFd read_end(fds[0]);
  posix::UniqueFd write_end(fds[1]);

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 2);
  SpawnAttr attr(POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  auto argv = argv_of(all);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, exe.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (err != 0) throw Error("cannot start " + program + ": " + std::strerror(err));
  write_end.reset();

  struct stat pipe_stat {};
  ::fstat(read_end.get(), &pipe_stat);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool eof = false;
  bool reaped = false;
  int status = 0;
  char buffer[65536];
  while (!(eof && reaped)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    if (!reaped) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        reaped = true;
        // What the child wrote last is taken, then whatever it left behind holding the pipe
        // is not waited for.
        deadline = std::min(deadline, now + kOutputGrace);
      }
    }
    if (eof) {
      sleep_ms(std::min(left, 10L));
      continue;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    // While the child runs, short polls so that its end is noticed.
    const int ready =
        ::poll(&p, 1, static_cast<int>(reaped ? std::min(left, 1000L) : std::min(left, 20L)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0)
      keep_output(result, buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      eof = true;
  }
  if (!reaped) {
    result.timed_out = true;
    kill_everything_started(pid);
    wait_blocking(pid, status);
    return result;
  }
  // The child has ended but something it started still holds the output open: it is
  // stopped, and what it had written before is still taken.
  if (!eof) {
    kill_pipe_holders(pid, pipe_stat.st_ino);
    const auto drain_end = std::chrono::steady_clock::now() + kOutputGrace;
    while (std::chrono::steady_clock::now() < drain_end) {
      pollfd p{read_end.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n > 0)
        keep_output(result, buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        break;
    }
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = -WTERMSIG(status);
  return result;
}

void start_shell_command(std::string_view command_line) {
  start_detached("/bin/sh -c \"$1\" &", {std::string(command_line)}, "the command shell");
}

void open_url(std::string_view url) {
  const std::string opener = find_on_path("xdg-open");
  if (opener.empty())
    throw Error("cannot open " + std::string(url) + ": xdg-open is not installed");
  start_detached("\"$1\" \"$2\" &", {opener, std::string(url)}, "xdg-open");
}

}  // namespace platform
