// How tamberlo-cli writes names it did not choose: text a terminal shows as it is, never
// acting on it, and JSON that keeps a path exact when the system's spelling is not text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamberlo::cli {

// `text` (UTF-8) with every character that would act on a terminal or break a line written
// as an escape: \n, \r, \t, \xHH for the other control characters and for each byte that
// is not UTF-8, \uHHHH for the C1 controls and the characters that change the line's
// direction or break it. Everything else stays as it is.
std::string terminal_text(std::string_view text);

// A path for a person to read: its own characters, with the escapes of terminal_text, and
// on Windows \uHHHH for a half of a surrogate pair that has no other half.
std::string path_text(const std::filesystem::path& path);

// The path's text for a JSON string (U+FFFD in place of what is not text), and, when that
// is not the path exactly, the path's own spelling in base64: the bytes of the name on
// POSIX, its UTF-16 code units little-endian on Windows.
std::string path_json_text(const std::filesystem::path& path);
std::optional<std::string> path_exact_form(const std::filesystem::path& path);

// The same for a UTF-8 argument as the command line gave it.
std::string utf8_json_text(std::string_view text);
std::optional<std::string> utf8_exact_form(std::string_view text);

std::string base64(std::string_view bytes);

}  // namespace tamberlo::cli
