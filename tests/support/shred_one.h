// One file shredded as the shredder's engine does it: judged where it stands, then
// overwritten and removed only while it is still the file judged. Tests look between the
// overwrite and the removal, which the engine does not let them do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/platform.h"

namespace test_support {

// The bytes overwritten; any refusal throws std::system_error with the system's reason (or
// operation_not_permitted when the refusal has none).
inline std::uint64_t shred_one(
    const std::filesystem::path& path,
    const std::function<void(const std::filesystem::path&)>& before_remove = {}) {
  const auto refuse = [](const platform::ShredLook& look) {
    throw std::system_error(look.error ? look.error
                                       : std::make_error_code(std::errc::operation_not_permitted));
  };
  const platform::ShredLook look = platform::look_before_shredding(path);
  if (look.refusal != platform::ShredRefusal::none) refuse(look);
  const platform::ShredLook done = platform::shred_file(path, look.identity, [&] {
    if (before_remove) before_remove(path);
  });
  if (done.refusal != platform::ShredRefusal::none) refuse(done);
  return done.size;
}

}  // namespace test_support
