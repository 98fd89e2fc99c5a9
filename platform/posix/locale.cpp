// The user's language on POSIX: sorting for people with ICU's collator, in the locale the
// environment names for sorting; no system picture of dates.
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/locale.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The locale for sorting as POSIX chooses it, in ICU's spelling: "fr_FR.UTF-8@euro" gives
// "fr_FR"; C and POSIX are no language, the root order.
std::string collation_locale() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view locale = value;
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    return std::string(locale);
  }
  return {};
}

int code_point_order(std::string_view a, std::string_view b) {
  // UTF-8 bytes compare in code-point order.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

struct TextCollator::State {
  UCollator* collator = nullptr;
  ~State() {
    if (collator) ucol_close(collator);
  }
};

TextCollator::TextCollator() : state_(std::make_unique<State>()) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string locale = collation_locale();
  state_->collator = ucol_open(locale.empty() ? "" : locale.c_str(), &status);
  if (U_FAILURE(status)) {
    if (state_->collator) ucol_close(state_->collator);
    state_->collator = nullptr;
  }
}

TextCollator::~TextCollator() = default;

int TextCollator::compare(std::string_view a, std::string_view b) const {
  if (!state_->collator) return code_point_order(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      ucol_strcollUTF8(state_->collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return code_point_order(a, b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// There is no vssadmin here and no system picture of dates to read its output by.
std::optional<DateTimeFormats> system_date_time_formats() {
  return std::nullopt;
}

}  // namespace platform
