/*
 * Lists the shadow copies with an outside tool, puts them in time order and deletes them one by
 * one, except the last. clean_restore_point_entries drives the run: _list_shadow_ids yields pairs
 * of id and date text, _creation_time_pictures offers the notations to try, and
 * _order_by_creation_time settles on one of them and sorts. Dates stay plain text until that step.
 * When two or more entries are listed and no notation reads them all, an exception ends the run
 * before the first deletion, since the newest would be unknown. PictureReader does the reading,
 * walking a picture and a text side by side.
 */
#include "core/restore_points.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "core/utils.h"

namespace tamberlo {

namespace {

// Matched with its exact capitals, so a line that says "shadow copy set ID:" is not taken for the
// id of a copy.
constexpr std::string_view ID_MARKER = "Shadow Copy ID:";
// The tool writes the time in the shadow copy set's line: "Contained 1 shadow copies at
// creation time: ...". The capitalised form is accepted as well.
constexpr std::string_view TIME_MARKERS[] = {"Creation time:", "creation time:"};

constexpr const char* NONE_FOUND = "No restore points found.";
constexpr const char* BLOCKED = "Restore point deletion blocked \u2014 Safe Mode is enabled.";
// Put before the text of whatever exception ends the run, as in "Restore points operation failed:
// the listing was too long".
constexpr const char* FAILED_PREFIX = "Restore points operation failed: ";
constexpr const char* LISTING_TOO_LONG = "the listing was too long";

// Used when a picture brings no month names of its own. Must stay in calendar order, because
// month_name turns the index into the month number.
constexpr std::array<const char*, 12> ENGLISH_MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 12> ENGLISH_MONTH_ABBREVIATIONS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A fixed ASCII set, independent of the locale. Unlike std::isspace it is also defined for
// negative char values, which the bytes of UTF-8 text can have.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and must not outlive it. Text of nothing but white
// space comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text after the last occurrence of any of the markers; nullopt when none occurs.
std::optional<std::string_view> after_last(std::string_view line,
                                           std::initializer_list<std::string_view> markers) {
  std::optional<std::size_t> end;
  for (const auto marker : markers) {
    const auto at = line.rfind(marker);
    // Compares where the markers end, not where they start, so the result begins after the
    // rightmost one. "Contained 1 shadow copies at creation time: 2/3/2008" gives " 2/3/2008",
    // with the blank left for the caller to trim.
    if (at != std::string_view::npos && (!end || at + marker.size() > *end))
      end = at + marker.size();
  }
  if (!end) return std::nullopt;
  return line.substr(*end);
}

// The id is kept bare, "{ab12}" becoming "ab12", and the delete command puts one pair of braces
// back around it.
std::string_view strip_braces(std::string_view text) {
  while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
  return text;
}

// ---- Reading dates -------------------------------------------------------------------

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters are folded; the bytes of other letters must be equal.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // An empty prefix is no match. Otherwise an empty AM designator, as a 24-hour system may have,
  // would fit at once and mark the time as before noon.
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// Marks that only set the direction of the text around them (U+200E, U+200F, U+061C).
std::string without_direction_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u200e") || rest.starts_with("\u200f")) {
      // The steps are UTF-8 lengths: three bytes for U+200E and U+200F, two for U+061C.
      i += 3;
    } else if (rest.starts_with("\u061c")) {
      i += 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// The length of the blank at the start of the text: ASCII white space and the no-break
// spaces that formatted times carry.
std::size_t blank_length(std::string_view text) {
  // Counts bytes, not characters: a blank followed by U+202F gives 1 + 3 = 4. Callers advance by
  // this number, so it never ends inside a character.
  std::size_t n = 0;
  for (;;) {
    const std::string_view rest = text.substr(n);
    if (!rest.empty() && is_space(rest.front())) {
      ++n;
    } else if (rest.starts_with("\u00a0")) {
      n += 2;
    } else if (rest.starts_with("\u202f")) {
      n += 3;
    } else {
      return n;
    }
  }
}

struct Fields {
  // -1 means not read, and to_date_time refuses a result where a date part, the hour or the minute
  // is still -1. Seconds start at 0, so a picture without them is accepted.
  int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = 0;
  bool twelve_hour = false;
  int half = -1;  // 0 before noon, 1 after
};

// Reads one text by one picture. It keeps a view of the text and a reference to the picture, so
// both must outlive it. The position and the fields are not reset, so a reader serves a single
// call of read.
class PictureReader {
 public:
  PictureReader(std::string_view text, const DatePicture& picture)
      : text_(text), picture_(picture) {}

  std::optional<Fields> read(std::string_view pic) {
    std::size_t i = 0;
    while (i < pic.size()) {
      const char c = pic[i];
      if (c == '\'') {
        // Quoted text; two quotes stand for one.
        std::string literal;
        ++i;
        while (i < pic.size()) {
          if (pic[i] == '\'') {
            if (i + 1 < pic.size() && pic[i + 1] == '\'') {
              literal.push_back('\'');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          literal.push_back(pic[i++]);
        }
        if (!literal_matches(literal)) return std::nullopt;
        continue;
      }
      // A run of the same letter is one field, and its length selects the form: "M" is a number,
      // "MMM" an abbreviation, "MMMM" a full name.
      if (std::string_view("dMyhHmstg").find(c) != std::string_view::npos) {
        std::size_t n = 1;
        while (i + n < pic.size() && pic[i + n] == c) ++n;
        i += n;
        if (!field(c, n)) return std::nullopt;
        continue;
      }
      // Blanks match by presence, not by kind or number: a plain space in the picture accepts a
      // U+202F before "PM" in the text, but at least one blank must be there.
      const std::size_t pic_blank = blank_length(pic.substr(i));
      if (pic_blank > 0) {
        i += pic_blank;
        const std::size_t blank = blank_length(text_.substr(pos_));
        if (blank == 0) return std::nullopt;
        pos_ += blank;
        continue;
      }
      if (pos_ >= text_.size() || text_[pos_] != c) return std::nullopt;
      ++pos_;
      ++i;
    }
    // Text left over is a failure. This is what keeps "M/d/yyyy H:mm:ss" from reading "2/3/2008
    // 3:04:05 PM" as four in the morning or three: the rest " PM" makes it give up.
    if (pos_ != text_.size()) return std::nullopt;
    return fields_;
  }

 private:
  // Follows the same rule for blanks as the picture outside quotes; other bytes must be equal,
  // including upper and lower case.
  bool literal_matches(std::string_view literal) {
    for (std::size_t k = 0; k < literal.size();) {
      const std::size_t lit_blank = blank_length(literal.substr(k));
      if (lit_blank > 0) {
        const std::size_t blank = blank_length(text_.substr(pos_));
        if (blank == 0) return false;
        k += lit_blank;
        pos_ += blank;
      } else {
        if (pos_ >= text_.size() || text_[pos_] != literal[k]) return false;
        ++pos_;
        ++k;
      }
    }
    return true;
  }

  // Takes as many digits as it may, up to max_digits, and moves on only on success. With at most
  // four digits the value cannot overflow an int.
  std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
    std::size_t n = 0;
    int value = 0;
    while (n < max_digits && pos_ + n < text_.size() && text_[pos_ + n] >= '0' &&
           text_[pos_ + n] <= '9') {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    pos_ += n;
    return value;
  }

  // A day or era name, which says nothing the numbers do not: any run of letters.
  bool skip_name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // Bytes from 0x80 up belong to non-ASCII characters, and the dot covers abbreviated names. A
      // comma or a plain space ends the run.
      if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.')
        ++pos_;
      else
        break;
    }
    return pos_ > start;
  }

  std::optional<int> month_name(const std::array<std::string, 12>& names,
                                const std::array<const char*, 12>& english) {
    // One name supplied is enough to leave the English list aside altogether; the two are not
    // mixed.
    const bool given = std::any_of(names.begin(), names.end(), [](auto& n) { return !n.empty(); });
    // The longest name that fits, so that "June" is not taken for "Jun".
    int best = -1;
    std::size_t best_size = 0;
    for (int m = 0; m < 12; ++m) {
      const std::string_view name = given ? std::string_view(names[static_cast<std::size_t>(m)])
                                          : std::string_view(english[static_cast<std::size_t>(m)]);
      if (name.size() > best_size && starts_with_nocase(text_.substr(pos_), name)) {
        best = m + 1;
        best_size = name.size();
      }
    }
    if (best < 0) return std::nullopt;
    pos_ += best_size;
    return best;
  }

  // Looks for the AM text first, then PM, and records which one it found. Whether a designator
  // makes sense with the hour is decided later, in to_date_time, because it may stand before the
  // hour in the picture.
  bool designator(bool first_letter_only) {
    const std::string_view rest = text_.substr(pos_);
    const std::string_view names[] = {picture_.am, picture_.pm};
    for (int half = 0; half < 2; ++half) {
      std::string_view name = names[half];
      if (first_letter_only) name = name.substr(0, 1);
      if (starts_with_nocase(rest, name)) {
        fields_.half = half;
        pos_ += name.size();
        return true;
      }
    }
    return false;
  }

  bool field(char c, std::size_t n) {
    std::optional<int> value;
    switch (c) {
      case 'd':
        // Three or more letters are a weekday name, which is passed over and not checked against
        // the date. "d" and "dd" read alike, with one digit or two.
        if (n >= 3) return skip_name();
        value = number(1, 2);
        if (value) fields_.day = *value;
        break;
      case 'M':
        if (n == 3) {
          value = month_name(picture_.month_abbreviations, ENGLISH_MONTH_ABBREVIATIONS);
        } else if (n >= 4) {
          value = month_name(picture_.month_names, ENGLISH_MONTHS);
        } else {
          value = number(1, 2);
        }
        if (value) fields_.month = *value;
        break;
      case 'y':
        if (n <= 2) {
          // "yy" insists on two digits while "y" also takes one. 49 becomes 2049 and 50 becomes
          // 1950.
          value = number(n, 2);
          // The system's window for two-digit years: 1950 to 2049.
          if (value) fields_.year = *value + (*value < 50 ? 2000 : 1900);
        } else {
          value = number(4, 4);
          if (value) fields_.year = *value;
        }
        break;
      case 'h':
        value = number(1, 2);
        if (value) {
          fields_.hour = *value;
          // Remembered apart from the hour, since the designator may not have been read yet;
          // to_date_time combines them.
          fields_.twelve_hour = true;
        }
        break;
      case 'H':
        value = number(1, 2);
        if (value) fields_.hour = *value;
        break;
      case 'm':
        value = number(1, 2);
        if (value) fields_.minute = *value;
        break;
      case 's':
        value = number(1, 2);
        if (value) fields_.second = *value;
        break;
      case 't': return designator(n == 1);
      case 'g': return skip_name();
    }
    return value.has_value();
  }

  std::string_view text_;
  const DatePicture& picture_;
  std::size_t pos_ = 0;
  Fields fields_;
};

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year by the last test, 1900
// is not.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

std::optional<platform::DateTime> to_date_time(const Fields& f) {
  // The order of the tests matters: days_in_month is reached only once the month is known to be in
  // range.
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > days_in_month(f.year, f.month))
    return std::nullopt;
  int hour = f.hour;
  if (f.twelve_hour) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 is the odd hour of this clock: 12:05 AM becomes 0:05, 12:05 PM stays 12:05, and 3:05 PM
    // becomes 15:05.
    if (f.half == 0 && hour == 12) hour = 0;
    if (f.half == 1 && hour != 12) hour += 12;
  } else if (f.half >= 0) {
    return std::nullopt;  // a 24-hour clock has no AM or PM
  }
  if (hour < 0 || hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
    return std::nullopt;
  return platform::DateTime{f.year, f.month, f.day, hour, f.minute, f.second, 0};
}

// The tuple holds references into t, so it is valid only while t lives. Microseconds are left out
// because to_date_time sets them to 0.
auto sort_key(const platform::DateTime& t) {
  return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

std::vector<ShadowEntry> _parse_shadow_listing(std::string_view output) {
  std::vector<ShadowEntry> entries;
  std::string id;
  std::string time;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = trim(output.substr(start, end - start));
    if (auto after = after_last(line, {ID_MARKER})) id = trim(strip_braces(trim(*after)));
    if (auto after = after_last(line, {TIME_MARKERS[0], TIME_MARKERS[1]})) time = trim(*after);
    if (!id.empty() && !time.empty()) {
      entries.push_back({std::move(id), std::move(time)});
      id.clear();
      time.clear();
    }
    if (end == output.size()) break;
    // "\r\n" is stepped over as one line end; a lone "\r" or "\n" ends a line too.
    start = end + (output.substr(end).starts_with("\r\n") ? 2 : 1);
  }
  return entries;
}

std::vector<ShadowEntry> _list_shadow_ids(const RestorePointTool& tool, Progress& progress) {
  platform::ProcessResult result;
  try {
    result = platform::run_process(tool.program, {"list", "shadows"}, tool.list_timeout,
                                   [&progress] { progress.pace(0); });
  } catch (const std::exception&) {
    // A tool that cannot be run looks like a system without restore points.
    return {};
  }
  // Its first part alone could name a restore point as the oldest that is not.
  if (result.output_cut) throw std::runtime_error(LISTING_TOO_LONG);
  if (result.timed_out) return {};
  return _parse_shadow_listing(result.output);
}

std::optional<platform::DateTime> _read_date_time(std::string_view text,
                                                  const DatePicture& picture) {
  // Both sides lose their direction marks, so a mark in only one of them does not spoil the match.
  // The reader views this string, which therefore has to live until read returns.
  const std::string clean_text = without_direction_marks(trim(text));
  const std::string clean_picture = without_direction_marks(trim(picture.picture));
  if (clean_text.empty() || clean_picture.empty()) return std::nullopt;
  PictureReader reader(clean_text, picture);
  const std::optional<Fields> fields = reader.read(clean_picture);
  if (!fields) return std::nullopt;
  return to_date_time(*fields);
}

std::vector<DatePicture> _creation_time_pictures(
    const std::optional<platform::DateTimeFormats>& system) {
  std::vector<DatePicture> pictures;
  // Goes first because a text such as 3/2/2008 also fits the month-first picture below. On a
  // day-first system that would silently swap day and month.
  if (system && !system->short_date.empty() && !system->long_time.empty()) {
    pictures.push_back(DatePicture{system->short_date + " " + system->long_time, system->am,
                                   system->pm, system->month_names, system->month_abbreviations});
  }
  for (const char* picture : {"M/d/yyyy h:mm:ss tt", "M/d/yyyy H:mm:ss", "d.M.yyyy H:mm:ss",
                              "yyyy-M-d H:mm:ss", "yyyy-M-d'T'H:mm:ss"}) {
    pictures.push_back(DatePicture{picture});
  }
  return pictures;
}

std::vector<ShadowEntry> _order_by_creation_time(std::vector<ShadowEntry> entries,
                                                 const std::vector<DatePicture>& pictures) {
  // One picture for the whole listing, so that a text such as 2/3/2008 means the same day
  // as its neighbours do.
  const DatePicture* chosen = nullptr;
  // Names the entry for the error message: the first of the listing, unless some picture reads a
  // part of it. If one reads entry 1 but not entry 2, entry 2 is named, and later pictures no
  // longer change that.
  const ShadowEntry* unreadable = entries.empty() ? nullptr : &entries.front();
  bool unreadable_settled = false;
  std::vector<platform::DateTime> times;
  for (const auto& picture : pictures) {
    times.clear();
    const ShadowEntry* first_failure = nullptr;
    for (const auto& entry : entries) {
      auto time = _read_date_time(entry.creation_time, picture);
      if (!time) {
        if (!first_failure) first_failure = &entry;
        continue;
      }
      times.push_back(*time);
    }
    if (!first_failure) {
      // Reached only when no entry failed, so times now has one element per entry, at the same
      // index. The sort below relies on that, and leaving the loop keeps times from being cleared.
      // An empty listing also ends here.
      chosen = &picture;
      break;
    }
    // The picture that reads some of the listing is the listing's own; what it cannot read
    // is what the failure names.
    if (!unreadable_settled && !times.empty()) {
      unreadable = first_failure;
      unreadable_settled = true;
    }
  }
  if (!chosen) {
    throw std::runtime_error("could not read the creation time \"" +
                             (unreadable ? unreadable->creation_time : std::string()) + "\"");
  }
  // Sorts indexes rather than entries, so that the comparison can look up times by the original
  // position.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return sort_key(times[a]) < sort_key(times[b]);
  });
  std::vector<ShadowEntry> ordered;
  ordered.reserve(entries.size());
  for (const std::size_t i : order) ordered.push_back(std::move(entries[i]));
  return ordered;
}

