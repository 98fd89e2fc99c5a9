/*
 * Keeps what a cleanup takes away and can put it back. A run starts a journal, and each item
 * passed to take is moved under a number into an undo folder on its own volume, or deleted or left
 * in place, with one JSON line telling its fate. Lines gather in memory until flush appends them,
 * and finish adds the end line. Later calls parse the journals again to list runs, undo one, or
 * free old ones. The journal alone ties a number in an undo folder to the path it came from, so
 * the two are kept and dropped together.
 */
#include "core/undo.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/utils.h"

namespace tamberlo::undo {

namespace fs = std::filesystem;
namespace guarded = platform::guarded;
using Json = nlohmann::ordered_json;
using Char = fs::path::value_type;
using NativeText = fs::path::string_type;

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;
// A journal reaches the device at most this often while a run goes on; each folder's lines
// reach the system (and survive the program) as soon as the folder is done.
constexpr auto SYNC_EVERY = std::chrono::milliseconds(500);

// Pads to two digits, for values from 0 to 99: 7 gives "07" and 12 gives "12".
std::string two(int n) {
  // Appended, not added: GCC 12 for Windows warns of a false overlap in the one expression.
  std::string text(n < 10 ? "0" : "");
  text += std::to_string(n);
  return text;
}

// Calendar fields in UTC, with month and day counted from 1.
struct Civil {
  int year, month, day, hour, minute, second;
};
Civil civil(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  // Rounding down, not toward zero, keeps times before 1970 right: -1 falls on 1969-12-31 with
  // 23:59:59 left over.
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss hms{t - d};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

// "2026-12-18T06:45:20Z"
std::string iso_time(std::int64_t seconds) {
  const Civil c = civil(seconds);
  return std::to_string(c.year) + "-" + two(c.month) + "-" + two(c.day) + "T" + two(c.hour) +
         ":" + two(c.minute) + ":" + two(c.second) + "Z";
}

// "20261218-064520"
std::string id_time(std::int64_t seconds) {
  // For four-digit years each field sits at a fixed offset, and time_of_id reads them back by
  // those offsets.
  const Civil c = civil(seconds);
  return std::to_string(c.year) + two(c.month) + two(c.day) + "-" + two(c.hour) + two(c.minute) +
         two(c.second);
}

// The seconds an id's time names; nullopt for a name that is no run's.
std::optional<std::int64_t> time_of_id(std::string_view id) {
  // The shortest id has 17 characters: eight for the date, a dash, six for the time, a dash and
  // one digit of the counter, as in "20261218-064520-1". The size test comes first, so the
  // indexing here and in number stays within the text.
  if (id.size() < 17 || id[8] != '-' || id[15] != '-') return std::nullopt;
  // Reads n digits from a fixed place. A sign or a space is refused, and with at most four digits
  // the int cannot overflow.
  auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (id[i] < '0' || id[i] > '9') return std::nullopt;
      v = v * 10 + (id[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), mo = number(4, 2), d = number(6, 2), h = number(9, 2),
             mi = number(11, 2), s = number(13, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  // Refuses dates that no calendar has, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  // Days since 1970 turned into seconds, plus the time of day: "19700102-010005-1" gives 86400 +
  // 3600 + 5 = 90005.
  return sys_days(ymd).time_since_epoch().count() * 86400LL + *h * 3600LL + *mi * 60LL + *s;
}

// Strict check by the UTF-8 rules. put_path uses it to decide whether the text form is enough to
// bring a name back.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII
      // characters.
      n = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The sequence needs bytes up to i + n. A two-byte lead as the last byte of the text has i + 1
    // equal to the size and is refused here, before the loop would read past the end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Each code point has one legal length, and surrogates have none. E0 80 80 decodes to 0 in
    // three bytes, ED A0 80 to D800, and F4 90 80 80 to 110000, so all three are refused.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The name's bytes as the system keeps them (UTF-16LE code units on Windows), in base64: the
// same exact form tamberlo-cli's JSON gives.
std::string native_base64(const NativeText& text) {
  // Each unit is split low byte first by shifting, so the result does not depend on the machine's
  // byte order. A 16-bit unit 0x0041 gives the bytes 41 00.
  std::string bytes;
  for (const Char c : text) {
    const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    for (std::size_t b = 0; b < sizeof(Char); ++b)
      bytes += static_cast<char>((unit >> (8 * b)) & 0xFF);
  }
  std::string out;
  std::size_t i = 0;
  // Three bytes make four characters. The loop stops with zero, one or two bytes left over.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += BASE64[(v >> 18) & 63];
    out += BASE64[(v >> 12) & 63];
    out += BASE64[(v >> 6) & 63];
    out += BASE64[v & 63];
  }
  // One byte left gives two characters and "==", two bytes give three characters and "=". The
  // single byte 41 is shifted to 410000, whose top two groups of six bits are both 16, so it
  // becomes "QQ==".
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += BASE64[(v >> 18) & 63];
    out += BASE64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? BASE64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The reverse of native_base64. Gives nullopt for a character outside the alphabet or for bytes
// that do not fill whole units of the system's path type.
std::optional<NativeText> from_base64(std::string_view text) {
  std::string bytes;
  std::uint32_t v = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const char* at = std::find(BASE64, BASE64 + 64, c);
    if (at == BASE64 + 64) return std::nullopt;
    // Old bits are not masked off. They run out of the top of the unsigned value, and only the
    // lowest bits, counted by `bits`, are still to be used.
    v = (v << 6) | static_cast<std::uint32_t>(at - BASE64);
    bits += 6;
    // For "QQ==" the first Q leaves 6 bits waiting. The second makes 12 with v = 16 * 64 + 16 =
    // 1040, and 1040 >> 4 is 65, the byte 41. The 4 bits left over are padding and are dropped at
    // the '='.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  // Where a path unit has two bytes, an odd count cannot be a name, and the loop below would read
  // past the end.
  if (bytes.size() % sizeof(Char) != 0) return std::nullopt;
  NativeText out;
  for (std::size_t i = 0; i < bytes.size(); i += sizeof(Char)) {
    std::make_unsigned_t<Char> unit = 0;
    for (std::size_t b = 0; b < sizeof(Char); ++b)
      unit = static_cast<decltype(unit)>(
          unit | (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + b])) << (8 * b)));
    out.push_back(static_cast<Char>(unit));
  }
  return out;
}

// `path` under "path", and its exact bytes under "path_bytes" where the text cannot hold
// them (a name that is not valid UTF-8 or UTF-16).
void put_path(Json& j, const fs::path& path) {
  const std::string text = platform::path_to_utf8(path);
  // The text must be valid and must also convert back to the very same native name. If either
  // fails, the readable text is still written, but the bytes beside it are what get_path will use.
  const bool exact = valid_utf8(text) && platform::path_from_utf8(text).native() == path.native();
  j["path"] = text;
  if (!exact) j["path_bytes"] = native_base64(path.native());
}

std::optional<fs::path> get_path(const Json& j) {
  // The exact bytes win over the text. If they are present but damaged, the path counts as
  // unreadable, since the text beside them is known not to give the same name.
  if (auto it = j.find("path_bytes"); it != j.end() && it->is_string()) {
    auto native = from_base64(it->get<std::string>());
    if (!native) return std::nullopt;
    return fs::path(*native);
  }
  if (auto it = j.find("path"); it != j.end() && it->is_string())
    return platform::path_from_utf8(it->get<std::string>());
  return std::nullopt;
}

// One object to a line. Without indentation the dump holds no raw newline, and a newline inside a
// name is escaped, so parse_journal can split the file at '\n'.
std::string line_of(const Json& j) {
  // ASCII only, so the file reads the same whatever a reader's code page; a name that is not
  // UTF-8 is kept exactly in its path_bytes.
  return j.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
}

// An item's name inside the undo folder is its number in the journal. take and undo_run must both
// build it here, or an undo would not find what was moved.
NativeText native_number(std::uint64_t n) {
  return fs::path(std::to_string(n)).native();
}

// The log is optional throughout, and a null pointer drops the line.
void note(std::vector<std::string>* log, std::string line) {
  if (log) log->push_back(std::move(line));
}

std::string message(const platform::RemovalResult& r) {
  switch (r.outcome) {
    case platform::Removal::done: return "done";
    case platform::Removal::gone: return "already gone";
    case platform::Removal::changed: return "it changed since it was judged";
    case platform::Removal::moved: return "its folder moved during the cleanup";
    // A failure leaves the switch so that the system's own message is given below when there is
    // one.
    case platform::Removal::failed: break;
  }
  return r.error ? r.error.message() : "it could not be removed";
}

fs::path journal_folder(const UndoSettings& s) {
  return s.app_dir / JOURNAL_FOLDER;
}
fs::path app_undo_folder(const UndoSettings& s) {
  return s.app_dir / UNDO_FOLDER;
}

}  // namespace

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567 that is
    // before index 1 (six left) and index 4 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// junk_scan_undo_line cuts its ending out of this sentence, so the words "; freed in " and the
