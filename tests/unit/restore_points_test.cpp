// Restore point cleanup: the reading of vssadmin's listing and of its creation times, and
// the cleanup run against a stand-in for the tool (tests/support/fake_vssadmin.h).
#include "core/restore_points.h"

#include <chrono>

#include "support/fake_vssadmin.h"
#include "support/fixture.h"

namespace tamberlo {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// ShadowEntry; in the unnamed namespace below, a failed comparison would not print the ID and time
// in this form.
void PrintTo(const ShadowEntry& e, std::ostream* out) {
  *out << "(" << e.id << ", " << e.creation_time << ")";
}
}  // namespace tamberlo

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamberlo::ShadowEntry;
using test_support::FakeVssadmin;

// A listing in the tool's own layout: each shadow copy set with its creation time, then
// the shadow copy's ID.
std::string real_listing(const std::vector<ShadowEntry>& entries, const char* eol = "\n") {
  // The first literal is made a std::string because two character pointers cannot be added, and
  // `eol` is one as well. With no entries the result is these header lines alone, which hold
  // neither an ID marker nor a time marker.
  std::string out = std::string("vssadmin 1.1 - Volume Shadow Copy Service administrative ") +
                    "command-line tool" + eol + "(C) Copyright 2001-2013 Microsoft Corp." + eol +
                    eol;
  // Numbers the sets from 1. One digit completes the last group of the set ID to twelve
  // characters, so the layout holds for up to nine entries.
  int n = 0;
  for (const auto& e : entries) {
    ++n;
    // Close to the shadow copy marker but not equal to it: lower case, and "set" stands before
    // "ID:". A parser that matched loosely would take this ID for one that can be deleted.
    out += "Contents of shadow copy set ID: {5e7a1b2c-0000-4000-8000-00000000000" +
           std::to_string(n) + "}" + eol;
    // The time comes before the ID it belongs to, so the parser has to hold it until the ID line
    // arrives.
    out += "   Contained 1 shadow copies at creation time: " + e.creation_time + eol;
    out += "      Shadow Copy ID: {" + e.id + "}" + eol;
    out += std::string("         Original Volume: (C:)\\\\?\\Volume{1234}\\") + eol;
    // Begins like the ID marker and differs only after "Shadow Copy ", so the marker must be
    // matched through to its colon.
    out += "         Shadow Copy Volume: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" +
           std::to_string(n) + eol;
    out += std::string("         Originating Machine: host") + eol;
    out += std::string("         Provider: 'Microsoft Software Shadow Copy provider 1.0'") + eol;
    out += std::string("         Type: ClientAccessibleWriters") + eol;
    out += std::string("         Attributes: Persistent, Client-accessible, No auto release, ") +
           "Differential, Auto recovered" + eol + eol;
  }
  return out;
}


