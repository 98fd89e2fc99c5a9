/*
 * Builds the list of installed programs from the registry and runs the uninstall commands of those
 * selected. get_installed_programs gathers the entries of each source through
 * _iter_uninstall_entries, merges repeats by lower-cased name and command, and sorts what is left.
 * process_uninstalls is a separate step that takes such entries back, checks the flags once at the
 * start, and then previews or launches them one by one. Registry keys are held by OpenKey, so an
 * early return or a skipped subkey still closes them.
 */
#include "core/manage_programs.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/case_mapping.h"

namespace tamberlo {

namespace {

using platform::RegistryReader;
using Key = RegistryReader::Key;

// Closes a key when its processing ends, whichever way it ends.
class OpenKey {
 public:
  // Keeps a reference to the reader, which must therefore outlive this object.
  OpenKey(RegistryReader& registry, std::optional<Key> key) : registry_(registry), key_(key) {}
  ~OpenKey() {
    if (key_) registry_.close_key(*key_);
  }
  // A copy would close the same key a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  explicit operator bool() const { return key_.has_value(); }
  // Call only after the bool test has succeeded; dereferencing an empty optional is undefined.
  Key get() const { return *key_; }

 private:
  RegistryReader& registry_;
  std::optional<Key> key_;
};

// Unicode White_Space at both ends; an ill-formed byte is not white space.
std::string trim(std::string_view text) {
  // The ICU macros below work with int32_t offsets, so a longer text is returned untrimmed instead
  // of with a wrapped length.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  const char* s = text.data();
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // The scan back stops at start, so a text of white space alone ends up empty. For "  ab " start
  // is 2 and end is 4, which keeps the two bytes "ab".
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace

std::string _read_reg_value(RegistryReader& registry, Key key, const std::string& name,
                            const std::string& default_value) {
  const auto value = registry.query_value(key, name);
  if (!value || value->type == platform::RegistryValueType::other) return default_value;
  return value->text;
}

std::vector<ProgramEntry> _iter_uninstall_entries(RegistryReader& registry,
                                                  platform::RegistryRoot root_key,
                                                  const std::string& sub_path,
                                                  platform::RegistryView view_flag) {
  std::vector<ProgramEntry> entries;
  const OpenKey uninstall(registry, registry.open_key(root_key, view_flag, sub_path));
  if (!uninstall) return entries;
  // Counted once: subkeys added meanwhile are not seen, indices gone meanwhile fail alone.
  const auto count = registry.subkey_count(uninstall.get());
  if (!count) return entries;
  for (std::size_t index = 0; index < *count; ++index) {
    const auto subkey = registry.subkey_name(uninstall.get(), index);
    if (!subkey) continue;
    const OpenKey program(registry, registry.open_subkey(uninstall.get(), *subkey));
    if (!program) continue;
    ProgramEntry entry;
    entry.name = trim(_read_reg_value(registry, program.get(), "DisplayName"));
    entry.uninstall = trim(_read_reg_value(registry, program.get(), "QuietUninstallString"));
    // Trimming has already happened, so a quiet command made of blanks also gives way to the
    // ordinary one.
    if (entry.uninstall.empty())
      entry.uninstall = trim(_read_reg_value(registry, program.get(), "UninstallString"));
    // Keeps the rule of ProgramEntry that name and command are never empty; the optional texts are
    // read only for entries that stay.
    if (entry.name.empty() || entry.uninstall.empty()) continue;
    entry.publisher = trim(_read_reg_value(registry, program.get(), "Publisher"));
    entry.version = trim(_read_reg_value(registry, program.get(), "DisplayVersion"));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ProgramEntry> get_installed_programs(RegistryReader& registry) {
  std::vector<ProgramEntry> read;
  for (const auto& source : REGISTRY_SOURCES) {
    for (const char* path : UNINSTALL_PATHS) {
      auto entries = _iter_uninstall_entries(registry, source.root, path, source.view);
      std::move(entries.begin(), entries.end(), std::back_inserter(read));
    }
  }

  // One entry per (name, command) pair in any letter case: the place of the first one read,
  // the texts of the last.
  const CaseMapper case_mapper;
  const auto lower = [&](std::string_view text) { return case_mapper.lower(text); };
  std::vector<ProgramEntry> unique;
  std::vector<std::string> sort_keys;
  std::map<std::pair<std::string, std::string>, std::size_t> seen;
  for (auto& entry : read) {
    std::string name_key = lower(entry.name);
    // unique.size() is the index a new entry will take, so it must be read before the push_back.
    // After "Foo" with "x.exe" at index 0, "FOO" with "X.EXE" finds that index and replaces the
    // texts there.
    auto [it, added] = seen.try_emplace({name_key, lower(entry.uninstall)}, unique.size());
    if (added) {
      unique.push_back(std::move(entry));
      sort_keys.push_back(std::move(name_key));
    } else {
      // sort_keys needs no update, since the pair matched only because the lower-cased names are
      // equal.
      unique[it->second] = std::move(entry);
    }
  }

  // As the user's language sorts the lower-cased names; names equal in it keep the order of
  // first reading.
  const platform::TextCollator collator;
  // Indices are sorted instead of entries, so unique and sort_keys keep matching positions while
  // comparing. Keys "foo" and "bar" turn the order 0, 1 into 1, 0.
  std::vector<std::size_t> order(unique.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return collator.compare(sort_keys[a], sort_keys[b]) < 0;
  });
  std::vector<ProgramEntry> programs;
  programs.reserve(order.size());
  for (std::size_t i : order) programs.push_back(std::move(unique[i]));
  return programs;
}

std::vector<ProgramEntry> get_installed_programs() {
  const auto registry = platform::make_registry_reader();
  return get_installed_programs(*registry);
}

// A preview overrides the other two flags; with it off, safe_mode alone is enough to refuse.
bool uninstall_allowed(const UninstallFlags& flags) {
  return flags.preview_only || (!flags.safe_mode && flags.allow_program_uninstall);
}

UninstallRun process_uninstalls(const std::vector<ProgramEntry>& selected,
                                const UninstallFlags& flags, UninstallLauncher& launcher,
                                Progress& progress,
                                const std::function<void(const std::string&)>& log) {
  UninstallRun run;
  // Checked before progress.begin, so a refused run reaches neither the progress nor the log.
  if (!uninstall_allowed(flags)) {
    run.refused = true;
    return run;
  }
  const bool preview = flags.preview_only;
  const std::string count = std::to_string(selected.size());
  progress.begin(selected.size(), {});
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const ProgramEntry& entry = selected[i];
    progress.step(i + 1,
                  "Processing: " + entry.name + " (" + std::to_string(i + 1) + "/" + count + ")");
    if (entry.uninstall.empty()) {
      // Handed to the shell, an empty line would start nothing and still read as launched.
      ++run.failures;
      log("Failed uninstall launch for " + entry.name + ": no uninstall command");
    } else if (preview) {
      log("[Preview] Would run uninstall for " + entry.name + ": " + entry.uninstall);
      ++run.processed;
    } else {
      try {
        launcher.launch(entry.uninstall);
        // Counted only once launch has returned, since it throws when the start fails; the handler
        // then counts a failure and the loop goes on.
        ++run.processed;
        log("Launched uninstall for " + entry.name);
      } catch (const std::exception& error) {
        ++run.failures;
        log("Failed uninstall launch for " + entry.name + ": " + error.what());
      }
    }
    progress.process_events();
  }
  // A live run over three entries, one of them without a command and the others started, reads
  // "Launched uninstall for 2 program(s). Failures: 1."
  run.summary = std::string(preview ? "Previewed" : "Launched") + " uninstall for " +
                std::to_string(run.processed) + " program(s). Failures: " +
                std::to_string(run.failures) + ".";
  return run;
}

// Each optional part brings its own separator, so a missing one leaves no gap: "Foo (1.2) - Bar"
// without its version is "Foo - Bar".
std::string _program_label(const ProgramEntry& entry) {
  std::string label = entry.name;
  if (!entry.version.empty()) label += " (" + entry.version + ")";
  if (!entry.publisher.empty()) label += " - " + entry.publisher;
  return label;
}

}  // namespace tamberlo
