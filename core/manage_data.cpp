/*
 * Looks at chosen files, asks nothing itself, and later shreds or measures them. _look_at_chosen
 * records what stands at each path before the user is asked; _shred_each then takes those records
 * and holds each file against the identity in its look. A refusal travels as a ShredLook, becomes
 * an exception in throw_refusal and is caught per file in _shred_each, where failure_text words
 * it. The looks must come from before the question, or a file swapped meanwhile would not be
 * noticed.
 */
#include "core/manage_data.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/utils.h"
#include "platform/platform.h"

namespace tamberlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* LINK_NOT_SHREDDED =
    "it is a link; neither it nor the file it leads to was touched";
constexpr const char* LEADS_ELSEWHERE =
    "it leads elsewhere; neither it nor the file it leads to was touched";
constexpr const char* MOUNT_POINT =
    "another file is mounted on its name; neither was touched";
constexpr const char* NOT_REGULAR = "it is not a regular file; nothing was touched";
constexpr const char* CHANGED = "it changed while you were asked; not touched";
constexpr std::size_t LISTED_FILES = 10;

// A refusal in its own words, with the nearest system code for callers that look at codes.
class Refused : public std::system_error {
 public:
  Refused(std::error_code code, std::string text)
      : std::system_error(code), text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The platform's own words for a failure, without the library's decoration.
std::string failure_text(const std::exception& error) {
  // Refused is tested first because it is itself a system_error; the other order would replace its
  // text with the bare message of its code.
  if (const auto* refused = dynamic_cast<const Refused*>(&error)) return refused->text();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return system->code().message();
  return error.what();
}

[[noreturn]] void throw_refusal(const platform::ShredLook& look) {
  using platform::ShredRefusal;
  switch (look.refusal) {
    case ShredRefusal::failed:
    case ShredRefusal::read_only:
    case ShredRefusal::read_only_file_system:
      // These three refusals can bring the system's own error, which is thrown as it is so that
      // failure_text shows its message.
      if (look.error) throw std::system_error(look.error);
      break;
    default: break;
  }
  // Used only when the look brings no code; refusals not named here, such as several_names, end as
  // operation_not_permitted.
  const std::errc nearest =
      look.refusal == ShredRefusal::link || look.refusal == ShredRefusal::link_on_the_way ||
              look.refusal == ShredRefusal::leads_elsewhere
          ? std::errc::too_many_symbolic_link_levels
      : look.refusal == ShredRefusal::not_regular ? std::errc::invalid_argument
      : look.refusal == ShredRefusal::changed     ? std::errc::operation_canceled
      : look.refusal == ShredRefusal::mount_point ? std::errc::device_or_resource_busy
                                                  : std::errc::operation_not_permitted;
  throw Refused(look.error ? look.error : std::make_error_code(nearest), _shred_refusal_text(look));
}

// Both codes mean the path leads to nothing any more: the name is missing, or a folder on the way
// is no longer a folder. Other failures, such as denied access, keep their own error in
// look_again.
bool plainly_gone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// The file as it stands now, judged as before the question; anything but the file found
// then, on the same way down, is a change.
platform::ShredLook look_again(const ShredChoice& choice, const fs::path& path) {
  platform::ShredLook now = platform::look_before_shredding(path);
  // A failed look is judged by its error code, the remaining ones by identity. A file that is
  // still the same but is now refused for several names is no change; it keeps that refusal for
  // the caller to throw.
  const bool changed =
      now.refusal == platform::ShredRefusal::link_on_the_way ||
      now.refusal == platform::ShredRefusal::leads_elsewhere ||
      (now.refusal == platform::ShredRefusal::failed ? plainly_gone(now.error)
                                                     : now.identity != choice.look.identity);
  if (changed) {
    // Starting from an empty look drops the size and error of whatever stands there now, so none
    // of it reaches the caller.
    now = platform::ShredLook{};
    now.refusal = platform::ShredRefusal::changed;
    now.identity = choice.look.identity;
  }
  return now;
}

}  // namespace