// The cases pin a parser that holds one pending ID and one pending time and yields an entry once
// it has both, in either order. A marker's value runs from its last occurrence to the end of the
// line, with blanks and outer braces taken off. For `{x} Creation time: ...` only the leading
// brace goes, as the other one is inside the value.
TEST(ShadowListing, EveryRuleOfTheParser) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<ShadowEntry> expected;
  };
  // Two cases show the pending state at work. After `{}` no ID is held, so T waits and pairs with
  // z. In the cleared-time case T1 is dropped by the empty time line; otherwise q would have
  // paired with T1 instead of T2. The ID marker matches in one spelling only, the time marker with
  // a small or a capital C.
  const Case cases[] = {
      {"the tool's layout: time in the set's line, before the ID",
       real_listing(
           {{"c72c8036-1", "2/23/2008 9:59:55 PM"}, {"c72c8036-2", "3/1/2008 8:00:00 AM"}}),
       {{"c72c8036-1", "2/23/2008 9:59:55 PM"}, {"c72c8036-2", "3/1/2008 8:00:00 AM"}}},
      {"the tool's layout with Windows line ends",
       real_listing({{"a", "1/2/2020 1:00:00 PM"}}, "\r\n"),
       {{"a", "1/2/2020 1:00:00 PM"}}},
      {"ID first, then a capitalised time line",
       "Shadow Copy ID: {id-1}\nCreation time: 5/6/2021 10:00:00 AM\n",
       {{"id-1", "5/6/2021 10:00:00 AM"}}},
      {"one line carries both markers",
       "  Shadow Copy ID: {x} Creation time: 7/8/2022 1:02:03 PM  \n",
       {{"x} Creation time: 7/8/2022 1:02:03 PM", "7/8/2022 1:02:03 PM"}}},
      {"both markers, time first",
       "creation time: T1 Shadow Copy ID: {y}\n",
       {{"y", "T1 Shadow Copy ID: {y}"}}},
      {"last occurrence of each marker",
       "Shadow Copy ID: {a} Shadow Copy ID: {b}\nCreation time: T0 creation time: T1\n",
       {{"b", "T1"}}},
      {"a second ID before any time replaces the first",
       "Shadow Copy ID: {first}\nShadow Copy ID: {second}\nCreation time: T\n",
       {{"second", "T"}}},
      {"braces in any number and mix, blanks inside them",
       "Shadow Copy ID:   {{}{ abc }}}  \nCreation time:  T  \n",
       {{"abc", "T"}}},
      {"nothing but braces is no ID",
       "Shadow Copy ID: {}\nCreation time: T\nShadow Copy ID: {z}\n",
       {{"z", "T"}}},
      {"an empty time after the marker clears the one before",
       "Creation time: T1\nCreation time:\nShadow Copy ID: {q}\nCreation time: T2\n",
       {{"q", "T2"}}},
      {"markers in another case do not match",
       "shadow copy ID: {a}\nCREATION TIME: T1\nCreation Time: T2\nShadow copy ID: {b}\n"
       "Shadow Copy Id: {c}\ncreation time: T3\n",
       {}},
      {"the set's own ID is not a shadow copy ID",
       "Contents of shadow copy set ID: {set}\nContained 1 shadow copies at creation time: T\n",
       {}},
      {"orphans at the end are dropped",
       "Shadow Copy ID: {a}\nCreation time: T1\nShadow Copy ID: {left}\n",
       {{"a", "T1"}}},
      {"a time left alone is dropped", "Creation time: T1\n", {}},
      {"no output", "", {}},
      {"the tool's message for no shadow copies",
       "vssadmin 1.1\n\nNo items found that satisfy the query.\n",
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tamberlo::_parse_shadow_listing(c.output), c.expected) << c.name;
  }
}

