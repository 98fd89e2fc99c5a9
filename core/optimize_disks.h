// The disk tools: the junk size scan, which measures the usual junk folders without
// touching them, and the duplicate file finder, which compares the files below a folder by
// content and deletes the duplicates the user picks. The Optimize Disks page (ui/optimize_disks.h)
// puts dialogs and records around these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/clean_junk.h"
#include "core/progress.h"

namespace tamberlo {

inline constexpr const char* NO_JUNK_LOCATIONS = "No known junk locations found to scan.";

// ---- Junk size scan ----------------------------------------------------------------------

struct JunkMeasurement {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
struct JunkScan {
  std::vector<JunkMeasurement> measurements;  // in location order
  std::uint64_t total = 0;
};

// The files a scan has measured, by identity, so that each is counted once. One flat table:
// a scan of a few hundred thousand files makes no allocation per file.
class MeasuredFiles {
 public:
  // False when `id` was measured before.
  bool insert(const platform::FileIdentity& id);

 private:
  static constexpr platform::FileIdentity kFree{~std::uint64_t{0}, ~std::uint64_t{0}};
  std::vector<platform::FileIdentity> slots_;
  std::size_t count_ = 0;
  bool free_value_met_ = false;  // the one identity that marks a free slot, met as a file's
};

// The bytes held by every file below `path` (a link to a file counts its target's size),
// each file once however many names it has there (hard links, a link and its target), as
// du counts. Links to folders and folders on another file system are not entered; what
// cannot be listed or measured adds nothing. A path that names no folder holds 0.
std::uint64_t _folder_size(const std::filesystem::path& path);
// The same within a scan of several folders: a file already in `measured` adds nothing.
std::uint64_t _folder_size(const std::filesystem::path& path, MeasuredFiles& measured);

// TEMP; the Temp folder under LOCALAPPDATA; with Safe Mode off, the system folders. A
// variable that is unset, empty or not an absolute path gives no location; a location that
// does not exist is dropped; a folder already listed under another spelling (TEMP naming
// LOCALAPPDATA's Temp, as Windows sets it) is listed once.
std::vector<std::filesystem::path> _junk_locations(
    bool safe_mode, const std::vector<std::filesystem::path>& system_folders);

// Measures each location in order; a file is counted once in the whole scan, under the
// first location that holds it.
JunkScan measure_junk_locations(bool safe_mode,
                                const std::vector<std::filesystem::path>& system_folders);

// "Potential junk: {total}" and a blank line, then "{path}: {size}" per location, one text
// with line breaks; NO_JUNK_LOCATIONS for a scan that measured nothing.
std::string junk_scan_summary(const JunkScan& scan);

// ---- Duplicate files ---------------------------------------------------------------------

inline constexpr const char* BLOCKED_SCAN_TEXT =
    "Scanning protected system directories is blocked for safety.";
inline constexpr const char* NO_DUPLICATES_TEXT = "No duplicates found.";

// "Scanned {folder} - found {count} duplicate file(s).", {folder} as the user gave it.
inline std::string duplicate_scan_text(std::string_view folder, std::size_t count) {
  return "Scanned " + std::string(folder) + " - found " + std::to_string(count) +
         " duplicate file(s).";
}

using NativePath = std::filesystem::path::string_type;

struct DuplicateRecord {
  NativePath original;  // the first file found with this content
  NativePath duplicate;
  std::uint64_t size = 0;
};

// The paths of a listing, kept end to end in one block of characters, each ending in a
// NUL: a list of many files holds each path once, without the overhead of a string of its
// own. The block grows in place where the system can, so that the list never stands in
// memory twice.
class FileList {
 public:
  using Char = NativePath::value_type;
  using View = std::basic_string_view<Char>;

  FileList() = default;
  FileList(std::initializer_list<View> paths);
  FileList(FileList&&) noexcept;
  FileList& operator=(FileList&&) noexcept;
  ~FileList();

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  View view(std::size_t i) const;
  const Char* c_str(std::size_t i) const { return chars_ + start(i); }
  NativePath operator[](std::size_t i) const { return NativePath(view(i)); }

