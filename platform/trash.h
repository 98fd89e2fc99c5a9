// The Recycle Bin (the desktop's trash on POSIX).
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace platform {

// Throws Error with the system's message.
std::uint64_t recycle_bin_count();
// Returns how many items this emptying removed: not those someone else removed meanwhile.
std::uint64_t recycle_bin_empty();

}  // namespace platform