// final full stop must stay in step with the code there.
std::string moved_to_undo_line(std::uint64_t items, std::uint64_t bytes, double days) {
  std::string d = std::to_string(static_cast<long long>(days));
  if (days != static_cast<double>(static_cast<long long>(days))) {
    // A fraction is printed with six decimals and then loses its trailing zeros, so 2.5 goes from
    // "2.500000" to "2.5".
    d = std::to_string(days);
    while (!d.empty() && d.back() == '0') d.pop_back();
  }
  return MOVED_TO_UNDO_LEAD + grouped(items) + " items, " +
         format_bytes(static_cast<double>(bytes)) + "; freed in " + d +
         " days or with Empty Undo Now.";
}

UndoSettings load_undo_settings(const fs::path& app_dir) {
  // Begins with the defaults, and each key below replaces its own field. A missing key, a wrong
  // type or a negative number leaves that one default and does not affect the others.
  UndoSettings s;
  s.app_dir = app_dir;
  if (app_dir.empty()) return s;
  try {
    const fs::path file = app_dir / SETTINGS_FILE;
    if (!platform::path_exists(file)) return s;
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so ends in the defaults.
    const Json j = Json::parse(platform::read_file(file), nullptr, false);
    if (!j.is_object()) return s;
    if (auto it = j.find("keep_undo"); it != j.end() && it->is_boolean()) s.keep_undo = *it;
    if (auto it = j.find("undo_days"); it != j.end() && it->is_number() && *it >= 0)
      s.retention_days = it->get<double>();
    if (auto it = j.find("undo_min_free_percent"); it != j.end() && it->is_number() && *it >= 0)
      s.min_free_percent = it->get<double>();
    // Takes a non-negative whole number only. Zero is not a limit of zero bytes: free_when_low
    // then goes by the percentage.
    if (auto it = j.find("undo_min_free_bytes"); it != j.end() && it->is_number_unsigned())
      s.min_free_bytes = it->get<std::uint64_t>();
  } catch (const std::exception&) {
    // An unreadable settings file leaves the defaults, as a missing one does.
  }
  return s;
}

void save_keep_undo(const fs::path& app_dir, bool keep_undo) {
  // Loading can fall back on defaults, but a choice that cannot be stored must be reported, so
  // this throws where load_undo_settings returns quietly.
  if (app_dir.empty()) throw std::runtime_error("no folder for the settings");
  const fs::path file = app_dir / SETTINGS_FILE;
  // The whole file is written anew, so what it holds is read first; otherwise changing this one
  // switch would lose the other settings.
  Json j = Json::object();
  if (platform::path_exists(file)) {
    // A file that cannot be read is replaced: the defaults are what it gave anyway.
    try {
      Json read = Json::parse(platform::read_file(file), nullptr, false);
      if (read.is_object()) j = std::move(read);
    } catch (const std::exception&) {
    }
  }
  j["keep_undo"] = keep_undo;
  platform::create_private_dirs(app_dir);
  platform::write_file_atomic(file, j.dump(2) + "\n");
}

// Compares whole path parts, so a folder whose name merely begins like an undo folder does not
// match. The undo folder itself counts as inside.
bool in_undo_area(const fs::path& path, const fs::path& app_dir) {
  const fs::path native_name(VOLUME_UNDO_FOLDER);
  for (const auto& part : path) {
    if (part == native_name) return true;
  }
  if (app_dir.empty()) return false;
  const fs::path area = app_dir / UNDO_FOLDER;
  auto a = area.begin();
  auto p = path.begin();
  // Walks both paths together. A path that ends before the area does lies above it, so reaching
  // its end first means no, and this test also keeps p from being read past the end.
  for (; a != area.end(); ++a, ++p) {
    if (p == path.end() || *a != *p) return false;
  }
  return true;
}

FileList without_undo_areas(FileList files, const fs::path& app_dir) {
  // Compared as text: a scan may list a million files.
  const Char separator = fs::path::preferred_separator;
  // Separators on both sides make the plain text search match a whole folder name. A path that
  // ends with the undo folder itself therefore does not match here, while everything below it
  // does.
  NativeText marker(1, separator);
  marker += fs::path(VOLUME_UNDO_FOLDER).native();
  marker += separator;
  NativeText app_area;
  if (!app_dir.empty()) {
    app_area = (app_dir / UNDO_FOLDER).native();
    app_area += separator;
  }
  const auto in_area = [&](FileList::View p) {
    // The volume's undo folder may stand at any depth, but the program's own area counts only at
    // the start of the path. The empty test matters: every text starts with an empty one, so
    // without it each file would be dropped.
    return p.find(marker) != FileList::View::npos || (!app_area.empty() && p.starts_with(app_area));
  };
  // Looks for a first match before building anything, so the usual list without undo items is
  // handed back with no second copy.
  std::size_t first = 0;
  while (first < files.size() && !in_area(files.view(first))) ++first;
  if (first == files.size()) return files;
  FileList kept;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!in_area(files.view(i))) kept.push_back(files.view(i));
  }
  kept.shrink_to_fit();
  return kept;
}

