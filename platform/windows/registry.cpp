// Read-only registry access in a chosen view: the 64-bit and the 32-bit (WOW64) trees are
// read apart, as a 64-bit program would otherwise see only its own.
#include <vector>

#include "platform/registry.h"
#include "platform/windows/win_util.h"

namespace platform {

namespace {

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

REGSAM view_flag(RegistryView view) {
  return view == RegistryView::view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

HKEY handle(RegistryReader::Key key) {
  return reinterpret_cast<HKEY>(key);
}

std::optional<RegistryReader::Key> open_under(HKEY parent, const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(parent, win::widen(path).c_str(), 0, access, &key) != ERROR_SUCCESS)
    return std::nullopt;
  return reinterpret_cast<RegistryReader::Key>(key);
}

class SystemRegistry : public RegistryReader {
 public:
  std::optional<Key> open_key(RegistryRoot root, RegistryView view,
                              const std::string& path) override {
    return open_under(root_key(root), path, KEY_READ | view_flag(view));
  }

  std::optional<std::size_t> subkey_count(Key key) override {
    DWORD count = 0;
    if (::RegQueryInfoKeyW(handle(key), nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return std::nullopt;
    return count;
  }

  std::optional<std::string> subkey_name(Key key, std::size_t index) override {
    if (index > MAXDWORD) return std::nullopt;
    // Key names are at most 255 characters; the buffer also holds the terminator.
    std::wstring name(256, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      DWORD size = static_cast<DWORD>(name.size());
      const LSTATUS status = ::RegEnumKeyExW(handle(key), static_cast<DWORD>(index), name.data(),
                                             &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_SUCCESS) return win::narrow(std::wstring_view(name.data(), size));
      if (status != ERROR_MORE_DATA) return std::nullopt;
      name.assign(32768, L'\0');
    }
    return std::nullopt;
  }

  std::optional<Key> open_subkey(Key key, const std::string& name) override {
    return open_under(handle(key), name, KEY_READ);
  }

  std::optional<RegistryValue> query_value(Key key, const std::string& name) override {
    const std::wstring wname = win::widen(name);
    std::vector<wchar_t> data(256);
    for (;;) {
      DWORD type = 0;
      DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      const LSTATUS status = ::RegQueryValueExW(handle(key), wname.c_str(), nullptr, &type,
                                                reinterpret_cast<BYTE*>(data.data()), &bytes);
      if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
      RegistryValue value;
      if (type == REG_SZ) {
        value.type = RegistryValueType::string;
      } else if (type == REG_EXPAND_SZ) {
        value.type = RegistryValueType::expand_string;
      } else {
        return value;
      }
      // The value may have grown since the size was asked for: ask again.
      if (status == ERROR_MORE_DATA) {
        data.resize(bytes / sizeof(wchar_t) + 2);
        continue;
      }
      // The text ends at its first NUL, as every program that reads it as a string sees it:
      // a command line shown with what follows a NUL would not be the one that runs. The
      // terminator may be missing, and an odd byte count is cut.
      std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
      const auto nul = text.find(L'\0');
      if (nul != std::wstring_view::npos) text = text.substr(0, nul);
      value.text = win::narrow(text);
      return value;
    }
  }

  void close_key(Key key) noexcept override { ::RegCloseKey(handle(key)); }
};

}  // namespace

std::unique_ptr<RegistryReader> make_registry_reader() {
  return std::make_unique<SystemRegistry>();
}

}  // namespace platform
