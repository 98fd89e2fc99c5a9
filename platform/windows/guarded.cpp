// The guarded layer on Windows (platform/guarded.h). A folder is a handle opened by its path
// without following a reparse point, whose final path must be its parent's with its name
// added (Wine lists a Unix link as a plain folder); an entry's identity is its volume serial
// number and file index. Every destruction opens the entry with DELETE access, checks the
// open handle's identity and kind, and destroys through that same handle, so nothing swapped
// in after the look is ever touched.
#include "platform/guarded.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/windows/win_util.h"

namespace platform::guarded {

// One opened folder, shared through shared_ptr. Each node opened under another holds its parent,
// so the handles and identities of the whole chain up to the root stay available to confirm() for
// as long as the lowest folder is in use. The mutable fields are bookkeeping that the const checks
// update.
struct Folder::Node {
  win::FileHandle handle;
  fs::path path;
  // Left empty when the system gives no final path, and open_in then skips its comparison. The
  // root of a drive does keep its separator, as "C:\".
  std::wstring final_path;  // plain, upper-cased, without a trailing separator
  Identity identity;
  std::shared_ptr<Node> parent;
  // Starts at the limit, not at 0, so the first ready() on a fresh folder does a full confirm().
  mutable std::uint32_t since_confirm = kConfirmEvery;
  // Once set it is never cleared on this node: ready(), confirm() and open_in answer moved from
  // then on without looking at the disk again.
  mutable bool moved = false;
  mutable fs::path moved_where;
};

namespace {

// Sharing everything, delete included, lets other programs go on renaming and removing these
// entries while a handle is held. An open handle therefore does not pin the path, which is why
// confirm() has to compare identities again.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result make(Outcome outcome, std::error_code error = {}, fs::path where = {}) {
  Result r;
  r.outcome = outcome;
  r.error = error;
  r.where = std::move(where);
  return r;
}

// For calls where a missing name or path means that the entry itself is gone. Callers for which
// the same codes would speak of a destination or a folder to create in build a failed result
// directly instead.
Result failed_error(DWORD err) {
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
    return make(Outcome::gone, win::error_code_of(err));
  return make(Outcome::failed, win::error_code_of(err));
}

// The two 32-bit halves of the index make one 64-bit number: high 1 and low 5 give 4294967301. The
// volume serial number is needed beside it because an index is unique only within its volume.
Identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return Identity{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open a folder. With follow false a
// link is opened as itself, so attributes, identity and deletion concern the link and not its
// target.
win::FileHandle open_entry(const fs::path& path, DWORD access, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return win::FileHandle(
      ::CreateFileW(win::wpath(path), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

// "\\?\C:\a\b" as "C:\A\B", for comparing two final paths.
std::wstring plain_upper(std::wstring text) {
  // The UNC form must be tested first, since it also begins with the shorter prefix. For
  // "\\?\UNC\srv\share", substr(7) is "\srv\share", and the added backslash makes it
  // "\\srv\share".
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    text = L"\\" + text.substr(7);
  } else if (text.rfind(L"\\\\?\\", 0) == 0) {
    text = text.substr(4);
  }
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  for (auto& c : text) c = win::upper_case(c);
  return text;
}

// The entry `name` of the folder, opened with `access` without following a reparse point,
// checked to be `expected` (when known) and, for a folder, to lie where its name says.
Result open_named(const Folder& folder, const Char* name, DWORD access, const Identity* expected,
                  win::FileHandle& out, BY_HANDLE_FILE_INFORMATION& info) {
  // The handle stays with the caller, who acts through it: what was checked here is then what gets
  // deleted, renamed or written, even if the name is given to another entry in between.
  out = open_entry(folder.path() / name, access, false);
  if (!out) return failed_error(::GetLastError());
  if (!::GetFileInformationByHandle(out.get(), &info)) return failed_error(::GetLastError());
  // A null or unknown expected identity accepts whatever bears the name. Otherwise a different
  // entry under the same name is reported as changed, not as gone.
  if (expected && expected->known() && identity_of(info) != *expected)
    return make(Outcome::changed, std::make_error_code(std::errc::file_exists));
  return make(Outcome::done);
}

// True for any reparse point, whatever its tag, so a cloud placeholder counts here as well as a
// symbolic link or a junction.
bool is_reparse(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
// A junction carries the directory attribute too; leaving it out here is what keeps the walk from
// entering it and lets remove_file delete it as a single entry.
bool is_folder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_reparse(info);
}

// Only marks the entry for deletion: the handle needs DELETE access, and the name disappears once
// the handles to the entry are closed. A folder that still has entries is refused at this call,
// which remove_tree relies on.
Result dispose(HANDLE h) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose))
    return failed_error(::GetLastError());
  return make(Outcome::done);
}

}  // namespace