// ---- The journal of a run ------------------------------------------------------------------

struct RunJournal::State {
  // A copy, so the run keeps the settings it started with.
  UndoSettings settings;
  std::string id;
  fs::path file;
  guarded::OwnRecord record;
  // Lines made since the last flush. Nothing reaches the file until flush runs, so a stop before
  // it loses the record of the items taken in between.
  std::string buffer;
  // Set when an append fails and not cleared again. From then on write drops its lines, and take
  // deletes instead of moving.
  bool broken = false;
  // Not owned and possibly null; it has to outlive the journal, because flush may still write to
  // it from the destructor.
  std::vector<std::string>* log = nullptr;
  // The number of the next item, shared by take and record. It is also the file name in the undo
  // folder, so it must not repeat within a run.
  std::uint64_t next = 0;
  std::uint64_t moved_items = 0;
  std::uint64_t moved_bytes = 0;
  // Counts item lines of every outcome, not just the moved ones, and goes into the end line.
  std::uint64_t recorded = 0;
  std::uint64_t left_for_full = 0;
  // Set by the first move that fails for lack of space. It holds for the rest of the run and on
  // every volume, not just the full one.
  bool volume_full = false;
  std::chrono::steady_clock::time_point last_sync = std::chrono::steady_clock::now();
  std::map<NativeText, std::uint64_t> locations;
  // The run's folder on one device. An entry that is not usable is kept as well, so a device that
  // offers no undo folder is not tried again for each item.
  struct Area {
    bool usable = false;
    std::uint64_t number = 0;
    guarded::Folder folder;
  };
  std::map<std::uint64_t, Area> areas;  // by device
  // Each folder's time before the run took anything out of it: what an undo gives back to
  // the folder it makes again.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> folder_times;

  // The first call for a folder wins, because the run's own removals change the time afterwards.
  // The key is the folder's identity, so item can find the time again when the folder itself is
  // removed later.
  void remember_time(const guarded::Folder& folder) {
    const auto key = std::make_pair(folder.identity().device, folder.identity().index);
    if (folder_times.count(key)) return;
    std::error_code ec;
    const auto t = fs::last_write_time(folder.path(), ec);
    if (ec) return;
    // The file clock's starting point differs between systems, so the time is converted to Unix
    // time before it is stored.
    const auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
    folder_times[key] = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  }

  void write(const Json& j) {
    if (!broken) buffer += line_of(j);
  }

  std::uint64_t location(const fs::path& path) {
    // The size is read before the insertion, so the first location gets 0 and the next 1. Its line
    // is written just once, ahead of the first item that refers to it.
    auto [it, added] = locations.emplace(path.native(), locations.size());
    if (added) {
      Json j;
      j["type"] = "location";
      j["n"] = it->second;
      put_path(j, path);
      write(j);
    }
    return it->second;
  }

  // The folder of this run in an undo area on `device`, made when first needed.
  Area& area(std::uint64_t device, const fs::path& location) {
    // The entry goes in before any folder is tried, so every early way out leaves a remembered
    // "not usable". References into a std::map stay valid as others are added, so callers may hold
    // the result.
    auto [it, added] = areas.emplace(device, Area{});
    Area& a = it->second;
    if (!added) return a;
    std::vector<fs::path> bases;
    std::error_code ec;
    const fs::path app_area = app_undo_folder(settings);
    try {
      platform::create_private_dirs(app_area);
      bases.push_back(app_area);
    } catch (const std::exception&) {
    }
    // The top of the item's volume: the last folder above the location on the same device.
    if (location.is_absolute()) {
      fs::path top = location;
      // Climbs while the parent is still on the device. With a volume mounted at /mnt/data, the
      // location /mnt/data/x/y leads to /mnt/data/x, then /mnt/data, and stops because /mnt is on
      // another device.
      while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        const auto id = platform::file_identity(up);
        if (!id || id->device != device) break;
        top = up;
      }
      // The climb does not check its starting point, and the item's device may differ from that of
      // its location, so the result is checked before it is used.
      const auto id = platform::file_identity(top);
      if (id && id->device == device) bases.push_back(top / VOLUME_UNDO_FOLDER);
    }
    for (const auto& base : bases) {
      if (base != app_area) {
        // The error is not looked at: the folder may already exist, and the tests that follow
        // judge whatever is there now.
        fs::create_directory(base, ec);
        // Another user's folder, or one others may change, could hand our items to them.
        if (platform::is_link(base) || !platform::is_directory(base) ||
            platform::untrusted_reason(base))
          continue;
      }
      // A move that keeps the item's identity needs both ends on one device, so a base elsewhere
      // is of no use for this item.
      const auto base_id = platform::file_identity(base);
      if (!base_id || base_id->device != device) continue;
      const fs::path run = base / id;
      // A folder that already exists is no error here, so only a real failure or a link rules this
      // base out.
      fs::create_directory(run, ec);
      if (ec || platform::is_link(run)) continue;
      if (!guarded::Folder::open_root(run, a.folder).done()) continue;
      // The device is asked again of the folder actually opened, since the check above went by
      // path and the run folder may itself be on another device.
      if (a.folder.identity().device != device) continue;
      a.usable = true;
      // The map already holds this entry, so the first area gets 0. Unusable areas use up a number
      // too, which leaves gaps but no duplicates.
      a.number = static_cast<std::uint64_t>(areas.size() - 1);
      Json j;
      j["type"] = "area";
      j["n"] = a.number;
      put_path(j, run);
      // The path alone is not enough: undo_run and forget compare this identity, so a different
      // folder now bearing the name is neither used nor emptied.
      j["identity"] = {{"device", a.folder.identity().device}, {"index", a.folder.identity().index}};
      write(j);
      break;
    }
    return a;
  }

  // The optional parts depend on how far take got. Without a look there is no identity or time and
  // the size comes from `allocated`. An area and the holding folder are passed just for a moved
  // item, which is what undo_run needs to bring it back.
  void item(std::uint64_t n, const fs::path& path, std::optional<std::uint64_t> where,
            std::string_view kind, const guarded::Look* look, std::string_view outcome,
            std::string_view reason, const Area* area, std::uint64_t allocated,
            const platform::FileIdentity* folder = nullptr) {
    Json j;
    j["type"] = "item";
    j["n"] = n;
    put_path(j, path);
    if (where) j["location"] = *where;
    j["kind"] = kind;
    j["allocated"] = look ? look->allocated : allocated;
    if (look) {
      j["identity"] = {{"device", look->identity.device}, {"index", look->identity.index}};
      const auto before = folder_times.find({look->identity.device, look->identity.index});
      // A folder the run has emptied shows the time of that emptying by now, so the time
      // remembered before the first removal is preferred.
      j["modified_ns"] = look->is_dir && before != folder_times.end()
                             ? before->second
                             : guarded::unix_ns(look->modified_ns);
    }
    if (folder) j["folder"] = {{"device", folder->device}, {"index", folder->index}};
    j["outcome"] = outcome;
    if (!reason.empty()) j["reason"] = reason;
    if (area) j["area"] = area->number;
    write(j);
    ++recorded;
  }
};