  void push_back(View path);
  // Gives back the room that growing left spare.
  void shrink_to_fit();

  // Walks the paths as strings of their own, each made as it is reached.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = NativePath;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = NativePath;
    const_iterator(const FileList* list, std::size_t at) : list_(list), at_(at) {}
    NativePath operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return {list_, at_++}; }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    difference_type operator-(const const_iterator& other) const {
      return static_cast<difference_type>(at_) - static_cast<difference_type>(other.at_);
    }

   private:
    const FileList* list_;
    std::size_t at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  std::size_t start(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1] + 1; }
  void reserve_chars(std::size_t wanted);

  Char* chars_ = nullptr;
  std::size_t used_ = 0, capacity_ = 0;
  std::vector<std::size_t> ends_;  // where each path's NUL stands
};

// Every file below `folder`, top-down: a folder's own files in listing order before its
// subfolders, each subfolder completely before the next. Links to folders and folders on
// another file system are not entered; links to files are files.
// A file whose path is longer than the system takes by name (platform::max_path_length)
// could be neither compared nor removed: it goes to `too_long` when given, else nowhere.
FileList _list_files(const std::filesystem::path& folder,
                     std::vector<NativePath>* too_long = nullptr);

// "Hashing: {name} ({i}/{n})".
std::string _hashing_status(std::basic_string_view<NativePath::value_type> file, std::size_t i,
                            std::size_t n);

// Takes each file in list order; a file whose content (size and SHA-256) was met before is
// a duplicate of the first file met with it, and the records come in the order of their
// duplicates. Only what decides is read: a file alone in its size is never opened, and
// files of one size are read a first block, then the last block of a large one, then in
// full (1 MiB blocks), each only while still alike. At that last stage two files are read
// side by side first, since the same bytes have the same digest; the digest is taken only
// when a file of other content meets them, and two files found to differ there are hashed
// at once, on two threads. Only regular files, and links to them, are opened: the kind is
// judged from the entry. A file that cannot be measured, opened or read is passed over, and
// so is one that is a file met before under another name (another hard link, or a link to
// it): it is no copy. A link met before the file it leads to gives that file its place; the
// first copy is always a regular file, so a content that only links hold gives no record.
// Progress hears of the work ahead once (begin(max(n, 1))), and before each file is taken,
// of that file (step(i, status)) followed by one chance to handle pending events; while a
// read goes beyond one block, of the part read of the files being compared (step_part) and
// another chance after each block (of the pair read side by side, or of either file hashed,
// all told on the calling thread). Once progress.cancelled() holds, the scan stops there and
// gives no records.
std::vector<DuplicateRecord> _find_duplicate_records(const FileList& files,
                                                     Progress& progress);

// Whether a folder the user names for a scan or a deletion is refused: a protected folder,
// one that links (or is a junction) to a protected folder or lies below one that does, or
// a path that is not absolute, whose place cannot be told.
bool _folder_is_protected(const std::filesystem::path& folder);

struct DuplicateDeletion {
  std::uint64_t done = 0;
  std::uint64_t failures = 0;
};

// Deletes the duplicate of each record (a preview deletes nothing and counts each one as
// done). The way down from `folder`, the folder that was scanned, never passes through a
// link, and a duplicate that lies in a protected folder is never deleted: both count as
// failures, in a preview too, where the refusal is known without touching anything. The
// files may have changed since the scan: a duplicate is deleted only when it and its
// original, read again, still hold the same content of the recorded size and are two files;
// otherwise it is a failure and both are left as they are.
DuplicateDeletion _delete_duplicates(const std::filesystem::path& folder,
                                     const std::vector<DuplicateRecord>& chosen, bool preview);

// "{Would delete|Deleted} {done} duplicate file(s). Failures: {failures}."
std::string duplicate_deletion_summary(const DuplicateDeletion& result, bool preview);

}  // namespace tamberlo
