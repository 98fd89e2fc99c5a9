// The files below a folder, listed for the duplicate finder: the list a scan of a million
// files keeps whole while it runs, so each path is held once and compactly.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo {

using NativePath = std::filesystem::path::string_type;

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
}  // namespace tamberlo
