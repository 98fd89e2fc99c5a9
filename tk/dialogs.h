// The modal standard dialogs. Operations reach them only through this interface, so tests
// can script them while the rest of the window is real.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tk {

class Interp;

enum class MessageKind { info, warning, error };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void message(MessageKind kind, const std::string& title, const std::string& text) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
  // Entry shown as "*"; nullopt for Cancel or closing, "" for OK on an empty entry.
  virtual std::optional<std::string> ask_masked(const std::string& title,
                                                const std::string& prompt) = 0;
  // Empty when the user cancels.
  virtual std::vector<std::string> choose_files(const std::string& title) = 0;
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
  virtual void clipboard_clear() = 0;
  virtual void clipboard_append(const std::string& text) = 0;
};

// The real dialogs, owned by the window `parent`.
class TkDialogs : public Dialogs {
 public:
  TkDialogs(Interp& interp, std::string parent) : interp_(interp), parent_(std::move(parent)) {}
  void message(MessageKind kind, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  std::optional<std::string> ask_masked(const std::string& title,
                                        const std::string& prompt) override;
  std::vector<std::string> choose_files(const std::string& title) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  void clipboard_clear() override;
  void clipboard_append(const std::string& text) override;

 private:
  void open_above_owner(const std::string& name);

  Interp& interp_;
  std::string parent_;
};

}  // namespace tk
