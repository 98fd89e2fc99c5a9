#include "core/pin_security.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/case_mapping.h"

namespace tamberlo::pin_security {

namespace fs = std::filesystem;

namespace {

// Deeper files are refused when read: writing one back would recurse that deep.
constexpr int MAX_JSON_DEPTH = 512;

struct TooDeep {};

std::string to_hex(std::span<const std::uint8_t> bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Either letter case; an even number of digits and nothing else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// "Present and non-empty" as a truth test of a JSON value: null, false, 0, "", [] and {}
// count as empty.
bool is_non_empty(const SecurityData& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return false;
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
    default:  // string, array, object, binary
      return !value.empty() && !(value.is_string() && value.get_ref<const std::string&>().empty());
  }
}

const SecurityData* member(const SecurityData& data, std::string_view name) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(name);
  return it == data.end() ? nullptr : &*it;
}

// Unicode White_Space, the property's own definition of white space.
bool is_white_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

bool is_digit(UChar32 c) {
  if (c < 0) return false;  // an ill-formed UTF-8 sequence
  const auto type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

std::string now_timestamp() {
  return format_utc_timestamp(platform::utc_now());
}

bool recovery_matches(const SecurityData& data, std::string_view code) {
  try {
    return _verify_secret(normalize_recovery_code(code), member(data, "recovery"));
  } catch (const std::exception&) {
    return false;  // a text ICU cannot map
  }
}

}  // namespace

fs::path _app_dir_from(const std::optional<std::string>& local_app_data, const fs::path& home) {
  if (local_app_data && !local_app_data->empty()) {
    const fs::path base = platform::path_from_utf8(*local_app_data);
    if (base.is_absolute()) return base / APP_DIR_NAME;
  }
  // Never a folder relative to the current one: started from another folder, the program
  // would find no PIN and offer a first launch.
  return home.is_absolute() ? home / APP_DIR_NAME : fs::path();
}

SecurityStore::SecurityStore(fs::path app_dir)
    : app_dir_(std::move(app_dir)),
      security_file_(app_dir_.empty() ? fs::path() : app_dir_ / SECURITY_FILE_NAME) {}

SecurityStore SecurityStore::from_environment() {
  return SecurityStore(_app_dir_from(platform::env_lookup("LOCALAPPDATA"), platform::home_dir()));
}

fs::path SecurityStore::LOCK_FILE() const {
  return APP_DIR().empty() ? fs::path() : APP_DIR() / ".security.lock";
}

void to_json(SecurityData& j, const SecretRecord& record) {
  j = SecurityData::object();
  j["salt"] = record.salt;
  j["hash"] = record.hash;
  j["iterations"] = record.iterations;
}

std::optional<SecretRecord> _parse_record(const SecurityData& record) {
  const SecurityData* salt = member(record, "salt");
  const SecurityData* hash = member(record, "hash");
  if (!salt || !hash || !salt->is_string() || !hash->is_string()) return std::nullopt;
  if (!from_hex(salt->get_ref<const std::string&>())) return std::nullopt;
  SecretRecord out{salt->get<std::string>(), hash->get<std::string>(), DEFAULT_ITERATIONS};
  if (const SecurityData* iterations = member(record, "iterations")) {
    // A whole number is written without a decimal point: 200000.0 or true is another shape.
    if (!iterations->is_number_integer()) return std::nullopt;
    if (!iterations->is_number_unsigned() && iterations->get<std::int64_t>() < 0)
      return std::nullopt;
    const auto value = iterations->get<std::uint64_t>();
    if (value == 0 || value > MAX_ITERATIONS) return std::nullopt;
    out.iterations = static_cast<std::uint32_t>(value);
  }
  return out;
}

std::string format_utc_timestamp(const platform::DateTime& t) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  if (t.microsecond != 0)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%06d", t.microsecond);
  return std::string(text, static_cast<std::size_t>(n)) + "Z";
}

std::string render_security_file(const SecurityData& data) {
  return data.dump(2, ' ', /*ensure_ascii=*/true);
}

void SecurityStore::_ensure_app_dir() const {
  if (APP_DIR().empty())
    throw fs::filesystem_error(
        "no folder for the security file: LOCALAPPDATA is unset and the home folder unknown",
        APP_DIR(), std::make_error_code(std::errc::no_such_file_or_directory));
  platform::create_private_dirs(APP_DIR());
}

SecretRecord _hash_secret(std::string_view secret, std::optional<std::string> salt_hex,
                          std::uint32_t iterations) {
  if (iterations == 0) throw std::invalid_argument("_hash_secret: iteration count of 0");
  std::vector<std::uint8_t> salt;
  if (salt_hex) {
    auto bytes = from_hex(*salt_hex);
    if (!bytes) throw std::invalid_argument("_hash_secret: salt is not hexadecimal");
    salt = std::move(*bytes);
  } else {
    salt = platform::random_bytes(SALT_BYTES);
  }
  const auto derived = platform::pbkdf2_hmac_sha256(secret, salt, iterations, HASH_BYTES);
  return SecretRecord{to_hex(salt), to_hex(derived), iterations};
}

bool _verify_secret(std::string_view secret, const SecurityData* record) {
  try {
    if (!record || !is_non_empty(*record)) return false;
    const auto parsed = _parse_record(*record);
    if (!parsed) return false;
    const SecretRecord computed = _hash_secret(secret, parsed->salt, parsed->iterations);
    return platform::constant_time_equal(computed.hash, parsed->hash);
  } catch (const std::exception&) {
    // A count the system's PBKDF2 refuses, or a failing library: not a match.
    return false;
  }
}

