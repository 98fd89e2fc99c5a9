// The Windows side of browser cache and restore point cleanup: the browsers' folders under
// the application data folders, and creation times written in the user's own date and time
// formats, as vssadmin writes them, read back to the same moment.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/browser_cache.h"
#include "core/restore_points.h"
#include "platform/platform.h"
#include "support/fake_vssadmin.h"
#include "support/fixture.h"
#include "support/tree_snapshot.h"
#include "support/windows_links.h"

namespace {

namespace fs = std::filesystem;

// The tests below count on the fixture to point LOCALAPPDATA at dir_/local and APPDATA at
// dir_/roaming.
class WindowsBrowsers : public test_support::EnvTest {};

TEST_F(WindowsBrowsers, FoldersUnderTheApplicationDataFolders) {
  const fs::path local = dir_ / "local";
  const fs::path roaming = dir_ / "roaming";
  // Builds the list expected for a Chromium-style browser: five cache folders, then the cookie
  // store in its two places, all in the Default profile. The vectors are compared element by
  // element, so the order counts too.
  const auto profile = [&](const wchar_t* vendor, const wchar_t* app) {
    const fs::path p = local / vendor / app / L"User Data" / L"Default";
    return std::vector<fs::path>{p / L"Cache",
                                 p / L"Code Cache",
                                 p / L"GPUCache",
                                 p / L"Network" / L"Cache",
                                 p / L"Service Worker" / L"CacheStorage",
                                 p / L"Cookies",
                                 p / L"Network" / L"Cookies"};
  };
  EXPECT_EQ(platform::browser_locations(platform::Browser::chrome).paths,
            profile(L"Google", L"Chrome"));
  EXPECT_EQ(platform::browser_locations(platform::Browser::edge).paths,
            profile(L"Microsoft", L"Edge"));
  // Firefox reports folders that hold profiles, not finished cache paths, because its profile
  // folders have names that vary. The local root comes before the roaming one.
  EXPECT_EQ(platform::browser_locations(platform::Browser::firefox).profile_roots,
            (std::vector<fs::path>{local / L"Mozilla" / L"Firefox" / L"Profiles",
                                   roaming / L"Mozilla" / L"Firefox" / L"Profiles"}));

  // A base that is unset, empty or not a full path takes its candidates with it.
  for (const char* value : {"", "Users\\me\\AppData\\Local", "C:relative", "\\rooted"}) {
    SCOPED_TRACE(value);
    // Chrome and Edge rest on this variable alone and lose all their paths, while Firefox keeps
    // its roaming root.
    env_.set("LOCALAPPDATA", value);
    EXPECT_TRUE(platform::browser_locations(platform::Browser::chrome).paths.empty());
    EXPECT_TRUE(platform::browser_locations(platform::Browser::edge).paths.empty());
    EXPECT_EQ(platform::browser_locations(platform::Browser::firefox).profile_roots,
              std::vector<fs::path>{roaming / L"Mozilla" / L"Firefox" / L"Profiles"});
  }
  // LOCALAPPDATA still holds the last bad value from the loop, so taking APPDATA away leaves
  // Firefox without a base.
  env_.unset("APPDATA");
  EXPECT_TRUE(platform::browser_locations(platform::Browser::firefox).profile_roots.empty());
}

TEST_F(WindowsBrowsers, FirefoxProfilesUnderBothRoots) {
  // One profile is split over both roots: five bytes of cache under the local one, six bytes of
  // cookies under the roaming one.
  test_support::write_file(dir_ / "local" / "Mozilla" / "Firefox" / "Profiles" / "abc.default" /
                               "cache2" / "entries" / "E1",
                           "12345");
  test_support::write_file(
      dir_ / "roaming" / "Mozilla" / "Firefox" / "Profiles" / "abc.default" / "cookies.sqlite",
      "cookie");
  // The first flag asks for a preview, the second is Safe Mode. The two items are the entries
  // folder and E1 in it; cache2 itself isn't counted.
  EXPECT_EQ(tamberlo::clean_browser_targets("firefox", {true, true}, tamberlo::no_progress()),
            "Would clean Firefox cache items: 2. Estimated space: 5.00 B. Safe Mode skipped "
            "cookie DB cleanup.");
  // The cookie file makes the third item, and 5 + 6 bytes give 11. These numbers also show that
  // the preview before removed nothing.
  EXPECT_EQ(tamberlo::clean_browser_targets("firefox", {false, false}, tamberlo::no_progress()),
            "Cleaned Firefox cache items: 3. Estimated space: 11.00 B.");
  // Cleaning empties the cache folder but keeps the folder itself.
  EXPECT_TRUE(fs::is_directory(dir_ / "local" / "Mozilla" / "Firefox" / "Profiles" / "abc.default" /
                               "cache2"));
}

// Both places Chrome and Edge have kept their cookie store in (the newer one since 2021), each
// with its journal.
TEST_F(WindowsBrowsers, BothCookieStoresGoWithSafeModeOff) {
  for (const auto& [browser, vendor, app] :
       {std::tuple{"chrome", L"Google", L"Chrome"}, std::tuple{"edge", L"Microsoft", L"Edge"}}) {
    SCOPED_TRACE(browser);
    const fs::path profile = dir_ / "local" / vendor / app / L"User Data" / L"Default";
    // The four files hold 3, 5, 1 and 2 bytes, so the total of 11 is reached only if every one of
    // them is counted.
    test_support::write_file(profile / L"Cookies", "old");
    test_support::write_file(profile / L"Network" / L"Cookies", "newer");
    // The journals of both stores: the store's own data, written into it later.
    test_support::write_file(profile / L"Cookies-journal", "j");
    test_support::write_file(profile / L"Network" / L"Cookies-journal", "jj");
    const std::string name = tamberlo::browser_display_name(browser);
    EXPECT_EQ(tamberlo::clean_browser_targets(browser, {true, true}, tamberlo::no_progress()),
              "Would clean " + name +
                  " cache items: 0. Estimated space: 0.00 B. Safe Mode skipped cookie DB cleanup.");
    // A real run this time, not a preview: with Safe Mode on, the stores and their journals must
    // still be there afterwards, as the checks below confirm.
    EXPECT_EQ(tamberlo::clean_browser_targets(browser, {false, true}, tamberlo::no_progress()),
              "Cleaned " + name +
                  " cache items: 0. Estimated space: 0.00 B. Safe Mode skipped cookie DB cleanup.");
    EXPECT_TRUE(fs::exists(profile / L"Network" / L"Cookies"));
    EXPECT_TRUE(fs::exists(profile / L"Cookies-journal"));
    EXPECT_TRUE(fs::exists(profile / L"Network" / L"Cookies-journal"));
    // The preview has to come before the real run, which must then report the same count and size.
    EXPECT_EQ(tamberlo::clean_browser_targets(browser, {true, false}, tamberlo::no_progress()),
              "Would clean " + name + " cache items: 4. Estimated space: 11.00 B.");
    EXPECT_EQ(tamberlo::clean_browser_targets(browser, {false, false}, tamberlo::no_progress()),
              "Cleaned " + name + " cache items: 4. Estimated space: 11.00 B.");
    EXPECT_FALSE(fs::exists(profile / L"Cookies"));
    EXPECT_FALSE(fs::exists(profile / L"Network" / L"Cookies"));
    EXPECT_FALSE(fs::exists(profile / L"Cookies-journal"));
    EXPECT_FALSE(fs::exists(profile / L"Network" / L"Cookies-journal"));
    // The cookie files in Network are removed one by one; the folder also belongs to the profile's
    // other data and must remain.
    EXPECT_TRUE(fs::is_directory(profile / L"Network"));
  }
}

// A junction on the way to a cache folder is left alone, and what it leads to stays.
TEST_F(WindowsBrowsers, AJunctionOnTheWayIsLeftAlone) {
  test_support::PreciousFolder precious(dir_ / "precious");
  test_support::write_file(precious / "Cache" / "data_0", "a page");
  test_support::write_file(precious / "Cookies", "signed in");
  // Taken once both files are written, so that the check at the end compares against the complete
  // folder.
  precious.remember();
  const fs::path user_data = dir_ / "local" / L"Google" / L"Chrome" / L"User Data";
  // Stops at the parent, because Default must not exist yet when the junction of that name is
  // made.
  fs::create_directories(user_data);
  if (!test_support::make_junction(user_data / L"Default", precious.path()))
    GTEST_SKIP() << "no junction can be made here";
  // Cookies are included here as well, so nothing but the link check holds the cleanup back. Every
  // candidate path runs through Default, yet the link is reported just once.
  EXPECT_EQ(tamberlo::clean_browser_targets("chrome", {false, false}, tamberlo::no_progress()),
            "Cleaned Chrome cache items: 0. Estimated space: 0.00 B. " +
                platform::path_to_utf8(user_data / L"Default") + " is a link; left alone.");
  EXPECT_TRUE(precious.unchanged());
}

// Writes a moment as the user's short date, a blank and the user's long time, in UTF-8. Both tests
// below use it to get text in whatever format this machine is set to. Returns an empty string if
// either part can't be formatted.
std::string system_text(const SYSTEMTIME& st) {
  wchar_t date[128];
  wchar_t time[128];
  const int d =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128, nullptr);
  const int t = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, time, 128);
  // Both calls return 0 on failure, and the buffers may then hold no terminated text to read.
  if (d <= 0 || t <= 0) return {};
  // The text isn't a path; it passes through one only to be converted from UTF-16 to UTF-8.
  return platform::path_to_utf8(std::wstring(date) + L" " + time);
}

