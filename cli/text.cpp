/*
 * Turns paths and byte strings into text fit for a terminal, for JSON, or for base64. Input is
 * decoded to code points, by utf8_sequence from bytes or by wide_to_utf8 from wide units, and each
 * code point is then either escaped for display or written as UTF-8. The display forms spell out
 * control characters and broken input, while the JSON forms put U+FFFD for what can't be decoded.
 * Because that replacement loses data, the exact-form functions repeat the conversion and return
 * base64 of the original bytes only when something was replaced.
 */
#include "cli/text.h"

#include <cstdint>
#include <type_traits>

namespace tamberlo::cli {

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr char32_t REPLACEMENT = 0xFFFD;

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point;
// 0 when the first byte starts none (overlong forms, surrogates and values past U+10FFFF
// are not well-formed).
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Read without a length check, so `text` must not be empty; both callers loop only while it
  // isn't.
  const unsigned char first = byte(0);
  if (first < 0x80) {
    code_point = first;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
    value = first & 0x1F;
    lowest = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    value = first & 0x0F;
    lowest = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    value = first & 0x07;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed too; the callers then consume
  // one byte and try again from the next.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // `lowest` refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must at
  // least reach.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

// Expects a value up to 0x10FFFF and doesn't refuse surrogates; wide_to_utf8 filters them out
// first. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_u_escape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}

// Characters a terminal or a text reader acts on: C1 controls, and those that break a
// line or turn its direction around (so a name cannot show its end as its start).
bool acts_on_display(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_shown(std::string& out, char32_t c, std::string_view as_utf8) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // Two digits suffice, as c is below 0x80 here: 0x1B gives \x1b.
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out += HEX[c >> 4];
    out += HEX[c & 0xF];
  } else if (acts_on_display(c)) {
    append_u_escape(out, c);
  } else {
    out += as_utf8;
  }
}

// The path's characters as UTF-8, each half of a surrogate pair without its other half as
// U+FFFD; `exact` tells whether nothing was replaced.
template <typename Char>
std::string wide_to_utf8(std::basic_string_view<Char> text, bool& exact, bool escape) {
  std::string out;
  exact = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Made unsigned first, since a signed unit with its top bit set would widen to a huge value
    // and miss the surrogate ranges.
    char32_t c = static_cast<std::make_unsigned_t<Char>>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = static_cast<std::make_unsigned_t<Char>>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Joined pairs are at least 0x10000 by now, so only lone halves get here. The display form
    // keeps the half's own value visible.
    if (c >= 0xD800 && c <= 0xDFFF) {
      exact = false;
      if (escape) {
        append_u_escape(out, c);
      } else {
        append_utf8(out, REPLACEMENT);
      }
      continue;
    }
    if (escape) {
      std::string utf8;
      append_utf8(utf8, c);
      append_shown(out, c, utf8);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

// UTF-8 text with what is not UTF-8 as U+FFFD; `exact` tells whether nothing was.
std::string replace_invalid(std::string_view text, bool& exact) {
  std::string out;
  out.reserve(text.size());
  exact = true;
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t n = utf8_sequence(text, c);
    if (n == 0) {
      exact = false;
      append_utf8(out, REPLACEMENT);
      // Dropping just one byte keeps a good character that follows a broken one: E2 82 41 gives
      // two U+FFFD and then A. A U+FFFD already in the input is well-formed and leaves `exact`
      // true.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t n = utf8_sequence(text, c);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(text.front());
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
      text.remove_prefix(1);
      continue;
    }
    append_shown(out, c, text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

namespace {

// The three forms of a path from the system's own spelling, one function for either kind
// of character: only the branch of this system's kind is made.
template <typename Char>
std::string shown(const std::basic_string<Char>& native) {
  if constexpr (std::is_same_v<Char, char>) {
    return terminal_text(native);
  } else {
    bool exact = true;
    return wide_to_utf8(std::basic_string_view<Char>(native), exact, true);
  }
}

template <typename Char>
std::string as_json_text(const std::basic_string<Char>& native, bool& exact) {
  if constexpr (std::is_same_v<Char, char>) {
    return replace_invalid(native, exact);
  } else {
    return wide_to_utf8(std::basic_string_view<Char>(native), exact, false);
  }
}

// Wide units go out low byte first whatever the machine's byte order, so 0x0041 gives 41 00. Lone
// surrogates survive here, unlike in the UTF-8 form.
template <typename Char>
std::string own_bytes(const std::basic_string<Char>& native) {
  if constexpr (std::is_same_v<Char, char>) {
    return native;
  } else {
    std::string bytes;
    for (const Char unit : native) {
      const auto value = static_cast<std::uint16_t>(unit);
      bytes += static_cast<char>(value & 0xFF);
      bytes += static_cast<char>(value >> 8);
    }
    return bytes;
  }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return shown(path.native());
}

std::string path_json_text(const std::filesystem::path& path) {
  bool exact = true;
  return as_json_text(path.native(), exact);
}

std::optional<std::string> path_exact_form(const std::filesystem::path& path) {
  bool exact = true;
  // Run only for `exact`; it must be the same conversion as in path_json_text, so that nullopt
  // means that text lost nothing.
  as_json_text(path.native(), exact);
  if (exact) return std::nullopt;
  return base64(own_bytes(path.native()));
}

std::string utf8_json_text(std::string_view text) {
  bool exact = true;
  return replace_invalid(text, exact);
}

// For the single byte FF the JSON text is U+FFFD and this returns "/w=="; well-formed text, the
// empty one included, gives nullopt.
std::optional<std::string> utf8_exact_form(std::string_view text) {
  bool exact = true;
  replace_invalid(text, exact);
  if (exact) return std::nullopt;
  return base64(text);
}

std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three, four characters each: 4 bytes need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the step through unsigned char, a byte from 0x80 up could sign-extend and overwrite
  // its neighbours' bits in `v`.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One or two bytes are left over, padded with zero bits and then '=' to four characters: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tamberlo::cli
