/*
 * Runs one command line from its arguments to its exit status. run() parses the switches, answers
 * help and version at once, checks the PIN for every command but `tasks`, and then hands over to
 * the function of the chosen command. That function calls the core engine and passes lines, JSON
 * values and Results to a Report, which prints text as it comes and builds the JSON document
 * alongside. The Report and TerminalProgress work together: the progress line is cleared before
 * other text is written, and the count of failures already told keeps them from being told twice.
 * Report::finish() has to come last, since it settles the status and delivers the document or the
 * output file.
 */
#include "cli/cli.h"

#include <chrono>
#include <cstdio>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/text.h"
#include "core/cleanups.h"
#include "core/dashboard.h"
#include "core/manage_programs.h"
#include "core/duplicate_finder.h"
#include "core/junk_size.h"
#include "core/pin_security.h"
#include "core/progress.h"
#include "core/undo.h"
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
// As much of standard input as a PIN file may hold: a PIN is a few characters.
constexpr std::size_t MAX_PIN_INPUT = 4096;
// Built when the program starts, because the system's wording for the error is only to be had as a
// run-time string. run_duplicates gives it as the reason for each path it could not compare.
const std::string PATH_TOO_LONG_TEXT =
    std::make_error_code(std::errc::filename_too_long).message() + "; not compared";

// Ends right after the heading, so that usage() can add the lines for scan and clean, which depend
// on the table of cleanups, before the fixed rest.
constexpr const char* USAGE_HEAD = R"(Usage: tamberlo-cli [OPTIONS] COMMAND [ARGUMENTS]

Commands:
)";
// The commands after scan and clean, whose lines are made from the table of cleanups.
constexpr const char* USAGE_TAIL =
    R"(  junk-size          measure the junk folders, as Optimize Disks does
  duplicates FOLDER  list the duplicate files below FOLDER (never deletes)
  programs           list the installed programs (never uninstalls)
  tasks              list the cleanup tasks of clean, one a line (needs no PIN)
  runs               list the live runs that still have items in Undo
  undo RUN           put every item of the run RUN back where it was, never over
                     anything that is there now
  empty-undo         free what Undo keeps now (with --older-than DAYS, only the
                     runs older than that)

Options:
  --live             act for real (without it every command only previews)
  --no-safe-mode     turn Safe Mode off (it is on without it)
  --no-undo          delete for good in this run: nothing is moved into Undo
                     (temp files, browser caches and broken shortcuts go to Undo
                     for 7 days otherwise; the Recycle Bin and restore points never)
  --list             add one line per item (in JSON an items_list per result)
  --older-than DAYS  with empty-undo: only runs older than DAYS days
  --json             print one JSON document on standard output
  --output PATH      write the report to PATH instead, only when it was written
                     whole (the last good one is kept otherwise)
  --quiet            print no text report and no progress; failures still go to
                     standard error and the exit status tells the outcome
  --pin-file PATH    read the PIN from PATH, a file only you may read
  --pin-stdin        read the PIN from the first line of standard input
                     (at most 4096 bytes)
  --help             show this help and exit
  --version          show the version and exit

Without --pin-file or --pin-stdin the PIN is asked for on the terminal.
Each failure is told on standard error with its path and reason, then a line
summing them. In text output, control characters and bytes that are not UTF-8
in names show escaped (\n, \t, \x1b, \u202e); --json keeps every path exact.
On a Windows console text is written as the console's own characters; sent to a
file or a pipe it is UTF-8. JSON is ASCII, with \u escapes.
Exit status: 0 everything went; 1 some result failed, or the report could not
be written whole; 2 usage error; 3 PIN refused, or a security file others may
change; 4 no PIN set.
)";

// Where a command's text starts in the help, and how wide its lines may grow.
constexpr std::size_t USAGE_TEXT_COLUMN = 21;
constexpr std::size_t USAGE_WIDTH = 84;

// "seven" for 7: the help speaks of the cleanups by their number.
std::string count_word(std::size_t n) {
  // The index is the number itself, so the words must stay in order from zero. Thirteen and above
  // fall outside the table and are written in digits.
  constexpr const char* WORDS[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                                   "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  return n < std::size(WORDS) ? WORDS[n] : std::to_string(n);
}

// `words` after `start`, joined by blanks and carried over to lines that begin at the
// command text's column whenever a line would grow wider than the help's.
std::string wrapped(std::string start, const std::vector<std::string>& words) {
  // Finished lines gather in `text` while `line` is the one still being filled; the last one is
  // added at the return, so the result ends with exactly one line break after it.
  std::string text;
  std::string line = std::move(start);
  bool line_has_word = !line.empty();
  for (const auto& word : words) {
    // The 1 is the blank that would join the word. A line of 80 takes a word of 3 (80 + 1 + 3 =
    // 84) but not one of 4. A word too long for a fresh line still goes there whole, because the
    // test asks for a word already on the line.
    if (line_has_word && line.size() + 1 + word.size() > USAGE_WIDTH) {
      text += line + '\n';
      line = std::string(USAGE_TEXT_COLUMN, ' ');
      // The indentation does not count as a word: otherwise the first word of a carried-over line
      // would get an extra blank and stand one column too far right.
      line_has_word = false;
    }
    if (line_has_word) line += ' ';
    line += word;
    line_has_word = true;
  }
  return text + line + '\n';
}

const std::string& usage() {
  // Made once, at the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::string text = [] {
    std::string usage = USAGE_HEAD;
    usage += "  scan               preview the " + count_word(CLEANUPS.size()) +
             " cleanups of the Dashboard's one-click scan\n";
    std::vector<std::string> words;
    // Each name carries its own comma, so that wrapped() can never part the two. With cleanups a
    // and b the line reads "a, b, or all".
    for (const auto& cleanup : CLEANUPS) words.push_back(std::string(cleanup.name) + ",");
    words.emplace_back("or");
    words.emplace_back("all");
    usage += wrapped("  clean TASK...      run cleanups; TASK is", words);
    return usage + USAGE_TAIL;
  }();
  return text;
}

