// The Recycle Bin of every drive, through the shell.
#include "platform/windows/win_util.h"
#include "platform/trash.h"

#include <shellapi.h>

namespace platform {

std::uint64_t recycle_bin_count() {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  const HRESULT hr = ::SHQueryRecycleBinW(nullptr, &info);
  if (FAILED(hr)) throw Error(win::hresult_message(hr));
  return static_cast<std::uint64_t>(info.i64NumItems);
}

std::uint64_t recycle_bin_empty() {
  const std::uint64_t before = recycle_bin_count();
  const HRESULT hr = ::SHEmptyRecycleBinW(
      nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
  // The shell reports a failure when there was nothing to empty, and may report success
  // while items stay; what counts is whether the Recycle Bin is empty afterwards.
  const std::uint64_t left = recycle_bin_count();
  if (left == 0) return before;
  if (FAILED(hr)) throw Error(win::hresult_message(hr));
  throw Error(std::to_string(left) + " item(s) could not be removed from the Recycle Bin");
}

}  // namespace platform