std::optional<SecurityData> SecurityStore::load_security_data() const {
  const fs::path& file = SECURITY_FILE();
  if (file.empty()) return std::nullopt;
  try {
    const std::string text = platform::read_file(file);
    const SecurityData::parser_callback_t limit_depth = [](int depth, nlohmann::json::parse_event_t,
                                                           SecurityData&) {
      if (depth > MAX_JSON_DEPTH) throw TooDeep{};
      return true;
    };
    SecurityData data = SecurityData::parse(text, limit_depth, /*allow_exceptions=*/false);
    // Not valid JSON (nor UTF-8 inside strings), or not an object: no file.
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // missing, unreadable, or not a regular file
  }
}

bool SecurityStore::save_locked(const std::string& text, Commit commit) const {
  const fs::path& file = SECURITY_FILE();
  const fs::path written = platform::write_file_atomic_prepare(file, text);
  if (before_replace_) {
    try {
      before_replace_();
    } catch (...) {
      platform::remove_file(written);
      throw;
    }
  }
  if (commit == Commit::create_only) {
    if (!platform::write_file_atomic_create(written, file)) return false;
  } else {
    platform::write_file_atomic_commit(written, file);
  }
  // No other save is under way while the lock is held, so any such file left now is what a
  // crash between the two steps left: hashes of a PIN no one confirmed.
  platform::remove_stale_atomic_writes(file);
  return true;
}

void SecurityStore::save_security_data(const SecurityData& data) const {
  // Rendered first: data that cannot be written fails before anything is touched.
  const std::string text = render_security_file(data);
  _ensure_app_dir();
  const platform::FileLock lock(LOCK_FILE());
  save_locked(text, Commit::replace);
}

std::optional<std::string> SecurityStore::untrusted_reason() const {
  if (app_dir_.empty()) return std::nullopt;
  for (const auto* path : {&app_dir_, &security_file_}) {
    if (auto reason = platform::untrusted_reason(*path)) {
      return "The security file is not used: " + *reason +
             ". Someone else could have set the PIN it holds.";
    }
  }
  return std::nullopt;
}

bool SecurityStore::has_pin() const {
  try {
    const auto data = load_security_data();
    if (!data || data->empty()) return false;
    const SecurityData* pin = member(*data, "pin");
    return pin && is_non_empty(*pin);
  } catch (const std::exception&) {
    return false;
  }
}

std::pair<bool, std::string> validate_pin(std::string_view pin) {
  if (pin.empty()) return {false, std::string(MSG_PIN_EMPTY)};
  std::size_t characters = 0;
  for (std::size_t i = 0; i < pin.size();) {
    UChar32 c;
    U8_NEXT(pin.data(), i, pin.size(), c);
    if (!is_digit(c)) return {false, std::string(MSG_PIN_NOT_NUMERIC)};
    ++characters;
  }
  if (characters < PIN_MIN_LENGTH || characters > PIN_MAX_LENGTH)
    return {false, std::string(MSG_PIN_LENGTH)};
  return {true, std::string()};
}

std::string normalize_recovery_code(std::string_view code) {
  std::size_t begin = code.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < code.size();) {
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(code.data(), i, code.size(), c);
    if (is_white_space(c)) continue;
    if (begin == code.size()) begin = start;
    end = i;
  }
  if (begin >= end) return std::string();
  return CaseMapper().upper(code.substr(begin, end - begin));
}

std::string SecurityStore::initialize_pin(std::string_view pin) const {
  const auto first = platform::random_bytes(3);
  const auto second = platform::random_bytes(3);
  std::string code = to_hex(first, /*upper=*/true) + "-" + to_hex(second, /*upper=*/true);
  SecurityData data = SecurityData::object();
  data["pin"] = _hash_secret(pin);
  data["recovery"] = _hash_secret(code);
  data["created_at"] = now_timestamp();
  const std::string text = render_security_file(data);
  _ensure_app_dir();
  const platform::FileLock lock(LOCK_FILE());
  // Two first launches at once: the one that saves second must not replace the first one's
  // PIN, whose recovery code has been shown already. A file without a PIN (unreadable, or
  // left without one) is still replaced, as a first launch always did.
  if (has_pin()) throw PinSetMeanwhile();
  const bool absent = platform::entry_missing(SECURITY_FILE());
  // Without the lock (a file system that has none), creating only where nothing is still
  // keeps the usual case, two launches with no file yet, from losing a PIN.
  if (!save_locked(text, absent ? Commit::create_only : Commit::replace)) throw PinSetMeanwhile();
  return code;
}

bool SecurityStore::verify_pin(std::string_view pin) const {
  const auto data = load_security_data();
  if (!data || data->empty()) return false;
  return _verify_secret(pin, member(*data, "pin"));
}

bool SecurityStore::verify_recovery_code(std::string_view code) const {
  const auto data = load_security_data();
  if (!data || data->empty()) return false;
  return recovery_matches(*data, code);
}

bool SecurityStore::reset_pin_with_recovery(std::string_view code,
                                            std::string_view new_pin) const {
  // Nothing to reset: nothing is made either, not even the folder.
  if (const auto found = load_security_data(); !found || found->empty()) return false;
  // Read again, changed and written under the lock, so no other save falls in between.
  _ensure_app_dir();
  const platform::FileLock lock(LOCK_FILE());
  auto data = load_security_data();
  if (!data || data->empty()) return false;
  if (!recovery_matches(*data, code)) return false;
  // operator[] keeps an existing member in its place and adds a new one last.
  (*data)["pin"] = _hash_secret(new_pin);
  (*data)["updated_at"] = now_timestamp();
  save_locked(render_security_file(*data), Commit::replace);
  return true;
}

}  // namespace tamberlo::pin_security