TEST(WindowsDates, TheSystemsOwnFormatsReadBackToTheSameMoment) {
  const auto formats = platform::system_date_time_formats();
  ASSERT_TRUE(formats.has_value());
  EXPECT_FALSE(formats->short_date.empty());
  EXPECT_FALSE(formats->long_time.empty());
  // The first picture has to be the one made from the system's formats, since the text is read
  // with this one alone.
  const tamberlo::DatePicture picture = tamberlo::_creation_time_pictures(formats)[0];
  // Days above 12 can't pass for months, 0:00:01 and 12:30 try both ends of a 12-hour clock, and
  // 1999 and 2030 must come back in full even where the format writes two-digit years.
  const WORD moments[][6] = {
      {2008, 2, 23, 21, 59, 55}, {2021, 12, 1, 0, 0, 1},     {2024, 2, 29, 12, 30, 0},
      {1999, 7, 4, 9, 5, 7},     {2030, 10, 31, 23, 59, 59},
  };
  for (const auto& m : moments) {
    // The weekday stays zero; GetDateFormatEx works out the right one from the date.
    SYSTEMTIME st{};
    st.wYear = m[0];
    st.wMonth = m[1];
    st.wDay = m[2];
    st.wHour = m[3];
    st.wMinute = m[4];
    st.wSecond = m[5];
    const std::string text = system_text(st);
    SCOPED_TRACE(text + " as " + picture.picture);
    ASSERT_FALSE(text.empty());
    const auto read = tamberlo::_read_date_time(text, picture);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->year, m[0]);
    EXPECT_EQ(read->month, m[1]);
    EXPECT_EQ(read->day, m[2]);
    EXPECT_EQ(read->hour, m[3]);
    EXPECT_EQ(read->minute, m[4]);
    // A long time format without seconds writes none.
    if (formats->long_time.find('s') != std::string::npos) {
      EXPECT_EQ(read->second, m[5]);
    }
  }
}

