// Restore point cleanup: the system's shadow copies as vssadmin lists them, the reading of
// their creation times, and the cleanup that deletes all but the newest. The operation on
// the Clean Junk page (ui/clean_junk.h) records and shows its result.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clean_junk.h"
#include "platform/platform.h"

namespace tamberlo {

struct ShadowEntry {
  std::string id;             // without its braces
  std::string creation_time;  // as the tool printed it
  bool operator==(const ShadowEntry&) const = default;
};

// How the tool is reached. Tests shorten the time-outs and choose the date formats.
struct RestorePointTool {
  std::string program = "vssadmin";
  std::chrono::milliseconds list_timeout{20'000};
  std::chrono::milliseconds delete_timeout{30'000};
  std::optional<platform::DateTimeFormats> date_formats = platform::system_date_time_formats();
};

// The entries of a "vssadmin list shadows" output, in the order they were completed.
std::vector<ShadowEntry> _parse_shadow_listing(std::string_view output);
// Runs the tool and parses what it printed, whatever its exit code; empty when the tool
// cannot be started or does not end in time. Throws std::runtime_error ("the listing was too
// long") when it printed more than platform::PROCESS_OUTPUT_LIMIT bytes.
// `progress` hears of the wait for the tool (pace only).
std::vector<ShadowEntry> _list_shadow_ids(const RestorePointTool& tool = {},
                                          Progress& progress = no_progress());

// One way of writing a date and a time: a picture in the notation of
// platform::DateTimeFormats, with the designators and month names it may use.
struct DatePicture {
  std::string picture;
  std::string am = "AM";
  std::string pm = "PM";
  std::array<std::string, 12> month_names{};          // empty: the English ones
  std::array<std::string, 12> month_abbreviations{};  // empty: the English ones
};
// The date and time the text denotes when it is written exactly as the picture says and
// names a real day and time of day; nullopt otherwise.
std::optional<platform::DateTime> _read_date_time(std::string_view text,
                                                  const DatePicture& picture);
// The pictures creation times are read by: the system's own first, then month/day/year
// with a 12- or 24-hour time, day.month.year and ISO year-month-day.
std::vector<DatePicture> _creation_time_pictures(
    const std::optional<platform::DateTimeFormats>& system);
// The entries from the oldest to the newest, all read by the first picture that reads
// every one of them; entries of equal times keep their order. Throws std::runtime_error
// naming a creation time that cannot be read.
std::vector<ShadowEntry> _order_by_creation_time(std::vector<ShadowEntry> entries,
                                                 const std::vector<DatePicture>& pictures);

struct RestorePointsResult {
  std::string details;
  bool blocked = false;  // refused because Safe Mode is on
  bool failed = false;   // the operation as a whole failed; `details` says why
  CleanupCounts counts;  // the old ones that would go or went, and failed deletions
};
// Lists the restore points and deletes all but the newest (in preview only counts them).
// Every failure becomes the details text; nothing passes to the caller. While the tool runs,
// `progress` is told the pace; the deletions stop between two restore points once it is
// cancelled, never while the tool deletes one.
RestorePointsResult clean_restore_point_entries(const CleanupFlags& flags,
                                                const RestorePointTool& tool = {},
                                                Progress& progress = no_progress());

}  // namespace tamberlo
