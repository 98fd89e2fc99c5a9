// The security store: the PIN and the recovery code, kept only as salted
// PBKDF2-HMAC-SHA256 hashes in one JSON file per user. Nothing is cached: every operation
// reads the file anew, and the file is written only when a PIN is created or reset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace tamberlo::pin_security {

// Messages of validate_pin, shown by the access gate as they are.
inline constexpr std::string_view MSG_PIN_EMPTY = "PIN cannot be empty.";
inline constexpr std::string_view MSG_PIN_NOT_NUMERIC = "PIN must contain only numbers.";
inline constexpr std::string_view MSG_PIN_LENGTH = "PIN length must be between 4 and 12 digits.";

inline constexpr std::string_view APP_DIR_NAME = "TamberloApp";
inline constexpr std::string_view SECURITY_FILE_NAME = "security.json";

inline constexpr std::uint32_t DEFAULT_ITERATIONS = 200000;
// A stored count above this is a malformed record: each PIN check derives the hash on the
// GUI thread, and a damaged or hostile file could otherwise ask for minutes of work.
inline constexpr std::uint32_t MAX_ITERATIONS = 10000000;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t HASH_BYTES = 32;  // the SHA-256 digest length
inline constexpr std::size_t PIN_MIN_LENGTH = 4;
inline constexpr std::size_t PIN_MAX_LENGTH = 12;

// The rule behind SecurityStore::from_environment, given the value of LOCALAPPDATA (nullopt
// when unset) and the home folder (not taken either when it is relative).
std::filesystem::path _app_dir_from(const std::optional<std::string>& local_app_data,
                                    const std::filesystem::path& home);

// The stored form of one secret. Written as {"salt", "hash", "iterations"} in that order.
struct SecretRecord {
  std::string salt;  // 16 bytes as 32 lower-case hexadecimal digits
  std::string hash;  // 32 bytes as 64 lower-case hexadecimal digits
  std::uint32_t iterations = DEFAULT_ITERATIONS;
};

// The file's content, members in file order: "pin", "recovery", "created_at" and, after
// a reset, "updated_at".
using SecurityData = nlohmann::ordered_json;

void to_json(SecurityData& j, const SecretRecord& record);

// (true, "") or (false, one of the MSG_PIN_* texts); the first rule that applies: empty,
// a character without the Unicode digit property (Numeric_Type Decimal or Digit), a
// length in characters (code points) outside 4..12.
std::pair<bool, std::string> validate_pin(std::string_view pin);

class PinSetMeanwhile : public std::runtime_error {
 public:
  PinSetMeanwhile() : std::runtime_error("a PIN was set meanwhile") {}
};

// The store in one folder, APP_DIR, holding SECURITY_FILE and LOCK_FILE. The program makes
// one from its environment at start and hands it to whatever needs it; tests make theirs on
// a folder of their own.
class SecurityStore {
 public:
  // An empty folder is none known (never a folder relative to the current one): nothing is
  // found there and saving fails.
  explicit SecurityStore(std::filesystem::path app_dir);
  // The folder "TamberloApp" in LOCALAPPDATA when that variable names a folder by an
  // absolute path, otherwise in the user's home folder (a relative value counts as unset: it
  // would move the store with the current folder); empty when neither base folder is known.
  // The environment is read here only: a later change of it leaves the store where it is.
  static SecurityStore from_environment();

  const std::filesystem::path& APP_DIR() const { return app_dir_; }
  // "security.json" in APP_DIR; empty when APP_DIR is.
  const std::filesystem::path& SECURITY_FILE() const { return security_file_; }
  // ".security.lock" in APP_DIR: the lock every change of the file is made under. It stays.
  std::filesystem::path LOCK_FILE() const;

  // ---- What the access gate calls -----------------------------------------------------
  // None of these throws except initialize_pin and reset_pin_with_recovery when the file
  // cannot be written (see save_security_data).

