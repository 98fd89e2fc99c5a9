// Browser cache cleanup on fixture profile trees: where each browser's candidates are, what
// is collected under them, and that a live run stays inside the cache folders.
#include "core/browser_cache.h"

#include "core/utils.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "support/fixture.h"
#include "support/mounts.h"
#include "support/tree_snapshot.h"
#include "support/undeletable.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Fixture for the tests below. They build browser trees under `dir_` and compare the order of the
// collected targets as well as their names, so the helpers keep the order they are given.
class BrowserCache : public test_support::EnvTest {
 protected:
  // The candidate of the browser whose path ends with `tail`.
  static fs::path candidate(const char* browser, const fs::path& tail) {
    for (const auto& path : tamberlo::_browser_paths(browser)) {
      // The separator put before `tail` makes the match start at a whole path component: "Cache"
      // matches ".../Default/Cache" but not ".../GPUCache" or ".../Code Cache".
      // ".../Network/Cache" would match too, so the result depends on the first hit being returned
      // and on the list naming Default/Cache earlier.
      if (path.native().ends_with(fs::path(fs::path::preferred_separator + tail.native()).native()))
        return path;
    }
    // ADD_FAILURE records the failure without returning. The fatal macros cannot be used here,
    // because they need a function that returns void. The caller therefore runs on with an empty
    // path.
    ADD_FAILURE() << "no candidate " << tail;
    return {};
  }
  static std::vector<fs::path> target_paths(const std::vector<tamberlo::DeleteTarget>& targets) {
    std::vector<fs::path> out;
    for (const auto& t : targets) out.emplace_back(t.path);
    return out;
  }
  // The first option is preview and the second Safe Mode, so this reports what would go and leaves
  // the tree for the next check.
  static std::string preview(const char* browser, bool safe_mode) {
    return tamberlo::clean_browser_targets(browser, {true, safe_mode}, tamberlo::no_progress());
  }
};

TEST_F(BrowserCache, ChromiumCandidatesAreCollectedInOrder) {
  for (const char* browser : {"chrome", "edge"}) {
    SCOPED_TRACE(browser);
    const fs::path cache = candidate(browser, "Cache");
    const fs::path code = candidate(browser, "Code Cache");
    const fs::path workers = candidate(browser, fs::path("Service Worker") / "CacheStorage");
    const fs::path cookies = candidate(browser, "Cookies");
    const fs::path journal = candidate(browser, "Cookies-journal");
    // One file and at most one folder per folder, so the order does not hang on the
    // system's listing order.
    write_file(cache / "f1", std::string(100, 'a'));
    // A file one level down makes `sub` a target of its own, which shows that contents come before
    // their folder and that a folder adds to the count but not to the bytes.
    write_file(cache / "sub" / "f2", std::string(50, 'b'));
    // Written before the Code Cache file but expected after it: the result follows the order of
    // the candidates, not the order of creation.
    write_file(workers / "w", std::string(6, 'w'));
    write_file(code / "js", std::string(4, 'c'));
    write_file(cookies, std::string(40, 'k'));
    write_file(journal, std::string(2, 'j'));

    // Within a candidate, the contents of a subfolder come first, then the files beside it, then
    // the subfolder itself, so a folder is already empty when its turn comes. The candidate
    // folders are not targets, as they are meant to survive a cleanup.
    std::vector<fs::path> spared = {cache / "sub" / "f2", cache / "f1", cache / "sub", code / "js",
                                    workers / "w"};
    EXPECT_EQ(target_paths(tamberlo::_collect_browser_targets(browser, true)), spared);
    std::vector<fs::path> all = spared;
    // With Safe Mode off the store and its journal follow the cache items. The journal is a
    // candidate in its own right, otherwise the lookup of `journal` above would have failed.
    all.push_back(cookies);
    all.push_back(journal);
    EXPECT_EQ(target_paths(tamberlo::_collect_browser_targets(browser, false)), all);

    const std::string name = tamberlo::browser_display_name(browser);
    // Five items are four files and the folder `sub`; the bytes are 100 + 50 + 4 + 6 = 160, as the
    // folder counts for nothing.
    EXPECT_EQ(preview(browser, true), "Would clean " + name +
                                          " cache items: 5. Estimated space: 160.00 B. Safe Mode "
                                          "skipped cookie DB cleanup.");
    // The cookie store and its journal add two items and 40 + 2 bytes: 160 + 42 = 202. The Safe
    // Mode sentence is gone because nothing was held back.
    EXPECT_EQ(preview(browser, false),
              "Would clean " + name + " cache items: 7. Estimated space: 202.00 B.");
  }
}

