// The registry, read only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"

namespace platform {

enum class RegistryRoot { local_machine, current_user };
enum class RegistryView { view64, view32 };

// REG_SZ, REG_EXPAND_SZ, or any other type (numbers, bytes, lists of strings).
enum class RegistryValueType { string, expand_string, other };
struct RegistryValue {
  RegistryValueType type = RegistryValueType::other;
  std::string text;  // the stored text, unexpanded, up to its first NUL; empty for other types
};

// The registry through open keys, for a reader that walks a tree: a subkey is opened through
// its parent's open key, so it stays in the view the parent was opened in. Every call may
// fail (nullopt); a key given back must be closed with close_key on every path. Keys are
// handles of the reader that gave them and mean nothing elsewhere.
class RegistryReader {
 public:
  using Key = std::uintptr_t;
  virtual ~RegistryReader() = default;
  virtual std::optional<Key> open_key(RegistryRoot root, RegistryView view,
                                      const std::string& path) = 0;
  virtual std::optional<std::size_t> subkey_count(Key key) = 0;
  virtual std::optional<std::string> subkey_name(Key key, std::size_t index) = 0;
  virtual std::optional<Key> open_subkey(Key key, const std::string& name) = 0;
  // nullopt when the value is absent or cannot be read.
  virtual std::optional<RegistryValue> query_value(Key key, const std::string& name) = 0;
  virtual void close_key(Key key) noexcept = 0;
};
// The system's registry, read only; on a system without one, no key opens.
std::unique_ptr<RegistryReader> make_registry_reader();

}  // namespace platform