// Each text is read with one given picture, so a refusal shows that this picture rejects it, not
// that no other picture would accept it.
TEST(CreationTimes, ReadInTheFormatsTheToolWrites) {
  platform::DateTimeFormats german;
  german.short_date = "dd.MM.yyyy";
  german.long_time = "HH:mm:ss";
  platform::DateTimeFormats japanese;
  // Text between single quotes in a picture is literal and has to appear in the input as it
  // stands; the letters outside the quotes are the fields.
  japanese.short_date = "yyyy'\xE5\xB9\xB4'M'\xE6\x9C\x88'd'\xE6\x97\xA5'";  // yyyy年M月d日
  // The half-day marker stands before the hour here, so the hour can be settled only after both
  // are read: the afternoon marker with 1:02:03 gives 13:02:03.
  japanese.long_time = "tt h:mm:ss";
  japanese.am = "\xE5\x8D\x88\xE5\x89\x8D";  // 午前
  japanese.pm = "\xE5\x8D\x88\xE5\xBE\x8C";  // 午後
  platform::DateTimeFormats named;
  // Covers month names and two-digit years: 21 is read as 2021 and 99 as 1999.
  named.short_date = "dd-MMM-yy";
  named.long_time = "hh:mm:ss tt";
  // The position gives the month, January first, so the eighth name yields 8. The last name is
  // split in two literals because a hex escape takes in every hex digit that follows, and "c" is
  // one.
  named.month_abbreviations = {"janv.",
                               "f\xC3\xA9vr.",
                               "mars",
                               "avr.",
                               "mai",
                               "juin",
                               "juil.",
                               "ao\xC3\xBBt",
                               "sept.",
                               "oct.",
                               "nov.",
                               "d\xC3\xA9"
                               "c."};
  named.am = "AM";
  named.pm = "PM";

  // With no system formats given, the list starts at the built-in pictures, so the index is a
  // position among them. The lambda returns a copy, which outlives the temporary list.
  const auto builtin = [](std::size_t i) { return tamberlo::_creation_time_pictures({})[i]; };
  // When system formats are given, the picture made from them comes first, ahead of the built-in
  // ones.
  const auto system = [](const platform::DateTimeFormats& f) {
    return tamberlo::_creation_time_pictures(f)[0];
  };
  // These indexes rest on the order of the built-in pictures. Reordering that list breaks the
  // cases below, even if every picture is still present.
  const tamberlo::DatePicture us12 = builtin(0), us24 = builtin(1), dotted = builtin(2),
                              iso = builtin(3), iso_t = builtin(4);
  EXPECT_EQ(us12.picture, "M/d/yyyy h:mm:ss tt");

  using DT = platform::DateTime;
  struct Case {
    std::string text;
    tamberlo::DatePicture picture;
    std::optional<DT> expected;
  };
  // The twelve-hour cases fix both ends of the clock: 12:00:01 AM is hour 0, 12:30 PM stays 12, 9
  // PM is 21, while hours 0 and 13 are refused. February 29 is accepted in 2020 and refused in
  // 2021. Some literals are split so that a digit after a hex escape is not read as part of it.
  const Case cases[] = {
      {"2/23/2008 9:59:55 PM", us12, DT{2008, 2, 23, 21, 59, 55}},
      {"02/03/2008 09:05:07 am", us12, DT{2008, 2, 3, 9, 5, 7}},
      {"12/1/2020 12:00:01 AM", us12, DT{2020, 12, 1, 0, 0, 1}},
      {"12/1/2020 12:30:00 PM", us12, DT{2020, 12, 1, 12, 30, 0}},
      {"2/29/2020 1:00:00 PM", us12, DT{2020, 2, 29, 13, 0, 0}},
      {"2/23/2008 9:59:55\xE2\x80\xAFPM", us12,
       DT{2008, 2, 23, 21, 59, 55}},  // narrow no-break space
      {"\xE2\x80\x8F"
       "2/23/2008 9:59:55 PM",
       us12, DT{2008, 2, 23, 21, 59, 55}},  // RTL mark
      {"10/2/2021 23:05:00", us24, DT{2021, 10, 2, 23, 5, 0}},
      {"23.02.2008 21:59:55", dotted, DT{2008, 2, 23, 21, 59, 55}},
      {"2008-02-23 21:59:55", iso, DT{2008, 2, 23, 21, 59, 55}},
      {"2008-02-23T21:59:55", iso_t, DT{2008, 2, 23, 21, 59, 55}},
      {"03.02.2008 21:59:55", system(german), DT{2008, 2, 3, 21, 59, 55}},
      {"2021\xE5\xB9\xB4"
       "3\xE6\x9C\x88"
       "5\xE6\x97\xA5 \xE5\x8D\x88\xE5\xBE\x8C 1:02:03",
       system(japanese), DT{2021, 3, 5, 13, 2, 3}},
      {"05-ao\xC3\xBBt-21 01:02:03 PM", system(named), DT{2021, 8, 5, 13, 2, 3}},
      {"05-sept.-99 11:00:00 AM", system(named), DT{1999, 9, 5, 11, 0, 0}},
      // Refused: no such day or time, another layout, missing or extra text.
      {"13/1/2020 1:00:00 PM", us12, std::nullopt},
      {"2/30/2020 1:00:00 PM", us12, std::nullopt},
      {"2/29/2021 1:00:00 PM", us12, std::nullopt},
      {"1/2/2020 13:00:00 PM", us12, std::nullopt},
      {"1/2/2020 0:00:00 AM", us12, std::nullopt},
      {"1/2/2020 1:60:00 PM", us12, std::nullopt},
      {"1/2/2020 1:00:00", us12, std::nullopt},
      {"1/2/2020 1:00:00 PM and more", us12, std::nullopt},
      {"1/2/2020", us12, std::nullopt},
      {"1/2/20 1:00:00 PM", us12, std::nullopt},
      {"10/2/2021 24:00:00", us24, std::nullopt},
      {"10/2/2021 11:00:00 PM", us24, std::nullopt},
      {"2/23/2008 21:59:55", dotted, std::nullopt},
      {"23.02.2008 21:59:55", us24, std::nullopt},
      {"2008-13-01 00:00:00", iso, std::nullopt},
      {"05-Mar-21 01:02:03 PM", system(named), std::nullopt},
      {"", us12, std::nullopt},
      {"yesterday", us12, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " as " + c.picture.picture);
    const auto got = tamberlo::_read_date_time(c.text, c.picture);
    // Must be an ASSERT: the comparison below dereferences both optionals, and a mismatch here
    // would leave one of them empty. It ends the whole test at the first such case.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // Past the check above, an empty result means a refusal was expected, so there are no fields
    // to compare.
    if (!got) continue;
    EXPECT_EQ(std::tie(got->year, got->month, got->day, got->hour, got->minute, got->second),
              std::tie(c.expected->year, c.expected->month, c.expected->day, c.expected->hour,
                       c.expected->minute, c.expected->second));
  }
}

