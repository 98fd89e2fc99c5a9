/*
 * Answers questions about the process and its surroundings: its arguments, environment variables,
 * usual folders and the clock. The arguments live in one shared vector, so `set_program_args` has
 * to run before `program_args` can return them or `executable_path` can fall back on them. Reads
 * of the environment go through `env_lookup`, which hands out copies.
 */
#include <pwd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/env.h"
#include "platform/platform.h"

namespace platform {

namespace {
std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}

// `struct tm` counts years from 1900 and months from 0: tm_year 125 and tm_mon 0 become year 2025,
// month 1.
DateTime to_datetime(const struct tm& tm, long usec) {
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1,         tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec,         static_cast<int>(usec)};
}
}  // namespace

void set_program_args(int argc, char** argv) {
  args_store().assign(argv, argv + argc);
}

const std::vector<std::string>& program_args() {
  return args_store();
}

fs::path executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  // A relative first argument is resolved against the folder that is current at this call, not at
  // the start.
  if (!args_store().empty()) return fs::absolute(args_store().front(), ec);
  return {};
}

std::optional<std::string> env_lookup(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string env(std::string_view name) {
  // An unset variable and an empty one look the same here; `env_lookup` tells them apart.
  return env_lookup(name).value_or(std::string());
}

void env_set(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void env_unset(std::string_view name) {
  ::unsetenv(std::string(name).c_str());
}

fs::path current_dir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  if (ec) throw std::system_error(ec, "current folder");
  return p;
}

fs::path home_dir() {
  // An empty HOME counts as unset, and the user database is asked instead.
  if (auto home = env_lookup("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::string(text));
}
std::string path_to_utf8(const fs::path& path) {
  return path.string();
}

std::string_view native_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

DateTime local_now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  struct tm tm {};
  ::localtime_r(&tv.tv_sec, &tm);
  return to_datetime(tm, tv.tv_usec);
}

DateTime utc_now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  struct tm tm {};
  ::gmtime_r(&tv.tv_sec, &tm);
  return to_datetime(tm, tv.tv_usec);
}

}  // namespace platform