// Thrown while the arguments are parsed and caught in run(), which prints the message as it
// stands, followed by the help. Whatever the user typed must therefore be escaped with
// terminal_text() where the error is thrown.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The defaults are the cautious choices: preview only, Safe Mode on, Undo not switched off. A new
// switch should follow suit, so that leaving it out never makes a run delete more.
struct Options {
  std::string command;
  std::vector<std::string> arguments;
  bool live = false;
  bool safe_mode = true;
  bool json = false;
  bool pin_stdin = false;
  bool quiet = false;
  std::optional<std::string> pin_file;
  std::optional<std::string> output;
  bool help = false;
  bool version = false;
  bool no_undo = false;
  bool list = false;
  // Empty means the option was not given, which parse() must tell apart from an explicit 0 when it
  // refuses the option for other commands.
  std::optional<double> older_than;
};

// Each name here needs its branch in the chain at the end of run(). One without a branch would
// pass parse(), do nothing and still end with an empty report and a status of success.
constexpr std::string_view COMMANDS[] = {"scan",     "clean", "junk-size", "duplicates",
                                         "programs", "tasks", "runs",      "undo",
                                         "empty-undo"};
constexpr const char* UNDO_LABEL = "Undo";
constexpr const char* EMPTY_UNDO_LABEL = "Empty Undo Now";

bool known_command(std::string_view name) {
  for (const auto command : COMMANDS) {
    if (command == name) return true;
  }
  return false;
}

// The PATH of `--name PATH` or `--name=PATH` at args[i]; i moves past what it took.
std::string path_option(const std::vector<std::string>& args, std::size_t& i,
                        const std::string& name) {
  // The reference is taken before i moves, so it still names the option itself when the value
  // comes from the next argument.
  const std::string& arg = args[i];
  std::string path;
  if (arg == name) {
    if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a PATH");
    // The next argument is taken whatever it looks like: in `--output --json` the path is "--json"
    // and JSON stays off.
    path = args[++i];
  } else {
    // Skips the name and the equals sign: for "--output=a.txt" the name has 8 characters, so the
    // value begins at 9.
    path = arg.substr(name.size() + 1);
  }
  // Catches both `--output=` and an empty string given as the next argument.
  if (path.empty()) throw UsageError("option " + name + " needs a PATH");
  return path;
}

// Goes through the arguments once, sorting switches from words in whatever order they come, and
// only then checks the command against its arguments. All of this happens before the PIN is asked
// for, so a mistyped command never gets that far.
Options parse(const std::vector<std::string>& args) {
  Options options;
  bool options_ended = false;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After `--` everything is a word, which is how a name that begins with a dash can be given. A
    // lone "-" and an empty argument count as words too.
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
    } else if (arg == "--no-undo") {
      options.no_undo = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--older-than" || arg.starts_with("--older-than=")) {
      const std::string days = path_option(args, i, "--older-than");
      std::size_t used = 0;
      // Stays at -1 when std::stod throws, for text that is no number or one out of range, so that
      // the test below refuses these cases as well.
      double value = -1;
      try {
        value = std::stod(days, &used);
      } catch (const std::exception&) {
      }
      // `used` shows how far the number went: "7d" uses 1 of 2 characters and is refused. The
      // condition is written as !(value >= 0), not value < 0, because NaN compares false with
      // everything and would slip through the second form.
      if (used != days.size() || !(value >= 0))
        throw UsageError("--older-than needs a number of days: " + terminal_text(days));
      options.older_than = value;
    } else if (arg == "--pin-stdin") {
      options.pin_stdin = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (arg == "--pin-file" || arg.starts_with("--pin-file=")) {
      options.pin_file = path_option(args, i, "--pin-file");
    } else if (arg == "--output" || arg.starts_with("--output=")) {
      options.output = path_option(args, i, "--output");
    } else {
      throw UsageError("unknown option: " + terminal_text(arg));
    }
  }
  // Help and version need no command, so they leave before the checks below. An unknown option has
  // already thrown in the loop, even beside --help.
  if (options.help || options.version) return options;
  if (options.pin_file && options.pin_stdin)
    throw UsageError("--pin-file and --pin-stdin cannot be used together");
  if (words.empty()) throw UsageError("missing command");
  options.command = words.front();
  options.arguments.assign(words.begin() + 1, words.end());
  if (!known_command(options.command))
    throw UsageError("unknown command: " + terminal_text(options.command));

  // The whole list is checked before anything runs: one unknown task among several stops the
  // command while nothing has been cleaned yet. chosen_tasks() relies on this when it looks the
  // names up again.
  if (options.command == "clean") {
    if (options.arguments.empty()) throw UsageError("clean: missing TASK");
    for (const auto& task : options.arguments) {
      if (task != "all" && !find_cleanup(task))
        throw UsageError("clean: unknown task: " + terminal_text(task));
    }
  } else if (options.command == "duplicates") {
    if (options.arguments.empty()) throw UsageError("duplicates: missing FOLDER");
    if (options.arguments.size() > 1)
      throw UsageError("duplicates: unexpected argument: " + terminal_text(options.arguments[1]));
    // A relative folder would depend on the directory the tool happens to be started in, so it is
    // refused here rather than resolved.
    if (!platform::path_from_utf8(options.arguments[0]).is_absolute()) {
      throw UsageError("duplicates: FOLDER must be an absolute path: " +
                       terminal_text(options.arguments[0]));
    }
  } else if (options.command == "undo") {
    if (options.arguments.empty()) throw UsageError("undo: missing RUN");
    if (options.arguments.size() > 1)
      throw UsageError("undo: unexpected argument: " + terminal_text(options.arguments[1]));
  } else if (!options.arguments.empty()) {
    throw UsageError(options.command + ": unexpected argument: " +
                     terminal_text(options.arguments[0]));
  }
  if (options.older_than && options.command != "empty-undo")
    throw UsageError("--older-than goes with empty-undo only");
  return options;
}

