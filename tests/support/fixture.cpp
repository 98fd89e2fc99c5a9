#include "support/fixture.h"

#include <fstream>
#include <random>

#include "platform/platform.h"

namespace test_support {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = fs::temp_directory_path();
  for (;;) {
    auto candidate = base / ("tamberlo-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      root_ = candidate;
      return;
    }
    if (ec) throw fs::filesystem_error("cannot make a test folder", candidate, ec);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only to provoke failures; give the rights back first.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      platform::env_set(name, *value);
    else
      platform::env_unset(name);
  }
}

void ScopedEnv::remember(const std::string& name) {
  if (!saved_.count(name)) saved_[name] = platform::env_lookup(name);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  platform::env_set(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  platform::env_unset(name);
}

void EnvTest::SetUp() {
  const std::pair<const char*, const char*> folders[] = {
      {"TEMP", "temp"},           {"LOCALAPPDATA", "local"}, {"APPDATA", "roaming"},
      {"USERPROFILE", "profile"}, {"XDG_DATA_HOME", "xdg"},
  };
  for (const auto& [name, sub] : folders) {
    fs::create_directories(dir_ / sub);
    env_.set(name, platform::path_to_utf8(dir_ / sub));
  }
}

}  // namespace test_support
