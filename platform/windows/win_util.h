// Helpers shared by the Windows implementation files: text conversion, system error codes
// and messages, and RAII owners for handles, keys and COM objects.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace platform::win {

// UTF-8 <-> UTF-16. Invalid input is replaced, never an error: the texts come from the
// system or from Tcl, which hand over well-formed text.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// Text in the ANSI code page (what console programs write) to UTF-8.
std::string ansi_to_utf8(std::string_view ansi);

// Windows error codes with the system's own message texts; the common codes compare equal
// to their std::errc counterparts, as on POSIX.
const std::error_category& windows_category() noexcept;
inline std::error_code error_code_of(DWORD code) {
  return {static_cast<int>(code), windows_category()};
}
inline std::error_code last_error_code() {
  return error_code_of(::GetLastError());
}
// The system's message for an error or HRESULT code, without the trailing line break.
std::string system_message(DWORD code);
std::string hresult_message(HRESULT hr);

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;
  UniqueHandle() noexcept : h_(Traits::invalid()) {}
  explicit UniqueHandle(Handle h) noexcept : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, Traits::invalid());
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != Traits::invalid(); }
  explicit operator bool() const noexcept { return valid(); }
  Handle* out() noexcept {
    reset();
    return &h_;
  }
  Handle release() noexcept { return std::exchange(h_, Traits::invalid()); }
  void reset(Handle h = Traits::invalid()) noexcept {
    if (valid()) Traits::close(h_);
    h_ = h;
  }

 private:
  Handle h_;
};

// CreateFileW and FindFirstFile give INVALID_HANDLE_VALUE on failure, most other calls
// give null.
struct FileHandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct KernelHandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::FindClose(h); }
};
struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static HLOCAL invalid() noexcept { return nullptr; }
  static void close(HLOCAL h) noexcept { ::LocalFree(h); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;
using KernelHandle = UniqueHandle<KernelHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;
using LocalMemory = UniqueHandle<LocalMemoryTraits>;

// A COM interface pointer that releases its reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T** out() noexcept {
    reset();
    return &p_;
  }
  void** out_void() noexcept { return reinterpret_cast<void**>(out()); }
  void reset() noexcept {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// The path the system gives for an open handle (GetFinalPathNameByHandleW, drive letters
// where there are some), with its "\\?\" prefix; nullopt when it cannot tell.
std::optional<std::wstring> final_path_of(HANDLE h);
// A UTF-16 unit upper-cased as the file system compares names.
wchar_t upper_case(wchar_t c);

// Paths as the system takes them: wide, and long paths allowed where the system does.
inline const wchar_t* wpath(const fs::path& p) {
  return p.c_str();
}

// Overwrites the first `length` bytes of the open file with random bytes, a block at a
// time, and flushes them to the device: closing alone would leave the old content in the
// system's cache. random_bytes' Error passes through.
std::error_code overwrite_with_noise(HANDLE file, std::uint64_t length);

// The plain final path of what `path` leads to; nullopt when the system cannot tell.
std::optional<std::wstring> plain_final_path(const fs::path& path);
// Whether the folder `folder`, listed as a plain one in a folder whose final path is
// `parent_final`, opens under another path: a link the system did not report as one (Wine
// lists a Unix symbolic link so). Where the parent's own path is not known, nothing can be
// told and the listing is taken at its word.
bool opens_elsewhere(const std::optional<std::wstring>& parent_final, const fs::path& folder);

}  // namespace platform::win