RestorePointsResult clean_restore_point_entries(const CleanupFlags& flags,
                                                const RestorePointTool& tool, Progress& progress) {
  try {
    std::vector<ShadowEntry> entries = _list_shadow_ids(tool, progress);
    // Asked before the count, so that a run stopped during the listing is not reported as a system
    // without restore points.
    if (progress.cancelled())
      return {CANCELLED_WHILE_LOOKING, false, false, {0, std::nullopt, std::nullopt}};
    // Taken now because entries is moved from below.
    const std::size_t count = entries.size();
    if (count == 0) return {NONE_FOUND, false, false, {0, std::nullopt, std::nullopt}};
    const std::string found = "Found " + std::to_string(count) + " restore point(s). ";
    // A lone entry is kept whatever its date says, so its date need not be readable.
    if (count == 1) {
      return {found + "Only 1 exists \u2014 nothing to delete.", false, false,
              {0, std::nullopt, std::nullopt}};
    }

    std::vector<ShadowEntry> to_delete =
        _order_by_creation_time(std::move(entries), _creation_time_pictures(tool.date_formats));
    // At least two entries are left at this point, so one or more remain to delete. Of equal
    // newest times, the one listed last is kept, because the sort is stable.
    to_delete.pop_back();  // the newest stays

    // Stands before the Safe Mode test, so a preview still gives its count while Safe Mode is on.
    if (flags.preview) {
      return {found + "Would delete " + std::to_string(to_delete.size()) +
                  " old one(s), keeping the most recent.",
              false, false, {to_delete.size(), std::nullopt, std::nullopt}};
    }
    if (flags.safe_mode) return {BLOCKED, true, false, {0, std::nullopt, std::nullopt}};

    std::size_t deleted = 0;
    std::size_t handled = 0;
    progress.begin(to_delete.size(), {});
    for (const auto& entry : to_delete) {
      // Between two restore points: the one safe place to stop.
      progress.pace(handled);
      if (progress.cancelled()) {
        return {cancelled_text(handled, to_delete.size(), "old restore point(s)",
                               std::to_string(deleted) + " deleted") +
                    " Most recent restore point was kept.",
                false, false, {deleted, std::nullopt, handled - deleted}};
      }
      // Counted before the attempt, so that one that fails or does not start is included. If a
      // stop comes after 3 handled and 2 deleted, the result reports 1 failure.
      ++handled;
      try {
        const platform::ProcessResult result = platform::run_process(
            tool.program, {"delete", "shadows", "/shadow={" + entry.id + "}", "/quiet"},
            tool.delete_timeout, [&] { progress.pace(handled - 1); });
        // A time-out counts as a failure whatever the exit code says.
        if (!result.timed_out && result.exit_code == 0) ++deleted;
      } catch (const platform::Error&) {
        // Not started: counted out like any other failed deletion.
      }
    }
    return {"Deleted " + std::to_string(deleted) + " old restore point(s) out of " +
                std::to_string(to_delete.size()) +
                " attempted. Most recent restore point was kept.",
            false, false, {deleted, std::nullopt, to_delete.size() - deleted}};
  } catch (const std::exception& error) {
    // Catches what the steps above let through, such as a listing that was too long or a date that
    // could not be read. The counts stay at their defaults.
    return {FAILED_PREFIX + std::string(error.what()), false, true, {}};
  }
}

}  // namespace tamberlo