// Ordering runs from oldest to newest, so the last entry is the one a cleanup keeps. One picture
// has to read every time in the listing; mixing pictures could give the same digits two meanings.
TEST(CreationTimes, OneFormatReadsTheWholeListing) {
  const auto ids = [](const std::vector<ShadowEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  };
  platform::DateTimeFormats british;
  british.short_date = "dd/MM/yyyy";
  british.long_time = "HH:mm:ss";
  // Read as day/month by the system's format: 10 March is newer than 2 March.
  EXPECT_EQ(ids(tamberlo::_order_by_creation_time(
                {{"march-10", "10/03/2008 09:00:00"}, {"march-2", "02/03/2008 09:00:00"}},
                tamberlo::_creation_time_pictures(british))),
            (std::vector<std::string>{"march-2", "march-10"}));
  // Equal times keep their order; the one listed later stays.
  EXPECT_EQ(ids(tamberlo::_order_by_creation_time({{"b", "1/2/2020 1:00:00 PM"},
                                                   {"a", "1/2/2020 1:00:00 PM"},
                                                   {"c", "1/1/2020 1:00:00 PM"}},
                                                  tamberlo::_creation_time_pictures({}))),
            (std::vector<std::string>{"c", "b", "a"}));
  // Written in two layouts: no one format reads both.
  try {
    // The twelve-hour picture reads the first time but not the second, and the dotted one reads
    // the second but not the first, so ordering must throw rather than guess.
    tamberlo::_order_by_creation_time({{"a", "2/3/2008 1:00:00 PM"}, {"b", "23.02.2008 13:00:00"}},
                                      tamberlo::_creation_time_pictures({}));
    ADD_FAILURE() << "a mixed listing was ordered";
  } catch (const std::runtime_error& error) {
    // The message quotes the text that the first built-in picture cannot read; the cleanup passes
    // such a message on in its result details.
    EXPECT_STREQ(error.what(), "could not read the creation time \"23.02.2008 13:00:00\"");
  }
}

// Each test gets a fresh fixture object, so timeouts, exit codes and listings set in one test do
// not reach the next.
class RestorePoints : public test_support::EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    fake_ = std::make_unique<FakeVssadmin>(dir_ / "bin", env_);
    tool_.date_formats.reset();  // the built-in formats only, whatever this machine says
  }
  tamberlo::RestorePointsResult run(bool preview, bool safe_mode) {
    // The log is emptied before the run, so `calls()` afterwards tells what this run did and
    // nothing earlier.
    fake_->clear_calls();
    return tamberlo::clean_restore_point_entries({preview, safe_mode}, tool_);
  }
  // The full log expected of a run: one listing call, then a deletion for each ID in the given
  // order. With no IDs it is the listing alone, which is how tests show that nothing was deleted.
  std::vector<std::string> deletions(const std::vector<std::string>& ids) const {
    std::vector<std::string> out{FakeVssadmin::LISTING_CALL};
    for (const auto& id : ids) out.push_back(FakeVssadmin::deletion(id));
    return out;
  }
  std::unique_ptr<FakeVssadmin> fake_;
  tamberlo::RestorePointTool tool_;
};