std::string _shred_refusal_text(const platform::ShredLook& look) {
  using platform::ShredRefusal;
  switch (look.refusal) {
    case ShredRefusal::none: return {};
    case ShredRefusal::link: return LINK_NOT_SHREDDED;
    case ShredRefusal::link_on_the_way:
      return "the folder " + platform::path_to_utf8(look.where) +
             " on its way is a link; nothing behind it was touched";
    case ShredRefusal::leads_elsewhere: return LEADS_ELSEWHERE;
    case ShredRefusal::mount_point: return MOUNT_POINT;
    case ShredRefusal::not_regular: return NOT_REGULAR;
    case ShredRefusal::several_names:
      return "it has " + std::to_string(look.names) +
             " names; overwriting it would destroy the content under every name";
    case ShredRefusal::not_removable:
      return "its folder does not let its name be removed (" + look.error.message() +
             "); nothing was written";
    case ShredRefusal::locked:
      return platform::path_to_utf8(look.where) +
             " is marked append-only or immutable, so the name cannot be removed; nothing was "
             "written";
    case ShredRefusal::changed: return CHANGED;
    case ShredRefusal::overwritten_not_removed:
      // The content is gone in both cases; the error code alone tells a failed removal from a name
      // that has passed to another file.
      if (!look.error)
        return "its content was overwritten, but its name now names another file, which was "
               "left alone";
      return "its content was overwritten, but its name could not be removed: " +
             look.error.message();
    case ShredRefusal::read_only:
    case ShredRefusal::read_only_file_system:
    case ShredRefusal::failed: break;
  }
  return look.error.message();
}

// Judges the chosen spelling first and the resolved target second, so a link inside a protected
// folder counts even when it leads out of it. A path that does not resolve is judged by its
// spelling alone.
bool _shred_touches_protected(const fs::path& path) {
  if (!path.is_absolute()) return true;
  if (is_protected_path(path)) return true;
  // A link chosen in a free folder overwrites the file it leads to.
  const auto resolved = platform::resolve_path(path);
  return resolved && is_protected_path(*resolved);
}

std::vector<ShredChoice> _look_at_chosen(const std::vector<std::string>& chosen) {
  std::vector<ShredChoice> out;
  out.reserve(chosen.size());
  for (const auto& text : chosen)
    out.push_back({text, platform::look_before_shredding(platform::path_from_utf8(text))});
  return out;
}

// A refusal and a thrown error end in the same handler, so one file cannot stop the next. Files of
// 100 and 50 bytes, the second refused, give processed 1, failed 1 and total_bytes 100.
ShredResult _shred_each(const std::vector<ShredChoice>& chosen, bool preview,
                        const std::function<void(const std::string&)>& on_failure) {
  ShredResult result;
  for (const auto& choice : chosen) {
    try {
      // Overwriting through a link would destroy the file it leads to and then remove only
      // the link, leaving that file filled with noise; so would a folder on the way swapped
      // for a link while the user was asked.
      if (choice.look.refusal != platform::ShredRefusal::none) throw_refusal(choice.look);
      const fs::path path = platform::path_from_utf8(choice.text);
      std::uint64_t size = 0;
      if (preview) {
        const platform::ShredLook now = look_again(choice, path);
        if (now.refusal != platform::ShredRefusal::none) throw_refusal(now);
        size = now.size;
      } else {
        // The identity found before the question goes along, because the path alone could name
        // another file by now.
        const platform::ShredLook done = platform::shred_file(path, choice.look.identity);
        if (done.refusal != platform::ShredRefusal::none) throw_refusal(done);
        size = done.size;
      }
      // Reached only without a refusal, so a file overwritten but not removed counts as failed and
      // adds no bytes.
      result.total_bytes += size;
      ++result.processed;
    } catch (const std::exception& error) {
      ++result.failed;
      // Calling an empty std::function throws, and from inside this handler that would end the
      // whole run.
      if (on_failure) on_failure("Failed to shred " + choice.text + ": " + failure_text(error));
    }
  }
  return result;
}

std::string shred_file_list(const std::vector<std::string>& chosen) {
  std::string list;
  const std::size_t shown = std::min(chosen.size(), LISTED_FILES);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) list += '\n';
    list += chosen[i];
  }
  // With 12 files chosen, ten are listed and the last line reads "and 2 more".
  if (chosen.size() > shown) list += "\nand " + std::to_string(chosen.size() - shown) + " more";
  return list;
}

std::string shred_summary(const ShredResult& result, bool preview) {
  return std::string(preview ? "Would shred" : "Shredded") + " " +
         std::to_string(result.processed) + " file(s), total size " +
         format_bytes(static_cast<double>(result.total_bytes)) +
         ". Failures: " + std::to_string(result.failed) + ".";
}

}  // namespace tamberlo
