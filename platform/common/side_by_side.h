// The comparison of two files read side by side, over whatever reads a block of each: the
// POSIX and Windows builds differ only in how a file is opened and read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>

namespace platform {

// Fills each buffer's first block in turn from `offset` (`fill_first`, `fill_second`: the
// block and its offset in, a failure out), stops at the first block that differs and tells
// `read` of each block that did not; `same` only once every block was alike.
template <typename FillFirst, typename FillSecond>
std::error_code compare_side_by_side(FillFirst fill_first, FillSecond fill_second,
                                     std::uint64_t offset, std::uint64_t length,
                                     std::span<std::uint8_t> first_buffer,
                                     std::span<std::uint8_t> second_buffer, bool& same,
                                     const std::function<bool(std::size_t)>& read) {
  same = false;
  const std::size_t block = std::min(first_buffer.size(), second_buffer.size());
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, block));
    if (auto ec = fill_first(first_buffer.first(want), offset)) return ec;
    if (auto ec = fill_second(second_buffer.first(want), offset)) return ec;
    if (std::memcmp(first_buffer.data(), second_buffer.data(), want) != 0) return {};
    offset += want;
    length -= want;
    if (!read(want)) return std::make_error_code(std::errc::operation_canceled);
  }
  same = true;
  return {};
}

}  // namespace platform
