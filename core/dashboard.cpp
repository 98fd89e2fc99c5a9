#include "core/dashboard.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/case_mapping.h"

namespace tamberlo {

namespace {

constexpr std::string_view NO_RESTORE_POINTS = "no restore points found";
constexpr std::string_view NOTHING_TO_DELETE = "nothing to delete";
constexpr std::string_view WOULD = "would";
constexpr std::array<std::string_view, 4> ACTION_WORDS = {"clean", "remove", "empty", "delete"};

constexpr const char* SCAN_FAILED_PREFIX = "Scan failed: ";
constexpr const char* UNKNOWN_ERROR = "unknown error";
constexpr const char* SUMMARY_HEADING = "One-Click Maintenance complete:\n\n";

// The code point at `i` (U_SENTINEL for an ill-formed sequence, which then counts as one
// character that is neither letter, digit nor white space); `i` moves past it.
UChar32 next_code_point(std::string_view text, std::ptrdiff_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return c;
}

bool is_word_char(UChar32 c) {
  return c >= 0 && (u_isalpha(c) || u_isdigit(c) || c == '_');
}
bool is_white_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}
bool is_decimal_digit(UChar32 c) {
  return c >= 0 && u_isdigit(c);
}

// Simple one-to-one lower case, code point by code point: only for when ICU cannot map a
// piece of text as a whole.
std::string simple_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::ptrdiff_t i = 0;
  while (i < static_cast<std::ptrdiff_t>(text.size())) {
    const std::ptrdiff_t start = i;
    const UChar32 c = next_code_point(text, i);
    if (c < 0) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    std::array<std::uint8_t, U8_MAX_LENGTH> buf{};
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf.data(), n, u_tolower(c));
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  }
  return out;
}

// Full lower-case mapping of the root locale; when ICU cannot map the text, the simple one.
std::string to_lower(std::string_view text) {
  try {
    return CaseMapper().lower(text);
  } catch (const std::runtime_error&) {
    return simple_lower(text);
  }
}

// Moves `i` past one or more white-space characters; false when there is none.
bool skip_white_space(std::string_view text, std::ptrdiff_t& i) {
  std::ptrdiff_t count = 0;
  while (i < static_cast<std::ptrdiff_t>(text.size())) {
    std::ptrdiff_t j = i;
    if (!is_white_space(next_code_point(text, j))) break;
    i = j;
    ++count;
  }
  return count > 0;
}

bool skip_literal(std::string_view text, std::ptrdiff_t& i, std::string_view word) {
  if (text.substr(static_cast<std::size_t>(i)).substr(0, word.size()) != word) return false;
  i += static_cast<std::ptrdiff_t>(word.size());
  return true;
}

enum class CountMatch { none, zero, positive };

// "would", white space, one of the action words, white space and a run of decimal digits,
// starting exactly at `i`. The digit run is taken whole; its number is positive when any
// of its digits is not zero, so no run is ever too long to judge.
CountMatch count_after_verb(std::string_view text, std::ptrdiff_t i) {
  if (!skip_literal(text, i, WOULD) || !skip_white_space(text, i)) return CountMatch::none;
  bool verb = false;
  for (const auto word : ACTION_WORDS) {
    if (skip_literal(text, i, word)) {
      verb = true;
      break;
    }
  }
  if (!verb || !skip_white_space(text, i)) return CountMatch::none;
  bool any_digit = false;
  bool positive = false;
  while (i < static_cast<std::ptrdiff_t>(text.size())) {
    std::ptrdiff_t j = i;
    const UChar32 c = next_code_point(text, j);
    if (!is_decimal_digit(c)) break;
    any_digit = true;
    positive = positive || u_charDigitValue(c) != 0;
    i = j;
  }
  if (!any_digit) return CountMatch::none;
  return positive ? CountMatch::positive : CountMatch::zero;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  std::ptrdiff_t i = 0;
  while (i < static_cast<std::ptrdiff_t>(text.size())) {
    next_code_point(text, i);
    ++count;
  }
  return count;
}

std::string message_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return UNKNOWN_ERROR;
  }
}

}  // namespace

bool is_actionable(std::string_view scan_result) {
  const std::string text = to_lower(scan_result);
  if (text.find(NO_RESTORE_POINTS) != std::string::npos) return false;
  if (text.find(NOTHING_TO_DELETE) != std::string::npos) return false;

  // The leftmost place where the whole pattern holds decides, as a regular expression
  // search would: "would" after a character that is no letter, digit or underscore.
  std::ptrdiff_t i = 0;
  bool after_word_char = false;
  while (i < static_cast<std::ptrdiff_t>(text.size())) {
    if (!after_word_char && text[static_cast<std::size_t>(i)] == 'w') {
      switch (count_after_verb(text, i)) {
        case CountMatch::zero: return false;
        case CountMatch::positive: return true;
        case CountMatch::none: break;
      }
    }
    after_word_char = is_word_char(next_code_point(text, i));
  }
  return true;
}

std::string dashboard_mode_text(bool preview_only, bool safe_mode) {
  return std::string("Mode: ") + (preview_only ? "Preview" : "Live") +
         " | Safe Mode: " + (safe_mode ? "ON" : "OFF");
}

std::string selection_mode_text(bool preview_only) {
  return std::string("Current mode: ") + (preview_only ? "Preview Only" : "Live (will delete)");
}

std::string recent_activity_line(const HistoryEntry& entry) {
  const auto& t = entry.timestamp;
  std::array<char, 64> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line = stamp.data();
  line += " | ";
  line += entry.task;
  const std::size_t width = code_points(entry.task);
  if (width < RECENT_ACTIVITY_TASK_WIDTH) line.append(RECENT_ACTIVITY_TASK_WIDTH - width, ' ');
  line += " : ";
  line += entry.details;
  line += '\n';
  return line;
}

std::string recent_activity_text(const std::vector<HistoryEntry>& history) {
  const std::size_t first =
      history.size() > RECENT_ACTIVITY_ENTRIES ? history.size() - RECENT_ACTIVITY_ENTRIES : 0;
  std::string text;
  for (std::size_t i = first; i < history.size(); ++i) text += recent_activity_line(history[i]);
  return text;
}

std::string scan_result_of(const std::function<std::string()>& scan_call) {
  try {
    return scan_call();
  } catch (...) {
    return SCAN_FAILED_PREFIX + message_of_current_exception();
  }
}

std::string live_result_of(const std::string& label,
                           const std::function<std::string()>& live_call) {
  try {
    return label + ": " + live_call();
  } catch (...) {
    return label + ": failed (" + message_of_current_exception() + ")";
  }
}

std::string one_click_summary(const std::vector<std::string>& result_lines) {
  std::string summary = SUMMARY_HEADING;
  for (std::size_t i = 0; i < result_lines.size(); ++i) {
    if (i > 0) summary += '\n';
    summary += result_lines[i];
  }
  return summary;
}

}  // namespace tamberlo
