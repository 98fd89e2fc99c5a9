#include "platform/common/protected_path.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_sep(char c) {
  return c == '\\' || c == '/';
}
bool is_slash(char c) {
  return c == '/';
}

// Splits at separators, resolving "." and ".."; ".." never climbs above the root.
std::vector<std::string> resolve_segments(std::string_view rest, bool (*sep)(char) = is_sep) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && sep(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !sep(rest[j])) ++j;
    std::string_view seg = rest.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(seg);
    }
    i = j;
  }
  return parts;
}

bool has_drive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}
bool is_unc(std::string_view p) {
  return p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]);
}

// The root of an absolute Windows path ("C:" or "\\server\share") and the rest.
std::optional<std::pair<std::string, std::string>> split_root(std::string_view p) {
  if (is_unc(p)) {
    auto parts = resolve_segments(p.substr(2));
    if (parts.size() < 2) return std::nullopt;
    std::string root = "\\\\" + parts[0] + "\\" + parts[1];
    std::string rest;
    for (std::size_t i = 2; i < parts.size(); ++i) rest += "\\" + parts[i];
    return std::make_pair(root, rest);
  }
  if (has_drive(p)) return std::make_pair(std::string(p.substr(0, 2)), std::string(p.substr(2)));
  return std::nullopt;
}

}  // namespace

// GCC 12 inlines the string concatenations below into its library's memcpy and then
// warns that source and destination may overlap, which two distinct strings cannot (a known
// false -Wrestrict of that compiler, seen at -O3).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::optional<std::string> normalize_windows_path(std::string_view path, std::string_view cwd) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto cwd_root = split_root(cwd);
  std::string root;
  std::string rest;
  if (is_unc(path)) {
    auto split = split_root(path);
    if (!split) return std::nullopt;
    root = split->first;
    rest = split->second;
  } else if (has_drive(path)) {
    root = std::string(path.substr(0, 2));
    std::string_view tail = path.substr(2);
    if (!tail.empty() && is_sep(tail[0])) {
      rest = std::string(tail);
    } else {
      // "C:name" is relative to the working folder of that drive; only the current one is
      // known, so any other drive resolves from its root.
      if (cwd_root && ascii_lower(cwd_root->first) == ascii_lower(root))
        rest = cwd_root->second + "\\" + std::string(tail);
      else
        rest = "\\" + std::string(tail);
    }
  } else {
    if (!cwd_root) return std::nullopt;
    root = cwd_root->first;
    if (!path.empty() && is_sep(path[0]))
      rest = std::string(path);
    else
      rest = cwd_root->second + "\\" + std::string(path);
  }
  std::string out = root;
  const auto parts = resolve_segments(rest);
  if (parts.empty()) out += "\\";
  for (const auto& part : parts) out += "\\" + part;
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool is_protected_windows(std::string_view path, const std::optional<std::string>& system_root,
                          const std::optional<std::string>& system_drive, std::string_view cwd) {
  const auto normal = normalize_windows_path(path, cwd);
  if (!normal) return true;
  const std::string target = ascii_lower(*normal);
  const std::string drive = system_drive.value_or("C:");
  const std::string roots[] = {
      ascii_lower(system_root.value_or("C:\\Windows")),
      ascii_lower(drive + "\\Program Files"),
      ascii_lower(drive + "\\Program Files (x86)"),
  };
  // A plain text prefix on purpose: "Windows.old" beside "Windows" is protected too.
  return std::any_of(std::begin(roots), std::end(roots), [&](const std::string& root) {
    return target.compare(0, root.size(), root) == 0;
  });
}

std::optional<std::string> normalize_posix_path(std::string_view path, std::string_view cwd) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string full;
  if (!path.empty() && path[0] == '/') {
    full = std::string(path);
  } else {
    if (cwd.empty() || cwd[0] != '/') return std::nullopt;
    full = std::string(cwd) + "/" + std::string(path);
  }
  std::string out;
  for (std::string_view seg : resolve_segments(full, is_slash)) {
    // Only "/" separates on POSIX; a backslash is part of a name.
    out += "/";
    out += seg;
  }
  return out.empty() ? std::string("/") : out;
}

bool is_protected_posix(std::string_view path, std::string_view cwd,
                        const std::vector<std::string>& roots) {
  const auto normal = normalize_posix_path(path, cwd);
  if (!normal) return true;
  if (*normal == "/") return true;
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    return normal->compare(0, root.size(), root) == 0;
  });
}

const std::vector<std::string>& posix_protected_roots() {
  static const std::vector<std::string> roots = {
      "/bin", "/boot", "/dev", "/etc", "/lib", "/opt", "/proc", "/sbin", "/sys", "/usr",
  };
  return roots;
}

}  // namespace platform
