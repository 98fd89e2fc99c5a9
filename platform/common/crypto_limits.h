// The requests both systems' crypto accepts, so the two builds refuse the same ones.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace platform {

// The libraries take lengths and counts as int; anything larger is refused, not truncated.
inline bool fits_int(std::size_t value) {
  return value <= static_cast<std::size_t>(INT_MAX);
}

inline void check_pbkdf2_request(std::size_t password_size, std::size_t salt_size,
                                 std::uint32_t iterations, std::size_t length) {
  if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX))
    throw std::invalid_argument("pbkdf2_hmac_sha256: iteration count out of range");
  if (!fits_int(password_size) || !fits_int(salt_size) || !fits_int(length))
    throw std::invalid_argument("pbkdf2_hmac_sha256: length out of range");
}

}  // namespace platform