TEST_F(BrowserCache, CookieStoresAreKnownByNameInAnyCase) {
  // The whole name has to match, with case ignored. Something added before or after it, as in
  // "MyCookies" or "Cookies-journal.old", makes it an ordinary file.
  const std::pair<const char*, bool> cases[] = {
      {"Cookies", true},
      {"cookies", true},
      {"COOKIES", true},
      {"cookies.sqlite", true},
      {"Cookies.SQLite", true},
      {"Cookies-journal", true},
      {"cookies-JOURNAL", true},
      {"Cookies-journal.old", false},
      {"cookies.sqlite-wal", false},
      {"MyCookies", false},
      {"cache2", false},
  };
  for (const auto& [name, expected] : cases) {
    // The parent folder is itself called "Cookies", so a check that looked at the whole path
    // instead of the last name would wrongly accept "cache2".
    EXPECT_EQ(tamberlo::_is_cookie_store(dir_ / "Cookies" / name), expected) << name;
  }
}

TEST_F(BrowserCache, ABrowserThatIsNotInstalledCleansNothing) {
  for (const char* browser : tamberlo::BROWSER_IDS) {
    const std::string name = tamberlo::browser_display_name(browser);
    EXPECT_TRUE(tamberlo::_collect_browser_targets(browser, false).empty()) << browser;
    // A live run with nothing to do is an ordinary result, not an error, and differs from the
    // preview only in the verb. The Safe Mode sentence depends on the option, not on whether a
    // cookie store was found.
    for (const bool preview : {true, false}) {
      const std::string verb = preview ? "Would clean " : "Cleaned ";
      EXPECT_EQ(tamberlo::clean_browser_targets(browser, {preview, true}, tamberlo::no_progress()),
                verb + name +
                    " cache items: 0. Estimated space: 0.00 B. Safe Mode skipped cookie DB "
                    "cleanup.");
      EXPECT_EQ(tamberlo::clean_browser_targets(browser, {preview, false}, tamberlo::no_progress()),
                verb + name + " cache items: 0. Estimated space: 0.00 B.");
    }
  }
  // An unknown browser throws instead of giving an empty result. Ids are case-sensitive: "chrome"
  // is accepted above, "Chrome" is refused.
  EXPECT_THROW(tamberlo::browser_display_name("opera"), std::invalid_argument);
  EXPECT_THROW(tamberlo::_browser_paths("Chrome"), std::invalid_argument);
}

