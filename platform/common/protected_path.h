// The protected-folder test as text logic, so both systems' rules can be checked on any
// build by feeding them the environment values and working folder they would see.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Windows rules: the path is made absolute against `cwd`, "/" becomes "\", "." and ".."
// are resolved, repeated separators merged, then lower-cased; the roots are SystemRoot
// (default C:\Windows) and SystemDrive (default C:) with "\Program Files" and
// "\Program Files (x86)". Defaults apply only when the variable is not set at all.
// A path that cannot be made absolute counts as protected.
bool is_protected_windows(std::string_view path, const std::optional<std::string>& system_root,
                          const std::optional<std::string>& system_drive, std::string_view cwd);
// The Windows absolute, normalised form; nullopt when it cannot be made.
std::optional<std::string> normalize_windows_path(std::string_view path, std::string_view cwd);

// POSIX rules: the same prefix test on the POSIX normalised form against `roots`.
bool is_protected_posix(std::string_view path, std::string_view cwd,
                        const std::vector<std::string>& roots);
std::optional<std::string> normalize_posix_path(std::string_view path, std::string_view cwd);
// The folders that hold the system and installed programs on a POSIX system.
const std::vector<std::string>& posix_protected_roots();

}  // namespace platform