class WindowsRestorePoints : public test_support::EnvTest {};

// The real tool's layout with the times written as this system writes them: the newest
// stays, whichever order its text would sort in.
TEST_F(WindowsRestorePoints, NewestStaysWithTheSystemsDates) {
  test_support::FakeVssadmin fake(dir_ / "bin", env_);
  // The newest stands in the middle, so neither the first nor the last entry is the right one to
  // keep. Written month first, 9/30/2021 would sort as the highest text although it is the oldest
  // date.
  const WORD moments[][3] = {{2021, 10, 15}, {2022, 2, 1}, {2021, 9, 30}};
  const char* const ids[] = {"oct", "feb", "sep"};
  std::string listing =
      "vssadmin 1.1 - Volume Shadow Copy Service administrative command-line "
      "tool\r\n(C) Copyright 2001-2013 Microsoft Corp.\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    SYSTEMTIME st{};
    st.wYear = moments[i][0];
    st.wMonth = moments[i][1];
    st.wDay = moments[i][2];
    st.wHour = 21;
    // Each entry gives its creation time before its copy ID, so a time belongs to the ID that
    // follows it.
    listing += "Contents of shadow copy set ID: {set-" + std::to_string(i) + "}\r\n";
    listing += "   Contained 1 shadow copies at creation time: " + system_text(st) + "\r\n";
    listing += std::string("      Shadow Copy ID: {") + ids[i] + "}\r\n\r\n";
  }
  fake.listing(listing);
  tamberlo::RestorePointTool tool;  // the system's own formats
  EXPECT_EQ(tamberlo::clean_restore_point_entries({false, false}, tool).details,
            "Deleted 2 old restore point(s) out of 2 attempted. Most recent restore point was "
            "kept.");
  // One listing, then the deletions from oldest to newest: September goes before October although
  // the listing has them the other way round, and "feb" is never passed to the tool.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{test_support::FakeVssadmin::LISTING_CALL,
                                                    test_support::FakeVssadmin::deletion("sep"),
                                                    test_support::FakeVssadmin::deletion("oct")}));
}

}  // namespace
