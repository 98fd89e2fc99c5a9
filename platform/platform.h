// The operating system as Tamberlo sees it. Nothing outside platform/ includes an OS
// header; each system implements these declarations in its own folder and the build
// picks the folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// A failure of a whole platform call that the caller turns into a message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Process and environment -------------------------------------------------------

// Remembers the argument vector for the elevated relaunch; called once by main.
void set_program_args(int argc, char** argv);
const std::vector<std::string>& program_args();
fs::path executable_path();
// The folder of the Tcl and Tk script libraries that ship with the program (self-contained
// builds: "lib" beside the executable), whether it is there or not; empty when the
// installed ones are to be used.
fs::path bundled_library_dir();
// The Tcl and Tk libraries in that folder; empty when they are not there, or not shipped.
fs::path bundled_tcl_library();
fs::path bundled_tk_library();

// The DLLs of Tcl and Tk that ship beside the program, by their full paths, Tcl's first
// (the Windows build, which loads them at run time); empty where the toolkit is linked in.
std::vector<fs::path> bundled_toolkit_libraries();
// A library loaded from this full path only, never looked for along the system's search
// path; what it needs itself comes from its own folder or the system's. It stays loaded
// for the life of the process. Throws Error naming the file and the system's reason.
// (Windows only: the POSIX build links its toolkit in.)
void* load_library(const fs::path& file);
// A function the loaded library exports, or null; the caller casts it to its own type.
using LibraryFunction = void (*)();
LibraryFunction library_function(void* library, const char* name);

// Milliseconds since the system created this process (under Wine: the Windows process,
// after Wine's own loader has run).
double ms_since_process_start() noexcept;
// With TAMBERLO_TRACE_TIMES set, writes "tamberlo-time <ms since process start> <step>" as
// one line: to standard error when the variable is "1" or "-", else appended to the file it
// names. Without it, does nothing (the variable is read once).
void trace_time(std::string_view step) noexcept;

// One file that the bundled library folder must hold: its path below that folder, with '/'
// between names, and its size in bytes.
struct BundledFile {
  const char* path;
  std::uint64_t size;
};
// The files the release ships in its lib folder (made by the build from that folder); empty
// where the installed libraries are used.
std::span<const BundledFile> bundled_library_files();

// What keeps a copy of the bundled library folder from being whole: the first listed file
// whose folder (the outermost one missing is named) or the file itself is missing, or
// that has another size than listed (damaged). `lib` missing altogether is a missing folder.
struct BundleProblem {
  enum class Kind { none, missing_folder, missing_file, damaged_file };
  Kind kind = Kind::none;
  fs::path path;
};
BundleProblem find_bundle_problem(const fs::path& lib, std::span<const BundledFile> files);

// nullopt when the variable is not set at all; an empty value stays empty.
std::optional<std::string> env_lookup(std::string_view name);
// Unset reads as empty text.
std::string env(std::string_view name);
// For tests and start-up only: the process environment is shared by everything.
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);

fs::path current_dir();
// The user's home folder; empty when the system cannot tell.
fs::path home_dir();

// Turns a UTF-8 text into a path and back; paths are wide on Windows.
fs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const fs::path& path);
// The last component of a native path spelling, as a view into it: what follows its last
// separator ('/'; on Windows '\\' or '/'), the whole spelling when there is none. For lists
// of many files, where a path object per file costs.
std::basic_string_view<fs::path::value_type> native_file_name(
    std::basic_string_view<fs::path::value_type> path);

// ---- Clocks --------------------------------------------------------------------------

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
DateTime local_now();
DateTime utc_now();

// ---- Rights and elevation --------------------------------------------------------------

// Never throws: any failure answers false.
bool is_user_admin() noexcept;
// Asks the system to start `exe` elevated with the given arguments; the result is not
// looked at. The POSIX build has no elevation step and does nothing.
void shell_execute_runas(const fs::path& exe, const std::vector<std::string>& args) noexcept;
[[noreturn]] void exit_process(int status);

// Tells the user why the program cannot go on when it has no window to say it in: a
// message box of the system's own on Windows (where a program with windows has no
// console), standard error elsewhere. Returns when the user has closed the box.
void show_fatal_error(std::string_view title, std::string_view text) noexcept;

// ---- Console ---------------------------------------------------------------------------