RunJournal::RunJournal(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunJournal::~RunJournal() {
  // Ends the journal when the owner leaves early, for instance through an exception. A finish
  // already called has closed the record, so the end line is not written twice.
  if (state_ && state_->record.valid()) finish();
}

std::unique_ptr<RunJournal> RunJournal::start(const UndoSettings& settings, std::string_view task,
                                              bool safe_mode, std::vector<std::string>* log) {
  // Null means there is no journal, and the caller has to be ready to go on without one.
  if (settings.app_dir.empty()) return nullptr;
  auto state = std::make_unique<State>();
  state->settings = settings;
  state->log = log;
  const fs::path folder = journal_folder(settings);
  try {
    platform::create_private_dirs(folder);
  } catch (const std::exception& error) {
    note(log, std::string("Journal not kept: ") + error.what());
    return nullptr;
  }
  const std::int64_t now = now_seconds();
  // Two runs in the same second get the next free number.
  for (int counter = 1; counter < 10000; ++counter) {
    std::string id = id_time(now) + "-" + std::to_string(counter);
    fs::path file = folder / (id + JOURNAL_EXTENSION);
    // Creating the file is itself the test for a free id, so there is no gap between checking a
    // name and claiming it. A taken name leads to the next counter, and any other error ends the
    // attempt.
    const platform::RemovalResult r = guarded::open_own_record(file, true, state->record);
    if (r.done()) {
      state->id = std::move(id);
      state->file = std::move(file);
      break;
    }
    if (r.error != std::errc::file_exists) {
      note(log, "Journal not kept: " + platform::path_to_utf8(file) + ": " + message(r));
      return nullptr;
    }
  }
  // Reached when all counters from 1 to 9999 are taken for this second.
  if (state->id.empty()) return nullptr;
  Json j;
  j["type"] = "run";
  j["format"] = JOURNAL_FORMAT;
  j["id"] = state->id;
  j["task"] = task;
  j["started"] = iso_time(now);
  j["started_unix"] = now;
  j["switches"] = {{"preview", false}, {"safe_mode", safe_mode}, {"keep_undo", settings.keep_undo}};
  j["retention_days"] = settings.retention_days;
  state->write(j);
  auto journal = std::unique_ptr<RunJournal>(new RunJournal(std::move(state)));
  // The run line goes out before anything is taken, because parse_journal refuses a journal that
  // does not begin with it.
  journal->flush();
  return journal;
}

const std::string& RunJournal::id() const {
  return state_->id;
}
const fs::path& RunJournal::file() const {
  return state_->file;
}
bool RunJournal::keep_undo() const {
  return state_->settings.keep_undo;
}
std::uint64_t RunJournal::moved_items() const {
  return state_->moved_items;
}
std::uint64_t RunJournal::moved_bytes() const {
  return state_->moved_bytes;
}
std::uint64_t RunJournal::left_for_full() const {
  return state_->left_for_full;
}
double RunJournal::retention_days() const {
  return state_->settings.retention_days;
}

// Settles one item in a fixed order: look at it, compare its identity, then delete an empty
// folder, delete for want of Undo, leave it for a full volume, or move it. Each way out writes
// exactly one item line, and a new branch must do the same or the journal loses track of the item.
Taken RunJournal::take(const guarded::Folder& parent, const Char* name, const fs::path& path,
                       const fs::path& location, platform::FileIdentity expected, bool is_dir) {
  State& s = *state_;
  Taken taken;
  // A number is used up even when the item stays, so the names in an undo folder may have gaps.
  const std::uint64_t n = s.next++;
  const std::uint64_t where = s.location(location);
  // Must come before any removal, since taking an entry out of the parent changes the parent's
  // time.
  s.remember_time(parent);
  guarded::Look look;
  taken.result = guarded::look(parent, name, look);
  if (!taken.result.done()) {
    // No look means nothing was touched. An item that is gone counts as left alone, and only a
    // real error counts as failed.
    s.item(n, path, where, is_dir ? "folder" : "file", nullptr,
           taken.result.outcome == platform::Removal::failed ? OUTCOME_FAILED : OUTCOME_LEFT_ALONE,
           message(taken.result), nullptr, 0);
    return taken;
  }
  // A link in the place of what was judged goes as the link it is, never what it leads to.
  if (expected.known() && look.identity != expected && !look.is_link) {
    // Something else stands under the name now, so it stays. An unknown expected identity skips
    // this comparison.
    taken.result.outcome = platform::Removal::changed;
    s.item(n, path, where, is_dir ? "folder" : "file", &look, OUTCOME_LEFT_ALONE,
           message(taken.result), nullptr, 0);
    return taken;
  }
  // From here on the removal or move is tied to what was just seen, so a swap after the look can
  // be noticed as well.
  expected = look.identity;
  const std::string_view kind = look.is_link ? "link" : look.is_dir ? "folder" : "file";
  taken.allocated = look.allocated;
  // Shared by every branch that deletes. On success the given reason goes into the journal, and on
  // failure the system's message takes its place. That message is a temporary that lives until
  // item returns, long enough for the view passed to it.
  const auto remove = [&](std::string_view reason) {
    taken.result = look.is_dir && !look.is_link ? guarded::remove_empty_folder(parent, name, expected)
                                                : guarded::remove_file(parent, name, expected);
    const bool ok = taken.result.done();
    s.item(n, path, where, kind, &look,
           ok ? OUTCOME_REMOVED
              : taken.result.outcome == platform::Removal::failed ? OUTCOME_FAILED : OUTCOME_LEFT_ALONE,
           ok ? reason : std::string_view(message(taken.result)), nullptr, 0);
  };
  // A link to a folder is not treated as a folder: it goes on below and can be moved into Undo
  // like a file.
  if (look.is_dir && !look.is_link) {
    // An empty folder holds nothing to keep: it goes as it always did and an undo makes it
    // again with its time.
    remove(REASON_EMPTY_FOLDER);
    return taken;
  }
  // Tested before volume_full, so once the journal is broken items are deleted even if an earlier
  // move ran out of space.
  if (!s.settings.keep_undo || s.broken) {
    remove(s.broken ? "the journal could not be written; deleted as without Undo" : REASON_UNDO_OFF);
    return taken;
  }
  if (s.volume_full) {
    // Reported as changed rather than failed although the item is untouched: the caller sees an
    // item left alone, and the error code carries the real cause.
    taken.result.outcome = platform::Removal::changed;
    taken.result.error = std::make_error_code(std::errc::no_space_on_device);
    ++s.left_for_full;
    s.item(n, path, where, kind, &look, OUTCOME_LEFT_ALONE, REASON_VOLUME_FULL, nullptr, 0);
    return taken;
  }
  // Chosen by the item's own device rather than that of its location, because a volume may be
  // mounted somewhere below the location.
  State::Area& area = s.area(look.identity.device, location);
  if (!area.usable) {
    remove(REASON_NO_UNDO_AREA);
    return taken;
  }
  const NativeText undo_name = native_number(n);
  taken.result = guarded::move_to(parent, name, expected, area.folder, undo_name.c_str());
  if (taken.result.done()) {
    taken.moved = true;
    ++s.moved_items;
    s.moved_bytes += look.allocated;
    // The parent's identity is recorded so that an undo puts the item back into the same folder
    // and not into another one with that path.
    s.item(n, path, where, kind, &look, OUTCOME_MOVED, {}, &area, 0, &parent.identity());
    return taken;
  }
  if (taken.result.outcome == platform::Removal::failed) {
    // An equal device number does not promise that a move works: Linux refuses a rename between
    // two mounts of the same filesystem. Such an item is deleted, as where no undo folder exists.
    if (taken.result.error == std::errc::cross_device_link) {
      remove(REASON_NO_UNDO_AREA);
      return taken;
    }
    if (taken.result.error == std::errc::no_space_on_device) {
      // Nothing more is moved: what stays is where it was, and the result says so.
      s.volume_full = true;
      taken.result.outcome = platform::Removal::changed;
      ++s.left_for_full;
      s.item(n, path, where, kind, &look, OUTCOME_LEFT_ALONE, REASON_VOLUME_FULL, nullptr, 0);
      return taken;
    }
  }
  // For other failures the item stays where it was; it is not deleted as a substitute for the
  // move.
  s.item(n, path, where, kind, &look,
         taken.result.outcome == platform::Removal::failed ? OUTCOME_FAILED : OUTCOME_LEFT_ALONE,
         message(taken.result), nullptr, 0);
  return taken;
}

// Notes an item that did not pass through take. Its line has no location, identity or area, so an
// undo would take the path's parent folder as its location.
void RunJournal::record(const fs::path& path, std::string_view kind, std::string_view outcome,
                        std::string_view reason, std::uint64_t allocated) {
  state_->item(state_->next++, path, std::nullopt, kind, nullptr, outcome, reason, nullptr,
               allocated);
}

void RunJournal::flush() {
  State& s = *state_;
  if (s.broken || !s.record.valid()) return;
  if (!s.buffer.empty()) {
    // A failed append marks the journal broken, and the buffer is then cleared either way, so the
    // lost lines are not tried again.
    if (const auto r = guarded::append(s.record, s.buffer); !r.done()) {
      // Without its journal an item in Undo could never come back: the rest of the run
      // deletes as it would without Undo.
      s.broken = true;
      note(s.log, "Journal " + platform::path_to_utf8(s.file) +
                      " could not be written: " + message(r) + "; the run goes on without Undo");
    }
    s.buffer.clear();
  }
  // A call with an empty buffer gets here too, so lines appended earlier can still be synced once
  // the interval has passed.
  const auto now = std::chrono::steady_clock::now();
  if (now - s.last_sync >= SYNC_EVERY) {
    guarded::sync(s.record);
    s.last_sync = now;
  }
}

void RunJournal::finish() {
  State& s = *state_;
  // A second call ends here, since the first one closed the record.
  if (!s.record.valid()) return;
  const std::int64_t now = now_seconds();
  Json j;
  j["type"] = "end";
  j["finished"] = iso_time(now);
  j["items"] = s.recorded;
  j["moved"] = s.moved_items;
  j["moved_bytes"] = s.moved_bytes;
  s.write(j);
  flush();
  // flush may have skipped its sync because of the interval, so the end line is pushed to the
  // device explicitly before closing.
  guarded::sync(s.record);
  s.record.close();
}

// ---- Reading journals ----------------------------------------------------------------------

namespace {

// One item line as read back. Fields that State::item writes only in some cases are optional here
// or stay at an unknown identity.
struct ItemLine {
  std::uint64_t n = 0;
  fs::path path;
  std::optional<std::uint64_t> location;
  std::string kind;
  std::uint64_t allocated = 0;
  platform::FileIdentity identity;
  platform::FileIdentity folder;  // the folder that held it
  // Missing when the item could not be looked at. An undo then leaves the time of a remade folder
  // as it is.
  std::optional<std::int64_t> modified_ns;
  std::string outcome;
  std::optional<std::uint64_t> area;
};

// One journal in memory. Items keep the order of the file, which undo_run relies on when it walks
// them backwards.
struct Parsed {
  std::string id;
  std::string task;
  std::int64_t started = 0;
  bool finished = false;
  std::map<std::uint64_t, fs::path> locations;
  std::map<std::uint64_t, fs::path> areas;
  // Has no entry where the area line carried no identity; later checks then go by path alone.
  std::map<std::uint64_t, platform::FileIdentity> area_identities;
  std::vector<ItemLine> items;
  // Numbers from lines an earlier undo appended. They keep an item from being moved or counted a
  // second time.
  std::set<std::uint64_t> restored;
};

// Throws std::runtime_error naming the first line that cannot be read. A last line cut short
// (a run stopped by a crash or a power loss) is the journal's end, not damage.
Parsed parse_journal(const std::string& content) {
  Parsed p;
  std::size_t at = 0;
  std::size_t number = 0;
  bool header = false;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    // Each line is written with its newline, so only a line without one can have been cut short.
    // That is the one case in which damage is forgiven.
    const bool last = end == std::string::npos;
    if (last) end = content.size();
    const std::string_view line(content.data() + at, end - at);
    at = end + 1;
    ++number;
    if (line.empty()) continue;
    const Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string()) {
      // A cut line after the run line just ends the journal. If the run line itself is the cut
      // one, nothing useful is known and the file counts as unreadable.
      if (last && header) break;
      throw std::runtime_error("line " + std::to_string(number) + " is not a journal line");
    }
    const std::string type = j["type"];
    try {
      if (!header) {
        if (type != "run" || j.at("format").get<int>() != JOURNAL_FORMAT)
          throw std::runtime_error("it does not begin with a run line of format 1");
        p.id = j.at("id").get<std::string>();
        p.task = j.at("task").get<std::string>();
        p.started = j.at("started_unix").get<std::int64_t>();
        // Set only after all the fields were read, so a run line lacking one is not accepted.
        header = true;
      } else if (type == "location" || type == "area") {
        auto path = get_path(j);
        if (!path) throw std::runtime_error("a path cannot be read");
        const auto n = j.at("n").get<std::uint64_t>();
        (type == "area" ? p.areas : p.locations)[n] = *path;
        if (type == "area" && j.contains("identity")) {
          p.area_identities[n] = {j["identity"].at("device").get<std::uint64_t>(),
                                  j["identity"].at("index").get<std::uint64_t>()};
        }
      } else if (type == "item") {
        ItemLine item;
        item.n = j.at("n").get<std::uint64_t>();
        auto path = get_path(j);
        if (!path) throw std::runtime_error("a path cannot be read");
        item.path = std::move(*path);
        if (j.contains("location")) item.location = j["location"].get<std::uint64_t>();
        item.kind = j.at("kind").get<std::string>();
        item.allocated = j.value("allocated", std::uint64_t{0});
        if (j.contains("identity")) {
          item.identity.device = j["identity"].at("device").get<std::uint64_t>();
          item.identity.index = j["identity"].at("index").get<std::uint64_t>();
        }
        if (j.contains("folder")) {
          item.folder.device = j["folder"].at("device").get<std::uint64_t>();
          item.folder.index = j["folder"].at("index").get<std::uint64_t>();
        }
        if (j.contains("modified_ns")) item.modified_ns = j["modified_ns"].get<std::int64_t>();
        item.outcome = j.at("outcome").get<std::string>();
        if (j.contains("area")) item.area = j["area"].get<std::uint64_t>();
        p.items.push_back(std::move(item));
      } else if (type == "restored") {
        p.restored.insert(j.at("n").get<std::uint64_t>());
      } else if (type == "end") {
        p.finished = true;
      } else if (type != "not_restored" && type != "undo") {
        // The not_restored and undo lines are reports and hold nothing to read back. Any other
        // unknown type stops the parse, so a journal is not acted on half understood.
        throw std::runtime_error("unknown line type \"" + type + "\"");
      }
    } catch (const nlohmann::json::exception& error) {
      // A complete object that lacks a field is also taken as the cut end if it has no newline.
      // When that is the run line, the check after the loop still refuses the file.
      if (last) break;
      throw std::runtime_error("line " + std::to_string(number) + ": " + error.what());
    }
  }
  if (!header) throw std::runtime_error("it has no run line");
  return p;
}