// The tasks `clean` was given, in the order given, each once; "all" stands for the
// Dashboard's cleanups in its order.
std::vector<const Cleanup*> chosen_tasks(const std::vector<std::string>& names) {
  // The tasks are told apart by address, so find_cleanup() has to point into the same table that
  // "all" walks through. Naming the table's third task and then "all" gives the third, the first,
  // the second, the fourth and so on.
  std::vector<const Cleanup*> tasks;
  auto add = [&tasks](const Cleanup* task) {
    for (const auto* t : tasks) {
      if (t == task) return;
    }
    tasks.push_back(task);
  };
  for (const auto& name : names) {
    if (name == "all") {
      for (const auto& task : CLEANUPS) add(&task);
    } else {
      // Not null for arguments that went through parse(), which has looked up each name already. A
      // caller with unchecked names would put a null pointer in the list.
      add(find_cleanup(name));
    }
  }
  return tasks;
}

// Standard error: the progress line, rewritten in place only when standard error is a
// terminal (a script reading the stream gets nothing of it), and each failure as it
// happens, on a line of its own whatever standard error is.
class TerminalProgress : public Progress {
 public:
  // `on` governs only the progress line. tell() and failed() write whatever it says, which is how
  // failures still reach standard error in a script or with --quiet. `err` must outlive this
  // object, as the destructor may write to it.
  TerminalProgress(Output& err, bool on) : err_(err), on_(on) {}
  ~TerminalProgress() override { clear(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Call this before each task: it sets the count of told failures back to zero, and
  // Report::result() subtracts that count from the failures of the task just done.
  void start(std::string_view what) {
    what_ = what;
    total_ = 0;
    told_ = 0;
    show(what_ + "...");
  }
  void begin(std::uint64_t total, std::string_view status) override {
    total_ = total;
    step(0, status);
  }
  void step(std::uint64_t done, std::string_view status) override {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most about ten times a second, since a step may come for each of many thousands
    // of files. Two steps get through regardless: the first after the line was cleared, and the
    // one that reaches the total, so that the line does not stop short of the end.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
    last_ = now;
    std::string line = what_ + ": " + std::to_string(done) + "/" + std::to_string(total_);
    // The status may name a file: shown escaped, never acted on.
    if (!status.empty()) line += " " + terminal_text(status);
    show(line);
  }
  void failed(const fs::path& path, std::string_view reason) override {
    ++told_;
    // Only the path is escaped here; the reason is written as it was passed in.
    tell(what_ + ": " + path_text(path) + ": " + std::string(reason));
  }
  // A line on standard error, between progress lines.
  void tell(const std::string& line) {
    // The progress line ends without a line break, so without this the message would begin in the
    // middle of it.
    clear();
    err_.stream() << PROGRAM << ": " << line << '\n' << std::flush;
  }
  // The failures told since start().
  std::uint64_t told() const { return told_; }
  void clear() {
    if (!on_ || width_ == 0) return;
    // Goes back to the start, writes blanks over the old text and goes back again, leaving the
    // cursor at the start of an empty line.
    err_.stream() << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
    // Lets the next step() draw at once instead of waiting out the 100 milliseconds.
    shown_ = false;
  }

 private:
  // Kept within one line of a narrow terminal, so that the carriage return goes back over
  // all of it; cut at a character's first byte.
  void show(std::string line) {
    if (!on_) return;
    constexpr std::size_t max_width = 79;
    if (line.size() > max_width) {
      // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back until it
      // stands at a first byte. With a two-byte character at 78 and 79, the byte at 79 is a
      // continuation, the cut becomes 78 and the character is dropped whole.
      std::size_t cut = max_width;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line.resize(cut);
    }
    const std::size_t width = line.size();
    // A shorter line must cover the rest of the longer one before it: after 50 bytes, a line of 30
    // gets 20 blanks. The width was taken before this, so the blanks are not counted as text to be
    // wiped next time.
    if (width < width_) line.append(width_ - width, ' ');
    err_.stream() << '\r' << line << std::flush;
    width_ = width;
    shown_ = true;
  }

  Output& err_;
  bool on_;
  std::string what_;
  std::uint64_t total_ = 0;
  std::uint64_t told_ = 0;
  std::size_t width_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

// One result of a run: the task's name, its label in the window, the text the window
// shows, and what the engine counted.
struct Result {
  // The two flags stand side by side and have the same type, so a call must keep their order:
  // failed first, then blocked.
  Result(std::string task_, std::string label_, std::string text_, CleanupCounts counts_,
         bool failed_, bool blocked_)
      : task(std::move(task_)), label(std::move(label_)), text(std::move(text_)),
        counts(counts_), failed(failed_), blocked(blocked_) {}
  std::string task;
  std::string label;
  // Kept as the engine worded it, not escaped: result_json() and the terminal lines each need
  // their own form of it.
  std::string text;
  CleanupCounts counts;
  bool failed = false;
  bool blocked = false;
  // A live cleanup's journal: its run, and what went into Undo.
  std::optional<std::string> run;
  std::optional<bool> undoable;
  std::uint64_t moved = 0;
  std::uint64_t moved_bytes = 0;
  // The items of a cleanup with --list.
  std::optional<std::vector<DeleteTarget>> items;
};

bool went_wrong(const Result& result) {
  // A count that was not made is taken as no failures. A blocked result is not wrong by itself;
  // whoever wants it to change the exit status sets `failed` too.
  return result.failed || result.counts.failures.value_or(0) > 0;
}

// Judged by what the result counted, as the Dashboard judges its rows (where what fills again
// by itself, a Recycle Bin or a browser's cache, is offered even when it counted nothing).
bool actionable(const Result& result) {
  return is_actionable(CleanupOutcome{result.text, result.counts, result.failed, result.blocked});
}

Json result_json(const Result& result) {
  Json j;
  j["task"] = result.task;
  j["label"] = result.label;
  j["text"] = utf8_json_text(result.text);
  j["actionable"] = actionable(result);
  // Counts the engine did not make leave their keys out, so that a reader can tell "not counted"
  // from a real 0.
  if (result.counts.items) j["items"] = *result.counts.items;
  if (result.counts.bytes) j["bytes"] = *result.counts.bytes;
  if (result.counts.failures) j["failures"] = *result.counts.failures;
  j["failed"] = result.failed;
  j["blocked"] = result.blocked;
  if (result.undoable) j["undoable"] = *result.undoable;
  if (result.run) {
    j["run"] = *result.run;
    j["moved_to_undo"] = result.moved;
    j["moved_to_undo_bytes"] = result.moved_bytes;
  }
  if (result.items) {
    Json list = Json::array();
    for (const auto& item : *result.items) {
      Json entry;
      const fs::path path(item.path);
      entry["path"] = path_json_text(path);
      if (auto exact = path_exact_form(path)) entry["path_bytes"] = std::move(*exact);
      entry["kind"] = item.is_dir ? "folder" : "file";
      entry["bytes"] = item.size;
      list.push_back(std::move(entry));
    }
    j["items_list"] = std::move(list);
  }
  return j;
}

// `path` under `key`, with its exact form under `key`_bytes where the text is not it.
void put_path(Json& j, const std::string& key, const fs::path& path) {
  j[key] = path_json_text(path);
  if (auto exact = path_exact_form(path)) j[key + "_bytes"] = std::move(*exact);
}

// The run's output: text lines as they come, or one JSON document at the end, and on
// standard error what failed.
class Report {
 public:
  // The document is filled whether or not --json was given, and finish() decides whether it is
  // printed. Its keys come out in the order they are first assigned, so moving these lines changes
  // the output. `options`, `out` and `progress` are held by reference and must outlive the report.
  Report(const Options& options, Output& out, TerminalProgress& progress)
      : options_(options), out_(out), progress_(progress) {
    document_["program"] = PROGRAM;
    document_["version"] = TAMBERLO_VERSION;
    document_["command"] = options.command;
    Json arguments = Json::array();
    // Runs parallel to "arguments": an entry is null where the text is already exact. With two
    // arguments of which only the second is inexact it is [null, form], so a reader can match them
    // by position. If all are exact the key is left out.
    Json exact = Json::array();
    bool inexact = false;
    for (const auto& argument : options.arguments) {
      arguments.push_back(utf8_json_text(argument));
      if (auto form = utf8_exact_form(argument)) {
        exact.push_back(std::move(*form));
        inexact = true;
      } else {
        exact.push_back(nullptr);
      }
    }
    document_["arguments"] = std::move(arguments);
    if (inexact) document_["arguments_bytes"] = std::move(exact);
    // Only `clean` deletes: every other command previews whatever --live says.
    const bool preview = options.command != "clean" || !options.live;
    document_["switches"] = {{"preview", preview}, {"safe_mode", options.safe_mode}};
    if (options.no_undo) document_["switches"]["keep_undo"] = false;
    document_["results"] = Json::array();
  }

  // A line of the text report, already fit to be shown.
  void line(const std::string& text) {
    if (options_.json || options_.quiet) return;
    // Standard output and standard error are often the same terminal, where the report line would
    // otherwise be written over the progress line.
    progress_.clear();
    out_.stream() << text << '\n';
    // A terminal shows each line as it comes; a file gets them in one go.
    if (to_terminal_) out_.stream() << std::flush;
  }
  // A line of what Undo did by itself (a purge before a live run): in the text report, and
  // under "undo_log" in JSON.
  void log(const std::string& text) {
    if (!document_.contains("undo_log")) document_["undo_log"] = Json::array();
    document_["undo_log"].push_back(utf8_json_text(text));
    line(terminal_text(text));
  }
  // Records the result, prints its text and then tells standard error what went wrong. The JSON
  // entry is made first and regardless of --quiet. `text_line` must already be escaped, because
  // line() prints it unchanged.
  void result(const Result& result, const std::string& text_line) {
    document_["results"].push_back(result_json(result));
    line(text_line);
    if (result.items) {
      for (const auto& item : *result.items) {
        line("  " + path_text(fs::path(item.path)) + "\t" +
             format_bytes(static_cast<double>(item.size)));
      }
    }
    if (!went_wrong(result)) return;
    ++failed_results_;
    if (result.failed) {
      // A result that failed as a whole counts as one failure, and its text is the reason told.
      // The return keeps whatever its counts hold from being added on top.
      ++failures_;
      progress_.tell(result.label + ": " + terminal_text(result.text));
      return;
    }
    const std::uint64_t failures = result.counts.failures.value_or(0);
    failures_ += failures;
    // What the engine counted without telling where.
    if (failures > progress_.told()) {
      progress_.tell(result.label + ": " + std::to_string(failures - progress_.told()) +
                     " removal(s) failed");
    }
  }
  Json& document() { return document_; }

  int finish(Output& err) {
    // Any result that went wrong makes the status 1, however many there are. Trouble with writing
    // the report can still raise a 0 to 1 further down.
    int status = failed_results_ > 0 ? EXIT_SOME_FAILED : EXIT_DONE;
    progress_.clear();
    if (failed_results_ > 0) {
      progress_.tell(std::to_string(failures_) + " failure(s) in " +
                     std::to_string(failed_results_) + " result(s)");
    }
    if (options_.json) {
      // Goes in before the document is written, so it tells the outcome of the work alone; if the
      // report itself cannot be delivered, only the exit status of the process shows it.
      document_["exit_status"] = status;
      // ASCII only, so that no console code page or pipe can garble a name.
      out_.stream() << document_.dump(2, ' ', true, Json::error_handler_t::replace) << '\n';
    }
    // Tested before the output file is touched: if the stream has already lost something, the file
    // branch is skipped and the last good report stays in place.
    if (!out_.flush()) {
      status = EXIT_SOME_FAILED;
      err.stream() << PROGRAM << ": the report was lost: standard output: "
                   << out_.error().message() << '\n';
    } else if (options_.output) {
      const fs::path path = platform::path_from_utf8(*options_.output);
      try {
        // Only a path with a folder in it has something to create; a bare file name goes into the
        // current directory.
        if (path.has_parent_path()) platform::create_private_dirs(path.parent_path());
        platform::write_file_atomic(path, out_.take());
      } catch (const std::exception& error) {
        status = EXIT_SOME_FAILED;
        err.stream() << PROGRAM << ": the report was not written, the last one is kept: "
                     << terminal_text(error.what()) << '\n';
      }
    }
    return status;
  }

  void set_terminal(bool on) { to_terminal_ = on; }

 private:
  const Options& options_;
  Output& out_;
  TerminalProgress& progress_;
  Json document_;
  bool to_terminal_ = false;
  // Counted apart because one result may hold many failures: a cleanup with 5 of them adds 1 here
  // and 5 to `failures_`, giving "5 failure(s) in 1 result(s)".
  std::uint64_t failed_results_ = 0;
  std::uint64_t failures_ = 0;
};

std::string message_of(const std::exception& error) {
  return terminal_text(error.what());
}

// A live result's text as the terminal shows it: every character that could act on the
// terminal escaped, but the line Undo adds under the result's own wording kept on a line of
// its own. Only that last line is split off: a name with a line break in it stays escaped.
std::string result_text(std::string_view text) {
  // For "a\nb" followed by one of Undo's lines, the break between a and b comes out escaped and
  // only the one before Undo's line is real. If the last line is not one of Undo's, the whole text
  // is escaped as one.
  const auto at = text.rfind('\n');
  if (at != std::string_view::npos) {
    const std::string_view last = text.substr(at + 1);
    if (last.starts_with(undo::MOVED_TO_UNDO_LEAD) || last == undo::NOT_UNDOABLE ||
        last.ends_with(undo::LEFT_FOR_FULL_TAIL))
      return terminal_text(text.substr(0, at)) + "\n" + terminal_text(last);
  }
  return terminal_text(text);
}

undo::UndoSettings undo_settings(const Options& options,
                                 const pin_security::SecurityStore& store) {
  undo::UndoSettings settings = undo::load_undo_settings(store.APP_DIR());
  // Changes only the copy loaded for this run. The other way round there is no switch: when the
  // saved settings have Undo off, nothing here turns it on.
  if (options.no_undo) settings.keep_undo = false;
  return settings;
}

void run_cleanups(const Options& options, const std::vector<const Cleanup*>& tasks, bool scan,
                  Report& report, TerminalProgress& progress,
                  const pin_security::SecurityStore& store) {
  // A scan previews whatever the switches say, as the Dashboard's scan pass does.
  const bool preview = scan || !options.live;
  // Made once for all the tasks, so that they work on the same set of folders.
  const JunkFolders folders;
  const undo::UndoSettings settings = undo_settings(options, store);
  for (const Cleanup* task : tasks) {
    progress.start(task->label);
    Result result{std::string(task->name), std::string(task->label), {}, {}, false, false};
    CleanupFlags flags{preview, options.safe_mode};
    // This list and the undo report below are handed over by pointer in the flags, so both live
    // outside the lambda and are fresh for each task; nothing is carried over from one cleanup to
    // the next.
    std::vector<DeleteTarget> listed;
    if (options.list) flags.listed = &listed;
    undo::RunReport undo_report;
    flags.undo_settings = &settings;
    flags.undo_report = &undo_report;
    // Stays true when run_cleanup() throws. The helpers below turn such an exception into the
    // result's text, so this flag is what still marks the result as failed and moves the exit
    // status.
    bool escaped = true;
    auto call = [&]() -> std::string {
      CleanupOutcome outcome = run_cleanup(*task, CleanupRun{flags, folders, progress});
      for (const auto& line : undo_report.log) report.log(line);
      if (!preview) result.undoable = task->undoable;
      if (undo_report.run) {
        result.run = undo_report.run;
        result.moved = undo_report.moved;
        result.moved_bytes = undo_report.moved_bytes;
      }
      if (options.list) result.items = std::move(listed);
      escaped = false;
      result.counts = outcome.counts;
      result.failed = outcome.failed;
      result.blocked = outcome.blocked;
      return outcome.details;
    };
    std::string line;
    if (scan) {
      // Runs `call` and returns the text, which a scan line then puts after the label. The counts
      // and flags reach `result` as a side effect of the lambda, not through this return value.
      result.text = scan_result_of(call);
      line = result.label + ": " + result.text;
    } else {
      // "{label}: {details}", or "{label}: failed ({error})", as the live pass logs it.
      line = live_result_of(result.label, call);
      // Takes off the label and the two characters ": " after it, so that the JSON text holds only
      // the details while the printed line keeps both.
      result.text = line.substr(result.label.size() + 2);
    }
    if (escaped) result.failed = true;
    progress.clear();
    report.result(result, result_text(line));
  }
}

void run_junk_size(const Options& options, Report& report, TerminalProgress& progress,
                   const pin_security::SecurityStore& store) {
  progress.start(JUNK_SIZE_LABEL);
  const JunkScan scan = measure_junk_locations(options.safe_mode, JunkFolders().system_temp);
  Result result{"junk-size", JUNK_SIZE_LABEL, junk_scan_summary(scan), {}, false, false};
  // The number of locations measured, not of files found in them.
  result.counts.items = scan.measurements.size();
  result.counts.bytes = scan.total;
  Json locations = Json::array();
  // The summary's lines, each path shown escaped so that none can break a line.
  std::string text = scan.measurements.empty()
                         ? result.text
                         : "Potential junk: " + format_bytes(static_cast<double>(scan.total)) + "\n";
  for (const auto& m : scan.measurements) {
    Json location;
    put_path(location, "path", m.path);
    location["bytes"] = m.size;
    location["size"] = format_bytes(static_cast<double>(m.size));
    locations.push_back(std::move(location));
    text += '\n';
    text += path_text(m.path);
    text += ": ";
    text += format_bytes(static_cast<double>(m.size));
  }
  // Assigns the whole object at once, so it has to stand before the undo bytes are added below;
  // placed after, it would wipe them out. `locations` is moved from here and empty afterwards.
  report.document()["junk"] = {{"total", scan.total},
                               {"size", format_bytes(static_cast<double>(scan.total))},
                               {"locations", std::move(locations)}};
  // What Undo holds: a line of its own, not junk and not in the total.
  const undo::UndoSettings settings = undo_settings(options, store);
  const std::int64_t now = undo::now_seconds();
  // An empty line means there is nothing to say about Undo; the text gets no extra line then, and
  // the JSON has no "undo_bytes".
  if (const std::string line = undo::junk_scan_undo_line(settings, now); !line.empty()) {
    result.text += "\n" + line;
    text += "\n" + line;
    report.document()["junk"]["undo_bytes"] = undo::bytes_in_undo(settings, now);
  }
  // `text` goes in as it is: its line breaks are meant to be there, and the paths in it were
  // escaped one by one as it was built.
  report.result(result, text);
}

void run_duplicates(const Options& options, Report& report, TerminalProgress& progress,
                    const pin_security::SecurityStore& store) {
  const std::string& given = options.arguments.front();
  fs::path folder = platform::path_from_utf8(given);
  // Turns forward slashes into backslashes on Windows and changes nothing on POSIX. The summary
  // still names the folder as it was typed, from `given`.
  folder.make_preferred();
  // Set before the early returns, so that the JSON has this key even for a folder that is refused.
  report.document()["duplicates"] = Json::array();
  if (_folder_is_protected(folder)) {
    // Both flags are set: `blocked` says why, while `failed` is what makes the command end with
    // status 1 and tells the text on standard error.
    report.result(Result{"duplicates", DUPLICATES_LABEL, BLOCKED_SCAN_TEXT, {}, true, true},
                  BLOCKED_SCAN_TEXT);
    return;
  }
  if (!platform::is_directory(folder)) {
    const std::string text = "Not a folder: " + given;
    report.result(Result{"duplicates", DUPLICATES_LABEL, text, {}, true, false}, terminal_text(text));
    return;
  }

  progress.start(DUPLICATES_LABEL);
  std::vector<NativePath> unreachable;
  // What Undo has put aside is taken out of the list, so that a kept copy is not reported as a
  // duplicate of a file still in use.
  const FileList files = undo::without_undo_areas(_list_files(folder, &unreachable),
                                                 undo_settings(options, store).app_dir);
  const std::vector<DuplicateRecord> records = _find_duplicate_records(files, progress);
  // A file whose path is longer than the system lets a path be is not compared: it may be
  // a copy, so the listing is not complete.
  for (const auto& path : unreachable) progress.failed(path, PATH_TOO_LONG_TEXT);

  Result result{"duplicates", DUPLICATES_LABEL, duplicate_scan_text(given, records.size()),
                {}, false, false};
  std::uint64_t bytes = 0;
  // This refers into the document itself. ordered_json keeps the members of an object in a vector,
  // so adding a new top-level key while `rows` is in use could leave the reference dangling; the
  // loop adds only to the array.
  Json& rows = report.document()["duplicates"];
  for (const auto& record : records) {
    bytes += record.size;
    Json row;
    put_path(row, "original", record.original);
    put_path(row, "duplicate", record.duplicate);
    row["bytes"] = record.size;
    row["size"] = format_bytes(static_cast<double>(record.size));
    rows.push_back(std::move(row));
  }
  result.counts.items = records.size();
  result.counts.bytes = bytes;
  // Makes an incomplete comparison end with status 1. These paths were told one by one through
  // failed() above, so Report::result() finds nothing left to add about them.
  if (!unreachable.empty()) result.counts.failures = unreachable.size();
  report.result(result, terminal_text(result.text));
  if (records.empty()) {
    report.line(NO_DUPLICATES_TEXT);
    return;
  }
  for (const auto& record : records) {
    report.line(path_text(record.original) + "\t" + path_text(record.duplicate) + "\t" +
                format_bytes(static_cast<double>(record.size)));
  }
}

void run_programs(Report& report) {
  // The programs go under a key of their own and no Result is made, so "results" stays empty and
  // only a failure to deliver the report can change the status.
  Json& list = report.document()["programs"] = Json::array();
  for (const auto& entry : get_installed_programs()) {
    list.push_back({{"name", utf8_json_text(entry.name)},
                    {"publisher", utf8_json_text(entry.publisher)},
                    {"version", utf8_json_text(entry.version)},
                    {"uninstall", utf8_json_text(entry.uninstall)}});
    report.line(terminal_text(_program_label(entry)));
  }
}

// The cleanup tasks `clean` takes, one a line: the name to give, then the label in the
// window.
void run_tasks(Report& report) {
  Json& list = report.document()["tasks"] = Json::array();
  // The longest name sets the column of the labels. With names of 4 and 9 characters the width is
  // 9, and they are followed by 7 and 2 blanks, so both labels begin at 11.
  std::size_t width = 0;
  for (const auto& task : CLEANUPS) width = std::max(width, task.name.size());
  for (const auto& task : CLEANUPS) {
    list.push_back({{"task", task.name}, {"label", task.label}});
    std::string line(task.name);
    line.append(width + 2 - task.name.size(), ' ');
    report.line(line + std::string(task.label));
  }
}

// The runs that still have items in Undo, oldest first.
void run_runs(const Options& options, Report& report, const pin_security::SecurityStore& store) {
  const undo::UndoSettings settings = undo_settings(options, store);
  std::vector<std::string> log;
  const auto runs = undo::list_runs(settings, undo::now_seconds(), &log);
  for (const auto& line : log) report.log(line);
  // Taken only after the log lines above: log() may add "undo_log" to the document, and a new
  // top-level key could leave this reference dangling.
  Json& list = report.document()["runs"] = Json::array();
  for (const auto& run : runs) {
    if (run.items_in_undo == 0) continue;
    // Rounds up to whole days, as the conversion drops the fraction: 6.2 becomes 7.199 and gives
    // 7, while 7.0 becomes 7.999 and stays 7. A run with a quarter of a day left shows 1, not 0.
    const auto days = static_cast<std::uint64_t>(run.days_left + 0.999);
    list.push_back({{"run", run.id},
                    {"task", run.task},
                    {"started", run.started},
                    {"items", run.items_in_undo},
                    {"bytes", run.bytes_in_undo},
                    {"size", format_bytes(static_cast<double>(run.bytes_in_undo))},
                    {"days_left", days}});
    report.line(run.id + "  " + run.task + "  " + undo::grouped(run.items_in_undo) + " items  " +
                format_bytes(static_cast<double>(run.bytes_in_undo)) + "  " +
                std::to_string(days) + " day(s) left");
  }
}

void run_undo(const Options& options, Report& report, const pin_security::SecurityStore& store) {
  const undo::UndoSettings settings = undo_settings(options, store);
  std::vector<std::string> log;
  const undo::RestoreResult restored =
      undo::undo_run(settings, options.arguments.front(), &log);
  for (const auto& line : log) {
    // The summary may be in the log as well; it is reported as the result's own text below, so it
    // is left out here to appear once.
    if (line != restored.summary) report.log(line);
  }
  Result result{"undo", UNDO_LABEL, restored.summary, {}, !restored.found, false};
  // For a run that was not found the counts stay unset and the result is marked failed. For one
  // that was, each item left behind counts as a failure, so a partial undo ends with status 1 too.
  if (restored.found) {
    result.counts.items = restored.restored;
    result.counts.bytes = restored.bytes;
    result.counts.failures = restored.not_restored.size();
  }
  report.result(result, terminal_text(result.text));
  for (const auto& line : restored.not_restored) report.line(terminal_text(line));
}

void run_empty_undo(const Options& options, Report& report,
                    const pin_security::SecurityStore& store) {
  const undo::UndoSettings settings = undo_settings(options, store);
  std::vector<std::string> log;
  // Without --older-than the limit is 0 days, which is how the plain command asks for everything
  // Undo holds now.
  const undo::PurgeResult purged =
      undo::purge_runs(settings, undo::now_seconds(), options.older_than.value_or(0.0), &log);
  for (const auto& line : log) {
    if (line != purged.summary) report.log(line);
  }
  Result result{"empty-undo", EMPTY_UNDO_LABEL, purged.summary, {}, false, false};
  result.counts.items = purged.items;
  result.counts.bytes = purged.bytes;
  report.result(result, terminal_text(result.text));
}

// Overwrites a copy of the PIN before its memory is given back.
void wipe(std::string& secret) {
  // Writes through a volatile pointer have to be carried out. A plain loop could be dropped by the
  // optimizer, since the string is cleared right after and the zeros are never read.
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
  secret.clear();
}

std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  // Without a line break `end` is npos and the whole text is taken. The carriage return is dropped
  // next, so "1234\r\n" from a Windows editor gives the same PIN as "1234\n".
  std::string line(text.substr(0, end));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The first line of `in`, read no further than a PIN file may be long; nullopt when no line
// ends within that.
std::optional<std::string> bounded_first_line(std::istream& in) {
  std::string line;
  char c = 0;
  // Reads byte by byte and stops at the line break, leaving the rest of the stream unread. The end
  // of the input ends the line as well, so empty input gives an empty PIN, not nullopt.
  while (in.get(c)) {
    if (c == '\n') break;
    // Tested before the byte is added: a line of exactly 4096 bytes passes, and the next byte that
    // is not a line break refuses it. A carriage return at the end counts towards the limit.
    if (line.size() >= MAX_PIN_INPUT) {
      wipe(line);
      return std::nullopt;
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// 0 when the PIN verifies; otherwise the exit status, the reason written to `err`.
int check_pin(const Options& options, const pin_security::SecurityStore& store, std::istream& in,
              std::ostream& err) {
  // A security file another user could have written holds a PIN of theirs.
  if (const auto reason = store.untrusted_reason()) {
    err << PROGRAM << ": " << terminal_text(*reason) << '\n';
    return EXIT_PIN_REFUSED;
  }
  // Comes before any source is read, so that nobody is asked for a PIN when there is none to
  // compare it with.
  if (!store.has_pin()) {
    err << NO_PIN_TEXT << '\n';
    return EXIT_NO_PIN;
  }
  std::string pin;
  if (options.pin_file) {
    try {
      std::string content = platform::read_private_file(platform::path_from_utf8(*options.pin_file));
      pin = first_line(content);
      // `content` may hold more than the first line, so it is wiped here and not left until the
      // block ends; `pin` is a copy of its own and is wiped after the check.
      wipe(content);
    } catch (const platform::Error& error) {
      err << "PIN file refused: " << message_of(error) << '\n';
      return EXIT_PIN_REFUSED;
    }
  } else if (options.pin_stdin) {
    auto line = bounded_first_line(in);
    if (!line) {
      err << "PIN refused: the first line of standard input is longer than "
          << MAX_PIN_INPUT << " bytes\n";
      return EXIT_PIN_REFUSED;
    }
    pin = std::move(*line);
  } else if (platform::is_terminal(platform::StdStream::input)) {
    try {
      // When no line comes back, the empty string goes on to verify_pin() like any other entry
      // instead of taking a path of its own.
      pin = platform::read_masked_line(PIN_PROMPT).value_or("");
    } catch (const platform::Error& error) {
      err << message_of(error) << '\n';
      return EXIT_PIN_REFUSED;
    }
  } else {
    err << PROGRAM
        << ": no PIN given: standard input is not a terminal; use --pin-file PATH or "
           "--pin-stdin\n";
    // Counts as a usage error, not a refused PIN: nothing was compared, and another switch puts it
    // right.
    return EXIT_USAGE;
  }
  const bool verified = store.verify_pin(pin);
  // Stands before the result is looked at, so that the refused and the accepted path both wipe the
  // PIN.
  wipe(pin);
  if (!verified) {
    err << INCORRECT_PIN_TEXT << '\n';
    return EXIT_PIN_REFUSED;
  }
  return EXIT_DONE;
}

}  // namespace

int run(const std::vector<std::string>& args, const pin_security::SecurityStore& store,
        std::istream& in, Output& out, Output& err) {
  Options options;
  try {
    options = parse(args);
  } catch (const UsageError& error) {
    // The message was escaped where it was thrown and the help is fixed text, so both go out
    // unchanged. Standard output gets nothing.
    err.stream() << PROGRAM << ": " << error.what() << "\n\n" << usage() << std::flush;
    return EXIT_USAGE;
  }
  if (options.help || options.version) {
    if (options.help) {
      out.stream() << usage();
    } else {
      out.stream() << PROGRAM << ' ' << TAMBERLO_VERSION << '\n';
    }
    // A full disk or a closed pipe may show only when the buffer is flushed, so success is not
    // claimed before that.
    if (out.flush()) return EXIT_DONE;
    err.stream() << PROGRAM << ": standard output: " << out.error().message() << '\n'
                 << std::flush;
    return EXIT_SOME_FAILED;
  }

  // Listing the tasks reads nothing but the built-in table, so a script can ask for the names
  // before a PIN is set.
  if (options.command != "tasks") {
    const int status = check_pin(options, store, in, err.stream());
    err.stream().flush();
    if (status != EXIT_DONE) return status;
  }

  const bool terminal_out = !options.output && platform::is_terminal(platform::StdStream::output);
  // Has to come before the first report line, so that the text is held back for finish() to take
  // and write to the file. Help and version have returned by now, so they still go to standard
  // output with --output.
  if (options.output) out.keep();
  // Declared before the report, which holds a reference to it: locals are destroyed in reverse
  // order, so the progress outlives the report.
  TerminalProgress progress(err, !options.quiet && platform::is_terminal(platform::StdStream::error));
  Report report(options, out, progress);
  report.set_terminal(terminal_out);
  if (options.command == "scan") {
    std::vector<const Cleanup*> tasks;
    for (const auto& task : CLEANUPS) tasks.push_back(&task);
    run_cleanups(options, tasks, true, report, progress, store);
  } else if (options.command == "clean") {
    run_cleanups(options, chosen_tasks(options.arguments), false, report, progress, store);
  } else if (options.command == "junk-size") {
    run_junk_size(options, report, progress, store);
  } else if (options.command == "duplicates") {
    run_duplicates(options, report, progress, store);
  } else if (options.command == "programs") {
    run_programs(report);
  } else if (options.command == "tasks") {
    run_tasks(report);
  } else if (options.command == "runs") {
    run_runs(options, report, store);
  } else if (options.command == "undo") {
    run_undo(options, report, store);
  } else if (options.command == "empty-undo") {
    run_empty_undo(options, report, store);
  }
  const int status = report.finish(err);
  // finish() may have left messages on standard error after its last flush; this sends them out
  // before the status is returned.
  err.flush();
  return status;
}

}  // namespace tamberlo::cli
