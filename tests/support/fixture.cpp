#include "support/fixture.h"

#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "core/clean_junk.h"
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

namespace {

#ifdef __linux__
// Mount points below `root`, deepest first, as the mount table names them.
std::vector<std::string> mounts_below(const fs::path& root) {
  std::error_code ec;
  const std::string prefix = fs::canonical(root, ec).string() + "/";
  std::vector<std::string> found;
  if (ec) return found;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, mounted_root, point;
    fields >> id >> parent >> device >> mounted_root >> point;
    if (point.rfind(prefix, 0) == 0) found.push_back(point);
  }
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}
#endif

}  // namespace

TempDir::~TempDir() {
#ifdef __linux__
  // A test that mounted something here and failed before unmounting it: the removal below
  // would otherwise go into what is mounted.
  for (const auto& point : mounts_below(root_)) ::umount2(point.c_str(), MNT_DETACH);
#endif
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

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
      {"TEMP", "temp"},
      {"LOCALAPPDATA", "local"},
      {"APPDATA", "roaming"},
      {"USERPROFILE", "profile"},
      {"XDG_DATA_HOME", "xdg"},
      // Where the browsers keep their caches on Linux.
      {"HOME", "home"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_CONFIG_HOME", "config"},
  };
  for (const auto& [name, sub] : folders) {
    fs::create_directories(dir_ / sub);
    env_.set(name, platform::path_to_utf8(dir_ / sub));
  }
  // Read for the temporary folder on POSIX when TEMP is not set: a test that unsets TEMP
  // must not reach the real one.
  env_.unset("TMPDIR");
}

namespace {

tamberlo::JunkFolders& junk_folders_slot() {
  static tamberlo::JunkFolders folders{{}, {}};
  return folders;
}

// The test contexts carry fixture_junk_folders as their system folders. For every test
// program they are fixture folders that do not exist, so no test, whatever its flags, can
// walk or clean a real system folder.
class JunkFoldersGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    tamberlo::JunkFolders& folders = junk_folders_slot();
    folders.system_temp = {dir_->path() / "system-temp"};
    folders.all_users_start_menu = dir_->path() / "all-users-start-menu";
    // Nor can a test that does not set up its own folders reach the real home folder and
    // the browser caches in it.
    env_ = std::make_unique<ScopedEnv>();
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      env_->set(name, platform::path_to_utf8(dir_->path() / "home" / name));
  }
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> env_;
};
const auto* const g_junk_folders_guard = ::testing::AddGlobalTestEnvironment(new JunkFoldersGuard);

}  // namespace

const tamberlo::JunkFolders& fixture_junk_folders() {
  return junk_folders_slot();
}

}  // namespace test_support
