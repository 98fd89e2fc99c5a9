// Fixture folders for tests: every test that depends on the environment points TEMP,
// LOCALAPPDATA, APPDATA, USERPROFILE and XDG_DATA_HOME into its own temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tamberlo {
struct JunkFolders;
}

namespace test_support {

namespace fs = std::filesystem;

// The system folders of the cleanups for every test of the program: fixture folders that
// do not exist, so that no test, whatever its flags, can walk or clean a real system folder.
const tamberlo::JunkFolders& fixture_junk_folders();

// A fresh folder under the system's temporary folder, removed with everything in it
// (read-only folders included) when the object goes; anything still mounted in it is
// unmounted first.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return root_; }
  fs::path operator/(const fs::path& rel) const { return root_ / rel; }

 private:
  fs::path root_;
};

// Creates a file with the given content, making its folders.
void write_file(const fs::path& path, const std::string& content);
// The bytes of a file; empty when it cannot be read.
std::string file_bytes(const fs::path& path);

// Sets variables for one scope and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points the user folders of the environment at subfolders of a fresh temporary folder:
// <root>/temp, <root>/local, <root>/roaming, <root>/profile, <root>/xdg, and HOME,
// XDG_CACHE_HOME, XDG_CONFIG_HOME at <root>/home, <root>/cache, <root>/config (created);
// unsets TMPDIR.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace test_support
