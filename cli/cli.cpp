#include "cli/cli.h"

#include <chrono>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "core/dashboard.h"
#include "core/manage_programs.h"
#include "core/optimize_disks.h"
#include "core/pin_security.h"
#include "core/progress.h"
#include "core/utils.h"
#include "platform/platform.h"

#ifndef TAMBERLO_VERSION
#error "the build names the version"
#endif

namespace tamberlo::cli {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* PROGRAM = "tamberlo-cli";
constexpr const char* JUNK_SIZE_LABEL = "Scan Disks for Junk";
constexpr const char* DUPLICATES_LABEL = "Find Duplicates";
constexpr const char* PIN_PROMPT = "PIN: ";

constexpr const char* USAGE = R"(Usage: tamberlo-cli [OPTIONS] COMMAND [ARGUMENTS]

Commands:
  scan               preview the seven cleanups of the Dashboard's one-click scan
  clean TASK...      run cleanups; TASK is temp, recycle-bin, chrome, firefox, edge,
                     shortcuts, restore-points, or all
  junk-size          measure the junk folders, as Optimize Disks does
  duplicates FOLDER  list the duplicate files below FOLDER (never deletes)
  programs           list the installed programs (never uninstalls)

Options:
  --live             act for real (without it every command only previews)
  --no-safe-mode     turn Safe Mode off (it is on without it)
  --json             print one JSON document on standard output
  --pin-file PATH    read the PIN from PATH, a file only you may read
  --pin-stdin        read the PIN from the first line of standard input
  --help             show this help and exit
  --version          show the version and exit

Without --pin-file or --pin-stdin the PIN is asked for on the terminal.
Exit status: 0 everything went, 1 some result failed, 2 usage error,
3 PIN refused, 4 no PIN set.
)";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string command;
  std::vector<std::string> arguments;
  bool live = false;
  bool safe_mode = true;
  bool json = false;
  bool pin_stdin = false;
  std::optional<std::string> pin_file;
  bool help = false;
  bool version = false;
};

constexpr std::string_view COMMANDS[] = {"scan", "clean", "junk-size", "duplicates", "programs"};

bool known_command(std::string_view name) {
  for (const auto command : COMMANDS) {
    if (command == name) return true;
  }
  return false;
}

Options parse(const std::vector<std::string>& args) {
  Options options;
  bool options_ended = false;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      words.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--live") {
      options.live = true;
    } else if (arg == "--no-safe-mode") {
      options.safe_mode = false;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--pin-stdin") {
      options.pin_stdin = true;
    } else if (arg == "--pin-file" || arg.starts_with("--pin-file=")) {
      std::string path;
      if (arg == "--pin-file") {
        if (i + 1 >= args.size()) throw UsageError("option --pin-file needs a PATH");
        path = args[++i];
      } else {
        path = arg.substr(std::string_view("--pin-file=").size());
      }
      if (path.empty()) throw UsageError("option --pin-file needs a PATH");
      options.pin_file = path;
    } else {
      throw UsageError("unknown option: " + arg);
    }
  }
  if (options.help || options.version) return options;
  if (options.pin_file && options.pin_stdin)
    throw UsageError("--pin-file and --pin-stdin cannot be used together");
  if (words.empty()) throw UsageError("missing command");
  options.command = words.front();
  options.arguments.assign(words.begin() + 1, words.end());
  if (!known_command(options.command)) throw UsageError("unknown command: " + options.command);

  if (options.command == "clean") {
    if (options.arguments.empty()) throw UsageError("clean: missing TASK");
    for (const auto& task : options.arguments) {
      if (task != "all" && !find_one_click_task(task))
        throw UsageError("clean: unknown task: " + task);
    }
  } else if (options.command == "duplicates") {
    if (options.arguments.empty()) throw UsageError("duplicates: missing FOLDER");
    if (options.arguments.size() > 1)
      throw UsageError("duplicates: unexpected argument: " + options.arguments[1]);
    if (!platform::path_from_utf8(options.arguments[0]).is_absolute())
      throw UsageError("duplicates: FOLDER must be an absolute path: " + options.arguments[0]);
  } else if (!options.arguments.empty()) {
    throw UsageError(options.command + ": unexpected argument: " + options.arguments[0]);
  }
  return options;
}

