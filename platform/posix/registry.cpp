#include "platform/platform.h"

namespace platform {

// This system has no registry: no key opens, so every read finds nothing.
std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot, RegistryView,
                                                         const std::string&) {
  return std::nullopt;
}

std::optional<std::string> registry_string(RegistryRoot, RegistryView, const std::string&,
                                           const std::string&) {
  return std::nullopt;
}

}  // namespace platform