TEST_F(BrowserCache, FirefoxProfilesOfBothRootsInRootOrder) {
  const auto roots = platform::browser_locations(platform::Browser::firefox).profile_roots;
  // Fatal on purpose: the lines below index roots[0] and roots[1], which would be undefined
  // behaviour on a shorter vector.
  ASSERT_EQ(roots.size(), 2u);
  // The same profile name under both roots, and a file where a profile would be.
  write_file(roots[0] / "p1" / "cache2" / "entries" / "a", std::string(10, 'a'));
  write_file(roots[0] / "p1" / "startupCache" / "s", std::string(5, 's'));
  // The listing of a root does not sort out files, so this one yields three candidates as a
  // profile would. They do not exist, so nothing is collected for them and the file itself stays
  // out of the targets.
  write_file(roots[0] / "stray.txt", "not a profile");
  write_file(roots[1] / "p1" / "cookies.sqlite", std::string(7, 'k'));
  write_file(roots[1] / "p1" / "cache2" / "b", std::string(3, 'b'));
  write_file(roots[1] / "profiles.ini", "[General]\n");

  const auto paths = tamberlo::_browser_paths("firefox");
  // Two roots with two entries each (p1 and a stray file) and three names per entry: 2 * 2 * 3 =
  // 12.
  ASSERT_EQ(paths.size(), 12u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // Each root owns six paths in a row, and the names repeat every three. For i = 7, 7 / 6 = 1
    // picks the second root and 7 % 3 = 1 picks startupCache. Which of the two entries comes first
    // is not checked, since that is up to the system's listing.
    EXPECT_EQ(paths[i].parent_path().parent_path(), roots[i / 6]);
    static const char* const names[] = {"cache2", "startupCache", "cookies.sqlite"};
    EXPECT_EQ(paths[i].filename(), names[i % 3]);
  }

  // The folder `entries` is a target after its file, while cache2 and startupCache are candidates
  // and stay. The equal profile names must not be merged: the second p1 still gives its own file.
  const std::vector<fs::path> spared = {
      roots[0] / "p1" / "cache2" / "entries" / "a", roots[0] / "p1" / "cache2" / "entries",
      roots[0] / "p1" / "startupCache" / "s", roots[1] / "p1" / "cache2" / "b"};
  EXPECT_EQ(target_paths(tamberlo::_collect_browser_targets("firefox", true)), spared);
  std::vector<fs::path> all = spared;
  all.push_back(roots[1] / "p1" / "cookies.sqlite");
  EXPECT_EQ(target_paths(tamberlo::_collect_browser_targets("firefox", false)), all);
  // Three files of 10, 5 and 3 bytes plus the folder `entries` make 4 items and 18 bytes. With the
  // 7 byte cookie store it is 5 items and 25 bytes.
  EXPECT_EQ(preview("firefox", true),
            "Would clean Firefox cache items: 4. Estimated space: 18.00 B. Safe Mode skipped "
            "cookie DB cleanup.");
  EXPECT_EQ(preview("firefox", false),
            "Would clean Firefox cache items: 5. Estimated space: 25.00 B.");
}

// Counts what it hears, to prove a failing collection ends before any work is announced.
struct HeardProgress : tamberlo::Progress {
  // Both callbacks feed one counter, because the test needs to know only that neither was called.
  void begin(std::uint64_t, std::string_view) override { ++calls; }
  void process_events() override { ++calls; }
  int calls = 0;
};

TEST_F(BrowserCache, AProfileRootThatCannotBeListedEndsTheCleanup) {
  const auto roots = platform::browser_locations(platform::Browser::firefox).profile_roots;
  ASSERT_EQ(roots.size(), 2u);
  // A good profile in the second root shows that the error is not swallowed: if the first root
  // were merely skipped, the live run below would delete this store.
  write_file(roots[1] / "p1" / "cookies.sqlite", "k");
  // A file in place of the root makes the listing fail with something other than "not there". That
  // is the difference between an error and a root that is passed over.
  write_file(roots[0], "a file where the profiles should be");
  EXPECT_THROW(tamberlo::_browser_paths("firefox"), fs::filesystem_error);
  for (const bool preview : {true, false}) {
    HeardProgress progress;
    EXPECT_THROW(tamberlo::clean_browser_targets("firefox", {preview, false}, progress),
                 fs::filesystem_error);
    EXPECT_EQ(progress.calls, 0);
  }
  EXPECT_TRUE(fs::exists(roots[1] / "p1" / "cookies.sqlite"));
  // A root that is not there is passed over.
  fs::remove(roots[0]);
  // Only the second root is left, with one profile and its three candidate names.
  EXPECT_EQ(tamberlo::_browser_paths("firefox").size(), 3u);
}

// Unset, empty or relative bases give no candidates, even when the current folder holds
// what a relative base would name.
TEST_F(BrowserCache, BasesThatAreNotKnownGiveNoCandidates) {
  // Variables of Windows and of the XDG layout are changed together, so the same test holds on
  // either system.
  const char* const variables[] = {"LOCALAPPDATA", "APPDATA", "HOME", "XDG_CACHE_HOME",
                                   "XDG_CONFIG_HOME"};
  for (const char* rel : {"", "rel"}) {
    SCOPED_TRACE(std::string("value \"") + rel + "\"");
    for (const char* variable : variables) env_.set(variable, rel);
    EXPECT_TRUE(platform::browser_locations(platform::Browser::chrome).paths.empty());
    EXPECT_TRUE(platform::browser_locations(platform::Browser::edge).paths.empty());
    EXPECT_TRUE(platform::browser_locations(platform::Browser::firefox).profile_roots.empty());
  }
  for (const char* variable : variables) env_.unset(variable);
  EXPECT_TRUE(tamberlo::_browser_paths("chrome").empty());
  EXPECT_TRUE(tamberlo::_browser_paths("firefox").empty());
}

