// Files the program keeps for itself: folders private to the user, whole-file reads, files
// written in two steps that a crash cannot leave half written, and locks between processes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Creates the folder and its missing parents; the folders it creates are private to the
// user where the system supports that. Throws std::system_error.
void create_private_dirs(const fs::path& dir);
// Reads a whole file; throws std::system_error.
std::string read_file(const fs::path& path);
// Writes a new file beside `path`, flushes it to the device and moves it over `path` in
// one step, so a crash leaves either the old or the new file. The file is private to the
// user where the system supports that. Throws std::system_error.
void write_file_atomic(const fs::path& path, std::string_view data);

// write_file_atomic is these two steps, apart so that a caller (and a test) can act
// between them. On both systems, create_private_dirs, read_file, write_file_atomic and
// these two throw std::filesystem::filesystem_error (a std::system_error) whose path1()
// is the folder or file concerned and whose code() is the system's reason.
//
// Writes `data` to a new file in the folder of `path`, private to the user where the
// system supports that, flushes it to the device and returns its path; `path` itself is
// untouched. The new file is hidden and never named like `path`. On failure it is removed.
fs::path write_file_atomic_prepare(const fs::path& path, std::string_view data);
// Moves the file `written` over `path` in one step and flushes the folder. On failure
// `written` is removed.
void write_file_atomic_commit(const fs::path& written, const fs::path& path);
// The same, but only when nothing is at `path` yet: false, with `written` removed and `path`
// untouched, when something is. One step that cannot race with another writer wherever the
// file system has a rename that does not replace, or hard links (on POSIX file systems with
// neither, such as FAT, only a FileLock keeps writers apart).
bool write_file_atomic_create(const fs::path& written, const fs::path& path);
// Removes the files write_file_atomic_prepare made for `path` that were never moved into
// place (a crash between the two steps leaves one). Only the names it makes are taken.
// Call it only while no other save of `path` can be under way (under its FileLock): a save
// in progress has such a file too. Never throws; what cannot go stays.
void remove_stale_atomic_writes(const fs::path& path) noexcept;

// An exclusive lock on `lock_file` (created private to the user when missing), held while
// the object lives; the constructor waits while another process holds it. Locks are not
// counted within a process: a second lock of the same file here waits for ever. Where the
// file system has no locks the object is made all the same and excludes nothing. Throws
// std::filesystem::filesystem_error when the lock file cannot be opened.
class FileLock {
 public:
  explicit FileLock(const fs::path& lock_file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
