// The file shredder: each chosen file overwritten once, in place, with random bytes that
// reach the storage device, then deleted. The Manage Data page (ui/manage_data.h) puts the
// file choice, the checks' boxes and the records around these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tamberlo {

// Whether shredding `path` could touch a protected folder: the path as chosen, or the file
// it resolves to through links, lies in one. A path that is not absolute cannot be placed
// without the current folder and counts as protected.
bool _shred_touches_protected(const std::filesystem::path& path);

struct ShredResult {
  std::uint64_t processed = 0;
  std::uint64_t failed = 0;
  std::uint64_t total_bytes = 0;
};

// A chosen file as it was found before the user was asked: `text` as chosen, `look` what
// stood there.
struct ShredChoice {
  std::string text;
  platform::ShredLook look;
};

// Reaches every chosen file from the root of its path down without following a link and
// judges it, changing nothing.
std::vector<ShredChoice> _look_at_chosen(const std::vector<std::string>& chosen);

// Shreds (or, in a preview, measures) each file in order, each only while it is still the
// file found by `_look_at_chosen`. A preview refuses what a live run would refuse before
// writing. A failure is counted, adds nothing to the total and is told to `on_failure` as
// "Failed to shred {path}: {error}", {path} as chosen; the next file follows.
ShredResult _shred_each(const std::vector<ShredChoice>& chosen, bool preview,
                        const std::function<void(const std::string&)>& on_failure);

// Why a file was not shredded, in the user's words.
std::string _shred_refusal_text(const platform::ShredLook& look);

// The chosen files as the confirmation and the log list them: one full path a line, at most
// ten, then "and {k} more".
std::string shred_file_list(const std::vector<std::string>& chosen);

// "{Would shred|Shredded} {processed} file(s), total size {size}. Failures: {failed}."
std::string shred_summary(const ShredResult& result, bool preview);

}  // namespace tamberlo