enum class StdStream { input, output, error };
// Whether the standard stream is a terminal (a console on Windows) rather than a file or
// a pipe. Never throws: any failure answers false.
bool is_terminal(StdStream stream) noexcept;
// Writes `prompt` to the terminal and reads one line from the terminal on standard input
// without showing what is typed; the line break is not kept. The prompt goes to standard
// error when that is the terminal, else straight to the terminal (/dev/tty; CONOUT$ on
// Windows), never into a file standard error was sent to. Whatever ends the read, an
// interrupt (Ctrl+C) or a termination signal included, the terminal's echo is put back.
// On Windows the console's wide input is read, so any character typed arrives as it was.
// nullopt when the input ends before a line does. Throws Error when the terminal cannot
// be read.
std::optional<std::string> read_masked_line(std::string_view prompt);
// Makes writes to a standard stream that was closed when the program started (`>&-`) fail
// instead of landing in whatever file the program opens next under its number; a stream
// that is there is left as it is. Called once, first thing.
void guard_std_streams() noexcept;
// Writes UTF-8 `text` whole to standard output or standard error. A console on Windows is
// written through its wide interface, so every character shows whatever the console's
// code page; a file or a pipe gets the UTF-8 bytes as they are. A write to a pipe whose
// reader has gone fails with the system's reason where the signal for it is ignored. The
// system's reason when not all of it was written.
std::error_code write_std(StdStream stream, std::string_view text) noexcept;
// The content of a file that holds a secret, read only when it is a regular file that
// belongs to the user running the program and that no one else may read: on POSIX a mode
// without any permission for the group or others (0600 or stricter), on Windows an access
// list that grants reading to the owner, SYSTEM and Administrators alone. Throws Error
// with the reason when it is refused or cannot be read; what is judged is the file that
// is read, so it cannot be swapped between the look and the read.
std::string read_private_file(const fs::path& path);
// Why the file or folder at `path` cannot be trusted to hold what guards the user's data:
// it belongs to another user (the administrator's own accounts aside: root on POSIX,
// SYSTEM and Administrators on Windows), or others may change it (on POSIX a mode with
// write permission for the group or others; on Windows an access list that lets anyone but
// the user, SYSTEM and Administrators write). A link is judged with what it leads to.
// nullopt when it is the user's own and only theirs to change, and when nothing is there.
std::optional<std::string> untrusted_reason(const fs::path& path);

// ---- Sorting for people ----------------------------------------------------------------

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

// ---- Protected folders ----------------------------------------------------------------

// The folders that hold the system and installed programs, as normalised text.
bool is_protected_path(const fs::path& path);

// ---- Shell ---------------------------------------------------------------------------

// Opens a web address or a local file in the default browser; detached, not waited for.
void open_url(std::string_view url);
// Starts a command line through the system command shell without waiting for it.
// Throws Error when it cannot be started.
void start_shell_command(std::string_view command_line);

// The most of a child's output that is kept: a program that never stops talking must not
// use up the memory.
inline constexpr std::size_t PROCESS_OUTPUT_LIMIT = std::size_t{4} << 20;

struct ProcessResult {
  int exit_code = -1;
  bool timed_out = false;
  std::string output;  // standard output and standard error, as UTF-8
  // More than PROCESS_OUTPUT_LIMIT bytes came: `output` holds the first ones, the rest was
  // read (so the child was never held up) and dropped.
  bool output_cut = false;
};
// Runs a program without a command shell; `program` is searched on the PATH. On time-out
// the child is killed and reaped, together with everything it started that is still its
// own (its process group and descendants on POSIX, its job object on Windows). Throws Error
// when it cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout);

// ---- Files and folders -----------------------------------------------------------------

// Which file or folder an entry is: the device and inode on POSIX, the volume and file ID on
// Windows. The same file or folder reached under two spellings, or through a link, has one
// identity; all zero means not known.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
  bool known() const noexcept { return device != 0 || index != 0; }
};

struct DirEntry {
  fs::path path;         // the folder's path joined with the entry's name
  bool is_dir = false;   // a folder, or a link to a folder
  bool is_link = false;  // a symbolic link or junction, or a mount point
  // The root of another mount on POSIX (another file system, a bind mount, a removable disk,
  // a network share), listed as a link to a folder: never entered, and never removed either,
  // since that would mean unmounting it. Windows lists its mount-point reparse points as the
  // links they are and leaves this false.
  bool is_mount = false;
};

