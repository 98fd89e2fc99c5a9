#include "platform/platform.h"

namespace platform {

void WalkedFile::append_full_path(fs::path::string_type& out) const {
  const std::size_t start = out.size();
  if (folder) out.append(folder->native());
  const auto last = out.size() == start ? fs::path::value_type(0) : out.back();
  // A root such as "/" or "C:\" already ends with its separator; Windows also takes "/".
  const bool has_separator = last == fs::path::preferred_separator ||
                             (fs::path::preferred_separator != '/' && last == '/');
  if (out.size() != start && !has_separator) out.push_back(fs::path::preferred_separator);
  out.append(name);
}

}  // namespace platform