struct Loaded {
  fs::path file;
  Parsed parsed;
};

// Every readable journal, oldest first; the others set aside.
std::vector<Loaded> load_all(const UndoSettings& settings, std::vector<std::string>* log) {
  std::vector<Loaded> out;
  if (settings.app_dir.empty()) return out;
  const fs::path folder = journal_folder(settings);
  std::vector<platform::DirEntry> entries;
  // A folder that cannot be listed, such as one not made yet, simply means no runs.
  if (platform::list_dir(folder, entries)) return out;
  for (const auto& entry : entries) {
    if (entry.is_dir || entry.path.extension() != fs::path(JOURNAL_EXTENSION)) continue;
    try {
      Loaded l{entry.path, parse_journal(platform::read_file(entry.path))};
      out.push_back(std::move(l));
    } catch (const std::exception& error) {
      fs::path aside = entry.path;
      // Added to the whole file name rather than replacing its extension, so the run's id stays
      // readable in it.
      aside += DAMAGED_EXTENSION;
      const auto r = guarded::move_own_file(entry.path, aside, false);
      note(log, "Journal " + platform::path_to_utf8(entry.path) + " could not be read (" +
                    error.what() + ")" +
                    (r.done() ? "; set aside as " + platform::path_to_utf8(aside) : std::string()) +
                    ".");
    }
  }
  // free_when_low frees from the front of this list, so the order decides which run goes first.
  // The id settles runs of the same second.
  std::sort(out.begin(), out.end(), [](const Loaded& a, const Loaded& b) {
    return a.parsed.started != b.parsed.started ? a.parsed.started < b.parsed.started
                                                : a.parsed.id < b.parsed.id;
  });
  return out;
}

