/*
 * Turns sizes, counts and paths into text for the user, and wraps platform queries so that a
 * failure comes back as a plain answer. The functions keep no state between calls; cancelled_text
 * builds on format_count, and display_path on utf8_sequence. The two yes/no checks swallow
 * exceptions and give the answer that permits less: not an admin, or a protected path.
 */
#include "core/utils.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tamberlo {

bool is_admin() {
  try {
    return platform::is_user_admin();
  } catch (...) {
    return false;
  }
}

void relaunch_as_admin() {
  // Must come before the exit, which ends this process; if this throws, the exit is not reached.
  platform::shell_execute_runas(platform::executable_path(), platform::program_args());
  platform::exit_process(0);
}

void add_to_history(std::vector<HistoryEntry>& history_list, std::string task,
                    std::string details) {
  history_list.push_back(HistoryEntry{std::move(task), platform::local_now(), std::move(details)});
}

std::string format_bytes(double num_bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
  // NaN compares false; treat it like a negative count.
  double value = num_bytes > 0 ? num_bytes : 0.0;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    // The last unit takes whatever is left, so 1536 gives "1.50 KB" while 2048 TB stays "2048.00
    // TB".
    if (value < 1024 || i + 1 == kUnits.size()) {
      // to_chars rounds from the exact binary value, ties to even, on every build.
      std::array<char, 400> buf{};
      // The largest double has 309 digits before the point, so 400 characters hold it with its two
      // decimals.
      auto [end, ec] =
          std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 2);
      std::string text = ec == std::errc() ? std::string(buf.data(), end) : std::string("inf");
      return text + " " + kUnits[i];
    }
    value /= 1024;
  }
  return "0.00 B";  // unreachable: the last unit always returns
}

std::string format_count(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right so that earlier insertions don't shift later ones: 1234567 becomes
  // "1234,567", then "1,234,567". Stopping at 3 keeps 123456 from getting a leading comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string cancelled_text(std::uint64_t done, std::uint64_t total, std::string_view unit,
                           std::string_view what_was_done) {
  std::string text = "Cancelled after ";
  text += format_count(done);
  text += " of ";
  text += format_count(total);
  text += ' ';
  text += unit;
  text += "; ";
  text += what_was_done;
  text += '.';
  return text;
}

bool is_protected_path(const std::filesystem::path& path) {
  try {
    return platform::is_protected_path(path);
  } catch (...) {
    return true;
  }
}

std::optional<std::filesystem::path> env_base(std::string_view name) {
  const std::string value = platform::env(name);
  if (value.empty()) return std::nullopt;
  std::filesystem::path base = platform::path_from_utf8(value);
  if (!base.is_absolute()) return std::nullopt;
  return base;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // Bounds for the second byte only, narrowed below for some lead bytes: E0 80 80 is refused as
  // overlong because E0 needs at least A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which would run past a sequence cut off at the end.
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  const std::string raw = platform::path_to_utf8(path);
  std::string text;
  text.reserve(raw.size());
  std::string_view rest = raw;
  while (!rest.empty()) {
    const std::size_t n = utf8_sequence(rest);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      // Dropping a single byte lets decoding resume at the next one: E2 82 7A shows as two U+FFFD
      // and then "z".
      rest.remove_prefix(1);
    } else {
      text.append(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  }
  return text;
}

}  // namespace tamberlo
