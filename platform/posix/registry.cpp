#include "platform/platform.h"
#include "platform/registry.h"

namespace platform {

namespace {

// This system has no registry: no key opens, so every read finds nothing.
class NoRegistry : public RegistryReader {
 public:
  std::optional<Key> open_key(RegistryRoot, RegistryView, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::size_t> subkey_count(Key) override { return std::nullopt; }
  std::optional<std::string> subkey_name(Key, std::size_t) override { return std::nullopt; }
  std::optional<Key> open_subkey(Key, const std::string&) override { return std::nullopt; }
  std::optional<RegistryValue> query_value(Key, const std::string&) override {
    return std::nullopt;
  }
  void close_key(Key) noexcept override {}
};

}  // namespace

std::unique_ptr<RegistryReader> make_registry_reader() {
  return std::make_unique<NoRegistry>();
}

}  // namespace platform