RunSummary summary_of(const Loaded& l, const UndoSettings& settings, std::int64_t now) {
  RunSummary s;
  s.id = l.parsed.id;
  s.task = l.parsed.task;
  s.started = l.parsed.started;
  s.items = l.parsed.items.size();
  s.finished = l.parsed.finished;
  s.journal = l.file;
  for (const auto& item : l.parsed.items) {
    // What was deleted outright, left alone or already restored takes no room in Undo, so it
    // counts in items but not here.
    if (item.outcome == OUTCOME_MOVED && !l.parsed.restored.count(item.n)) {
      ++s.items_in_undo;
      s.bytes_in_undo += item.allocated;
    }
  }
  // With 7 days of keeping and a run 172800 seconds old, 7 - 2 = 5 days are left. An overdue run
  // shows 0, not a negative number.
  s.days_left = std::max(0.0, settings.retention_days -
                                  static_cast<double>(now - s.started) / SECONDS_PER_DAY);
  return s;
}

// Removes the run's folders in the undo areas and then its journal.
bool forget(const Loaded& l, std::vector<std::string>* log) {
  // Turns false if any area resists. The journal then stays, so a later purge still knows what is
  // left to free.
  bool whole = true;
  for (const auto& [n, area] : l.parsed.areas) {
    if (!platform::entry_exists(area)) continue;
    guarded::Folder parent;
    const NativeText name = area.filename().native();
    // Only the very folder the run made: whatever else came to bear its name stays.
    const auto identity = l.parsed.area_identities.find(n);
    // The run folder is removed by name from within its opened parent. Without a recorded identity
    // the name alone decides.
    auto r = guarded::Folder::open_root(area.parent_path(), parent);
    if (r.done())
      r = guarded::remove_tree(parent, name.c_str(),
                               identity != l.parsed.area_identities.end() ? &identity->second
                                                                          : nullptr);
    // A folder that vanished in the meantime is as good as freed.
    if (!r.done() && r.outcome != platform::Removal::gone) {
      whole = false;
      note(log, "Undo: " + platform::path_to_utf8(area) + " could not be freed: " + message(r));
    }
  }
  if (!whole) return false;
  guarded::remove_own_file(l.file);
  return true;
}

}  // namespace

// Not purely a query: load_all sets unreadable journals aside under another name, and with a null
// log it does so without a word.
std::vector<RunSummary> list_runs(const UndoSettings& settings, std::int64_t now,
                                  std::vector<std::string>* log) {
  std::vector<RunSummary> out;
  for (const auto& l : load_all(settings, log)) out.push_back(summary_of(l, settings, now));
  return out;
}