// The tasks `clean` was given, in the order given, each once; "all" stands for the
// Dashboard's seven in its order.
std::vector<const OneClickTask*> chosen_tasks(const std::vector<std::string>& names) {
  std::vector<const OneClickTask*> tasks;
  auto add = [&tasks](const OneClickTask* task) {
    for (const auto* t : tasks) {
      if (t == task) return;
    }
    tasks.push_back(task);
  };
  for (const auto& name : names) {
    if (name == "all") {
      for (const auto& task : ONE_CLICK_TASKS) add(&task);
    } else {
      add(find_one_click_task(name));
    }
  }
  return tasks;
}

// One line on standard error that keeps being rewritten, only when standard error is a
// terminal: a script reading the stream gets nothing of it.
class TerminalProgress : public Progress {
 public:
  TerminalProgress(std::ostream& err, bool on) : err_(err), on_(on) {}
  ~TerminalProgress() override { clear(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void start(std::string_view what) {
    what_ = what;
    total_ = 0;
    show(what_ + "...");
  }
  void begin(std::uint64_t total, std::string_view status) override {
    total_ = total;
    step(0, status);
  }
  void step(std::uint64_t done, std::string_view status) override {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
    last_ = now;
    std::string line = what_ + ": " + std::to_string(done) + "/" + std::to_string(total_);
    if (!status.empty()) line += " " + std::string(status);
    show(line);
  }
  void clear() {
    if (!on_ || width_ == 0) return;
    err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
    shown_ = false;
  }

 private:
  // Kept within one line of a narrow terminal, so that the carriage return goes back over
  // all of it; cut at a character's first byte.
  void show(std::string line) {
    if (!on_) return;
    constexpr std::size_t max_width = 79;
    if (line.size() > max_width) {
      std::size_t cut = max_width;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line.resize(cut);
    }
    const std::size_t width = line.size();
    if (width < width_) line.append(width_ - width, ' ');
    err_ << '\r' << line << std::flush;
    width_ = width;
    shown_ = true;
  }

  std::ostream& err_;
  bool on_;
  std::string what_;
  std::uint64_t total_ = 0;
  std::size_t width_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// One result of a run: the task's name, its label in the window, the text the window
// shows, and what the engine counted.
struct Result {
  std::string task;
  std::string label;
  std::string text;
  CleanupCounts counts;
  bool failed = false;
  bool blocked = false;
};

bool went_wrong(const Result& result) {
  return result.failed || result.counts.failures.value_or(0) > 0;
}

Json result_json(const Result& result) {
  Json j;
  j["task"] = result.task;
  j["label"] = result.label;
  j["text"] = result.text;
  j["actionable"] = is_actionable(result.text);
  if (result.counts.items) j["items"] = *result.counts.items;
  if (result.counts.bytes) j["bytes"] = *result.counts.bytes;
  if (result.counts.failures) j["failures"] = *result.counts.failures;
  j["failed"] = result.failed;
  j["blocked"] = result.blocked;
  return j;
}

// The run's output: text lines as they come, or one JSON document at the end.
class Report {
 public:
  Report(const Options& options, std::ostream& out, TerminalProgress& progress)
      : options_(options), out_(out), progress_(progress) {
    document_["program"] = PROGRAM;
    document_["version"] = TAMBERLO_VERSION;
    document_["command"] = options.command;
    document_["arguments"] = options.arguments;
    // Only `clean` deletes: every other command previews whatever --live says.
    const bool preview = options.command != "clean" || !options.live;
    document_["switches"] = {{"preview", preview}, {"safe_mode", options.safe_mode}};
    document_["results"] = Json::array();
  }

  void line(const std::string& text) {
    if (options_.json) return;
    progress_.clear();
    out_ << text << '\n' << std::flush;
  }
  void result(const Result& result, const std::string& text_line) {
    if (went_wrong(result)) failed_ = true;
    document_["results"].push_back(result_json(result));
    line(text_line);
  }
  Json& document() { return document_; }
  void fail() { failed_ = true; }

  int finish() {
    const int status = failed_ ? EXIT_SOME_FAILED : EXIT_DONE;
    progress_.clear();
    if (options_.json) {
      document_["exit_status"] = status;
      // ASCII only, so that no console code page or pipe can garble a name.
      out_ << document_.dump(2, ' ', true) << '\n' << std::flush;
    }
    return status;
  }

 private:
  const Options& options_;
  std::ostream& out_;
  TerminalProgress& progress_;
  Json document_;
  bool failed_ = false;
};

std::string message_of(const std::exception& error) {
  return error.what();
}

void run_cleanups(const Options& options, const std::vector<const OneClickTask*>& tasks,
                  bool scan, Report& report, TerminalProgress& progress) {
  // A scan previews whatever the switches say, as the Dashboard's scan pass does.
  const CleanupFlags flags{scan || !options.live, options.safe_mode};
  const JunkFolders folders;
  for (const OneClickTask* task : tasks) {
    progress.start(task->label);
    Result result{std::string(task->name), std::string(task->label), {}, {}, false, false};
    bool escaped = true;
    auto call = [&]() -> std::string {
      CleanupOutcome outcome = run_one_click_task(*task, flags, progress, folders);
      escaped = false;
      result.counts = outcome.counts;
      result.failed = outcome.failed;
      result.blocked = outcome.blocked;
      return outcome.details;
    };
    std::string line;
    if (scan) {
      result.text = scan_result_of(call);
      line = result.label + ": " + result.text;
    } else {
      // "{label}: {details}", or "{label}: failed ({error})", as the live pass logs it.
      line = live_result_of(result.label, call);
      result.text = line.substr(result.label.size() + 2);
    }
    if (escaped) result.failed = true;
    progress.clear();
    report.result(result, line);
  }
}

void run_junk_size(const Options& options, Report& report, TerminalProgress& progress) {
  progress.start(JUNK_SIZE_LABEL);
  const JunkScan scan = measure_junk_locations(options.safe_mode, JunkFolders().system_temp);
  Result result{"junk-size", JUNK_SIZE_LABEL, junk_scan_summary(scan), {}, false, false};
  result.counts.items = scan.measurements.size();
  result.counts.bytes = scan.total;
  Json locations = Json::array();
  for (const auto& m : scan.measurements) {
    locations.push_back({{"path", display_path(m.path)},
                         {"bytes", m.size},
                         {"size", format_bytes(static_cast<double>(m.size))}});
  }
  report.document()["junk"] = {{"total", scan.total},
                               {"size", format_bytes(static_cast<double>(scan.total))},
                               {"locations", std::move(locations)}};
  report.result(result, result.text);
}

void run_duplicates(const Options& options, Report& report, TerminalProgress& progress) {
  const std::string& given = options.arguments.front();
  fs::path folder = platform::path_from_utf8(given);
  folder.make_preferred();
  report.document()["duplicates"] = Json::array();
  if (_folder_is_protected(folder)) {
    report.result({"duplicates", DUPLICATES_LABEL, BLOCKED_SCAN_TEXT, {}, true, true},
                  BLOCKED_SCAN_TEXT);
    return;
  }
  if (!platform::is_directory(folder)) {
    const std::string text = "Not a folder: " + given;
    report.result({"duplicates", DUPLICATES_LABEL, text, {}, true, false}, text);
    return;
  }

  progress.start(DUPLICATES_LABEL);
  const FileList files = _list_files(folder);
  const std::vector<DuplicateRecord> records = _find_duplicate_records(files, progress);

  Result result{"duplicates", DUPLICATES_LABEL, duplicate_scan_text(given, records.size()),
                {}, false, false};
  std::uint64_t bytes = 0;
  Json& rows = report.document()["duplicates"];
  for (const auto& record : records) {
    bytes += record.size;
    rows.push_back({{"original", display_path(record.original)},
                    {"duplicate", display_path(record.duplicate)},
                    {"bytes", record.size},
                    {"size", format_bytes(static_cast<double>(record.size))}});
  }
  result.counts.items = records.size();
  result.counts.bytes = bytes;
  report.result(result, result.text);
  if (records.empty()) {
    report.line(NO_DUPLICATES_TEXT);
    return;
  }
  for (const auto& record : records) {
    report.line(display_path(record.original) + "\t" + display_path(record.duplicate) + "\t" +
                format_bytes(static_cast<double>(record.size)));
  }
}

void run_programs(Report& report) {
  Json& list = report.document()["programs"] = Json::array();
  for (const auto& entry : get_installed_programs()) {
    list.push_back({{"name", entry.name},
                    {"publisher", entry.publisher},
                    {"version", entry.version},
                    {"uninstall", entry.uninstall}});
    report.line(_program_label(entry));
  }
}

// Overwrites a copy of the PIN before its memory is given back.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
  secret.clear();
}

std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string line(text.substr(0, end));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// 0 when the PIN verifies; otherwise the exit status, the reason written to `err`.
int check_pin(const Options& options, const pin_security::SecurityStore& store, std::istream& in,
              std::ostream& err) {
  if (!store.has_pin()) {
    err << NO_PIN_TEXT << '\n';
    return EXIT_NO_PIN;
  }
  std::string pin;
  if (options.pin_file) {
    try {
      std::string content = platform::read_private_file(platform::path_from_utf8(*options.pin_file));
      pin = first_line(content);
      wipe(content);
    } catch (const platform::Error& error) {
      err << "PIN file refused: " << message_of(error) << '\n';
      return EXIT_PIN_REFUSED;
    }
  } else if (options.pin_stdin) {
    std::getline(in, pin);
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  } else if (platform::is_terminal(platform::StdStream::input)) {
    try {
      pin = platform::read_masked_line(PIN_PROMPT).value_or("");
    } catch (const platform::Error& error) {
      err << message_of(error) << '\n';
      return EXIT_PIN_REFUSED;
    }
  } else {
    err << PROGRAM
        << ": no PIN given: standard input is not a terminal; use --pin-file PATH or "
           "--pin-stdin\n";
    return EXIT_USAGE;
  }
  const bool verified = store.verify_pin(pin);
  wipe(pin);
  if (!verified) {
    err << INCORRECT_PIN_TEXT << '\n';
    return EXIT_PIN_REFUSED;
  }
  return EXIT_DONE;
}

}  // namespace

int run(const std::vector<std::string>& args, const pin_security::SecurityStore& store,
        std::istream& in, std::ostream& out, std::ostream& err) {
  Options options;
  try {
    options = parse(args);
  } catch (const UsageError& error) {
    err << PROGRAM << ": " << error.what() << "\n\n" << USAGE;
    return EXIT_USAGE;
  }
  if (options.help) {
    out << USAGE;
    return EXIT_DONE;
  }
  if (options.version) {
    out << PROGRAM << ' ' << TAMBERLO_VERSION << '\n';
    return EXIT_DONE;
  }

  if (const int status = check_pin(options, store, in, err); status != EXIT_DONE) return status;

  TerminalProgress progress(err, platform::is_terminal(platform::StdStream::error));
  Report report(options, out, progress);
  if (options.command == "scan") {
    std::vector<const OneClickTask*> tasks;
    for (const auto& task : ONE_CLICK_TASKS) tasks.push_back(&task);
    run_cleanups(options, tasks, true, report, progress);
  } else if (options.command == "clean") {
    run_cleanups(options, chosen_tasks(options.arguments), false, report, progress);
  } else if (options.command == "junk-size") {
    run_junk_size(options, report, progress);
  } else if (options.command == "duplicates") {
    run_duplicates(options, report, progress);
  } else if (options.command == "programs") {
    run_programs(report);
  }
  return report.finish();
}

}  // namespace tamberlo::cli
