#include "platform/platform.h"

namespace platform {

fs::path::string_type WalkedFile::full_path() const {
  fs::path::string_type path = folder ? folder->native() : fs::path::string_type();
  const auto last = path.empty() ? fs::path::value_type(0) : path.back();
  // A root such as "/" or "C:\" already ends with its separator; Windows also takes "/".
  const bool has_separator = last == fs::path::preferred_separator ||
                             (fs::path::preferred_separator != '/' && last == '/');
  if (!path.empty() && !has_separator) path.push_back(fs::path::preferred_separator);
  path.append(name);
  return path;
}

}  // namespace platform