  bool has_pin() const;
  // Why APP_DIR or SECURITY_FILE cannot be trusted to hold the user's PIN (another user's,
  // or others may change it: they could have put a PIN of their own in it), as a sentence
  // for the user; nullopt when both are the user's own, or are not there yet.
  std::optional<std::string> untrusted_reason() const;
  // Writes a new file with the PIN and a new recovery code and returns the code, the only
  // time it exists in clear. Does not validate the PIN. Only while no PIN is stored: it
  // throws PinSetMeanwhile, changing nothing, when one is by then (another instance of the
  // program set it since has_pin said none), so that no one is shown a recovery code that
  // does not work.
  std::string initialize_pin(std::string_view pin) const;
  // The PIN exactly as typed.
  bool verify_pin(std::string_view pin) const;
  // The code as typed; it is normalised here.
  bool verify_recovery_code(std::string_view code) const;
  // Replaces the PIN when the code verifies; keeps "recovery" and every other member.
  bool reset_pin_with_recovery(std::string_view code, std::string_view new_pin) const;

  // ---- What they are made of ----------------------------------------------------------

  // Creates APP_DIR with its missing parents (private to the user); throws
  // std::filesystem::filesystem_error.
  void _ensure_app_dir() const;
  // nullopt when the file is missing, unreadable, not UTF-8, not JSON, or not a JSON
  // object at its top level. Never throws.
  std::optional<SecurityData> load_security_data() const;
  // Creates APP_DIR, then replaces SECURITY_FILE whole: a new file is written beside it,
  // flushed to the device and renamed over it, so a crash leaves the old or the new file.
  // Every change of the file happens under LOCK_FILE, held by one instance of the program at
  // a time; once the file is in place, what an earlier save left behind in a crash is
  // removed. Throws std::filesystem::filesystem_error naming the file or folder with the
  // system's reason; nlohmann::json::type_error when `data` holds text that is not UTF-8.
  void save_security_data(const SecurityData& data) const;

  // Test seam: called by every save of this store after the new file is written and flushed
  // and before it replaces SECURITY_FILE. Empty to remove it.
  void _set_before_replace_hook(std::function<void()> hook) { before_replace_ = std::move(hook); }

 private:
  // How a save puts its file in place.
  enum class Commit { replace, create_only };
  // One save, made while the caller holds the lock. False when `create_only` found a file in
  // place, which is then untouched.
  bool save_locked(const std::string& text, Commit commit) const;

  std::filesystem::path app_dir_;
  std::filesystem::path security_file_;
  std::function<void()> before_replace_;
};

// White space (Unicode White_Space) removed at both ends, then full Unicode upper case.
// Nothing else changes: the hyphen must be typed and inner blanks stay. The gate and the
// store use this one function.
std::string normalize_recovery_code(std::string_view code);

// ---- What they are made of ------------------------------------------------------------

// A fresh random salt when salt_hex is none. Throws std::invalid_argument for a salt
// that is not hexadecimal or an iteration count of 0.
SecretRecord _hash_secret(std::string_view secret,
                          std::optional<std::string> salt_hex = std::nullopt,
                          std::uint32_t iterations = DEFAULT_ITERATIONS);
// False for a missing (null) or empty record and for a record of another shape; never
// throws.
bool _verify_secret(std::string_view secret, const SecurityData* record);
// A record read from a file: an object with string members "salt" (hexadecimal, an even
// number of digits) and "hash", and "iterations" absent (200000) or a whole number from 1
// to MAX_ITERATIONS. nullopt for any other shape.
std::optional<SecretRecord> _parse_record(const SecurityData& record);
// The exact file text: two blanks of indentation, ": " after names, non-ASCII as \u
// escapes, no line break after the last "}".
std::string render_security_file(const SecurityData& data);
// "YYYY-MM-DDTHH:MM:SS.ffffffZ"; the point and the six digits are left out when the
// microseconds are exactly zero.
std::string format_utc_timestamp(const platform::DateTime& time);

}  // namespace tamberlo::pin_security
