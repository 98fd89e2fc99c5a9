// Shortcut files (.lnk) and where their targets lead.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

class ShortcutReader {
 public:
  virtual ~ShortcutReader() = default;
  // The target path, empty when the shortcut has no file-system target. Throws Error when
  // the shortcut cannot be opened or read.
  virtual std::string target_path(const fs::path& lnk) = 0;
};
// Created once per run of an operation; throws Error when the reader cannot be made.
std::unique_ptr<ShortcutReader> make_shortcut_reader();
// The path a shortcut's target text names, as the shell resolves it: a relative target
// against the folder of the shortcut `lnk`, never against the current folder. nullopt when
// the text is in a form this system cannot judge (on POSIX a Windows path, such as "C:\..."
// or "\\server\share\..."; on Windows a path on another drive's own current folder,
// "D:name"): such a target is neither there nor missing.
std::optional<fs::path> shortcut_target_path(const fs::path& lnk, std::string_view target);

}  // namespace platform