// The table fixes which rule wins. The count comes first: none or one ends the run before Safe
// Mode or dates matter. With several, preview reports even under Safe Mode, and only a live run is
// blocked by it.
TEST_F(RestorePoints, DecisionsInTheirOrder) {
  // Listed from oldest to newest, so id-3 is the one kept, and id-1 and id-2 are deleted in that
  // order.
  const std::vector<ShadowEntry> three = {{"id-1", "1/5/2021 10:00:00 AM"},
                                          {"id-2", "1/6/2021 10:00:00 AM"},
                                          {"id-3", "1/7/2021 10:00:00 AM"}};
  struct Case {
    const char* name;
    std::string listing;
    bool preview, safe_mode;
    std::string details;
    bool blocked;
    std::vector<std::string> deleted;
  };
  const std::string blocked = "Restore point deletion blocked \xE2\x80\x94 Safe Mode is enabled.";
  const std::string only_one =
      "Found 1 restore point(s). Only 1 exists \xE2\x80\x94 nothing to delete.";
  // Three found less the one kept makes two.
  const std::string would =
      "Found 3 restore point(s). Would delete 2 old one(s), keeping the "
      "most recent.";
  // In the layout with capitalised time lines, p-2 is listed last but dated a day before p-1, so
  // p-2 goes: position in the listing does not decide. An unreadable time among several fails even
  // a preview, with `blocked` still false.
  const Case cases[] = {
      {"none found", real_listing({}), false, false, "No restore points found.", false, {}},
      {"exactly one, live", real_listing({three[0]}), false, false, only_one, false, {}},
      {"exactly one under Safe Mode", real_listing({three[0]}), false, true, only_one, false, {}},
      {"exactly one in preview", real_listing({three[0]}), true, true, only_one, false, {}},
      {"preview", real_listing(three), true, false, would, false, {}},
      {"preview under Safe Mode", real_listing(three), true, true, would, false, {}},
      {"Safe Mode refuses", real_listing(three), false, true, blocked, true, {}},
      {"live",
       real_listing(three),
       false,
       false,
       "Deleted 2 old restore point(s) out of 2 attempted. Most recent restore point was kept.",
       false,
       {"id-1", "id-2"}},
      {"the layout of ID and capitalised time lines",
       "Shadow Copy ID: {p-1}\nCreation time: 1/5/2021 10:00:00 AM\n"
       "Shadow Copy ID: {p-2}\nCreation time: 1/4/2021 10:00:00 AM\n",
       false,
       false,
       "Deleted 1 old restore point(s) out of 1 attempted. Most recent restore point was kept.",
       false,
       {"p-2"}},
      // With nothing to compare it with, its date is never read.
      {"exactly one, its time not a date, preview",
       real_listing({{"id-x", "last week"}}),
       true,
       false,
       only_one,
       false,
       {}},
      {"exactly one, its time not a date, live",
       real_listing({{"id-x", "last week"}}),
       false,
       false,
       only_one,
       false,
       {}},
      {"a creation time that is not a date",
       real_listing({three[0], {"id-x", "sometime last week"}}),
       true,
       false,
       "Restore points operation failed: could not read the creation time \"sometime last "
       "week\"",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->listing(c.listing);
    const auto result = run(c.preview, c.safe_mode);
    EXPECT_EQ(result.details, c.details);
    EXPECT_EQ(result.blocked, c.blocked);
    // Compares the complete log in order, so a deletion during a preview or a blocked run would
    // fail here even if the text were right.
    EXPECT_EQ(fake_->calls(), deletions(c.deleted));
  }
}

TEST_F(RestorePoints, TheNewestStaysWhateverItsTextSortsAs) {
  // As text "9/..." sorts last; as dates 2/1/2022 is the newest. The listing is not in date
  // order either.
  fake_->listing(real_listing({{"oct-15", "10/15/2021 8:00:00 AM"},
                               {"feb-1", "2/1/2022 7:00:00 AM"},
                               {"sep-30", "9/30/2021 11:00:00 PM"},
                               {"oct-1", "10/1/2021 9:00:00 AM"},
                               {"oct-15-pm", "10/15/2021 8:00:00 PM"}}));
  EXPECT_EQ(run(false, false).details,
            "Deleted 4 old restore point(s) out of 4 attempted. Most recent restore point was "
            "kept.");
  // Oldest first: 9/30, 10/1, then 10/15 at 8 AM before 8 PM. The entry of 2/1/2022 is not in the
  // log, though it stands second in the listing.
  EXPECT_EQ(fake_->calls(), deletions({"sep-30", "oct-1", "oct-15", "oct-15-pm"}));
}

TEST_F(RestorePoints, FailedDeletionsAreCountedOut) {
  fake_->listing(real_listing({{"a", "1/1/2021 1:00:00 PM"},
                               {"b", "1/2/2021 1:00:00 PM"},
                               {"c", "1/3/2021 1:00:00 PM"},
                               {"d", "1/4/2021 1:00:00 PM"},
                               {"e", "1/5/2021 1:00:00 PM"}}));
  // Of the four older entries, a fails with exit code 2 and c runs past its timeout; b and d
  // succeed, which gives 2 out of 4.
  fake_->exit_code("a", "2");
  fake_->exit_code("c", "hang");
  // Bounds the wait for c, which would otherwise last as long as the tool's default timeout.
  tool_.delete_timeout = 1500ms;
  EXPECT_EQ(run(false, false).details,
            "Deleted 2 old restore point(s) out of 4 attempted. Most recent restore point was "
            "kept.");
  // A failed or timed-out deletion does not stop the ones after it, and the newest, e, is not
  // attempted even when others fail.
  EXPECT_EQ(fake_->calls(), deletions({"a", "b", "c", "d"}));

  for (const char* id : {"a", "b", "c", "d"}) fake_->exit_code(id, "1");
  EXPECT_EQ(run(false, false).details,
            "Deleted 0 old restore point(s) out of 4 attempted. Most recent restore point was "
            "kept.");
}

TEST_F(RestorePoints, TheListingIsReadWhateverTheToolsExitCode) {
  fake_->listing(real_listing({{"a", "1/1/2021 1:00:00 PM"}, {"b", "1/2/2021 1:00:00 PM"}}));
  // A non-zero exit code alone does not discard the output: both entries are still parsed and
  // counted.
  fake_->listing_exit_code(2);
  EXPECT_EQ(run(true, true).details,
            "Found 2 restore point(s). Would delete 1 old one(s), keeping the most recent.");
}

// A listing that never ends is cut at the limit and stopped at its time; what was kept
// cannot be trusted to name every restore point, so nothing is found, or deleted.
TEST_F(RestorePoints, AListingThatNeverEndsFails) {
  fake_->chatter_listing(true);
  tool_.list_timeout = 5s;
  const auto start = std::chrono::steady_clock::now();
  const auto result = run(false, false);
  // Cut output is reported as a failure and not as "No restore points found.", which is the answer
  // when the tool hangs or cannot be started.
  EXPECT_EQ(result.details, "Restore points operation failed: the listing was too long");
  EXPECT_FALSE(result.blocked);
  // Well above the five-second timeout, to leave room for a slow machine while still catching a
  // run that does not stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(fake_->calls(), std::vector<std::string>{FakeVssadmin::LISTING_CALL});
  // The listing function itself throws; the cleanup turns that into the details text checked
  // above. This call runs the endless listing once more, outside the measured time.
  EXPECT_THROW(tamberlo::_list_shadow_ids(tool_), std::runtime_error);
}

// The listing holds two entries that would lead to a deletion if read, so "No restore points
// found." shows that a timed-out listing counts as empty.
TEST_F(RestorePoints, AToolThatIsMissingOrHangsFindsNothing) {
  fake_->listing(real_listing({{"a", "1/1/2021 1:00:00 PM"}, {"b", "1/2/2021 1:00:00 PM"}}));
  fake_->hang_listing(true);
  tool_.list_timeout = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(false, false).details, "No restore points found.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // The tool was started once and then given up: no second try and no deletion.
  EXPECT_EQ(fake_->calls(), std::vector<std::string>{FakeVssadmin::LISTING_CALL});

  env_.set("PATH", platform::path_to_utf8(dir_ / "temp"));
  EXPECT_EQ(run(false, false).details, "No restore points found.");
  EXPECT_TRUE(fake_->calls().empty());
  // A tool that cannot be started gives an empty list here, where a listing that is too long
  // throws.
  EXPECT_TRUE(tamberlo::_list_shadow_ids(tool_).empty());
}

}  // namespace
