/*
 * Pins the wording and the decisions behind the dashboard's one-click maintenance. Scan results,
 * as plain text or as outcomes with counts, are judged for whether they offer work, and a further
 * rule decides which rows the selection dialog ticks. Other tests fix how history entries become
 * activity lines, how returns and exceptions become result texts, and which cleanups the shared
 * table holds in which order. Most tests walk a local table of named cases; the last one runs real
 * cleanups on fixture files. Expected texts are compared exactly, so a change of wording in the
 * core must be made here as well.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/dashboard.h"
#include "support/fixture.h"

namespace {

using tamberlo::HistoryEntry;

// The rows together give the rule: a text offers no work if it holds one of the "nothing to do"
// phrases, or if its first "would", known verb and number has a count of zero. Anything else
// counts as work, including an empty text, an unknown verb and most failures, so an unfamiliar
// result is still shown to the user. A failure that quotes such a phrase or a zero count is judged
// like any other text.
TEST(IsActionable, ScanTextsPhrasesCaseAndUnicode) {
  // Far more digits than an integer type holds. A count is positive if any digit is not zero, so
  // 10000 zeros must read as none and the same run followed by a 1 as work, with no overflow or
  // limit on length.
  const std::string zeros(10000, '0');
  // Escapes such as \xC2\xA0 are the UTF-8 bytes of one character. A literal has to be split where
  // the next letter is also a hex digit: in "\xA0" "clean" a joined c would be read as part of the
  // escape.
  const struct {
    const char* name;
    std::string text;
    bool actionable;
  } cases[] = {
      // Every text a scan can give, and the Dashboard's own failure text.
      {"temp files with work",
       "Would clean 12 temp items from 1 location(s). Estimated space: 1.50 KB.", true},
      {"temp files without work",
       "Would clean 0 temp items from 0 location(s). Estimated space: 0.00 B.", false},
      {"empty Recycle Bin: no count after the verb", "Would empty Recycle Bin (0 item(s)).", true},
      {"Recycle Bin with items", "Would empty Recycle Bin (3 item(s)).", true},
      {"Recycle Bin failure", "Could not empty Recycle Bin: Permission denied", true},
      {"browser in Safe Mode, count 0",
       "Would clean Chrome cache items: 0. Estimated space: 0.00 B. Safe Mode skipped cookie DB "
       "cleanup.",
       true},
      {"browser, count 0", "Would clean Firefox cache items: 0. Estimated space: 0.00 B.", true},
      {"browser with work", "Would clean Edge cache items: 7. Estimated space: 3.00 KB.", true},
      {"no broken shortcut", "Would remove 0 broken shortcut(s) out of 4 checked.", false},
      {"broken shortcuts", "Would remove 2 broken shortcut(s) out of 4 checked.", true},
      {"no restore points", "No restore points found.", false},
      {"one restore point",
       "Found 1 restore point(s). Only 1 exists \xE2\x80\x94 nothing to delete.", false},
      {"old restore points",
       "Found 3 restore point(s). Would delete 2 old one(s), keeping the most recent.", true},
      {"restore points failure", "Restore points operation failed: vssadmin crashed", true},
      {"scan failure", "Scan failed: cannot list the profiles", true},
      {"failure quoting a phrase", "Scan failed: nothing to delete in /x", false},
      {"failure quoting a zero count", "Scan failed: would remove 0 files", false},
      // Case does not matter.
      {"capitals", "WOULD CLEAN 0 TEMP ITEMS", false},
      {"mixed case", "wOuLd ReMoVe 0 broken", false},
      {"phrase in capitals", "NO RESTORE POINTS FOUND.", false},
      {"phrase in mixed case", "Only 1 exists - Nothing To Delete.", false},
      {"delete and empty", "would delete 0 old", false},
      {"empty with a count", "would empty 0 bins", false},
      {"another verb", "would purge 0 items", true},
      {"empty text", "", true},
      {"no count at all", "Would clean temp items", true},
      // The run of digits is read whole, however long.
      {"long run of zeros", "Would clean " + zeros + " temp items", false},
      {"zeros then a one", "Would clean " + zeros + "1 temp items", true},
      {"huge count", "Would clean 184467440737095516150000000000 temp items", true},
      {"digits run into letters", "would clean 0abc", false},
      // The leftmost place where the whole pattern holds decides.
      {"first count zero", "Would clean 0 temp items. Would remove 5 broken", false},
      {"first count positive", "Would remove 5 broken. Would clean 0 temp items", true},
      {"first verb without count", "Would clean cache items: 3. Would remove 0 broken", false},
      // A word boundary: no letter, digit or underscore of any script just before.
      {"after a letter", "xwould clean 0", true},
      {"after an underscore", "_would clean 0", true},
      {"after a digit", "9would clean 0", true},
      {"after an accented letter", "\xC3\xA9would clean 0", true},
      {"after an Arabic-Indic digit", "\xD9\xA3would clean 0", true},
      {"after a hyphen", "-would clean 0", false},
      {"after a parenthesis", "(would clean 0)", false},
      {"after an ill-formed byte", "\xFFwould clean 0", false},
      // White space of any kind, at least one character of it on each side of the verb.
      {"tab and line break", "would\tclean\n0", false},
      {"no-break and ideographic spaces",
       "would\xC2\xA0"
       "clean\xE3\x80\x80 0",
       false},
      {"several blanks", "would   clean    0", false},
      {"no space before the verb", "wouldclean 0", true},
      {"no space before the count", "would clean0", true},
      {"verb longer than the word", "would cleanse 0", true},
      {"sign before the count", "would clean -0", true},
      // Decimal digits of any script.
      {"Arabic-Indic zeros", "would clean \xD9\xA0\xD9\xA0 items", false},
      {"Arabic-Indic five", "would clean \xD9\xA0\xD9\xA5 items", true},
      {"fullwidth zero", "would clean \xEF\xBC\x90 items", false},
      {"superscript two is not a decimal digit", "would clean \xC2\xB2 items", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message is cut to 80 bytes so that a failing row with 10000 zeros does not flood the
    // output; the trace already names the case.
    EXPECT_EQ(tamberlo::is_actionable(c.text), c.actionable) << c.text.substr(0, 80);
  }
}

// Builds an entry at a fixed time, so expected lines can be written out in full. The 123456
// microseconds must not show up in any of them. Tests that need to tell entries apart by time pass
// their own second.
HistoryEntry entry(std::string task, std::string details, int second = 7) {
  return HistoryEntry{std::move(task), platform::DateTime{2024, 3, 9, 8, 5, second, 123456},
                      std::move(details)};
}

// The name is filled with blanks to 25 characters and " : " follows, so "Clean Temp Files" (16)
// gets 9 blanks of padding. Characters are counted, not bytes: the broom sign takes four bytes but
// counts as one, which makes its name 7 characters long and the padding 18. A longer name pushes
// the colon to the right.
TEST(RecentActivity, LinesPadTaskNamesByCharactersAndNeverCutThem) {
  const struct {
    const char* name;
    std::string task;
    std::string expected;
  } cases[] = {
      {"short", "Clean Temp Files", "2024-03-09 08:05:07 | Clean Temp Files          : d\n"},
      {"exactly 25", "Twenty-five characters ok",
       "2024-03-09 08:05:07 | Twenty-five characters ok : d\n"},
      {"longer than 25", "A task name longer than twenty-five",
       "2024-03-09 08:05:07 | A task name longer than twenty-five : d\n"},
      // 22 characters in 24 bytes: padded by 3 blanks, not by none.
      {"accented", "Nettoyage des \xC3\xA9l\xC3\xA9ments",
       "2024-03-09 08:05:07 | Nettoyage des \xC3\xA9l\xC3\xA9ments    : d\n"},
      {"outside the basic plane", "\xF0\x9F\xA7\xB9 Sweep",
       "2024-03-09 08:05:07 | \xF0\x9F\xA7\xB9 Sweep                   : d\n"},
      {"empty", "", "2024-03-09 08:05:07 |                           : d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tamberlo::recent_activity_line(entry(c.task, "d")), c.expected);
  }
}

TEST(RecentActivity, LastTwentyFiveOldestFirstWithSeveralLineDetails) {
  std::vector<HistoryEntry> history;
  EXPECT_EQ(tamberlo::recent_activity_text(history), "");
  // The second equals the task number, so each line can be recognised by its time as well as its
  // name. Of 30 entries the first five must drop out, leaving Task 6 at 08:05:06 to Task 30 at
  // 08:05:30.
  for (int i = 1; i <= 30; ++i) history.push_back(entry("Task " + std::to_string(i), "n", i));
  const std::string text = tamberlo::recent_activity_text(history);
  std::vector<std::string> lines;
  // Splits the text at its line breaks. Each line must end in one, the last included, because end
  // + 1 is where the next line starts.
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
  }
  // An assertion that stops the test, since front() and back() below need a list that is not
  // empty.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.front(), "2024-03-09 08:05:06 | Task 6                    : n");
  EXPECT_EQ(lines.back(), "2024-03-09 08:05:30 | Task 30                   : n");

  // Details of several lines go in as they are: only the first line carries the time and name, the
  // blank line stays, and one line break closes the entry.
  history = {entry("One-Click Maintenance", "One-Click Maintenance complete:\n\nA: x\nB: y")};
  EXPECT_EQ(tamberlo::recent_activity_text(history),
            "2024-03-09 08:05:07 | One-Click Maintenance     : One-Click Maintenance complete:\n"
            "\n"
            "A: x\n"
            "B: y\n");
}

// Both helpers call the function they are given and turn an exception into text, so one failing
// cleanup does not end the run. A scan failure reads "Scan failed: " and the reason, while a live
// result starts with the row's label and puts the reason in brackets.
TEST(OneClick, ResultTextsForReturnsAndFailures) {
  // Has no std::exception base, so there is no what() to quote and the text must fall back to
  // "unknown error".
  struct NotAStandardException {};
  EXPECT_EQ(tamberlo::scan_result_of([] { return std::string("Would clean 1 x"); }),
            "Would clean 1 x");
  EXPECT_EQ(tamberlo::scan_result_of(
                []() -> std::string { throw std::runtime_error("profile root is a file"); }),
            "Scan failed: profile root is a file");
  EXPECT_EQ(tamberlo::scan_result_of([]() -> std::string { throw NotAStandardException{}; }),
            "Scan failed: unknown error");
  EXPECT_EQ(tamberlo::live_result_of("Temp Files", [] { return std::string("Cleaned 3"); }),
            "Temp Files: Cleaned 3");
  EXPECT_EQ(tamberlo::live_result_of("Firefox Cache",
                                     []() -> std::string { throw std::runtime_error("denied"); }),
            "Firefox Cache: failed (denied)");

  // The heading is followed by a blank line, and the results are joined by single line breaks with
  // none after the last.
  EXPECT_EQ(tamberlo::one_click_summary({"Temp Files: a", "Recycle Bin: b"}),
            "One-Click Maintenance complete:\n\nTemp Files: a\nRecycle Bin: b");
  EXPECT_EQ(tamberlo::one_click_summary({"Temp Files: a"}),
            "One-Click Maintenance complete:\n\nTemp Files: a");
}

// The first argument chooses Preview or Live and the second Safe Mode. The rows that change just
// one of them would fail if the two were swapped.
TEST(OneClick, ModeTexts) {
  EXPECT_EQ(tamberlo::dashboard_mode_text(true, true), "Mode: Preview | Safe Mode: ON");
  EXPECT_EQ(tamberlo::dashboard_mode_text(false, true), "Mode: Live | Safe Mode: ON");
  EXPECT_EQ(tamberlo::dashboard_mode_text(true, false), "Mode: Preview | Safe Mode: OFF");
  EXPECT_EQ(tamberlo::selection_mode_text(true), "Current mode: Preview Only");
  EXPECT_EQ(tamberlo::selection_mode_text(false), "Current mode: Live (will delete)");
}

// The one table the window and the command line both read: labels, names and order.
TEST(OneClickTasks, TheSevenInTheDashboardsOrder) {
  const struct {
    const char* label;
    const char* name;
    const char* task;
  } expected[] = {
      {"Temp Files", "temp", "Clean Temp Files"},
      {"Recycle Bin", "recycle-bin", "Empty Recycle Bin"},
      {"Chrome Cache", "chrome", "Clean Chrome"},
      {"Firefox Cache", "firefox", "Clean Firefox"},
      {"Edge Cache", "edge", "Clean Edge"},
      {"Broken Shortcuts", "shortcuts", "Clean Broken Shortcuts"},
      {"Old Restore Points", "restore-points", "Clean Restore Points"},
  };
  // Stops the test on a different size, because the loop below indexes both tables by the same
  // number.
  ASSERT_EQ(tamberlo::CLEANUPS.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& task = tamberlo::CLEANUPS[i];
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(task.label, expected[i].label);
    EXPECT_EQ(task.name, expected[i].name);
    EXPECT_EQ(task.task, expected[i].task);
    // Compares addresses: the lookup must return the table's own row, not a copy or another row
    // with equal texts.
    EXPECT_EQ(tamberlo::find_cleanup(expected[i].name), &task);
  }
  // Lookup takes the short name exactly as written. Labels, capitals, an underscore in place of
  // the hyphen, the empty text and "all" must each give nullptr.
  for (const char* other : {"all", "Temp Files", "TEMP", "", "restore_points"})
    EXPECT_EQ(tamberlo::find_cleanup(other), nullptr) << other;
}

// A result is judged by what it counted; only a result without counts by its text.
TEST(OneClickTasks, ActionableFromTheCounts) {
  using tamberlo::CleanupOutcome;
  // The inner braces hold items, bytes and failures. Empty braces mean that nothing was counted,
  // which differs from a count of zero: "Would empty Recycle Bin (0 item(s))." is work when judged
  // by its text alone, but not here, where the count says 0. The first flag marks a failure as a
  // whole, the second a refusal by Safe Mode.
  const struct {
    const char* name;
    CleanupOutcome outcome;
    bool actionable;
  } cases[] = {
      {"items", {"Would clean 3", {3, 9, 0}, false, false}, true},
      {"no item, whatever the text", {"Would empty Recycle Bin (0 item(s)).", {0, {}, {}}}, false},
      {"no item but failures", {"Would clean 0 items. 2 could not be removed.", {0, 0, 2}}, false},
      {"refused by Safe Mode", {"Blocked", {0, {}, {}}, false, true}, false},
      {"failed as a whole", {"Could not empty Recycle Bin: denied", {}, true}, true},
      {"text only, nothing to do", {"Would remove 0 things", {}}, false},
      {"text only, work", {"Would remove 4 things", {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tamberlo::is_actionable(c.outcome), c.actionable);
  }
}

// The selection dialog ticks a row by what the scan counted, whatever its words say; what
// fills again by itself is offered even when it counted nothing, unless Safe Mode refused it.
TEST(OneClickTasks, TheDialogTicksByTheCountsAndTheRow) {
  using tamberlo::CleanupOutcome;
  // These names must be in the table, as find_cleanup gives nullptr for any other.
  const auto& temp = *tamberlo::find_cleanup("temp");
  const auto& bin = *tamberlo::find_cleanup("recycle-bin");
  const auto& edge = *tamberlo::find_cleanup("edge");
  const auto& points = *tamberlo::find_cleanup("restore-points");
  // The same zero count gives different answers by row: the bin and the Edge cache are ticked,
  // temp files and restore points are not. A refusal overrides this for the cache, and a whole
  // failure is ticked even for restore points. The first two cases let text and count disagree,
  // and the count wins both times.
  const struct {
    const char* name;
    const tamberlo::Cleanup& cleanup;
    CleanupOutcome outcome;
    bool ticked;
  } cases[] = {
      {"counted none, words promise", temp, {"Would clean 5 temp items", {0, 0, 0}}, false},
      {"counted some, words deny", temp, {"Would clean 0 temp items", {2, 8, 0}}, true},
      {"an empty bin", bin, {"Would empty Recycle Bin (0 item(s)).", {0, {}, {}}}, true},
      {"an empty cache", edge, {"Would clean Edge cache items: 0.", {0, 0, 0}}, true},
      {"an empty cache refused", edge, {"Blocked", {0, {}, {}}, false, true}, false},
      {"one restore point", points, {"Nothing to delete.", {0, {}, {}}}, false},
      {"restore points failed", points, {"vssadmin crashed", {}, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tamberlo::offered_by_scan(c.cleanup, c.outcome), c.ticked);
  }
}

class OneClickRun : public test_support::EnvTest {};

// A Recycle Bin that cannot be read reads as the page operation has it, and is a failure;
// a preview counts and touches nothing.
TEST_F(OneClickRun, OutcomesOfWholeFailuresAndRefusals) {
#ifndef _WIN32
  // The freedesktop.org Trash is a folder of the fixture; Windows' own bin is not.
  test_support::write_file(dir_ / "xdg" / "Trash" / "files", "not a folder");
  // Rows are taken by position, 1 for the Recycle Bin and 0 for the temp files; the table test
  // above fixes that order.
  const auto recycle = tamberlo::run_cleanup(
      tamberlo::CLEANUPS[1],
      {{true, true}, test_support::fixture_junk_folders(), tamberlo::no_progress()});
  EXPECT_TRUE(recycle.failed);
  // rfind with position 0 can match only at the start, so this tests the prefix. What follows is
  // the system's own reason, which differs between platforms.
  EXPECT_EQ(recycle.details.rfind("Could not empty Recycle Bin: ", 0), 0u) << recycle.details;
#endif

  // Five bytes in one file give the numbers expected below: 1 item, 5 bytes and "5.00 B".
  test_support::write_file(dir_ / "temp" / "a.tmp", "12345");
  const auto temp = tamberlo::run_cleanup(
      tamberlo::CLEANUPS[0],
      {{true, true}, test_support::fixture_junk_folders(), tamberlo::no_progress()});
  EXPECT_FALSE(temp.failed);
  EXPECT_EQ(temp.details, "Would clean 1 temp items from 1 location(s). Estimated space: 5.00 B.");
  EXPECT_EQ(temp.counts.items, 1u);
  EXPECT_EQ(temp.counts.bytes, 5u);
  EXPECT_EQ(temp.counts.failures, 0u);
  // The preview must leave the file in place with its content unchanged, though it reported it as
  // something to clean.
  EXPECT_TRUE(test_support::file_bytes(dir_ / "temp" / "a.tmp") == "12345");
}

}  // namespace