#ifndef _WIN32
TEST_F(BrowserCache, PosixLocationsFollowTheXdgFolders) {
  const fs::path home = dir_ / "home";
  const fs::path cache = dir_ / "cache";
  const fs::path config = dir_ / "config";
  // `c` is the cache base and `k` the configuration base. The two alternate in the list because
  // the order of the candidates is part of what is compared, so sorting this by base would break
  // the test.
  const auto chrome_paths = [](const fs::path& c, const fs::path& k) {
    const fs::path cp = c / "google-chrome" / "Default";
    const fs::path kp = k / "google-chrome" / "Default";
    return std::vector<fs::path>{cp / "Cache",
                                 cp / "Code Cache",
                                 kp / "GPUCache",
                                 cp / "Network" / "Cache",
                                 kp / "Service Worker" / "CacheStorage",
                                 kp / "Cookies",
                                 kp / "Network" / "Cookies"};
  };
  struct Case {
    const char* name;
    // "-" is a marker of this table, needed because an empty string is a value worth testing. The
    // second case uses both and expects an unset and an empty variable to fall back alike.
    std::map<std::string, std::string> env;  // "-" unsets
    std::vector<fs::path> chrome;
    fs::path edge_first;
    std::vector<fs::path> firefox_roots;
  };
  // A case lists only what differs from the fixture's own environment, so the first one, with no
  // changes, expects the folders under `dir_`. In the last one there is no base for the
  // configuration folder, so four of Chrome's seven paths and the second Firefox root drop out.
  const Case cases[] = {
      {"XDG folders set",
       {},
       chrome_paths(cache, config),
       cache / "microsoft-edge" / "Default" / "Cache",
       {cache / "mozilla" / "firefox", home / ".mozilla" / "firefox"}},
      {"XDG folders unset: their defaults under HOME",
       {{"XDG_CACHE_HOME", "-"}, {"XDG_CONFIG_HOME", ""}},
       chrome_paths(home / ".cache", home / ".config"),
       home / ".cache" / "microsoft-edge" / "Default" / "Cache",
       {home / ".cache" / "mozilla" / "firefox", home / ".mozilla" / "firefox"}},
      {"relative XDG folders are invalid: HOME",
       {{"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", "config"}},
       chrome_paths(home / ".cache", home / ".config"),
       home / ".cache" / "microsoft-edge" / "Default" / "Cache",
       {home / ".cache" / "mozilla" / "firefox", home / ".mozilla" / "firefox"}},
      {"no HOME: only what the XDG folders give",
       {{"HOME", "-"}, {"XDG_CONFIG_HOME", "-"}},
       {cache / "google-chrome" / "Default" / "Cache",
        cache / "google-chrome" / "Default" / "Code Cache",
        cache / "google-chrome" / "Default" / "Network" / "Cache"},
       cache / "microsoft-edge" / "Default" / "Cache",
       {cache / "mozilla" / "firefox"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so a case does not inherit the variables of the one before:
    // the last case relies on XDG_CACHE_HOME being back at the fixture's value.
    test_support::ScopedEnv scoped;
    for (const auto& [name, value] : c.env) {
      if (value == "-")
        scoped.unset(name);
      else
        scoped.set(name, value);
    }
    EXPECT_EQ(platform::browser_locations(platform::Browser::chrome).paths, c.chrome);
    const auto edge = platform::browser_locations(platform::Browser::edge).paths;
    // Fatal because front() on an empty vector is undefined.
    ASSERT_FALSE(edge.empty());
    EXPECT_EQ(edge.front(), c.edge_first);
    // Edge is checked by its first path and by the number of paths, which has to shrink with
    // Chrome's when a base is missing.
    EXPECT_EQ(edge.size(), c.chrome.size());
    // A browser has either fixed paths or profile roots, not both: Chrome has no roots here and
    // Firefox no paths.
    EXPECT_TRUE(platform::browser_locations(platform::Browser::chrome).profile_roots.empty());
    EXPECT_EQ(platform::browser_locations(platform::Browser::firefox).profile_roots,
              c.firefox_roots);
    EXPECT_TRUE(platform::browser_locations(platform::Browser::firefox).paths.empty());
  }
}

// Safe Mode spares both places newer and older versions keep Chrome's cookie store in, each
// with the journal beside it.
TEST_F(BrowserCache, SafeModeSparesEveryCookieStore) {
  const fs::path profile = dir_ / "config" / "google-chrome" / "Default";
  write_file(profile / "Cookies", "old");
  write_file(profile / "Cookies-journal", "o");
  write_file(profile / "Network" / "Cookies", "new");
  write_file(profile / "Network" / "Cookies-journal", "n");
  // The tree holds nothing but cookie stores and journals, so a single one that slipped past the
  // name check would make this non-empty.
  EXPECT_TRUE(tamberlo::_collect_browser_targets("chrome", true).empty());
  EXPECT_EQ(target_paths(tamberlo::_collect_browser_targets("chrome", false)),
            (std::vector<fs::path>{profile / "Cookies", profile / "Cookies-journal",
                                   profile / "Network" / "Cookies",
                                   profile / "Network" / "Cookies-journal"}));
}

// Every file under a folder, as kind and content, links as their target text.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map makes two snapshots comparable whatever order the system lists the folder in.
  std::map<std::string, std::string> out;
  // By default this iterator does not descend into links to folders, so a link is one entry and
  // the tree behind it is not read.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // Has to be asked first: is_directory follows links and would record a link to a folder as a
    // plain "dir".
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[rel] = "file:" + s.str();
    }
  }
  return out;
}

#ifdef __linux__
using test_support::Undeletable;

TEST_F(BrowserCache, LiveRunStaysInsideTheCacheFoldersAndCountsOnlyWhatWentAway) {
  const fs::path precious = dir_ / "precious";
  write_file(precious / "photo.jpg", std::string(300, 'p'));
  write_file(precious / "Documents" / "letter.txt", "dear");
  const auto before = snapshot(precious);

  const fs::path cache = candidate("chrome", "Cache");
  const fs::path code = candidate("chrome", "Code Cache");
  const fs::path cookies = candidate("chrome", "Cookies");
  write_file(cache / "data_0", std::string(100, 'a'));
  write_file(cache / "index" / "the-index", std::string(10, 'i'));
  // Links to a folder at the top and one level down, and a link to a file: the cleanup should
  // remove the links and leave what they point to.
  fs::create_directory_symlink(precious, cache / "linked-folder");
  fs::create_directory_symlink(precious / "Documents", cache / "index" / "linked-docs");
  fs::create_symlink(precious / "photo.jpg", cache / "linked-photo");
  write_file(code / "Locked" / "stuck.bin", std::string(20, 's'));
  write_file(code / "loose.bin", std::string(5, 'l'));
  write_file(cookies, std::string(8, 'k'));

  const auto targets = tamberlo::_collect_browser_targets("chrome", false);
  // Nothing behind a link is ever collected.
  for (const auto& t : targets) {
    // The trailing slash matters. The link itself is a legitimate target and ends in
    // "linked-folder"; only a path that goes on behind it contains "linked-folder/".
    EXPECT_EQ(fs::path(t.path).string().find("linked-folder/"), std::string::npos) << t.path;
    EXPECT_EQ(fs::path(t.path).string().find("linked-docs/"), std::string::npos) << t.path;
  }
  const auto preview = tamberlo::_execute_delete_targets(targets, true);
  // Six under Cache (two files, three links and the folder `index`), three under Code Cache (two
  // files and `Locked`) and the cookie store.
  EXPECT_EQ(preview.first, 10u);

  Undeletable stuck(code / "Locked" / "stuck.bin");
  // Comes after the collection and preview checks, so those still run where a file cannot be
  // pinned.
  if (!stuck.active()) GTEST_SKIP() << "no way to make a file undeletable here";
  const std::string details =
      tamberlo::clean_browser_targets("chrome", {false, false}, tamberlo::no_progress());
  // The stuck file and the folder that still holds it are not counted, nor their bytes.
  EXPECT_EQ(details, "Cleaned Chrome cache items: 8. Estimated space: " +
                         tamberlo::format_bytes(static_cast<double>(preview.second - 20)) +
                         ". 2 item(s) could not be removed.");

  EXPECT_EQ(snapshot(precious), before);
  // The candidate folder survives its own cleanup; only its contents go.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_TRUE(fs::is_directory(code));
  EXPECT_EQ(snapshot(code),
            (std::map<std::string, std::string>{
                {"Locked", "dir"}, {"Locked/stuck.bin", "file:" + std::string(20, 's')}}));
  EXPECT_FALSE(fs::exists(cookies));
}

