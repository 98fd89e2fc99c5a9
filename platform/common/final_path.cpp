/*
 * Brings the opened path and the handle's path to one plain spelling and compares them unit by
 * unit, so that a mismatch, or no path from the handle, counts as leading elsewhere.
 */
#include "platform/common/final_path.h"

#include <algorithm>

namespace platform {

std::wstring plain_windows_path(std::wstring_view path) {
  std::wstring text(path);
  std::replace(text.begin(), text.end(), L'/', L'\\');
  // The longer prefix is tried first because it also starts with the shorter one:
  // "\\?\UNC\srv\share" must become "\\srv\share", not "UNC\srv\share".
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
    text = L"\\\\" + text.substr(8);
  else if (text.rfind(L"\\\\?\\", 0) == 0)
    text = text.substr(4);
  // "C:\" keeps its "\": "C:" alone would mean the drive's current folder.
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return text;
}

bool final_path_names(std::wstring_view expected, std::wstring_view final_path,
                      const std::function<wchar_t(wchar_t)>& upper) {
  const std::wstring a = plain_windows_path(expected);
  const std::wstring b = plain_windows_path(final_path);
  // Sizes are compared first: this std::equal is given no end for b and would read past a shorter
  // one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&upper](wchar_t x, wchar_t y) { return x == y || upper(x) == upper(y); });
}

bool leads_elsewhere(std::wstring_view expected,
                     const std::function<std::optional<std::wstring>()>& final_path_of_handle,
                     const std::function<wchar_t(wchar_t)>& upper) {
  const auto final_path = final_path_of_handle();
  return !final_path || !final_path_names(expected, *final_path, upper);
}

}  // namespace platform
