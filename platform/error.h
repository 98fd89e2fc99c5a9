// What every part of the platform layer shares: the path namespace, and the error a whole
// platform call fails with.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace platform {

namespace fs = std::filesystem;

// A failure of a whole platform call that the caller turns into a message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform
