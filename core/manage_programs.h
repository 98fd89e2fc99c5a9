// The inventory of installed programs: the entries of the registry's Uninstall keys in four
// views, gathered into one list without duplicates, sorted by name; and the processing of
// chosen entries, previewed or with their uninstallers started through a launcher.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "platform/platform.h"

namespace tamberlo {

struct ProgramEntry {
  std::string name;       // never empty
  std::string publisher;  // may be empty
  std::string version;    // may be empty
  std::string uninstall;  // a complete command line, never empty

  bool operator==(const ProgramEntry&) const = default;
};

// The text of a program's row: its name, then " ({version})" and " - {publisher}" when
// they are known.
std::string _program_label(const ProgramEntry& entry);

inline constexpr const char* UNINSTALL_PATHS[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

struct RegistrySource {
  platform::RegistryRoot root;
  platform::RegistryView view;
};
// Read in this order; a view the system lacks simply opens nothing, or the same key twice.
inline constexpr RegistrySource REGISTRY_SOURCES[] = {
    {platform::RegistryRoot::local_machine, platform::RegistryView::view64},
    {platform::RegistryRoot::local_machine, platform::RegistryView::view32},
    {platform::RegistryRoot::current_user, platform::RegistryView::view64},
    {platform::RegistryRoot::current_user, platform::RegistryView::view32},
};

// The text of a string value of an open key; `default_value` when the value is missing,
// cannot be read, or is stored as another type than text.
std::string _read_reg_value(platform::RegistryReader& registry, platform::RegistryReader::Key key,
                            const std::string& name, const std::string& default_value = {});

// The programs of one Uninstall key in one view, in subkey order; empty when the key does
// not open or its subkeys cannot be counted.
std::vector<ProgramEntry> _iter_uninstall_entries(platform::RegistryReader& registry,
                                                  platform::RegistryRoot root_key,
                                                  const std::string& sub_path,
                                                  platform::RegistryView view_flag);

// Every view read afresh, duplicates merged, sorted by lower-cased name as the user's language
// sorts (platform::TextCollator), equal names in the order first read.
// Registry failures are absorbed: the worst outcome is an empty list.
std::vector<ProgramEntry> get_installed_programs(platform::RegistryReader& registry);
// The same over the system's registry (empty on a system without one).
std::vector<ProgramEntry> get_installed_programs();

// Starts one uninstall command line and lets it go: whether the uninstaller then does
// anything is not observed. Throws, with the system's message, when it cannot be started.
class UninstallLauncher {
 public:
  virtual ~UninstallLauncher() = default;
  virtual void launch(const std::string& command_line) = 0;
};

struct UninstallFlags {
  bool preview_only = true;
  bool safe_mode = true;
  bool allow_program_uninstall = false;
};

// A preview always may run; a live run only with Safe Mode off and uninstalling allowed.
bool uninstall_allowed(const UninstallFlags& flags);

struct UninstallRun {
  bool refused = false;  // the flags forbid the run: nothing was launched, nothing said
  std::size_t processed = 0;
  std::size_t failures = 0;
  // "{Previewed|Launched} uninstall for {processed} program(s). Failures: {failures}.";
  // empty when refused.
  std::string summary;
};

// Processes `selected` in its order under `flags`: for each entry the status
// "Processing: {name} ({i}/{n})" with i as the step, one line through `log` ("[Preview]
// Would run uninstall for {name}: {command}", "Launched uninstall for {name}" or "Failed
// uninstall launch for {name}: {error}"), then a chance to handle events. A failed start
// is counted and the next entry goes on. An entry without a command line is never handed
// to the launcher: it counts as a failure, previewed or not.
UninstallRun process_uninstalls(const std::vector<ProgramEntry>& selected,
                                const UninstallFlags& flags, UninstallLauncher& launcher,
                                Progress& progress,
                                const std::function<void(const std::string&)>& log);

}  // namespace tamberlo
