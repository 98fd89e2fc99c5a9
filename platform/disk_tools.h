// Files read and compared as the duplicate finder needs them, each only while it is the file
// that was listed, and the removal of a proven copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

#include "platform/files.h"

namespace platform {

namespace guarded {
class Folder;
}

// What a listed entry is, judged from the entry itself and, for a link, from its target's
// attributes, without opening either: a device or a pipe is known as such untouched.
enum class EntryKind { regular, link_to_regular, other };
struct FileFacts {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;  // the file's, a link's target's
  FileIdentity identity;   // likewise
};
// `path` is a native spelling ending in a NUL, as the file list holds it. The system's
// reason when the entry or a link's target cannot be looked at.
std::error_code inspect_file(const fs::path::value_type* path, FileFacts& facts) noexcept;

// Reads `length` bytes from `offset` of the regular file at `path` in blocks of
// `buffer.size()` bytes (the last one shorter) and hands each to `consume`, which returns
// false to stop there (std::errc::operation_canceled). Only the file `expected` describes is read: a path that
// names anything else by now (another identity or size, not a regular file, a link where
// `expected` saw none) fails unread. A file that ends early fails with std::errc::io_error.
std::error_code read_file_range(const fs::path::value_type* path, const FileFacts& expected,
                                std::uint64_t offset, std::uint64_t length,
                                std::span<std::uint8_t> buffer,
                                const std::function<bool(std::span<const std::uint8_t>)>& consume);

// Whether `length` bytes from `offset` of two regular files are the same (`same`), each file
// opened only as its facts describe it (as read_file_range does) and both read side by side
// in blocks of the smaller buffer, stopping at the first block that differs. `read` hears
// of each block length once both files gave it, and returns false to stop there
// (std::errc::operation_canceled). A failure leaves `same` false.
std::error_code compare_file_ranges(const fs::path::value_type* first,
                                    const FileFacts& first_facts,
                                    const fs::path::value_type* second,
                                    const FileFacts& second_facts, std::uint64_t offset,
                                    std::uint64_t length, std::span<std::uint8_t> first_buffer,
                                    std::span<std::uint8_t> second_buffer, bool& same,
                                    const std::function<bool(std::size_t)>& read);

// Removes the name `duplicate`, reached from `root` without passing a link or entering a
// mount point, only as a copy of the regular file `original`: both are opened, must be two
// files of `size` bytes and are compared side by side, whole. The duplicate then leaves its
// name for a name of its own in the same folder, the original is confirmed by its name to be
// still the file compared (same identity, size and modification time, neither written
// since), and only then is the duplicate removed; otherwise it goes back to its name. A
// duplicate that is a link to a file is removed as the link. `before_remove` runs once the
// duplicate has left its name (a test's moment to change things). {} only when the name was
// removed; std::errc::operation_canceled when the files are no longer a copy and its original.
// With `take`, the confirmed duplicate is handed to it instead of being removed (a move into
// the undo area): the folder held, the name it stands under there and its identity; a result
// that is not done puts it back to its name, as a failed removal does.
using TakeDuplicate = std::function<RemovalResult(
    const guarded::Folder& folder, const fs::path::value_type* name, const FileIdentity& identity)>;
std::error_code remove_duplicate(const fs::path& root, const fs::path::value_type* original,
                                 const fs::path::value_type* duplicate, std::uint64_t size,
                                 std::span<std::uint8_t> first_buffer,
                                 std::span<std::uint8_t> second_buffer,
                                 const std::function<void()>& before_remove = {},
                                 const TakeDuplicate& take = {});

// The absolute path the system resolves `path` to, every link followed; nullopt when it
// cannot (the file is gone, or `path` is relative).
std::optional<fs::path> resolve_path(const fs::path& path) noexcept;

}  // namespace platform