// A link, junction or mount below the base folders, anywhere on the way to a cache folder or
// a cookie store, is never passed through: what it leads to stays byte for byte and the
// result names it. The bases themselves may be links.
TEST_F(BrowserCache, FoldersOnTheWayThatAreLinksOrMountsAreLeftAlone) {
  struct Case {
    const char* name;
    const char* browser;
    // Makes the case's tree in `root` (HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME are
    // root/home, root/cache and root/config) around the precious folder `p`; returns what
    // the result ends with after the count, for a live run with Safe Mode off.
    std::function<std::string(const fs::path& root, test_support::PreciousFolder& p)> make;
    // Marks a case that may be impossible on the system at hand; `make` then returns an empty
    // string and the loop passes over it.
    bool needs_mount = false;
  };
  // The parents are made first, because creating a link fails when the folder that should hold it
  // is missing.
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
  };
  const auto left = [](const fs::path& at) { return " " + at.string() + " is a link; left alone."; };
  // Declared outside the cases so that a mount made inside `make` outlives that call and is still
  // in place during the runs that follow.
  std::vector<std::unique_ptr<test_support::Mount>> mounts;
  const Case cases[] = {
      {"the cache folder itself", "chrome",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         const fs::path cache = root / "cache" / "google-chrome" / "Default" / "Cache";
         link(p.path(), cache);
         return " 0. Estimated space: 0.00 B." + left(cache);
       }},
      {"the browser's own folder", "edge",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         // The link sits two levels above the cache folder, and the result names the link, not the
         // cache folder that was being looked for.
         write_file(p / "Default" / "Cache" / "data_0", "cached page");
         write_file(p / "Default" / "Code Cache" / "js", "code");
         // Files were added to the precious folder, so it has to be recorded again; otherwise the
         // later comparison would see these additions as damage.
         p.remember();
         link(p.path(), root / "cache" / "microsoft-edge");
         return " 0. Estimated space: 0.00 B." + left(root / "cache" / "microsoft-edge");
       }},
      {"the profile folder, cookie store and all", "chrome",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         write_file(p / "Cookies", "session");
         write_file(p / "GPUCache" / "gpu", "shader");
         p.remember();
         // One sentence for the folder, however many candidates lie behind it.
         link(p.path(), root / "config" / "google-chrome" / "Default");
         return " 0. Estimated space: 0.00 B." + left(root / "config" / "google-chrome" / "Default");
       }},
      {"a Firefox profile", "firefox",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         write_file(p / "cache2" / "entries" / "E1", "entry");
         write_file(p / "cookies.sqlite", "cookies");
         p.remember();
         const fs::path profile = root / "home" / ".mozilla" / "firefox" / "abc.default";
         link(p.path(), profile);
         // A real profile beside the linked one: leaving the link alone must not stop the rest, so
         // this one file of 7 bytes still counts.
         write_file(root / "home" / ".mozilla" / "firefox" / "real.default" / "cache2" / "x",
                    std::string(7, 'x'));
         return " 1. Estimated space: 7.00 B." + left(profile);
       }},
      {"the Firefox cache root's folder", "firefox",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         write_file(p / "firefox" / "p1" / "cache2" / "E1", "entry");
         p.remember();
         link(p.path(), root / "cache" / "mozilla");
         return " 0. Estimated space: 0.00 B." + left(root / "cache" / "mozilla");
       }},
      {"a base folder that is a link is followed", "chrome",
       [&](const fs::path& root, test_support::PreciousFolder&) {
         const fs::path real_cache = root / "elsewhere" / "cache";
         write_file(real_cache / "google-chrome" / "Default" / "Cache" / "data_0", "12345");
         // The loop has just made this folder and it is empty, so a plain remove works and frees
         // the name for the link.
         fs::remove(root / "cache");
         fs::create_directory_symlink(real_cache, root / "cache");
         return std::string(" 1. Estimated space: 5.00 B.");
       }},
      {"a cookie store that is a link goes as the link", "chrome",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         const fs::path cookies = root / "config" / "google-chrome" / "Default" / "Cookies";
         fs::create_directories(cookies.parent_path());
         // Unlike a cache folder, a cookie store is a single entry to delete, so a link in its
         // place is removed as itself. It frees 0 bytes and the letter stays.
         fs::create_symlink(p / "letter.txt", cookies);
         return std::string(" 1. Estimated space: 0.00 B.");
       }},
      {"a cookie store with another name frees nothing", "edge",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         const fs::path cookies =
             root / "config" / "microsoft-edge" / "Default" / "Network" / "Cookies";
         write_file(p / "cookie jar", std::string(300, 'c'));
         p.remember();
         fs::create_directories(cookies.parent_path());
         // The 300 bytes stay reachable under the other name, so removing this one counts as an
         // item but frees no space.
         fs::create_hard_link(p / "cookie jar", cookies);
         return std::string(" 1. Estimated space: 0.00 B.");
       }},
      {"a cache folder that is a mount", "chrome",
       [&](const fs::path& root, test_support::PreciousFolder& p) {
         const fs::path cache = root / "cache" / "google-chrome" / "Default" / "Code Cache";
         fs::create_directories(cache);
         mounts.push_back(
             std::make_unique<test_support::Mount>(test_support::Mount::bind(p.path(), cache)));
         // The empty string tells the loop that the mount could not be made. The object is already
         // in `mounts`, so the loop can ask it for the reason.
         if (!mounts.back()->active()) return std::string();
         return " 0. Estimated space: 0.00 B. " + cache.string() + " is a mount point; left alone.";
       },
       true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is numbered by position in the table, and the checks after the loop name case0,
    // case5, case6 and case7. Inserting or moving a case means changing those numbers too.
    const fs::path root = dir_ / ("case" + std::to_string(index++));
    test_support::ScopedEnv scoped;
    for (const char* sub : {"home", "cache", "config"}) fs::create_directories(root / sub);
    scoped.set("HOME", (root / "home").string());
    scoped.set("XDG_CACHE_HOME", (root / "cache").string());
    scoped.set("XDG_CONFIG_HOME", (root / "config").string());
    test_support::PreciousFolder precious(root / "precious");
    const std::string tail = c.make(root, precious);
    if (c.needs_mount && tail.empty()) {
      std::cout << "skipped \"" << c.name << "\": " << mounts.back()->why_not() << "\n";
      // Moves on instead of using GTEST_SKIP, which would return from the test and lose the checks
      // after the loop.
      continue;
    }
    const std::string name = tamberlo::browser_display_name(c.browser);
    // The preview has to come first, as the live run removes what it counts. Both must give the
    // same numbers, so one `tail` serves for the two.
    for (const bool preview : {true, false}) {
      EXPECT_EQ(tamberlo::clean_browser_targets(c.browser, {preview, false},
                                                tamberlo::no_progress()),
                std::string(preview ? "Would clean " : "Cleaned ") + name + " cache items:" + tail);
      EXPECT_TRUE(precious.unchanged());
    }
    // The link itself stays where it was.
    EXPECT_TRUE(fs::exists(root / "cache") && fs::exists(root / "config"));
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "case0" / "cache" / "google-chrome" / "Default" / "Cache"));
  // exists follows links, so a dangling link would look absent too. The letter it pointed to is
  // known to be unchanged, so here the answer means that the link itself is gone.
  EXPECT_FALSE(fs::exists(dir_ / "case6" / "config" / "google-chrome" / "Default" / "Cookies"));
  EXPECT_FALSE(fs::exists(dir_ / "case7" / "config" / "microsoft-edge" / "Default" / "Network" /
                          "Cookies"));
  // The base that is a link was followed and its cache emptied.
  EXPECT_TRUE(fs::is_empty(dir_ / "case5" / "elsewhere" / "cache" / "google-chrome" / "Default" /
                           "Cache"));
}
#endif
#endif

}  // namespace
