#include "core/manage_data.h"

#include <stdexcept>
#include <system_error>

#include "core/utils.h"
#include "platform/platform.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* LINK_NOT_SHREDDED =
    "it is a link; neither it nor the file it leads to was touched";

// The platform's own words for a failure, without the library's decoration.
std::string failure_text(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return system->code().message();
  return error.what();
}

}  // namespace

std::uint64_t _secure_delete(const fs::path& path,
                             const std::function<void(const fs::path&)>& before_delete) {
  std::uint64_t size = 0;
  if (const auto ec = platform::overwrite_with_random(path, size)) throw std::system_error(ec);
  if (before_delete) before_delete(path);
  if (const auto ec = platform::remove_file(path)) throw std::system_error(ec);
  return size;
}

bool _shred_touches_protected(const fs::path& path) {
  if (!path.is_absolute()) return true;
  if (is_protected_path(path)) return true;
  // A link chosen in a free folder overwrites the file it leads to.
  const auto resolved = platform::resolve_path(path);
  return resolved && is_protected_path(*resolved);
}

ShredResult _shred_each(const std::vector<std::string>& chosen, bool preview,
                        const std::function<void(const std::string&)>& on_failure) {
  ShredResult result;
  for (const auto& text : chosen) {
    try {
      const fs::path path = platform::path_from_utf8(text);
      // Overwriting through a link would destroy the file it leads to and then remove only
      // the link, leaving that file filled with noise.
      if (platform::is_link(path)) throw std::runtime_error(LINK_NOT_SHREDDED);
      std::uint64_t size = 0;
      if (preview) {
        if (const auto ec = platform::measure_file(path, size)) throw std::system_error(ec);
      } else {
        size = _secure_delete(path);
      }
      result.total_bytes += size;
      ++result.processed;
    } catch (const std::exception& error) {
      ++result.failed;
      if (on_failure) on_failure("Failed to shred " + text + ": " + failure_text(error));
    }
  }
  return result;
}

std::string shred_summary(const ShredResult& result, bool preview) {
  return std::string(preview ? "Would shred" : "Shredded") + " " +
         std::to_string(result.processed) + " file(s), total size " +
         format_bytes(static_cast<double>(result.total_bytes)) +
         ". Failures: " + std::to_string(result.failed) + ".";
}

}  // namespace tamberlo
