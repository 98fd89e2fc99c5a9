// Random bytes, key derivation, digests and comparisons that leak no timing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

std::vector<std::uint8_t> random_bytes(std::size_t count);
std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::string_view password,
                                             std::span<const std::uint8_t> salt,
                                             std::uint32_t iterations, std::size_t length);
// Time does not depend on where the two differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// pbkdf2_hmac_sha256 throws std::invalid_argument for an iteration count of 0 or above
// INT_MAX (2^31 - 1) and for a size above INT_MAX, on both systems alike; Error when the
// library fails. random_bytes and Sha256 throw Error when the library fails.

}  // namespace platform