// Lists one folder in the order the system gives; fails with an error code when the
// folder cannot be listed.
std::error_code list_dir(const fs::path& dir, std::vector<DirEntry>& out);
// A path that cannot be examined counts as absent. Links are followed.
bool path_exists(const fs::path& path) noexcept;
// Whether the system says plainly that nothing is there, links followed: no such file, or a
// folder on the way missing (or not a folder; on Windows also a drive or share that is not
// there). Any other failure (a refused look, a name too long, no handle left) is no such
// answer: the path may be there.
bool path_missing(const fs::path& path) noexcept;
bool is_regular_file(const fs::path& path) noexcept;
bool is_directory(const fs::path& path) noexcept;
std::optional<std::uint64_t> file_size(const fs::path& path) noexcept;
std::error_code remove_file(const fs::path& path) noexcept;
// Removes a folder and everything under it, ignoring every error; never follows a link nor
// enters a mount point. A link itself is removed as a link; a mount point stays.
void remove_tree(const fs::path& path) noexcept;
// The same removals for an entry that lies below `root`, reached from `root` without passing
// through a link: a folder swapped for a link between collection and deletion (in a folder
// that other users may write to) cannot send the deletion elsewhere. A target that is not
// below `root`, or whose way down holds a link or a mount point, is not touched and gives an
// error. remove_tree_beneath answers {} only when the folder that held the target, opened on
// that same way down, says it is gone (no such entry); otherwise the reason it may still be
// there (std::errc::file_exists when it plainly is).
std::error_code remove_file_beneath(const fs::path& root, const fs::path& target) noexcept;
std::error_code remove_tree_beneath(const fs::path& root, const fs::path& target) noexcept;
// What lies at `path`, reached from `base` one name at a time: `base` itself is followed
// wherever it leads (the user or the system chose it), but no link below it is followed and
// no mount point entered. The first entry on the way (the path itself included) that is a
// link, junction or mount point stops the reach and is named in `at`.
struct ReachedEntry {
  enum class Kind {
    missing,  // not there, something on the way is not a folder, or it cannot be looked at
    folder,   // a real folder on the file system of the folder above it
    file,     // anything else that is not a link: a file, a pipe, a device
    link,     // `at` is a symbolic link or junction
    mount,    // `at` is the root of another mount
  };
  Kind kind = Kind::missing;
  fs::path at;
  std::uint64_t size = 0;  // a file's own size
  bool shared = false;     // a file with other hard links: removing this name frees nothing
  FileIdentity identity;   // a file's, where the system tells it on the way (POSIX)
};
// A path that is not below `base`, or that climbs out of it with "..", is missing.
ReachedEntry reach_beneath(const fs::path& base, const fs::path& path) noexcept;
// What a guarded removal answers: `done` when it removed the entry, `gone` when nothing was
// there any more (someone else removed it: neither ours nor a failure), `changed` when the
// name names another entry than the one judged, `moved` when a folder on the way left the
// place it was reached at from the root (`where` names the outermost such folder), both left
// alone, `failed` with the system's reason.
enum class Removal { done, gone, changed, moved, failed };
struct RemovalResult {
  Removal outcome = Removal::failed;
  std::error_code error;
  fs::path where;
  // With a file removed (`done`): the bytes it held, as the look at the name just before its
  // removal found them (0 for a name of a file with others). Unset for a folder and where the
  // system did not say.
  std::optional<std::uint64_t> freed;
  bool done() const noexcept { return outcome == Removal::done; }
};
// Many such removals one after the other, with the same answers, keeping the folders on the
// way down open from one to the next where the system allows it (POSIX): the entries of one
// folder, removed in a row, then cost a removal each rather than a walk down from the root
// each. A folder kept open is the one that was reached from the root without a link; what is
// renamed or swapped in above it afterwards cannot send a removal elsewhere.
namespace guarded {
class Folder;
}
class BeneathRemover {
 public:
  using Text = std::basic_string_view<fs::path::value_type>;
  BeneathRemover();
  ~BeneathRemover();
  BeneathRemover(const BeneathRemover&) = delete;
  BeneathRemover& operator=(const BeneathRemover&) = delete;
  std::error_code remove_file(Text root, Text target) noexcept;
  std::error_code remove_tree(Text root, Text target) noexcept;
  // The removal of a collected target, through the guarded layer: `identity` is what the
  // listing saw at `target`, `folder` the identity of the folder that holds it (zero when not
  // known: judged as they stand when reached). A folder target goes only when it is empty.
  // A folder on the way that left its place since it was reached from the root is `moved`,
  // and so is everything below it from then on.
  RemovalResult remove(Text root, Text target, bool is_dir, const FileIdentity& identity,
                       const FileIdentity& folder) noexcept;
  // The held folder that holds `target`, reached as a removal reaches it (no link on the way,
  // the last folder `folder` when known), and the target's name in it, for a caller that
  // acts through the guarded layer itself (a move into the undo area). Both stay valid until
  // the next call.
  RemovalResult reach(Text root, Text target, const FileIdentity& folder,
                      const guarded::Folder*& parent, const fs::path::value_type*& name) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// Top-down walk: a folder's own entries before its subfolders, each subfolder completely
// before the next; folders that cannot be listed are skipped, links are not entered.
void walk_top_down(const fs::path& root, const std::function<void(const DirEntry&)>& visit);

// A listed entry with its own size: a link's size is the link's, not its target's. 0 for
// folders and when the size cannot be read.
struct SizedDirEntry : DirEntry {
  std::uint64_t size = 0;
  // A file with other hard links (POSIX): removing this name frees none of its bytes.
  // Windows does not report link counts in a listing and leaves this false.
  bool shared = false;
};
// As list_dir, with the sizes of the non-folder entries.
std::error_code list_dir_sized(const fs::path& dir, std::vector<SizedDirEntry>& out);
// Whether the entry itself is there; a link is not followed, so a dangling link exists.
bool entry_exists(const fs::path& path) noexcept;
// Whether the entry itself is a symbolic link (on Windows also a junction or another
// mount-point reparse point; not a cloud placeholder or deduplicated file); false when it
// cannot be examined.
bool is_link(const fs::path& path) noexcept;
// Whether the system says there is no such entry (a link is not followed). Any other answer,
// a failure to look included, means it may still be there.
bool entry_missing(const fs::path& path) noexcept;
// An entry as walk_deepest_names hands it over: its name alone, valid during the visit.
struct NamedDirEntry {
  std::basic_string_view<fs::path::value_type> name;
  bool is_dir = false;
  bool is_link = false;
  bool is_mount = false;
  std::uint64_t size = 0;
  bool shared = false;
  // The entry itself (a link's own, not its target's); zero when it could not be looked at.
  FileIdentity identity;
  // The bytes the disk holds for it (POSIX: st_blocks * 512; a sparse file's holes and a
  // link's target are not in it).
  std::uint64_t allocated = 0;
  // A folder whose entries the walk did not list (it could not, or the folder lies at the
  // depth limit): what is inside is not known, so its removal is not foreseen either.
  bool unlisted = false;
};
// The same walk, the same entries in the same order, without a path object per entry (a
// deletion of a large temporary tree spent much of its time making them): `visit` gets the
// folder's path ending in a separator, to which each entry's name is joined as it is.
void walk_deepest_names(const fs::path& root,
                        const std::function<void(const fs::path::string_type& folder_prefix,
                                                 std::span<const NamedDirEntry> entries)>& visit);
// The same with the identity of each folder visited, and what the walk could not reach:
// `unreached` counts the folders it could not list or went no deeper into (the depth limit),
// and `unreached_first` names the first such folder.
struct WalkShortfall {
  std::uint64_t unreached = 0;
  fs::path unreached_first;
  bool too_deep = false;  // one of them lay below the depth limit
};
// A folder as that walk hands it over: its identity and, when asked for, whether this user
// may remove its entries (a preview foretells the failures of a live run by it). Without
// `look_at_files` an entry that is not a folder is known by what the listing says (name,
// kind, identity) and its sizes are not taken: a deletion takes them from its own look just
// before each removal, so a file costs it one look, not two.
struct WalkedFolder {
  FileIdentity identity;
  bool writable = true;
};
void walk_deepest_names(const fs::path& root,
                        const std::function<void(const fs::path::string_type& folder_prefix,
                                                 const WalkedFolder& folder,
                                                 std::span<const NamedDirEntry> entries)>& visit,
                        WalkShortfall* shortfall, bool judge_writable = false,
                        bool look_at_files = true);

// ---- Fixed system folders -----------------------------------------------------------

// The system-wide temporary folders cleaned when Safe Mode is off, in order.
std::vector<fs::path> system_temp_folders();
// The user's own temporary folder as the environment names it: TEMP on Windows; TEMP, else
// TMPDIR on POSIX, never the shared /tmp itself. A relative value counts as unset. nullopt
// when there is none; whether it exists is not looked at.
std::optional<fs::path> user_temp_folder();
// The shortcut folder shared by all users, searched when Safe Mode is off.
fs::path all_users_start_menu();

// Creates the folder and its missing parents; the folders it creates are private to the
// user where the system supports that. Throws std::system_error.
void create_private_dirs(const fs::path& dir);
// Reads a whole file; throws std::system_error.
std::string read_file(const fs::path& path);
// Writes a new file beside `path`, flushes it to the device and moves it over `path` in
// one step, so a crash leaves either the old or the new file. The file is private to the
// user where the system supports that. Throws std::system_error.
void write_file_atomic(const fs::path& path, std::string_view data);

// ---- Browser profiles ----------------------------------------------------------------

enum class Browser { chrome, edge, firefox };

// Where a browser keeps what its cache cleanup reaches on this system. A path whose base
// folder is not known (its variable unset, empty or not absolute) is left out, so nothing
// is ever looked for relative to the current folder.
struct BrowserLocations {
  // Chrome and Edge: the "Default" profile's cache folders and cookie stores, in the order
  // they are cleaned.
  std::vector<fs::path> paths;
  // Firefox: the folders whose every entry is a profile, in the order they are searched.
  std::vector<fs::path> profile_roots;
  // The base folder each path and each profile root lies under (LOCALAPPDATA, APPDATA, an XDG
  // folder, HOME), in the same order: the user or the system chose it, so it may be a link;
  // every folder below it is the browser's own and must not be one.
  std::vector<fs::path> path_bases;
  std::vector<fs::path> profile_root_bases;
};
BrowserLocations browser_locations(Browser browser);

// ---- Dates as the system writes them -------------------------------------------------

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

// ---- Recycle Bin ---------------------------------------------------------------------

// Throws Error with the system's message.
std::uint64_t recycle_bin_count();
// Returns how many items this emptying removed: not those someone else removed meanwhile.
std::uint64_t recycle_bin_empty();

// ---- Shortcuts -------------------------------------------------------------------------

class ShortcutReader {
 public:
  virtual ~ShortcutReader() = default;
  // The target path, empty when the shortcut has no file-system target. Throws Error when
  // the shortcut cannot be opened or read.
  virtual std::string target_path(const fs::path& lnk) = 0;
};
// Created once per run of an operation; throws Error when the reader cannot be made.
std::unique_ptr<ShortcutReader> make_shortcut_reader();
// The path a shortcut's target text names, as the shell resolves it: a relative target
// against the folder of the shortcut `lnk`, never against the current folder. nullopt when
// the text is in a form this system cannot judge (on POSIX a Windows path, such as "C:\..."
// or "\\server\share\..."; on Windows a path on another drive's own current folder,
// "D:name"): such a target is neither there nor missing.
std::optional<fs::path> shortcut_target_path(const fs::path& lnk, std::string_view target);

// ---- Registry (read only) --------------------------------------------------------------

enum class RegistryRoot { local_machine, current_user };
enum class RegistryView { view64, view32 };

// REG_SZ, REG_EXPAND_SZ, or any other type (numbers, bytes, lists of strings).
enum class RegistryValueType { string, expand_string, other };
struct RegistryValue {
  RegistryValueType type = RegistryValueType::other;
  std::string text;  // the stored text, unexpanded, up to its first NUL; empty for other types
};

// The registry through open keys, for a reader that walks a tree: a subkey is opened through
// its parent's open key, so it stays in the view the parent was opened in. Every call may
// fail (nullopt); a key given back must be closed with close_key on every path. Keys are
// handles of the reader that gave them and mean nothing elsewhere.
class RegistryReader {
 public:
  using Key = std::uintptr_t;
  virtual ~RegistryReader() = default;
  virtual std::optional<Key> open_key(RegistryRoot root, RegistryView view,
                                      const std::string& path) = 0;
  virtual std::optional<std::size_t> subkey_count(Key key) = 0;
  virtual std::optional<std::string> subkey_name(Key key, std::size_t index) = 0;
  virtual std::optional<Key> open_subkey(Key key, const std::string& name) = 0;
  // nullopt when the value is absent or cannot be read.
  virtual std::optional<RegistryValue> query_value(Key key, const std::string& name) = 0;
  virtual void close_key(Key key) noexcept = 0;
};
// The system's registry, read only; on a system without one, no key opens.
std::unique_ptr<RegistryReader> make_registry_reader();

// ---- Crypto ------------------------------------------------------------------------------

std::vector<std::uint8_t> random_bytes(std::size_t count);
std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::string_view password,
                                             std::span<const std::uint8_t> salt,
                                             std::uint32_t iterations, std::size_t length);
