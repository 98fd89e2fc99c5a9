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
  // The same question with No as the button Return presses, for an answer that destroys.
  virtual bool ask_yes_no_default_no(const std::string& title, const std::string& text) {
    return ask_yes_no(title, text);
  }
  // An information box whose `code` (a part of `text`) the user can select and copy by
  // keyboard as well as read.
  virtual void show_code(const std::string& title, const std::string& text,
                         const std::string& code) {
    (void)code;
    message(MessageKind::info, title, text);
  }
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
  bool ask_yes_no_default_no(const std::string& title, const std::string& text) override;
  void show_code(const std::string& title, const std::string& text,
                 const std::string& code) override;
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

// A message's text with each long path broken into lines after its separators, so the box
// wraps it between names rather than inside one. Other words are left as they are.
std::string break_long_paths(const std::string& text, std::size_t width = 48);

}  // namespace tk