std::string junk_scan_undo_line(const UndoSettings& settings, std::int64_t now) {
  std::uint64_t items = 0, bytes = 0;
  for (const auto& run : list_runs(settings, now, nullptr)) {
    items += run.items_in_undo;
    bytes += run.bytes_in_undo;
  }
  // An empty text tells the caller that there is nothing to show.
  if (!items) return {};
  std::string days = moved_to_undo_line(0, 0, settings.retention_days);
  // Skips "; " and keeps "freed in 7 days or with Empty Undo Now.", and the next line drops the
  // full stop so that the text fits in brackets. If the phrase were missing, npos + 2 would wrap
  // to 1 and the cut would fall in the wrong place.
  days = days.substr(days.find("; freed in ") + 2);
  days.pop_back();
  // Appended piece by piece: GCC 12 for Windows warns of a false overlap in one expression.
  std::string line = "Undo: ";
  line += format_bytes(static_cast<double>(bytes));
  line += " (";
  line += grouped(items);
  line += " items; ";
  line += days;
  line += ')';
  return line;
}

std::uint64_t bytes_in_undo(const UndoSettings& settings, std::int64_t now) {
  std::uint64_t total = 0;
  for (const auto& run : list_runs(settings, now, nullptr)) total += run.bytes_in_undo;
  return total;
}

// Puts a run back in three passes over its items: folders first, then the moved items, then the
// folders' times. Failures of single items are collected and do not stop the rest.
RestoreResult undo_run(const UndoSettings& settings, std::string_view id,
                       std::vector<std::string>* log) {
  RestoreResult result;
  std::vector<Loaded> all = load_all(settings, log);
  auto it = std::find_if(all.begin(), all.end(), [&](const Loaded& l) { return l.parsed.id == id; });
  if (it == all.end()) {
    result.summary = "No run " + std::string(id) + " in the journal.";
    return result;
  }
  result.found = true;
  const Parsed& p = it->parsed;
  guarded::OwnRecord record;
  // If this fails the items are still restored, just not noted. A second undo would then find
  // their numbers gone from the undo folder and refuse them.
  guarded::open_own_record(it->file, false, record);
  std::string lines;

  // Each area is opened at its first item and then shared by the others.
  std::map<std::uint64_t, guarded::Folder> areas;
  platform::BeneathRemover remover;
  std::uint64_t not_restored = 0;
  // The folders this undo made again, with what they are, and what the journal says the
  // others were: an item goes back only into the folder that held it or into the one made
  // again in its place, and a folder is made again only inside such a folder.
  std::map<NativeText, platform::FileIdentity> remade;
  std::map<NativeText, platform::FileIdentity> judged;
  for (const auto& item : p.items) {
    if (item.folder.known()) judged.emplace(item.path.parent_path().native(), item.folder);
  }
  // A folder made again has a new identity, so remade is asked before judged; the old identity
  // would refuse it. A default identity means that neither map knows the folder.
  const auto expected_of = [&](const fs::path& folder) -> platform::FileIdentity {
    if (auto it = remade.find(folder.native()); it != remade.end()) return it->second;
    if (auto it = judged.find(folder.native()); it != judged.end()) return it->second;
    return {};
  };
  const auto location_of = [&](const ItemLine& item) {
    return item.location && p.locations.count(*item.location) ? p.locations.at(*item.location)
                                                              : item.path.parent_path();
  };
  const auto make_folders = [&](const fs::path& location, const fs::path& folder) {
    // Collects from the bottom up and makes from the top down. With location /a and folder /a/b/c,
    // both missing, the list is /a/b/c, /a/b, and /a/b is made first. The location itself is not
    // made.
    std::vector<fs::path> missing;
    for (fs::path f = folder; f.has_relative_path() && f != location && !platform::entry_exists(f);
         f = f.parent_path())
      missing.push_back(f);
    for (auto f = missing.rbegin(); f != missing.rend(); ++f) {
      const guarded::Folder* parent = nullptr;
      const Char* name = nullptr;
      guarded::Look look;
      if (!remover.reach(location.native(), f->native(), expected_of(f->parent_path()), parent, name)
               .done() ||
          !guarded::make_folder(*parent, name).done() || !guarded::look(*parent, name, look).done())
        return;
      ++result.folders_made;
      // The next folder down looks up this one as its parent, so the entry must be in place before
      // the loop goes on.
      remade[f->native()] = look.identity;
    }
  };
  const auto reach = [&](const ItemLine& item, const guarded::Folder*& parent,
                         const Char*& name) -> platform::RemovalResult {
    const fs::path location = location_of(item);
    // The folders on the way are made again where they are gone; the move itself then goes
    // down from the location without passing through a link.
    const fs::path folder = item.path.parent_path();
    make_folders(location, folder);
    return remover.reach(location.native(), item.path.native(), expected_of(folder), parent, name);
  };

  // Folders first, outermost first (the journal lists them deepest first), then each item.
  for (auto item = p.items.rbegin(); item != p.items.rend(); ++item) {
    // These are the folders the run removed as empty. No moved item would bring them back, so they
    // need a pass of their own.
    if (item->kind != "folder" || item->outcome != OUTCOME_REMOVED) continue;
    make_folders(location_of(*item), item->path);
  }
  for (auto item = p.items.rbegin(); item != p.items.rend(); ++item) {
    if (item->outcome != OUTCOME_MOVED || p.restored.count(item->n)) continue;
    const std::string shown = platform::path_to_utf8(item->path);
    // Keeps the count, the caller's list and the journal line in step for each item that stays in
    // Undo.
    const auto refuse = [&](std::string line) {
      ++not_restored;
      result.not_restored.push_back(line);
      Json j;
      j["type"] = "not_restored";
      j["n"] = item->n;
      j["reason"] = std::move(line);
      lines += line_of(j);
    };
    if (!item->area || !p.areas.count(*item->area)) {
      refuse(NOT_RESTORED_GONE);
      continue;
    }
    guarded::Folder& area = areas[*item->area];
    if (!area.valid()) {
      const auto identity = p.area_identities.find(*item->area);
      if (!guarded::Folder::open_root(p.areas.at(*item->area), area).done() ||
          (identity != p.area_identities.end() && area.identity() != identity->second)) {
        // Without this reset the wrong folder would stay open and count as valid, and the next
        // item of this area would be taken from it.
        area = guarded::Folder();
        refuse(NOT_RESTORED_GONE);
        continue;
      }
    }
    const NativeText undo_name = native_number(item->n);
    guarded::Look look;
    if (!guarded::look(area, undo_name.c_str(), look).done() ||
        (item->identity.known() && look.identity != item->identity)) {
      // Removed, or something else put in its place, by a user or another program.
      refuse(NOT_RESTORED_GONE);
      continue;
    }
    const guarded::Folder* parent = nullptr;
    const Char* name = nullptr;
    auto r = reach(*item, parent, name);
    // Uses the identity seen by the look just above, so what goes back is what was checked.
    if (r.done()) r = guarded::move_to(area, undo_name.c_str(), look.identity, *parent, name);
    if (r.done()) {
      ++result.restored;
      result.bytes += item->allocated;
      Json j;
      j["type"] = "restored";
      j["n"] = item->n;
      lines += line_of(j);
      continue;
    }
    if (r.error == std::errc::file_exists || r.outcome == platform::Removal::changed) {
      // The place is taken: by an entry of that name, or by another folder on the way.
      std::string line = NOT_RESTORED_EXISTS;
      // An entry already under the item's name is shown by the item's own path, and a folder that
      // is not the expected one by the path of the parent. The constant must contain "{path}", or
      // replace would throw.
      line.replace(line.find("{path}"), 6,
                   r.error == std::errc::file_exists && r.outcome == platform::Removal::failed
                       ? shown
                       : platform::path_to_utf8(item->path.parent_path()));
      refuse(std::move(line));
    } else {
      refuse("not restored: " + shown + ": " + message(r));
    }
  }
  // The folders made again get the times they had, deepest first, once nothing more goes in.
  for (const auto& item : p.items) {
    if (item.kind != "folder" || item.outcome != OUTCOME_REMOVED || !item.modified_ns) continue;
    const guarded::Folder* parent = nullptr;
    const Char* name = nullptr;
    // Only a folder this undo made: any other is not ours to change.
    const auto made = remade.find(item.path.native());
    if (made == remade.end()) continue;
    guarded::Look look;
    // The way there is not checked against a known parent, so the folder's own identity is
    // compared before its time is set.
    if (remover.reach(location_of(item).native(), item.path.native(), {}, parent, name).done() &&
        guarded::look(*parent, name, look).done() && look.identity == made->second)
      guarded::set_modified(*parent, name, *item.modified_ns);
  }
  Json j;
  j["type"] = "undo";
  j["at"] = iso_time(now_seconds());
  j["restored"] = result.restored;
  j["not_restored"] = not_restored;
  lines += line_of(j);
  // All result lines are appended in one go and synced at once, so later listings stop counting
  // the restored items.
  if (record.valid()) {
    guarded::append(record, lines);
    guarded::sync(record);
  }
  result.summary = "Undo of " + p.task + " (" + p.id + "): restored " + grouped(result.restored) +
                   " items, " + format_bytes(static_cast<double>(result.bytes)) + ".";
  if (not_restored) result.summary += " " + grouped(not_restored) + " not restored.";
  note(log, result.summary);
  return result;
}

