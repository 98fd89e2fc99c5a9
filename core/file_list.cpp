#include "core/file_list.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace tamberlo {

namespace fs = std::filesystem;

FileList::FileList(std::initializer_list<View> paths) {
  for (const View path : paths) push_back(path);
}

FileList::FileList(FileList&& other) noexcept
    : chars_(std::exchange(other.chars_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      ends_(std::move(other.ends_)) {}

FileList& FileList::operator=(FileList&& other) noexcept {
  if (this != &other) {
    std::free(chars_);
    chars_ = std::exchange(other.chars_, nullptr);
    used_ = std::exchange(other.used_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    ends_ = std::move(other.ends_);
  }
  return *this;
}

FileList::~FileList() { std::free(chars_); }

FileList::View FileList::view(std::size_t i) const {
  return View(chars_ + start(i), ends_[i] - start(i));
}

// realloc, unlike a vector, moves a large block by remapping its pages: no moment holds
// the old block and the new one both.
void FileList::reserve_chars(std::size_t wanted) {
  if (wanted <= capacity_) return;
  const std::size_t grown = std::max({wanted, capacity_ + capacity_ / 2, std::size_t{4096}});
  void* moved = std::realloc(chars_, grown * sizeof(Char));
  if (!moved) throw std::bad_alloc();
  chars_ = static_cast<Char*>(moved);
  capacity_ = grown;
}

void FileList::push_back(View path) {
  // Room for its end before the characters: a failure leaves the list whole.
  if (ends_.size() == ends_.capacity()) ends_.reserve(std::max<std::size_t>(64, ends_.size() * 2));
  reserve_chars(used_ + path.size() + 1);
  std::copy(path.begin(), path.end(), chars_ + used_);
  used_ += path.size();
  chars_[used_] = Char{};
  ends_.push_back(used_++);
}

void FileList::shrink_to_fit() {
  ends_.shrink_to_fit();
  if (used_ == capacity_ || used_ == 0) return;
  if (void* kept = std::realloc(chars_, used_ * sizeof(Char))) {
    chars_ = static_cast<Char*>(kept);
    capacity_ = used_;
  }
}

FileList _list_files(const fs::path& folder, std::vector<NativePath>* too_long) {
  FileList files;
  NativePath path;
  const std::size_t longest = platform::max_path_length();
  platform::walk_files(folder, false, [&](const platform::WalkedFile& file) {
    path.clear();
    file.append_full_path(path);
    if (path.size() > longest) {
      if (too_long) too_long->push_back(path);
      return;
    }
    files.push_back(path);
  });
  // The list lives through the whole scan: without the room its growth left spare.
  files.shrink_to_fit();
  return files;
}
}  // namespace tamberlo