// Time does not depend on where the two differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// pbkdf2_hmac_sha256 throws std::invalid_argument for an iteration count of 0 or above
// INT_MAX (2^31 - 1) and for a size above INT_MAX, on both systems alike; Error when the
// library fails. random_bytes and Sha256 throw Error when the library fails.

// ---- Files written in two steps ---------------------------------------------------------

// write_file_atomic is these two steps, apart so that a caller (and a test) can act
// between them. On both systems, create_private_dirs, read_file, write_file_atomic and
// these two throw std::filesystem::filesystem_error (a std::system_error) whose path1()
// is the folder or file concerned and whose code() is the system's reason.
//
// Writes `data` to a new file in the folder of `path`, private to the user where the
// system supports that, flushes it to the device and returns its path; `path` itself is
// untouched. The new file is hidden and never named like `path`. On failure it is removed.
fs::path write_file_atomic_prepare(const fs::path& path, std::string_view data);
// Moves the file `written` over `path` in one step and flushes the folder. On failure
// `written` is removed.
void write_file_atomic_commit(const fs::path& written, const fs::path& path);
// The same, but only when nothing is at `path` yet: false, with `written` removed and `path`
// untouched, when something is. One step that cannot race with another writer wherever the
// file system has a rename that does not replace, or hard links (on POSIX file systems with
// neither, such as FAT, only a FileLock keeps writers apart).
bool write_file_atomic_create(const fs::path& written, const fs::path& path);
// Removes the files write_file_atomic_prepare made for `path` that were never moved into
// place (a crash between the two steps leaves one). Only the names it makes are taken.
// Call it only while no other save of `path` can be under way (under its FileLock): a save
// in progress has such a file too. Never throws; what cannot go stays.
void remove_stale_atomic_writes(const fs::path& path) noexcept;

