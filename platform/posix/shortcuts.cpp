// Shortcut targets through liblnk. A shortcut's target is read as the local path of its
// link information (base path and suffix), the path Windows itself resolves; a shortcut
// without one (a network share, a shell item such as the Control Panel) has no file-system
// target here and reads as empty.
// Debian's liblnk headers announce the libbfio handle API without its headers being a
// dependency; the file reader here never uses it, so leave it out.
#include <liblnk/features.h>
#undef LIBLNK_HAVE_BFIO
#include <liblnk.h>

#include <string>

#include "platform/platform.h"
#include "platform/shortcuts.h"

namespace platform {

namespace {

class LnkError {
 public:
  ~LnkError() {
    if (error_) liblnk_error_free(&error_);
  }
  liblnk_error_t** out() { return &error_; }
  std::string text(const std::string& what) const {
    std::string message = what;
    if (error_) {
      char buffer[512] = {};
      if (liblnk_error_sprint(error_, buffer, sizeof buffer) > 0)
        message += ": " + std::string(buffer);
    }
    return message;
  }

 private:
  liblnk_error_t* error_ = nullptr;
};

class LnkReader : public ShortcutReader {
 public:
  LnkReader() {
    LnkError error;
    if (liblnk_file_initialize(&file_, error.out()) != 1) {
      throw Error(error.text("Cannot start the shortcut reader"));
    }
  }
  ~LnkReader() override {
    LnkError error;
    liblnk_file_free(&file_, error.out());
  }
  LnkReader(const LnkReader&) = delete;
  LnkReader& operator=(const LnkReader&) = delete;

  std::string target_path(const fs::path& lnk) override {
    // liblnk opens the path itself; a FIFO or device named like a shortcut would block it
    // or make it read forever, and Windows shortcuts are plain files anyway.
    if (!platform::is_regular_file(lnk)) throw Error(lnk.string() + ": not a shortcut file");
    LnkError error;
    if (liblnk_file_open(file_, lnk.c_str(), LIBLNK_OPEN_READ, error.out()) != 1) {
      throw Error(error.text("Cannot open " + lnk.string()));
    }
    std::string target;
    const bool ok = read_local_path(target);
    LnkError close_error;
    liblnk_file_close(file_, close_error.out());
    if (!ok) throw Error("Cannot read " + lnk.string());
    return target;
  }

 private:
  bool read_local_path(std::string& target) {
    LnkError error;
    std::size_t size = 0;
    const int has = liblnk_file_get_utf8_local_path_size(file_, &size, error.out());
    if (has < 0) return false;
    if (has == 0 || size <= 1) return true;
    std::string buffer(size, '\0');
    if (liblnk_file_get_utf8_local_path(file_, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                        buffer.size(), error.out()) != 1) {
      return false;
    }
    buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
    target = std::move(buffer);
    return true;
  }

  liblnk_file_t* file_ = nullptr;
};

}  // namespace

std::unique_ptr<ShortcutReader> make_shortcut_reader() {
  return std::make_unique<LnkReader>();
}

// A shortcut is a Windows file, and its target a Windows path: one with a drive letter, a
// share name or a backslash can never name anything here, so it says nothing about whether
// the program it leads to is still installed.
std::optional<fs::path> shortcut_target_path(const fs::path& lnk, std::string_view target) {
  if (target.empty()) return std::nullopt;
  const bool drive =
      target.size() >= 2 && target[1] == ':' &&
      ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z'));
  if (drive || target.find('\\') != std::string_view::npos) return std::nullopt;
  const fs::path path(target);
  if (path.is_absolute()) return path;
  // As the shell resolves it: from the shortcut's own folder.
  const fs::path folder = lnk.parent_path();
  if (!folder.is_absolute()) return std::nullopt;
  return folder / path;
}

}  // namespace platform