const Identity& Folder::identity() const noexcept {
  static const Identity none;
  return node_ ? node_->identity : none;
}

const fs::path& Folder::path() const noexcept {
  static const fs::path none;
  return node_ ? node_->path : none;
}

std::intptr_t Folder::native() const noexcept {
  return node_ ? reinterpret_cast<std::intptr_t>(node_->handle.get()) : -1;
}

// The caller names this folder, so links on the way and at the end are followed, unlike in
// open_in. The out folder is emptied first and filled only at the end, so after a failure it is
// invalid.
Result Folder::open_root(const fs::path& path, Folder& out) noexcept {
  try {
    out.node_.reset();
    if (path.empty() || !path.is_absolute())
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    auto node = std::make_shared<Node>();
    node->handle = open_entry(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, true);
    if (!node->handle) return failed_error(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(node->handle.get(), &info))
      return failed_error(::GetLastError());
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return make(Outcome::failed, std::make_error_code(std::errc::not_a_directory));
    node->identity = identity_of(info);
    node->path = path;
    // A missing final path is no failure: the folder still opens, and the identities still guard
    // it.
    if (auto final_path = win::final_path_of(node->handle.get()))
      node->final_path = plain_upper(*final_path);
    out.node_ = std::move(node);
    return make(Outcome::done);
  } catch (...) {
    // The function is noexcept, while building paths, strings and the node can throw; an exception
    // becomes a failed result here and in the functions below.
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Opens one level down and never more: the name must be a single component. Separators would step
// over levels that nobody checked, and a colon would address a drive or an alternate data stream.
Result Folder::open_in(const Folder& parent, const Char* name, const Identity* expected,
                       Folder& out) noexcept {
  try {
    out.node_.reset();
    const std::wstring_view text = name;
    if (!parent.valid() || text.empty() || text == L"." || text == L".." ||
        text.find_first_of(L"\\/:") != std::wstring_view::npos)
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    if (parent.node_->moved) return make(Outcome::moved, {}, parent.node_->moved_where);
    auto node = std::make_shared<Node>();
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(parent, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, expected,
                              node->handle, info);
        !r.done())
      return r;
    // Tested before is_folder, which is false for reparse points as well, so that a link and a
    // plain file give different errors.
    if (is_reparse(info)) return make(Outcome::changed, win::error_code_of(ERROR_CANT_ACCESS_FILE));
    if (!is_folder(info)) return make(Outcome::changed, std::make_error_code(std::errc::not_a_directory));
    node->identity = identity_of(info);
    node->path = parent.node_->path / name;
    if (auto final_path = win::final_path_of(node->handle.get()))
      node->final_path = plain_upper(*final_path);
    // A link the system did not report as one opens under another path.
    if (!parent.node_->final_path.empty() && !node->final_path.empty()) {
      // With the parent at "C:\USERS" and the name "tmp", the folder must report "C:\USERS\TMP"; a
      // final path of "D:\DATA" means that the name led elsewhere. Both sides go through
      // plain_upper, so case does not matter.
      std::wstring want = parent.node_->final_path;
      if (want.back() != L'\\') want.push_back(L'\\');
      want += plain_upper(std::wstring(text));
      if (want != node->final_path)
        return make(Outcome::changed, win::error_code_of(ERROR_CANT_ACCESS_FILE));
    }
    // Keeps the ancestors alive even if the caller drops its own Folder for the parent.
    node->parent = parent.node_;
    out.node_ = std::move(node);
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Opens every folder of the chain again by its path and compares it with the identity noted when
// it was first opened. Any failure to open or query counts as moved, as does a folder below the
// root that has become a link.
Result Folder::confirm() const noexcept {
  if (!node_) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  if (node_->moved) return make(Outcome::moved, {}, node_->moved_where);
  try {
    const Node* broken = nullptr;
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
      // The root is followed, as open_root did, and the folders below it are not. Opening the root
      // otherwise would compare a link with the identity of its target.
      win::FileHandle h = open_entry(n->path, FILE_READ_ATTRIBUTES, n->parent == nullptr);
      BY_HANDLE_FILE_INFORMATION info{};
      // The walk goes upwards and keeps overwriting broken, so the topmost mismatch is reported.
      // If b in a\b\c was renamed, both c and b fail to match, and moved_where names b.
      if (!h || !::GetFileInformationByHandle(h.get(), &info) || identity_of(info) != n->identity ||
          (n->parent && !is_folder(info)))
        broken = n;
    }
    node_->since_confirm = 0;
    if (!broken) return make(Outcome::done);
    node_->moved = true;
    node_->moved_where = broken->path;
    return make(Outcome::moved, {}, node_->moved_where);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Called before an operation in the folder, to spread the cost of confirm(). If kConfirmEvery were
// 3, the first call would confirm, the next three would only count, and the fifth would confirm
// again.
Result Folder::ready() const noexcept {
  if (!node_) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  if (node_->moved) return make(Outcome::moved, {}, node_->moved_where);
  if (node_->since_confirm >= kConfirmEvery) return confirm();
  ++node_->since_confirm;
  return make(Outcome::done);
}

// Describes the entry itself, not what a link leads to. The identity given here is what callers
// hand back as expected when they act on the entry. On failure the result stays at its defaults.
Result look(const Folder& folder, const Char* name, Look& out) noexcept {
  out = Look{};
  try {
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(folder, name, FILE_READ_ATTRIBUTES, nullptr, h, info); !r.done())
      return r;
    out.exists = true;
    out.identity = identity_of(info);
    // Not is_folder: a junction has both is_dir and is_link set, so callers must test is_link
    // before treating the entry as a folder to enter.
    out.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.is_link = is_reparse(info);
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    FILE_STANDARD_INFO standard{};
    // The space taken on disk can differ from the length, for instance for sparse or compressed
    // files; the length stands in when the system does not tell.
    out.allocated =
        ::GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard)
            ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
            : out.size;
    out.links = info.nNumberOfLinks;
    ULARGE_INTEGER t{};
    t.LowPart = info.ftLastWriteTime.dwLowDateTime;
    t.HighPart = info.ftLastWriteTime.dwHighDateTime;
    out.modified_ns = static_cast<std::int64_t>(t.QuadPart) * 100;
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Removes files and also links, including links to folders, as themselves. Real folders are
// refused, so a name that has turned into a folder since the look is not deleted as a file.
Result remove_file(const Folder& folder, const Char* name, const Identity& expected) noexcept {
  try {
    if (Result r = folder.ready(); !r.done()) return r;
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(folder, name, DELETE | FILE_READ_ATTRIBUTES, &expected, h, info);
        !r.done())
      return r;
    if (is_folder(info)) return make(Outcome::changed, std::make_error_code(std::errc::is_a_directory));
    return dispose(h.get());
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Relies on the system to refuse a folder with content; nothing is listed beforehand. That refusal
// comes back as failed with directory_not_empty.
Result remove_empty_folder(const Folder& folder, const Char* name,
                           const Identity& expected) noexcept {
  try {
    if (Result r = folder.ready(); !r.done()) return r;
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(folder, name, DELETE | FILE_READ_ATTRIBUTES, &expected, h, info);
        !r.done())
      return r;
    if (!is_folder(info)) return make(Outcome::changed, std::make_error_code(std::errc::not_a_directory));
    return dispose(h.get());
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

namespace {

// Empties the folder as far as it can and reports nothing: an entry that cannot be removed is
// skipped, and remove_tree learns of it when the folder itself will not go. Only a moved folder
// ends the loop early.
void clear(const Folder& dir, std::size_t depth) {
  // The names are gathered first and the search handle is closed at the end of the block, so
  // deletions do not disturb a running listing and no search stays open during the recursion.
  std::vector<std::wstring> names;
  {
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = dir.path().native() + L"\\*";
    win::FindHandle h(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0));
    if (!h) return;
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      names.emplace_back(name);
    } while (::FindNextFileW(h.get(), &data));
  }
  for (const auto& name : names) {
    Look look_now;
    if (!look(dir, name.c_str(), look_now).done()) continue;
    if (!look_now.is_dir || look_now.is_link) {
      if (remove_file(dir, name.c_str(), look_now.identity).outcome == Outcome::moved) return;
      continue;
    }
    Folder sub;
    if (!Folder::open_in(dir, name.c_str(), &look_now.identity, sub).done()) continue;
    // Bounds the recursion and with it the stack and the open handles. Deeper folders are not
    // entered; if they hold anything, their removal below fails and the tree stays in part.
    if (depth < 512) clear(sub, depth + 1);
    // Closes the handle on the subfolder before it is deleted. While it was open the deletion
    // would stay pending, and the folder above could still count as not empty.
    sub = Folder();
    if (remove_empty_folder(dir, name.c_str(), look_now.identity).outcome == Outcome::moved)
      return;
  }
}

}  // namespace

// From the look onwards each step is bound to the identity found there, even when the caller
// passed none. A failure midway does not bring back what was already removed.
Result remove_tree(const Folder& folder, const Char* name, const Identity* expected) noexcept {
  try {
    if (Result r = folder.ready(); !r.done()) return r;
    Look now;
    if (Result r = look(folder, name, now); !r.done()) return r;
    if (expected && expected->known() && now.identity != *expected)
      return make(Outcome::changed, std::make_error_code(std::errc::file_exists));
    if (!now.is_dir || now.is_link) return remove_file(folder, name, now.identity);
    // An empty folder is done in one step. Only the answer directory_not_empty leads on to
    // clearing; other outcomes are returned as they are.
    Result r = remove_empty_folder(folder, name, now.identity);
    if (r.outcome != Outcome::failed || r.error != std::errc::directory_not_empty) return r;
    {
      Folder sub;
      if (Result opened = Folder::open_in(folder, name, &now.identity, sub); !opened.done())
        return opened;
      clear(sub, 1);
    }
    r = remove_empty_folder(folder, name, now.identity);
    // Something could not be removed or was added meanwhile. The result stays failed, with
    // file_exists as its error.
    if (r.outcome == Outcome::failed && r.error == std::errc::directory_not_empty)
      r.error = std::make_error_code(std::errc::file_exists);
    return r;
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

Result rename_in(const Folder& folder, const Char* from, const Char* to,
                 const Identity& expected) noexcept {
  try {
    if (Result r = folder.ready(); !r.done()) return r;
    const std::wstring_view target = to;
    if (target.empty() || target == L"." || target == L".." ||
        target.find_first_of(L"\\/:") != std::wstring_view::npos)
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(folder, from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &expected,
                              h, info);
        !r.done())
      return r;
    // Renamed through the handle checked: FileRenameInfo, never replacing.
    const std::wstring full = (folder.path() / to).native();
    // The structure already has room for one character of the name, which takes the terminator.
    // For "C:\a\b", six characters, FileNameLength is 12 bytes and memcpy copies 14.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(h.get(), FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())))
      return failed_error(::GetLastError());
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Both folders must pass ready() before anything is opened. The entry keeps its identity, since it
// is renamed and not copied.
Result move_to(const Folder& from, const Char* name, const Identity& expected, const Folder& into,
               const Char* new_name) noexcept {
  try {
    if (Result r = from.ready(); !r.done()) return r;
    if (Result r = into.ready(); !r.done()) return r;
    const std::wstring_view target = new_name;
    if (target.empty() || target == L"." || target == L".." ||
        target.find_first_of(L"\\/:") != std::wstring_view::npos)
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(from, name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &expected,
                              h, info);
        !r.done())
      return r;
    // A rename cannot cross volumes, so this is answered before trying; the device of an identity
    // is the volume serial number.
    if (info.dwVolumeSerialNumber != into.identity().device)
      return make(Outcome::failed, std::make_error_code(std::errc::cross_device_link));
    // Renamed through the handle checked (a link or junction as itself), never replacing.
    const std::wstring full = (into.path() / target).native();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, full.c_str(), (full.size() + 1) * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(h.get(), FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size()))) {
      // Does not use failed_error: a path not found here may concern the destination, and the
      // result gone would wrongly say that the source had vanished.
      const DWORD err = ::GetLastError();
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return make(Outcome::failed, std::make_error_code(std::errc::file_exists));
      if (err == ERROR_NOT_SAME_DEVICE)
        return make(Outcome::failed, std::make_error_code(std::errc::cross_device_link));
      return make(Outcome::failed, win::error_code_of(err));
    }
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// A name already in use is a failure, even if it belongs to a folder; the existing entry is
// neither opened nor adopted.
Result make_folder(const Folder& folder, const Char* name) noexcept {
  try {
    if (Result r = folder.ready(); !r.done()) return r;
    const std::wstring_view text = name;
    if (text.empty() || text == L"." || text == L".." ||
        text.find_first_of(L"\\/:") != std::wstring_view::npos)
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    if (!::CreateDirectoryW(win::wpath(folder.path() / name), nullptr))
      return make(Outcome::failed, win::error_code_of(::GetLastError()));
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// FILETIME counts 100 ns from 1601-01-01. In nanoseconds that is more than an int64 holds
// today, so Look::modified_ns comes here modulo 2^64, and is taken back in unsigned terms.
constexpr std::uint64_t kUnixEpochNs = 11644473600ULL * 1000000000ULL;

// For 1970-01-01 the unsigned difference is 0, and one second later it is 1000000000. Subtracting
// in signed terms could overflow, because the offset alone exceeds what an int64 holds.
std::int64_t unix_ns(std::int64_t modified_ns) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(modified_ns) - kUnixEpochNs);
}

Result set_modified(const Folder& folder, const Char* name, std::int64_t unix_ns) noexcept {
  try {
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(folder, name, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, nullptr,
                              h, info);
        !r.done())
      return r;
    // The inverse of unix_ns, in steps of 100 ns; the rest is cut off. A value of 1234 gives
    // 116444736000000012 ticks, which stands for 1200 ns after the epoch.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(unix_ns) + kUnixEpochNs) / 100;
    FILETIME t{};
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // The two null arguments leave the creation and access times as they are. For a link, its own
    // time is set.
    if (!::SetFileTime(h.get(), nullptr, nullptr, &t)) return failed_error(::GetLastError());
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

WritableFile::~WritableFile() {
  close();
}
WritableFile::WritableFile(WritableFile&& other) noexcept
    : size(other.size), native_(std::exchange(other.native_, -1)) {}
// Closes its own handle before taking the other one, and leaves the source at -1 so that just one
// object closes it. Without the self-assignment test the object would close the handle it is about
// to keep.
WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
    size = other.size;
  }
  return *this;
}
bool WritableFile::valid() const noexcept {
  return native_ != -1;
}
std::intptr_t WritableFile::native() const noexcept {
  return native_;
}
void WritableFile::close() noexcept {
  // The exchange resets the field as it closes, so a second close(), or the destructor after it,
  // does nothing.
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, -1)));
}

// Opens without truncating: the content and length stay until the caller writes. A handle held by
// out is closed first, so after a failure out is not valid.
Result open_for_overwrite(const Folder& folder, const Char* name, const Identity& expected,
                          WritableFile& out) noexcept {
  try {
    out.close();
    if (Result r = folder.ready(); !r.done()) return r;
    win::FileHandle h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (Result r = open_named(folder, name, GENERIC_READ | GENERIC_WRITE, &expected, h, info);
        !r.done())
      return r;
    if (is_reparse(info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return make(Outcome::changed, std::make_error_code(std::errc::invalid_argument));
    // With more than one hard link, overwriting would also change the content seen under the other
    // names.
    if (info.nNumberOfLinks > 1) return make(Outcome::failed, std::make_error_code(std::errc::too_many_links));
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // release() hands the handle over to out; otherwise h would close it on return.
    out.native_ = reinterpret_cast<std::intptr_t>(h.release());
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// Sets the length directly, independent of the file position. A size beyond the present end
// lengthens the file instead.
Result truncate(const WritableFile& file, std::uint64_t size) noexcept {
  if (!file.valid()) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.native()), FileEndOfFileInfo,
                                    &end, sizeof end))
    return failed_error(::GetLastError());
  return make(Outcome::done);
}

// Works on a path alone, with no Folder and no identity to compare; only the kind is checked, on
// the same handle that then deletes.
Result remove_own_file(const fs::path& path) noexcept {
  try {
    if (path.empty()) return make(Outcome::gone);
    win::FileHandle h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES, false);
    if (!h) return failed_error(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return failed_error(::GetLastError());
    if (is_reparse(info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return make(Outcome::changed, std::make_error_code(std::errc::invalid_argument));
    return dispose(h.get());
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

OwnRecord::~OwnRecord() {
  close();
}
OwnRecord::OwnRecord(OwnRecord&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
OwnRecord& OwnRecord::operator=(OwnRecord&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}
bool OwnRecord::valid() const noexcept {
  return native_ != -1;
}
void OwnRecord::close() noexcept {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, -1)));
}

// Sharing only for reading keeps others from writing, renaming or deleting the record while it is
// open, and makes a second opening through this function fail meanwhile. CREATE_NEW also fails if
// the name exists.
Result open_own_record(const fs::path& path, bool create, OwnRecord& out) noexcept {
  try {
    out.close();
    if (path.empty() || !path.is_absolute())
      return make(Outcome::failed, std::make_error_code(std::errc::invalid_argument));
    // Appending only: the data already there cannot be written over through this handle.
    win::FileHandle h(::CreateFileW(win::wpath(path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
      const DWORD err = ::GetLastError();
      // When creating, a path not found means that the folder is missing, so it is failed; when
      // opening, it means that there is no record, so it is gone.
      return create ? make(Outcome::failed, win::error_code_of(err)) : failed_error(err);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return failed_error(::GetLastError());
    if (is_reparse(info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return make(Outcome::changed, std::make_error_code(std::errc::invalid_argument));
    if (info.nNumberOfLinks > 1) return make(Outcome::failed, std::make_error_code(std::errc::too_many_links));
    out.native_ = reinterpret_cast<std::intptr_t>(h.release());
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

// WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 GiB: 2.5 GiB takes
// at least three writes. After a failure the earlier pieces remain in the file. Empty data
// succeeds without a write.
Result append(const OwnRecord& record, std::string_view data) noexcept {
  if (!record.valid()) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  const HANDLE h = reinterpret_cast<HANDLE>(record.native_);
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr))
      return make(Outcome::failed, win::error_code_of(::GetLastError()));
    data.remove_prefix(written);
  }
  return make(Outcome::done);
}

// append() may leave data in the system's cache; a caller that needs it to survive a power loss
// has to call this afterwards.
Result sync(const OwnRecord& record) noexcept {
  if (!record.valid()) return make(Outcome::failed, std::make_error_code(std::errc::bad_file_descriptor));
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(record.native_)))
    return make(Outcome::failed, win::error_code_of(::GetLastError()));
  return make(Outcome::done);
}

// Links and folders are refused as the source. MOVEFILE_COPY_ALLOWED is not given, so a move to
// another volume fails instead of turning into a copy and a deletion.
Result move_own_file(const fs::path& from, const fs::path& to, bool replace) noexcept {
  try {
    const DWORD attributes = ::GetFileAttributesW(win::wpath(from));
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed_error(::GetLastError());
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
      return make(Outcome::changed, std::make_error_code(std::errc::invalid_argument));
    // One step, written through to the disk before it returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(win::wpath(from), win::wpath(to), flags))
      return make(Outcome::failed, win::error_code_of(::GetLastError()));
    return make(Outcome::done);
  } catch (...) {
    return make(Outcome::failed, std::make_error_code(std::errc::not_enough_memory));
  }
}

}  // namespace platform::guarded
