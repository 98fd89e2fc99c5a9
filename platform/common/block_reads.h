// The reading of one file in blocks, over whatever reads a block of it: the POSIX and Windows
// builds differ only in how the file is opened and a block read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>

namespace platform {

// Fills the buffer's first block in turn from `offset` (`fill`: the block and its offset in, a
// failure out) until `length` bytes were read, the last block shorter, and hands each to
// `consume`, which returns false to stop there (std::errc::operation_canceled).
template <typename Fill>
std::error_code read_in_blocks(Fill fill, std::uint64_t offset, std::uint64_t length,
                               std::span<std::uint8_t> buffer,
                               const std::function<bool(std::span<const std::uint8_t>)>& consume) {
  while (length > 0) {
    const auto block = buffer.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
    if (auto ec = fill(block, offset)) return ec;
    offset += block.size();
    length -= block.size();
    if (!consume(block)) return std::make_error_code(std::errc::operation_canceled);
  }
  return {};
}

}  // namespace platform
