// The user's locale: the date and time formats, as console tools such as vssadmin write
// their dates, and the order in which the user's language sorts texts.
#include "platform/windows/win_util.h"
#include "platform/locale.h"

namespace platform {

namespace {

std::string locale_text(LCTYPE type) {
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, nullptr, 0);
  if (n <= 0) return {};
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text.data(), n) <= 0) return {};
  text.resize(static_cast<std::size_t>(n - 1));  // the count includes the final NUL
  return win::narrow(text);
}

constexpr LCTYPE MONTH_NAMES[12] = {LOCALE_SMONTHNAME1,  LOCALE_SMONTHNAME2,  LOCALE_SMONTHNAME3,
                                    LOCALE_SMONTHNAME4,  LOCALE_SMONTHNAME5,  LOCALE_SMONTHNAME6,
                                    LOCALE_SMONTHNAME7,  LOCALE_SMONTHNAME8,  LOCALE_SMONTHNAME9,
                                    LOCALE_SMONTHNAME10, LOCALE_SMONTHNAME11, LOCALE_SMONTHNAME12};
constexpr LCTYPE MONTH_ABBREVIATIONS[12] = {
    LOCALE_SABBREVMONTHNAME1,  LOCALE_SABBREVMONTHNAME2,  LOCALE_SABBREVMONTHNAME3,
    LOCALE_SABBREVMONTHNAME4,  LOCALE_SABBREVMONTHNAME5,  LOCALE_SABBREVMONTHNAME6,
    LOCALE_SABBREVMONTHNAME7,  LOCALE_SABBREVMONTHNAME8,  LOCALE_SABBREVMONTHNAME9,
    LOCALE_SABBREVMONTHNAME10, LOCALE_SABBREVMONTHNAME11, LOCALE_SABBREVMONTHNAME12};

}  // namespace

std::optional<DateTimeFormats> system_date_time_formats() {
  DateTimeFormats formats;
  formats.short_date = locale_text(LOCALE_SSHORTDATE);
  formats.long_time = locale_text(LOCALE_STIMEFORMAT);
  if (formats.short_date.empty() || formats.long_time.empty()) return std::nullopt;
  formats.am = locale_text(LOCALE_S1159);
  formats.pm = locale_text(LOCALE_S2359);
  for (int i = 0; i < 12; ++i) {
    formats.month_names[static_cast<std::size_t>(i)] = locale_text(MONTH_NAMES[i]);
    formats.month_abbreviations[static_cast<std::size_t>(i)] = locale_text(MONTH_ABBREVIATIONS[i]);
  }
  return formats;
}

}  // namespace platform

namespace platform {

struct TextCollator::State {};

TextCollator::TextCollator() : state_(std::make_unique<State>()) {}

TextCollator::~TextCollator() = default;

// The user's own sorting: the locale chosen in the system's settings, as Explorer sorts.
int TextCollator::compare(std::string_view a, std::string_view b) const {
  const std::wstring wa = win::widen(a);
  const std::wstring wb = win::widen(b);
  const int result =
      ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, 0, wa.c_str(), static_cast<int>(wa.size()),
                        wb.c_str(), static_cast<int>(wb.size()), nullptr, nullptr, 0);
  if (result == 0) {
    // UTF-8 bytes compare in code-point order.
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return result - CSTR_EQUAL;
}

}  // namespace platform
