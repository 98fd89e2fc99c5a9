// Shortcut targets through the shell's automation object WScript.Shell:
// CreateShortcut(path).TargetPath, called through IDispatch. Where the object cannot give
// TargetPath (Wine's is a stub), the shell link object it wraps answers instead.
#include "platform/shortcuts.h"
#include "platform/windows/win_util.h"

#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>

#include <cwchar>
#include <optional>

namespace platform {

namespace {

class Bstr {
 public:
  explicit Bstr(const std::wstring& text)
      : b_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!b_) throw Error("out of memory");
  }
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }

 private:
  VARIANT v_;
};

// The automation error: the object's own description when it gives one.
std::string describe(const char* what, HRESULT hr, EXCEPINFO& info) {
  std::string message = what;
  if (hr == DISP_E_EXCEPTION && info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
  if (hr == DISP_E_EXCEPTION && info.bstrDescription) {
    try {
      message += ": " + win::narrow(info.bstrDescription);
    } catch (const Error&) {
    }
    if (info.scode) hr = info.scode;
  }
  message += ": " + win::hresult_message(hr);
  ::SysFreeString(info.bstrSource);
  ::SysFreeString(info.bstrDescription);
  ::SysFreeString(info.bstrHelpFile);
  return message;
}

DISPID dispid_of(IDispatch* object, const wchar_t* name) {
  DISPID id = 0;
  auto* names = const_cast<LPOLESTR>(name);
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw Error("cannot find " + win::narrow(name) + ": " + win::hresult_message(hr));
  return id;
}

// The target as the shell link object reads it from the file, the same object that
// WScript.Shell's shortcut wraps; nullopt when the file cannot be loaded.
std::optional<std::string> link_target(const fs::path& lnk) {
  win::ComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.out_void())))
    return std::nullopt;
  win::ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.out_void())) ||
      FAILED(file->Load(lnk.c_str(), STGM_READ)))
    return std::nullopt;
  std::wstring buffer(32768, L'\0');
  // S_FALSE and an empty text: the shortcut leads to no file-system item.
  if (FAILED(link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, 0)))
    return std::nullopt;
  buffer.resize(std::wcslen(buffer.c_str()));
  return win::narrow(buffer);
}

class WshShortcutReader : public ShortcutReader {
 public:
  WshShortcutReader() {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Already set up by someone else in another mode: usable, but not ours to close.
    if (SUCCEEDED(init))
      com_initialized_ = true;
    else if (init != RPC_E_CHANGED_MODE)
      throw Error("cannot start COM: " + win::hresult_message(init));
    try {
      CLSID clsid{};
      HRESULT hr = ::CLSIDFromProgID(L"WScript.Shell", &clsid);
      if (SUCCEEDED(hr))
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, shell_.out_void());
      if (FAILED(hr)) throw Error("cannot create WScript.Shell: " + win::hresult_message(hr));
      create_shortcut_ = dispid_of(shell_.get(), L"CreateShortcut");
    } catch (...) {
      release();
      throw;
    }
  }

  ~WshShortcutReader() override { release(); }

  std::string target_path(const fs::path& lnk) override {
    Bstr path(lnk.native());
    Variant arg;
    arg.get()->vt = VT_BSTR;
    arg.get()->bstrVal = path.get();
    DISPPARAMS params{arg.get(), nullptr, 1, 0};
    Variant shortcut;
    EXCEPINFO info{};
    HRESULT hr = shell_->Invoke(create_shortcut_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                &params, shortcut.get(), &info, nullptr);
    // The argument's text belongs to `path`; clearing the variant must not free it.
    arg.get()->vt = VT_EMPTY;
    if (FAILED(hr)) throw Error(describe("cannot open shortcut", hr, info));
    if ((*shortcut).vt != VT_DISPATCH || !(*shortcut).pdispVal)
      throw Error("cannot open shortcut: no shortcut object");
    IDispatch* object = (*shortcut).pdispVal;

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant target;
    EXCEPINFO target_info{};
    hr = object->Invoke(dispid_of(object, L"TargetPath"), IID_NULL, LOCALE_USER_DEFAULT,
                        DISPATCH_PROPERTYGET, &none, target.get(), &target_info, nullptr);
    if (FAILED(hr)) {
      const std::string failure = describe("cannot read shortcut", hr, target_info);
      if (auto path = link_target(lnk)) return *path;
      throw Error(failure);
    }
    if ((*target).vt == VT_EMPTY || (*target).vt == VT_NULL) return {};
    if ((*target).vt != VT_BSTR) throw Error("cannot read shortcut: the target is not text");
    if (!(*target).bstrVal) return {};
    return win::narrow(std::wstring_view((*target).bstrVal, ::SysStringLen((*target).bstrVal)));
  }

 private:
  void release() {
    // The object goes before COM does.
    shell_.reset();
    if (com_initialized_) {
      ::CoUninitialize();
      com_initialized_ = false;
    }
  }

  bool com_initialized_ = false;
  win::ComPtr<IDispatch> shell_;
  DISPID create_shortcut_ = 0;
};

}  // namespace

std::unique_ptr<ShortcutReader> make_shortcut_reader() {
  return std::make_unique<WshShortcutReader>();
}

// As the shell resolves a relative target: from the shortcut's own folder, and "\\name"
// from the root of the shortcut's drive. "D:name" is relative to the current folder of
// drive D, which only a command shell keeps, so it cannot be judged. A target in POSIX form
// does not arise: "/usr/x" is a root-relative path here and is judged as one.
std::optional<fs::path> shortcut_target_path(const fs::path& lnk, std::string_view target) {
  if (target.empty()) return std::nullopt;
  const fs::path path = path_from_utf8(target);
  // A share, \\server\share\...: absolute, although the library may not see a root name
  // in it and would join it to the shortcut's drive.
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool share = target.size() > 2 && separator(target[0]) && separator(target[1]);
  if (share || path.is_absolute()) return path;
  if (path.has_root_name()) return std::nullopt;
  const fs::path folder = lnk.parent_path();
  if (!folder.is_absolute()) return std::nullopt;
  return folder / path;
}

}  // namespace platform
