/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, gives Windows error codes a
 * std::error_category with readable messages, finds the final path of an open handle and
 * overwrites file content with random bytes. The conversions measure first, then fill a string of
 * exactly that size, and throw Error on failure. Where a conversion call fails, the text of that
 * Error comes from system_message, which itself narrows the system's wide text and falls back to
 * the bare number.
 */
#include "platform/windows/win_util.h"

#include <climits>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace platform::win {

namespace {

std::wstring to_wide(UINT code_page, std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw Error("text too long");
  // The length is passed explicitly, so no ending NUL is needed or counted, and NULs inside the
  // text are kept.
  const int n =
      ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) throw Error("cannot convert text: " + system_message(::GetLastError()));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return system_message(static_cast<DWORD>(code)); }
  // Makes `ec == std::errc::permission_denied` hold for ERROR_ACCESS_DENIED and
  // ERROR_PRIVILEGE_NOT_HELD alike; an unlisted code stays in this category and equals no
  // std::errc value.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME: return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_PRIVILEGE_NOT_HELD: return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_BUSY: return std::errc::device_or_resource_busy;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS: return std::errc::file_exists;
      case ERROR_DIR_NOT_EMPTY: return std::errc::directory_not_empty;
      case ERROR_DIRECTORY: return std::errc::not_a_directory;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL: return std::errc::no_space_on_device;
      case ERROR_INVALID_NAME:
      case ERROR_INVALID_PARAMETER:
      case ERROR_BAD_PATHNAME: return std::errc::invalid_argument;
      case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY: return std::errc::not_enough_memory;
      case ERROR_WRITE_PROTECT: return std::errc::read_only_file_system;
      case ERROR_NOT_SAME_DEVICE: return std::errc::cross_device_link;
      case ERROR_TOO_MANY_OPEN_FILES: return std::errc::too_many_files_open;
      default: return {code, *this};
    }
  }
};

}  // namespace

std::wstring widen(std::string_view utf8) {
  return to_wide(CP_UTF8, utf8);
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) throw Error("text too long");
  const int size = static_cast<int>(wide.size());
  // For CP_UTF8 the last two arguments must be null, or the call fails.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw Error("cannot convert text: " + system_message(::GetLastError()));
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string ansi_to_utf8(std::string_view ansi) {
  return narrow(to_wide(CP_ACP, ansi));
}

const std::error_category& windows_category() noexcept {
  // Error categories compare by address, so the error codes must all refer to this one instance.
  static const WindowsCategory category;
  return category;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocated the buffer for the caller to free with LocalFree, which owner does on
  // each way out; after a failure it is still null and nothing is freed.
  LocalMemory owner(buffer);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  try {
    return narrow(text);
  } catch (const Error&) {
    return "error " + std::to_string(code);
  }
}

// For example, 0x80070005 has the Win32 facility, so its low 16 bits, 5, are looked up and the
// hexadecimal code follows the text in brackets.
std::string hresult_message(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  // Win32 errors wrapped in an HRESULT carry their own message.
  const DWORD lookup =
      HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
  const std::string text = system_message(lookup);
  if (text.rfind("error ", 0) == 0) return std::string("error ") + code;
  return text + " (" + code + ")";
}

std::optional<std::wstring> final_path_of(HANDLE h) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, text.data(), static_cast<DWORD>(text.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // On success n leaves out the ending NUL and is below the buffer's size. Otherwise it is the
    // size needed, NUL included: a path of 300 units gives 301, and the next round offers 302.
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.assign(n + 1, L'\0');
  }
}

wchar_t upper_case(wchar_t c) {
  ::CharUpperBuffW(&c, 1);
  return c;
}

// A length of 2.5 MiB goes out as blocks of 1, 1 and 0.5 MiB, each with fresh noise; a length of
// zero writes nothing but still flushes.
std::error_code overwrite_with_noise(HANDLE file, std::uint64_t length,
                                     const std::function<void(std::uint64_t)>& told) {
  constexpr DWORD block = 1 << 20;
  std::uint64_t done = 0;
  while (done < length) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(length - done, block));
    const std::vector<std::uint8_t> noise = random_bytes(chunk);
    DWORD written = 0;
    // WriteFile may take fewer bytes than asked, so the rest of the chunk goes in further calls.
    // The offset in `where` places each write, whatever the handle's file position was at entry.
    for (DWORD from = 0; from < chunk; from += written) {
      OVERLAPPED where{};
      const std::uint64_t offset = done + from;
      where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
      if (!::WriteFile(file, noise.data() + from, chunk - from, &written, &where))
        return last_error_code();
      // A success with nothing written would leave `from` where it is and loop forever.
      if (written == 0) return error_code_of(ERROR_WRITE_FAULT);
    }
    done += chunk;
    if (told) told(done);
  }
  if (!::FlushFileBuffers(file)) return last_error_code();
  return {};
}

}  // namespace platform::win