// An exclusive lock on `lock_file` (created private to the user when missing), held while
// the object lives; the constructor waits while another process holds it. Locks are not
// counted within a process: a second lock of the same file here waits for ever. Where the
// file system has no locks the object is made all the same and excludes nothing. Throws
// std::filesystem::filesystem_error when the lock file cannot be opened.
class FileLock {
 public:
  explicit FileLock(const fs::path& lock_file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Disk and data tools ---------------------------------------------------------------

// file_identity (below) gives the identity of what a path leads to.
std::optional<FileIdentity> file_identity(const fs::path& path) noexcept;

// A file met by walk_files. `folder` is the folder that holds it, as reached from the root.
struct WalkedFile {
  const fs::path* folder = nullptr;
  std::basic_string_view<fs::path::value_type> name;
  // Asked for only: the size in bytes (for a link to a file, its target's); nullopt when it
  // cannot be read.
  std::optional<std::uint64_t> size;
  // With the size: the identity of what was measured (a link's target), by which a file met
  // under two names (hard links, a link and its target) is known as one.
  std::optional<FileIdentity> identity;
  // The entry's whole path, added to the end of `out`.
  void append_full_path(fs::path::string_type& out) const;
};
// Every entry below `root` that is not a folder, top-down: a folder's own files in the
// order the system lists them, then its subfolders in that order, each completely before
// the next. Links to folders are not entered, and neither are folders on another file
// system (mount points; junctions and volume mount points on Windows): such a folder is a
// link here. A folder that cannot be listed is passed over with everything under it; so is
// a root that is not a folder.
void walk_files(const fs::path& root, bool with_sizes,
                const std::function<void(const WalkedFile&)>& visit);
// The longest path, in native characters, that the system's calls take by name: a walk
// meets files deeper than that, which no call can then open by their path.
std::size_t max_path_length() noexcept;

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

// Overwrites an existing regular file in place, from its start, with as many bytes from the
// strong random source as it holds, and has the system write them to the storage device
// before the file is closed. The file keeps its name and length; `size` is that length.
// A file that nobody may write (read-only) is refused, for every user, as on Windows; so is
// a link, whose target is not the file that was named.
// Gives the system's reason on failure; random_bytes' Error passes through.
std::error_code overwrite_with_random(const fs::path& path, std::uint64_t& size);

// ---- The shredder's files ------------------------------------------------------------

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
