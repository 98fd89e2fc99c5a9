// The user's language as the system knows it: how texts sort, and how dates are written.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Compares texts (UTF-8) as the user's language sorts them: "Éditeur" beside "Editeur",
// before "Zeta". Windows: the user's locale, through CompareStringEx. POSIX: ICU's collator
// for the locale of LC_ALL, LC_COLLATE or LANG (the first set), the root order of the
// Unicode collation tables for C, POSIX or none.
class TextCollator {
 public:
  TextCollator();
  ~TextCollator();
  TextCollator(const TextCollator&) = delete;
  TextCollator& operator=(const TextCollator&) = delete;
  // Negative, zero or positive as `a` sorts before, with or after `b`; texts that the system
  // cannot compare fall back to the order of their code points.
  int compare(std::string_view a, std::string_view b) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The user's short date and long time formats in the system's picture notation (d, dd, M,
// MM, MMM, MMMM, y, yy, yyyy; h, hh, H, HH, m, mm, s, ss, t, tt; text in single quotes),
// with the AM/PM designators and month names that go with them.
struct DateTimeFormats {
  std::string short_date;
  std::string long_time;
  std::string am;
  std::string pm;
  std::array<std::string, 12> month_names;
  std::array<std::string, 12> month_abbreviations;
};
// nullopt where the system has no such setting (the POSIX build).
std::optional<DateTimeFormats> system_date_time_formats();

}  // namespace platform
