// The dialogue at start-up that decides whether the user may use the application.
#include <filesystem>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"

namespace tamberlo {

namespace {

namespace ps = pin_security;
using tk::MessageKind;

// Wrong PINs that one call of ensure_pin_access takes. After the fifth, unless recovery then
// succeeds, the Access Denied box follows.
constexpr int kMaxAttempts = 5;

constexpr const char* kFirstLaunchTitle = "First Launch Security";
constexpr const char* kFirstLaunchText =
    "Create a PIN to protect this app.\nIf you forget it, you can recover access with your "
    "recovery code.";
constexpr const char* kUnlockTitle = "Unlock App";
constexpr const char* kUnlockPrompt = "Enter your PIN:";
constexpr const char* kIncorrectTitle = "Incorrect PIN";
constexpr const char* kIncorrectText =
    "PIN is incorrect.\n\nWould you like to recover access using your recovery code?";
constexpr const char* kDeniedTitle = "Access Denied";
constexpr const char* kDeniedText = "Too many failed PIN attempts.";
constexpr const char* kSetPinTitle = "Set PIN";
// The range here is only wording; ps::validate_pin does the checking. A change to the rule has to
// be made in both places.
constexpr const char* kSetPinPrompt = "Create a numeric PIN (4-12 digits):";
constexpr const char* kInvalidPinTitle = "Invalid PIN";
constexpr const char* kConfirmTitle = "Confirm PIN";
constexpr const char* kConfirmPrompt = "Re-enter your PIN:";
constexpr const char* kMismatchTitle = "PIN Mismatch";
constexpr const char* kMismatchText = "The PIN entries do not match.";
constexpr const char* kResetFailedTitle = "Reset Failed";
constexpr const char* kResetFailedText = "Recovery code verification failed.";
constexpr const char* kUpdatedTitle = "PIN Updated";
constexpr const char* kUpdatedText = "Your PIN has been reset successfully.";
constexpr const char* kRecoveryCodeTitle = "Recovery Code";
constexpr const char* kRecoverTitle = "Recover Access";
constexpr const char* kRecoverPrompt = "Enter your recovery code:";
constexpr const char* kRecoveryFailedTitle = "Recovery Failed";
constexpr const char* kRecoveryFailedText = "Recovery code is invalid.";
constexpr const char* kSaveFailedTitle = "Cannot Save PIN";
constexpr const char* kSetMeanwhileTitle = "PIN Already Set";
constexpr const char* kSetMeanwhileText =
    "A PIN was set in another Tamberlo window while you were choosing yours, so yours was not "
    "saved.\n\nEnter the PIN that was set there.";

std::string recovery_code_text(const std::string& code) {
  return "Your recovery code has been generated and copied to clipboard.\n\nRecovery Code: " +
         code + "\n\nSave this code now. You need it if you forget your PIN.";
}

// The store could not write its file: say which file and why, then refuse this attempt.
void show_save_failure(tk::Dialogs& dialogs, const ps::SecurityStore& store,
                       const std::filesystem::filesystem_error& e) {
  // A filesystem_error can be built without a path, and path1() is then empty. The store's own
  // file is named instead, so the box does not show a blank line.
  const auto file = e.path1().empty() ? store.SECURITY_FILE() : e.path1();
  dialogs.message(MessageKind::error, kSaveFailedTitle,
                  "The security file could not be saved:\n" + platform::path_to_utf8(file) +
                      "\n\n" + e.code().message());
}

}  // namespace

// True lets the constructor build the window; false leaves it empty. Cancelling the PIN box
// refuses at once, whatever the count.
bool TamberloApp::ensure_pin_access() {
  // A first launch doesn't return true from here. It falls into the loop below, so the PIN just
  // created has to be entered once. The case where another window set a PIN first relies on this
  // too, because _create_or_reset_pin also returns true then.
  if (!store_.has_pin()) {
    dialogs_->message(MessageKind::info, kFirstLaunchTitle, kFirstLaunchText);
    if (!_create_or_reset_pin()) return false;
  }
  int attempts = 0;
  while (attempts < kMaxAttempts) {
    const auto pin = dialogs_->ask_masked(kUnlockTitle, kUnlockPrompt);
    if (!pin) return false;
    platform::trace_time("PIN check starts");
    const bool right = store_.verify_pin(*pin);
    platform::trace_time("PIN checked");
    if (right) return true;
    ++attempts;
    // The wrong PIN is counted before recovery is offered, so a declined, cancelled or failed
    // recovery uses up that attempt. Four wrong PINs and then the right one get in. After a fifth
    // wrong one, recovery is still offered once before the loop ends. A successful recovery gets
    // in without asking for the new PIN again.
    if (dialogs_->ask_yes_no(kIncorrectTitle, kIncorrectText) && _recover_access()) return true;
  }
  dialogs_->message(MessageKind::error, kDeniedTitle, kDeniedText);
  return false;
}

// Asks for a PIN twice, then stores it in one of two ways: with a non-empty reset_code it replaces
// the PIN, otherwise it sets up a first one with a new recovery code. True means a PIN is now set,
// though not always the one typed here.
bool TamberloApp::_create_or_reset_pin(const std::optional<std::string>& reset_code) {
  std::string pin;
  for (;;) {
    const auto first = dialogs_->ask_masked(kSetPinTitle, kSetPinPrompt);
    if (!first) return false;
    if (const auto [ok, message] = ps::validate_pin(*first); !ok) {
      dialogs_->message(MessageKind::error, kInvalidPinTitle, message);
      continue;
    }
    const auto second = dialogs_->ask_masked(kConfirmTitle, kConfirmPrompt);
    if (!second) return false;
    // A mismatch goes back to the first box, not just the second, since either entry may hold the
    // slip. These rounds have no limit; cancelling either box ends them.
    if (*second != *first) {
      dialogs_->message(MessageKind::error, kMismatchTitle, kMismatchText);
      continue;
    }
    pin = *first;
    break;
  }

  try {
    if (reset_code && !reset_code->empty()) {
      // _recover_access has already verified this code, but the user has since been through the
      // PIN boxes. The store gets the code again with the new PIN, and its answer here is the one
      // that counts.
      if (!store_.reset_pin_with_recovery(*reset_code, pin)) {
        dialogs_->message(MessageKind::error, kResetFailedTitle, kResetFailedText);
        return false;
      }
      dialogs_->message(MessageKind::info, kUpdatedTitle, kUpdatedText);
      return true;
    }
    std::string code;
    // Caught apart from the outer handlers because this outcome counts as success, while theirs
    // return false.
    try {
      code = store_.initialize_pin(pin);
    } catch (const ps::PinSetMeanwhile&) {
      // The other window's PIN and recovery code stand; this one's were never stored. A PIN
      // is set, so the gate goes on to ask for it.
      dialogs_->message(MessageKind::warning, kSetMeanwhileTitle, kSetMeanwhileText);
      return true;
    }
    // The swallowing catch has to stay inside: an exception from the clipboard would otherwise
    // reach the outer handlers, which would say that the security file could not be saved.
    try {
      dialogs_->clipboard_clear();
      dialogs_->clipboard_append(code);
    } catch (...) {
      // The code is still shown below; a clipboard that refuses changes nothing else.
    }
    dialogs_->show_code(kRecoveryCodeTitle, recovery_code_text(code), code);
    return true;
  } catch (const std::filesystem::filesystem_error& e) {
    // filesystem_error derives from std::exception, so this handler has to come before the general
    // one, or it would not be reached.
    show_save_failure(*dialogs_, store_, e);
    return false;
  } catch (const std::exception& e) {
    // Anything else the store may meet (the random source failing, say) refuses this
    // attempt the same way; the program never ends abruptly over it.
    dialogs_->message(MessageKind::error, kSaveFailedTitle,
                      "The security file could not be saved:\n" +
                          platform::path_to_utf8(store_.SECURITY_FILE()) + "\n\n" + e.what());
    return false;
  }
}

// Checks the recovery code before asking for a new PIN, so a mistyped code is reported before the
// user has chosen one. The normalized form, not the raw entry, goes to both the check and the
// reset.
bool TamberloApp::_recover_access() {
  const auto entry = dialogs_->ask_masked(kRecoverTitle, kRecoverPrompt);
  if (!entry) return false;
  const std::string code = ps::normalize_recovery_code(*entry);
  if (!store_.verify_recovery_code(code)) {
    dialogs_->message(MessageKind::error, kRecoveryFailedTitle, kRecoveryFailedText);
    return false;
  }
  return _create_or_reset_pin(code);
}

}  // namespace tamberlo
