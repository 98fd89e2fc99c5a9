// The shredder's files: judged where they stand, then overwritten and removed only while they
// are still the file judged.
#pragma once

#include <cstdint>
#include <functional>
#include <system_error>

#include "platform/files.h"

namespace platform {

// Why the shredder may not shred a chosen file, or did not. Every refusal but `changed` and
// the two failures is judged on what stands at the path before anything is written, so a
// preview foretells what a live run does.
enum class ShredRefusal {
  none,
  link,                     // the file itself is a symbolic link or junction
  link_on_the_way,          // a folder on its way is a link or junction (`where` names it)
  leads_elsewhere,          // once opened, the system names it by another path: a link it
                            // does not report as one
  mount_point,              // another file is mounted on its name (POSIX): writing would
                            // reach that file, and the name cannot be removed
  not_regular,              // a folder, pipe, device or socket
  several_names,            // it has other hard links (`names` counts them all)
  read_only,                // it may not be written (`error` says why)
  not_removable,            // its folder does not let its name be removed (`error` says why)
  locked,                   // it or its folder (`where`) is append-only or immutable (POSIX
                            // file attributes): its name cannot be removed
  read_only_file_system,    // the file system it lies on takes no writes
  changed,                  // it is no longer the file judged before (`identity`)
  overwritten_not_removed,  // written, then its name could not be removed (`error`; none when
                            // the name had come to name another file, which was left alone)
  failed,                   // the system's reason in `error`
};

struct ShredLook {
  ShredRefusal refusal = ShredRefusal::failed;
  std::error_code error;
  fs::path where;
  FileIdentity identity;
  std::uint64_t size = 0;
  std::uint64_t names = 1;
};

// Reaches the absolute path `path` from its root down, never following a link at any step
// (on Windows the file opened must also carry `path` as its final path), and judges whether
// the shredder may overwrite it and then remove its name. Nothing is opened for writing and
// nothing changes; `identity` and `size` tell what was found.
ShredLook look_before_shredding(const fs::path& path) noexcept;

// Reaches `path` again as look_before_shredding does and judges it anew. Only when it is
// still the file `expected` and nothing refuses it: overwrites it in place, from its start,
// with as many random bytes as it holds, has them written to the storage device, runs
// `before_remove`, then removes its name while that name still names the file. `size` is
// the number of bytes written. random_bytes' Error passes through.
ShredLook shred_file(const fs::path& path, const FileIdentity& expected,
                     const std::function<void()>& before_remove = {});

}  // namespace platform
