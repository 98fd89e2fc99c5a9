// The inventory of installed programs: the entries of the registry's Uninstall keys in four
// views, gathered into one list without duplicates, sorted by name. It only reads.
#pragma once

#include <string>
#include <vector>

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

// Every view read afresh, duplicates merged, sorted by lower-cased name in code-point order.
// Registry failures are absorbed: the worst outcome is an empty list.
std::vector<ProgramEntry> get_installed_programs(platform::RegistryReader& registry);
// The same over the system's registry (empty on a system without one).
std::vector<ProgramEntry> get_installed_programs();

}  // namespace tamberlo
