// Read-only registry access in a chosen view: the 64-bit and the 32-bit (WOW64) trees are
// read apart, as a 64-bit program would otherwise see only its own.
#include "platform/windows/win_util.h"

namespace platform {

namespace {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_) ::RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

REGSAM view_flag(RegistryView view) {
  return view == RegistryView::view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

bool open_key(RegistryRoot root, RegistryView view, const std::string& key, RegKey& out) {
  std::wstring path;
  try {
    path = win::widen(key);
  } catch (const Error&) {
    return false;
  }
  return ::RegOpenKeyExW(root_key(root), path.c_str(), 0, KEY_READ | view_flag(view), out.out()) ==
         ERROR_SUCCESS;
}

}  // namespace

std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot root, RegistryView view,
                                                         const std::string& key) {
  RegKey k;
  if (!open_key(root, view, key, k)) return std::nullopt;
  DWORD count = 0;
  DWORD longest = 0;
  if (::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::string> names;
  // Key names are at most 255 characters.
  std::wstring name(std::max<DWORD>(longest, 255) + 1, L'\0');
  for (DWORD i = 0; i < count; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    // A subkey that cannot be read, or went away meanwhile, is skipped alone.
    if (::RegEnumKeyExW(k.get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      continue;
    try {
      names.push_back(win::narrow(std::wstring_view(name.data(), size)));
    } catch (const Error&) {
    }
  }
  return names;
}

std::optional<std::string> registry_string(RegistryRoot root, RegistryView view,
                                           const std::string& key, const std::string& name) {
  RegKey k;
  if (!open_key(root, view, key, k)) return std::nullopt;
  std::wstring wname;
  try {
    wname = win::widen(name);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::vector<wchar_t> data(256);
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type,
                                              reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (status == ERROR_MORE_DATA) {
      data.resize(bytes / sizeof(wchar_t) + 2);
      continue;
    }
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // The stored text may or may not end with its terminator; an odd byte count is cut.
    std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    try {
      return win::narrow(text);
    } catch (const Error&) {
      return std::nullopt;
    }
  }
}

}  // namespace platform
