// Keys written by a test into the real registry of the Wine prefix of the test run, deleted
// with everything below them when the object goes. Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

inline const std::wstring kUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

inline std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Programs are written only into the throw-away prefix of a test run, never into the
// registry of a real Windows machine.
inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct KeyValue {
  std::wstring name;
  DWORD type;
  std::wstring text;  // for REG_DWORD: the number in decimal
};

class RegistryKeys {
 public:
  RegistryKeys() = default;
  ~RegistryKeys() {
    for (const auto& [root, view, path] : made_) {
      HKEY parent = nullptr;
      const auto cut = path.rfind(L'\\');
      if (::RegOpenKeyExW(root, path.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS | view, &parent) ==
          ERROR_SUCCESS) {
        ::RegDeleteTreeW(parent, path.substr(cut + 1).c_str());
        ::RegCloseKey(parent);
      }
    }
  }
  RegistryKeys(const RegistryKeys&) = delete;
  RegistryKeys& operator=(const RegistryKeys&) = delete;

  // Creates a key in one view (with the missing keys above it) and removes it at the end.
  void write(HKEY root, REGSAM view, const std::wstring& path,
             const std::vector<KeyValue>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    remove_later(root, view, path);
    for (const auto& v : values) {
      if (v.type == REG_DWORD) {
        const DWORD number = static_cast<DWORD>(std::stoul(v.text));
        ::RegSetValueExW(key, v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                         sizeof number);
        continue;
      }
      // Strings with their terminator; a list of strings with its final empty one.
      std::wstring data = v.text;
      data.push_back(L'\0');
      if (v.type == REG_MULTI_SZ) data.push_back(L'\0');
      ::RegSetValueExW(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
  }

  // A key made some other way (one above those written), removed at the end as well.
  void remove_later(HKEY root, REGSAM view, const std::wstring& path) {
    made_.push_back({root, view, path});
  }

 private:
  struct Made {
    HKEY root;
    REGSAM view;
    std::wstring path;
  };
  std::vector<Made> made_;
};

}  // namespace test_support