// Frees runs of at least the given age, or of the retention time when none is given. With 0 days
// every run that started up to `now` goes.
PurgeResult purge_runs(const UndoSettings& settings, std::int64_t now,
                       std::optional<double> older_than_days, std::vector<std::string>* log) {
  PurgeResult result;
  const double days = older_than_days.value_or(settings.retention_days);
  std::set<std::string> known;
  for (const auto& l : load_all(settings, log)) {
    // Noted before the age test, so the second loop leaves alone the folders of runs that are
    // still being kept or could not be freed.
    known.insert(l.parsed.id);
    if (static_cast<double>(now - l.parsed.started) < days * SECONDS_PER_DAY) continue;
    const RunSummary s = summary_of(l, settings, now);
    if (!forget(l, log)) continue;
    ++result.runs;
    result.items += s.items_in_undo;
    result.bytes += s.bytes_in_undo;
  }
  // A run folder whose journal was set aside or lost is freed by the time in its name.
  std::vector<platform::DirEntry> entries;
  if (!settings.app_dir.empty() && !platform::list_dir(app_undo_folder(settings), entries)) {
    for (const auto& entry : entries) {
      const std::string name = platform::path_to_utf8(entry.path.filename());
      const auto started = time_of_id(name);
      // Three reasons to skip: it is no folder, its run has a readable journal, or its name is not
      // a run's id and so may be something else.
      if (!entry.is_dir || known.count(name) || !started) continue;
      if (static_cast<double>(now - *started) < days * SECONDS_PER_DAY) continue;
      guarded::Folder parent;
      const NativeText native = entry.path.filename().native();
      // Without a journal there is no identity to compare and no item list, so such a run adds to
      // the run count but not to items or bytes.
      if (guarded::Folder::open_root(app_undo_folder(settings), parent).done() &&
          guarded::remove_tree(parent, native.c_str(), nullptr).done())
        ++result.runs;
    }
  }
  result.summary = "Undo: freed " + grouped(result.runs) + " run(s), " + grouped(result.items) +
                   " items, " + format_bytes(static_cast<double>(result.bytes)) + ".";
  if (result.runs) note(log, result.summary);
  return result;
}

PurgeResult free_when_low(const UndoSettings& settings, std::int64_t now,
                          std::vector<std::string>* log) {
  PurgeResult result;
  // Gives a text for the log when the volume is short of space, and nullopt when there is enough
  // or when the space cannot be read, so a failed query frees nothing.
  const auto low = [&](const fs::path& path) -> std::optional<std::string> {
    std::error_code ec;
    const fs::space_info space = fs::space(path, ec);
    if (ec || space.capacity == 0) return std::nullopt;
    // A fixed number of bytes, if not zero, wins over the percentage. Otherwise a volume of 500 GB
    // with 10 percent wants 50 GB free.
    const double wanted = settings.min_free_bytes
                              ? static_cast<double>(settings.min_free_bytes)
                              : static_cast<double>(space.capacity) * settings.min_free_percent / 100;
    if (static_cast<double>(space.available) >= wanted) return std::nullopt;
    return format_bytes(static_cast<double>(space.available)) + " free, under " +
           format_bytes(wanted);
  };
  // Goes from the oldest run to the newest and measures the space afresh for each, so the freeing
  // ends once enough room is back.
  for (const auto& l : load_all(settings, log)) {
    for (const auto& [n, area] : l.parsed.areas) {
      // Measures at the folder that holds the run's folder, since the run's own may already be
      // gone.
      const auto why = low(area.parent_path());
      if (!why) continue;
      const RunSummary s = summary_of(l, settings, now);
      // Frees the run in all its areas, including those on volumes that have room enough, because
      // one journal serves them all.
      if (forget(l, log)) {
        note(log, "Undo: " + *why + " on the volume of " + platform::path_to_utf8(area) +
                      ": freed the oldest run " + l.parsed.id + ".");
        ++result.runs;
        result.items += s.items_in_undo;
        result.bytes += s.bytes_in_undo;
      }
      // One short volume settles the run. Without the break a run with several areas could be
      // freed and counted more than once.
      break;
    }
  }
  result.summary = "Undo: freed " + grouped(result.runs) + " run(s), " + grouped(result.items) +
                   " items, " + format_bytes(static_cast<double>(result.bytes)) + ".";
  return result;
}

}  // namespace tamberlo::undo
