// The Recycle Bin of every drive, through the shell.
#include "platform/windows/win_util.h"

#include <shellapi.h>

namespace platform {

std::uint64_t recycle_bin_count() {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  const HRESULT hr = ::SHQueryRecycleBinW(nullptr, &info);
  if (FAILED(hr)) throw Error(win::hresult_message(hr));
  return static_cast<std::uint64_t>(info.i64NumItems);
}

void recycle_bin_empty() {
  const HRESULT hr =
      ::SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
  if (SUCCEEDED(hr)) return;
  // The shell reports a failure when there was nothing to empty; an empty Recycle Bin is
  // what was asked for, so that is no failure.
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (SUCCEEDED(::SHQueryRecycleBinW(nullptr, &info)) && info.i64NumItems == 0) return;
  throw Error(win::hresult_message(hr));
}

}  // namespace platform
