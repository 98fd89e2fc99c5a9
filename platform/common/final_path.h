// Whether the path Windows gives for an open handle (GetFinalPathNameByHandleW) names the
// path that was opened. Some links are not reported as links (Wine shows a Unix symbolic
// link as a plain file or folder), but once opened they carry the path of what they lead
// to. Plain text logic, so that both builds can test its rules.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The path as the comparison sees it: the system's "\\?\" prefix taken off ("\\?\UNC\"
// becomes "\\"), every "/" a "\", no "\" at the end but the one of a drive's root.
std::wstring plain_windows_path(std::wstring_view path);

// Whether `final_path`, as the system gives it for the handle, names `expected`: the same
// text once both are plain, letters compared as `upper` upper-cases each UTF-16 unit (the
// file system's own rule, which ignores case).
bool final_path_names(std::wstring_view expected, std::wstring_view final_path,
                      const std::function<wchar_t(wchar_t)>& upper);

// Whether the entry opened for `expected` leads elsewhere: `final_path_of_handle` gives the
// system's path for the open handle, nullopt when the system cannot tell (then it may lead
// anywhere, and counts as leading elsewhere).
bool leads_elsewhere(std::wstring_view expected,
                     const std::function<std::optional<std::wstring>()>& final_path_of_handle,
                     const std::function<wchar_t(wchar_t)>& upper);

}  // namespace platform
