// The security store and the POSIX private files under it.
//
// Each test has a store of its own in a fresh temporary folder, so it starts without a
// security file and the real home is never touched.
#include "core/pin_security.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ps = tamberlo::pin_security;
using ps::SecurityData;

// Binary mode keeps line ends and NUL bytes as they are on disk, which the byte-for-byte
// comparisons below need. A file that cannot be opened throws: an empty string in its place would
// look like an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The set sorts the names, since a directory is listed in no particular order. Tests rely on this:
// a name that starts with "." comes before "security.json", as "." is below "s" in ASCII. Folders
// are listed like files.
std::vector<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

// Keys come in the object's own order and are not sorted here, so a comparison checks the place of
// a member as well as its presence. An alphabetical object would give "created_at" before "pin"
// and fail the tests below.
std::vector<std::string> keys_of(const SecurityData& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

#ifndef _WIN32
// The mask drops the file type's extra flags but keeps the set-user, set-group and sticky bits, so
// an equality with owner_all means exactly 0700.
fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}
#endif

// The hyphen stands at index 6. Tests that cut a code apart count on that: erase(6, 1) removes it,
// and substr(7) is the second half.
const std::string kCodePattern = "[0-9A-F]{6}-[0-9A-F]{6}";
// The fraction is optional because format_utc_timestamp leaves it out when the microseconds are
// zero, which the clock may give on any run.
const std::string kTimestampPattern = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?Z)";

class PinSecurity : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on against a store that
  // points elsewhere or already has a file.
  void SetUp() override {
    ASSERT_EQ(store.APP_DIR(), dir_.path() / "local" / "TamberloApp");
    ASSERT_FALSE(fs::exists(store.SECURITY_FILE()));
  }

  // Writes past the store: no lock is taken and the text is not checked, so a test can plant
  // malformed content. Some tests call this before any save, when the store's folder is still
  // missing, so the helper has to make it.
  void write_security(const std::string& text) const {
    test_support::write_file(store.SECURITY_FILE(), text);
  }
  std::string file_text() const { return read_bytes(store.SECURITY_FILE()); }
  SecurityData file_json() const { return SecurityData::parse(file_text()); }
  // The store's folder as a user sees it: the lock every save is made under stays there,
  // and is left out here.
  std::vector<std::string> store_names() const {
    // Erasing by value does nothing when no save has made the lock yet, and the remaining names
    // stay sorted.
    auto names = names_in(store.APP_DIR());
    std::erase(names, store.LOCK_FILE().filename().string());
    return names;
  }

  // Must be declared before the store: members are initialised in order of declaration, and the
  // store's initialiser reads this path. Destruction runs the other way, so the folder outlives
  // the store.
  test_support::TempDir dir_;
  // A folder that does not exist yet: the store must create it and its parent.
  ps::SecurityStore store{dir_.path() / "local" / "TamberloApp"};
};

// ---- Location ---------------------------------------------------------------------------

TEST(PinSecurityLocation, AppDirRule) {
#ifdef _WIN32
  // Needs a drive to count as absolute on Windows. A path such as "/home/someone" has a root but
  // no drive there and would fall under the rule for relative values.
  const fs::path home = "C:\\Users\\someone";
  const std::string local = "D:\\data\\local";
#else
  const fs::path home = "/home/someone";
  const std::string local = "/data/local";
#endif
  struct Case {
    const char* name;
    // No value means the variable is unset, which is a different input from an empty text. Both
    // must lead to the home folder.
    std::optional<std::string> local_app_data;
    fs::path home;
    fs::path expected;
  };
  // A relative value would put the store under whatever folder the program was started
  // from, so that a start from another folder showed a first launch.
  const Case cases[] = {
      {"LOCALAPPDATA", local, home, fs::path(local) / "TamberloApp"},
      {"empty LOCALAPPDATA counts as unset", "", home, home / "TamberloApp"},
      {"unset LOCALAPPDATA", std::nullopt, home, home / "TamberloApp"},
      {"relative LOCALAPPDATA counts as unset", "relative/local", home, home / "TamberloApp"},
      {"drive-relative LOCALAPPDATA counts as unset", "\\data", home, home / "TamberloApp"},
      {"no base folder", std::nullopt, {}, {}},
      {"relative LOCALAPPDATA and no home", "relative/local", {}, {}},
      {"relative home", std::nullopt, "someone", {}},
  };
  // An absolute LOCALAPPDATA wins, otherwise an absolute home, otherwise an empty path. The value
  // "\\data" is refused on both systems for different reasons: on Windows it has a root but no
  // drive, and on POSIX it is a relative name that holds a backslash.
  for (const auto& c : cases)
    EXPECT_EQ(ps::_app_dir_from(c.local_app_data, c.home), c.expected) << c.name;
}

TEST(PinSecurityLocation, FixedWhenMadeFromTheEnvironment) {
  const test_support::TempDir dir;
  test_support::ScopedEnv env;
  // Passed as UTF-8 so that the round trip through the environment is tried with the real
  // temporary path, whatever characters it has.
  env.set("LOCALAPPDATA", platform::path_to_utf8(dir.path()));
  const ps::SecurityStore store = ps::SecurityStore::from_environment();
  const fs::path before = store.APP_DIR();
  EXPECT_EQ(before, dir.path() / "TamberloApp");
  // A store that read the environment at each call would move to another folder here, and a PIN
  // saved before would seem to be gone. The equality below shows that the folder is settled when
  // the store is made.
  env.set("LOCALAPPDATA", "/somewhere/else");
  EXPECT_EQ(store.APP_DIR(), before);
  EXPECT_EQ(store.SECURITY_FILE(), before / "security.json");
}

// ---- PIN rules --------------------------------------------------------------------------

struct PinCase {
  const char* name;
  const char* pin;
  bool valid;
  // Empty for a valid PIN. Otherwise it is the message of the first rule that failed.
  std::string_view message;
};

// The rules run in the order empty, digits, length: "abc" is also too short, yet gets the digit
// message. A digit is a character whose Numeric_Type is Decimal or Digit, while Numeric alone does
// not count. The half sign followed by 123 has four characters, so the length rule would let it
// pass and only the digit rule can refuse it. The four bold digits take sixteen bytes but count as
// four.
const PinCase kPinCases[] = {
    {"empty", "", false, ps::MSG_PIN_EMPTY},
    {"three letters: digit rule before length", "abc", false, ps::MSG_PIN_NOT_NUMERIC},
    {"fourteen letters: digit rule before length", "abcdefghijklmn", false,
     ps::MSG_PIN_NOT_NUMERIC},
    {"letter among digits", "12a4", false, ps::MSG_PIN_NOT_NUMERIC},
    {"blank in front", " 1234", false, ps::MSG_PIN_NOT_NUMERIC},
    {"blank inside", "12 34", false, ps::MSG_PIN_NOT_NUMERIC},
    {"minus sign", "-1234", false, ps::MSG_PIN_NOT_NUMERIC},
    {"vulgar fraction (Numeric_Type Numeric)", "\u00bd123", false, ps::MSG_PIN_NOT_NUMERIC},
    {"roman numeral (Numeric_Type Numeric)", "\u2167123", false, ps::MSG_PIN_NOT_NUMERIC},
    {"CJK numerals (Numeric_Type Numeric)", "\u4e00\u4e8c\u4e09\u56db", false,
     ps::MSG_PIN_NOT_NUMERIC},
    {"ill-formed UTF-8", "\377123", false, ps::MSG_PIN_NOT_NUMERIC},
    {"three digits", "123", false, ps::MSG_PIN_LENGTH},
    {"thirteen digits", "1234567890123", false, ps::MSG_PIN_LENGTH},
    {"four digits", "1234", true, ""},
    {"twelve zeros: leading zeros count", "000000000000", true, ""},
    {"Arabic-Indic digits", "\u0661\u0662\u0663\u0664", true, ""},
    {"superscript digits (Numeric_Type Digit)", "\u00b9\u00b2\u00b3\u2074", true, ""},
    {"fullwidth digits", "\uff11\uff12\uff13\uff14", true, ""},
    {"mathematical bold digits, four bytes each", "\U0001d7cf\U0001d7d0\U0001d7d1\U0001d7d2", true,
     ""},
    {"mixed scripts", "1\u0662\u00b3\u0967", true, ""},
    // Lengths in characters: these would be judged otherwise if bytes were counted.
    {"three Arabic-Indic digits, six bytes", "\u0661\u0662\u0663", false, ps::MSG_PIN_LENGTH},
    {"twelve Arabic-Indic digits, 24 bytes",
     "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661\u0662", true, ""},
    {"thirteen Devanagari digits",
     "\u0967\u0968\u0969\u096a\u096b\u096c\u096d\u096e\u096f\u0966\u0967\u0968\u0969", false,
     ps::MSG_PIN_LENGTH},
};

TEST(PinSecurityValidate, RulesInOrder) {
  for (const auto& c : kPinCases) {
    // The pair is taken apart so that a wrong verdict and a wrong message are reported separately,
    // each with the name of its case.
    const auto [valid, message] = ps::validate_pin(c.pin);
    EXPECT_EQ(valid, c.valid) << "case: " << c.name;
    EXPECT_EQ(message, c.message) << "case: " << c.name;
  }
}

// The table above compares with the constants themselves, so a changed wording would still pass
// there. The literal texts here are what catches it.
TEST(PinSecurityValidate, MessagesAreTheFixedTexts) {
  EXPECT_EQ(ps::MSG_PIN_EMPTY, "PIN cannot be empty.");
  EXPECT_EQ(ps::MSG_PIN_NOT_NUMERIC, "PIN must contain only numbers.");
  EXPECT_EQ(ps::MSG_PIN_LENGTH, "PIN length must be between 4 and 12 digits.");
}

// ---- Recovery code normalisation ------------------------------------------------------------

struct NormalizeCase {
  const char* name;
  const char* typed;
  const char* normalised;
};

// White space goes from both ends only, by the Unicode notion of it, and the rest is mapped to
// upper case. The mapping may lengthen the text: the sharp s becomes SS. A dotless i gives I, and
// so does a plain i, whatever the user's locale. Bytes that are not UTF-8 pass through while the
// letters between them are still mapped. A missing hyphen is not put back, so such a code fails
// verification later.
constexpr NormalizeCase kNormalizeCases[] = {
    {"already normal", "ABC123-DEF456", "ABC123-DEF456"},
    {"lower case", "abc123-def456", "ABC123-DEF456"},
    {"mixed case", "aBc123-DeF456", "ABC123-DEF456"},
    {"blanks, tabs and line breaks around", " \t abc123-def456\r\n ", "ABC123-DEF456"},
    {"no-break and ideographic spaces around", "\u00a0\u3000abc123-def456\u2003\u00a0",
     "ABC123-DEF456"},
    {"inner blank stays", " abc123 def456 ", "ABC123 DEF456"},
    {"hyphen is not added", "abc123def456", "ABC123DEF456"},
    {"full upper-case mapping", "stra\u00dfe", "STRASSE"},
    {"root locale, not Turkish", "i\u0131", "II"},
    {"ill-formed UTF-8 kept as it is", " \377ab\200 ", "\377AB\200"},
    {"only white space", " \t\n", ""},
    {"empty", "", ""},
};

TEST(PinSecurityNormalize, TrimThenUpperCase) {
  for (const auto& c : kNormalizeCases)
    EXPECT_EQ(ps::normalize_recovery_code(c.typed), c.normalised) << "case: " << c.name;
}

// ---- Timestamps -----------------------------------------------------------------------------

struct TimestampCase {
  const char* name;
  platform::DateTime time;
  const char* text;
};

// The last number of each time is its microseconds. Zero leaves the fraction out, and anything
// else is padded to six digits: 1 becomes .000001 and 500000 keeps its zeros. The year is padded
// to four digits, so 987 becomes 0987.
constexpr TimestampCase kTimestampCases[] = {
    {"microseconds zero: no fraction", {2024, 3, 5, 7, 8, 9, 0}, "2024-03-05T07:08:09Z"},
    {"one microsecond", {2024, 3, 5, 7, 8, 9, 1}, "2024-03-05T07:08:09.000001Z"},
    {"six digits", {2024, 12, 31, 23, 59, 59, 123456}, "2024-12-31T23:59:59.123456Z"},
    {"largest fraction", {1999, 1, 1, 0, 0, 0, 999999}, "1999-01-01T00:00:00.999999Z"},
    {"trailing zeros kept", {2030, 6, 15, 12, 0, 0, 500000}, "2030-06-15T12:00:00.500000Z"},
    {"four-digit year", {987, 1, 2, 3, 4, 5, 0}, "0987-01-02T03:04:05Z"},
};

TEST(PinSecurityTimestamp, MicrosecondsRule) {
  for (const auto& c : kTimestampCases)
    EXPECT_EQ(ps::format_utc_timestamp(c.time), c.text) << "case: " << c.name;
}

// ---- Hashing and verification ---------------------------------------------------------------

// "password"/"salt" with one iteration is a published PBKDF2-HMAC-SHA256 vector.
constexpr const char* kSaltHex = "73616c74";  // "salt"
constexpr const char* kPasswordHash =
    "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";

// The salt is given as hexadecimal text and decoded before hashing: "73616c74" stands for the four
// bytes of "salt". Hashing the eight characters themselves would not give the published result.
TEST(PinSecurityHash, GivenSaltAndCount) {
  const auto record = ps::_hash_secret("password", std::string(kSaltHex), 1);
  EXPECT_EQ(record.salt, kSaltHex);
  EXPECT_EQ(record.hash, kPasswordHash);
  EXPECT_EQ(record.iterations, 1u);
  // The salt in the record is encoded anew from the decoded bytes, not copied from the argument,
  // so its letters come out in lower case whatever was passed.
  EXPECT_EQ(ps::_hash_secret("password", std::string("73616C74"), 1).salt, kSaltHex)
      << "an upper-case salt is read and written back in lower case";
}

// Without a salt argument a new one is drawn: 16 bytes, hence 32 hexadecimal digits. The hash has
// the 32 bytes of SHA-256, hence 64 digits. The PIN and the count are the same in both calls, so
// different hashes can come from the salts alone.
TEST(PinSecurityHash, FreshSaltsDiffer) {
  const auto a = ps::_hash_secret("1234");
  const auto b = ps::_hash_secret("1234");
  const std::regex salt_re("[0-9a-f]{32}"), hash_re("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(a.salt, salt_re)) << a.salt;
  EXPECT_TRUE(std::regex_match(a.hash, hash_re)) << a.hash;
  EXPECT_EQ(a.iterations, 200000u);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
}

// Each call breaks one rule: "xyz0" has an even length but letters outside hexadecimal, "abc" has
// valid digits but an odd length, and the last has a good salt with a count of zero. Here bad
// input throws, whereas _parse_record answers with an empty optional.
TEST(PinSecurityHash, RefusesBadSaltAndZeroCount) {
  EXPECT_THROW(ps::_hash_secret("x", std::string("xyz0"), 1), std::invalid_argument);
  EXPECT_THROW(ps::_hash_secret("x", std::string("abc"), 1), std::invalid_argument);
  EXPECT_THROW(ps::_hash_secret("x", std::string(kSaltHex), 0), std::invalid_argument);
}

TEST(PinSecurityHash, RecordJsonForm) {
  const ps::SecretRecord record{"00ff", "abcd", 7};
  const SecurityData j = record;
  // The text also fixes the order of the members, which is the order they have in the security
  // file.
  EXPECT_EQ(j.dump(), R"({"salt":"00ff","hash":"abcd","iterations":7})");
  // Read back as the store reads a file's records.
  const auto back = ps::_parse_record(j);
  // Has to stop the test on failure, as the lines below read through the optional and that is
  // undefined when it is empty.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->salt, "00ff");
  EXPECT_EQ(back->hash, "abcd");
  EXPECT_EQ(back->iterations, 7u);
  EXPECT_FALSE(ps::_parse_record(SecurityData::parse(R"({"salt":"zz","hash":""})")));
}

TEST(PinSecurityVerify, RecordWithoutIterationsUses200000) {
  const auto record = ps::_hash_secret("2468", std::string(kSaltHex), 200000);
  SecurityData j = record;
  // A record without a count is read as one made with 200000, so verification must hash with that
  // number and not fail.
  j.erase("iterations");
  EXPECT_TRUE(ps::_verify_secret("2468", &j));
  EXPECT_FALSE(ps::_verify_secret("2469", &j));

  // The other direction: this hash was made with 1000 rounds, but without its count it is
  // recomputed with 200000, so the right PIN gives another hash and is refused.
  SecurityData other = ps::_hash_secret("2468", std::string(kSaltHex), 1000);
  other.erase("iterations");
  EXPECT_FALSE(ps::_verify_secret("2468", &other)) << "a hash made with 1000 needs its count";
}

TEST(PinSecurityVerify, RecordWithAnotherCountUsesIt) {
  SecurityData j = ps::_hash_secret("2468", std::string(kSaltHex), 1000);
  EXPECT_TRUE(ps::_verify_secret("2468", &j));
  // The count is part of the derivation: 1001 rounds give another hash than 1000, so a record with
  // an altered count no longer verifies.
  j["iterations"] = 1001;
  EXPECT_FALSE(ps::_verify_secret("2468", &j));
  // The same count written as a signed number, as a record built in code holds it.
  j["iterations"] = static_cast<int>(1000);
  EXPECT_TRUE(ps::_verify_secret("2468", &j));
}

TEST(PinSecurityVerify, PublishedVectorThroughARecord) {
  const auto j = SecurityData::parse(std::string(R"({"salt":")") + kSaltHex + R"(","hash":")" +
                                     kPasswordHash + R"(","iterations":1})");
  EXPECT_TRUE(ps::_verify_secret("password", &j));
  // Secrets are hashed as given. Only recovery codes are put into upper case, and that happens
  // before this function is reached.
  EXPECT_FALSE(ps::_verify_secret("Password", &j));
}

struct RecordCase {
  const char* name;
  const char* record;  // JSON text; $H stands for the right hash, $U for it in upper case
};

// Every shape that must fail verification without ending the program. $H is the hash of
// the secret with salt "salt" (73616c74) and one iteration, so a shape wrongly accepted
// would show as a true result; kGoodRecord, the same with the right shape, verifies.
constexpr const char* kGoodRecord = R"({"salt":"73616c74","hash":$H,"iterations":1})";
// Several shapes would give the right hash if the count were converted loosely: 1.0, "1" and true
// all turn into 1. The same holds for 4294967297, which is 2^32 + 1 and becomes 1 when cut to 32
// bits. The count must therefore be checked for its JSON type and its full range before it is
// narrowed. Records without $H or $U go into the test unchanged.
const RecordCase kBadRecords[] = {
    {"null", "null"},
    {"empty object", "{}"},
    {"array", R"(["73616c74",$H])"},
    {"string", R"("73616c74")"},
    {"number", "5"},
    {"true", "true"},
    {"no salt", R"({"hash":$H,"iterations":1})"},
    {"no hash", R"({"salt":"73616c74","iterations":1})"},
    {"salt not hexadecimal", R"({"salt":"73616x74","hash":$H,"iterations":1})"},
    {"salt of odd length", R"({"salt":"73616c7","hash":$H,"iterations":1})"},
    {"salt a number", R"({"salt":73616,"hash":$H,"iterations":1})"},
    {"hash a number", R"({"salt":"73616c74","hash":120,"iterations":1})"},
    {"hash in upper case: texts are compared", R"({"salt":"73616c74","hash":$U,"iterations":1})"},
    {"iterations zero", R"({"salt":"73616c74","hash":$H,"iterations":0})"},
    {"iterations negative", R"({"salt":"73616c74","hash":$H,"iterations":-1})"},
    {"iterations with a decimal point", R"({"salt":"73616c74","hash":$H,"iterations":1.0})"},
    {"iterations a string", R"({"salt":"73616c74","hash":$H,"iterations":"1"})"},
    {"iterations true", R"({"salt":"73616c74","hash":$H,"iterations":true})"},
    {"iterations null", R"({"salt":"73616c74","hash":$H,"iterations":null})"},
    {"iterations above 2^32 - 1", R"({"salt":"73616c74","hash":$H,"iterations":4294967297})"},
    {"iterations above what the library takes",
     R"({"salt":"73616c74","hash":$H,"iterations":4294967295})"},
};

// The record text with the hash of `secret` in place of $H and $U.
std::string record_for(const char* record, std::string_view secret) {
  // Uses the salt and count written in kGoodRecord, so the good record verifies for this secret.
  // The secret is a parameter because a recovery record needs the hash of the upper-case text.
  const std::string hash = ps::_hash_secret(secret, std::string(kSaltHex), 1).hash;
  std::string upper = hash;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string text = record;
  for (auto [mark, value] : {std::pair{"$H", hash}, std::pair{"$U", upper}}) {
    // The search starts again from the beginning after each replacement. It ends because the
    // inserted text, hexadecimal digits in quotes, holds no "$". The quotes are added here, so the
    // templates write $H bare.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, 2, "\"" + value + "\"");
  }
  return text;
}

TEST(PinSecurityVerify, MalformedRecordsFail) {
  // A null pointer stands for a member that the file does not have. It is a failed verification,
  // not an error.
  EXPECT_FALSE(ps::_verify_secret("password", nullptr));
  const auto good = SecurityData::parse(record_for(kGoodRecord, "password"));
  // Shows first that the salt, the count and the inserted hash fit together. Without this, the
  // false results below could come from a wrong hash and would say nothing about the shapes.
  ASSERT_TRUE(ps::_verify_secret("password", &good));
  for (const auto& c : kBadRecords) {
    const auto j = SecurityData::parse(record_for(c.record, "password"));
    // Starts as true, so that a call that throws also fails the check after it and cannot pass by
    // a leftover false.
    bool result = true;
    EXPECT_NO_THROW(result = ps::_verify_secret("password", &j)) << "case: " << c.name;
    EXPECT_FALSE(result) << "case: " << c.name;
  }
}

// PBKDF2-HMAC-SHA256 of "password" with the salt "salt" and 10,000,001 iterations: the right
// hash, so that only the ceiling on the count makes the verification fail.
constexpr const char* kHashAboveCeiling =
    "2df7836c820ab814e4286a9d28e50d545c90db577349c38069b8524db968f8c3";

TEST(PinSecurityVerify, CountsAboveTheCeilingAreMalformed) {
  // The ceiling itself is still accepted and one more is not. The addition is done with 1ull so
  // that it happens in 64 bits and cannot wrap. The last value fits in a signed 32-bit integer,
  // which shows that the limit is the ceiling and not the size of a type.
  const std::pair<std::uint64_t, bool> counts[] = {{1, true},
                                                   {ps::MAX_ITERATIONS, true},
                                                   {ps::MAX_ITERATIONS + 1ull, false},
                                                   {2147483647, false}};
  for (const auto& [count, parsed] : counts) {
    SecurityData record = SecurityData::object();
    record["salt"] = kSaltHex;
    record["hash"] = kPasswordHash;
    record["iterations"] = count;
    // Only the parsing is tried. Hashing at the ceiling would take ten million rounds, and the
    // stored hash belongs to a count of one anyway.
    EXPECT_EQ(ps::_parse_record(record).has_value(), parsed) << count;
  }
  // One round above the ceiling with the hash that really belongs to it: if the count were let
  // through, the result would be true after a long computation.
  const auto j = SecurityData::parse(std::string(R"({"salt":")") + kSaltHex + R"(","hash":")" +
                                     kHashAboveCeiling + R"(","iterations":10000001})");
  EXPECT_FALSE(ps::_verify_secret("password", &j));
}

// ---- The store through its file ---------------------------------------------------------------

TEST_F(PinSecurity, NoFile) {
  // A missing file is an empty optional and not an exception. The checks below turn it into false,
  // so a first launch needs no special handling.
  EXPECT_FALSE(store.load_security_data().has_value());
  EXPECT_FALSE(store.has_pin());
  EXPECT_FALSE(store.verify_pin("1234"));
  EXPECT_FALSE(store.verify_recovery_code("ABC123-DEF456"));
  EXPECT_FALSE(store.reset_pin_with_recovery("ABC123-DEF456", "1234"));
  EXPECT_FALSE(fs::exists(store.SECURITY_FILE())) << "a failed reset writes nothing";
}

TEST_F(PinSecurity, InitializeWritesBothRecords) {
  // The returned text is the one place where the code appears in clear. The file keeps only its
  // salted hash, so a caller that drops this value cannot get it back from the store.
  const std::string code = store.initialize_pin("0123");
  EXPECT_TRUE(std::regex_match(code, std::regex(kCodePattern))) << code;
  EXPECT_TRUE(store.has_pin());
  EXPECT_TRUE(store.verify_pin("0123"));
  // PINs are handled as text: "0123" and "123" are the same number but different inputs to the
  // hash.
  EXPECT_FALSE(store.verify_pin("123")) << "leading zeros count";
  EXPECT_FALSE(store.verify_pin(" 0123")) << "the PIN is compared exactly as typed";
  EXPECT_FALSE(store.verify_pin(""));

  const auto data = store.load_security_data();
  ASSERT_TRUE(data.has_value());
  // The comparison includes the order, which is the order in which the members are written to the
  // file.
  EXPECT_EQ(keys_of(*data), (std::vector<std::string>{"pin", "recovery", "created_at"}));
  for (const char* name : {"pin", "recovery"}) {
    const auto& record = (*data)[name];
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"salt", "hash", "iterations"})) << name;
    EXPECT_TRUE(std::regex_match(record["salt"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(record["hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(record["iterations"], 200000);
  }
  // Each record draws its own salt, so equal secrets in the two members would still not show as
  // equal hashes.
  EXPECT_NE((*data)["pin"]["salt"], (*data)["recovery"]["salt"]);
  EXPECT_TRUE(
      std::regex_match((*data)["created_at"].get<std::string>(), std::regex(kTimestampPattern)));
}

TEST_F(PinSecurity, RecoveryCodeInAnyCaseWithBlanksAround) {
  const std::string code = store.initialize_pin("1234");
  std::string lower = code;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string no_hyphen = code;
  // Index 6 is the hyphen. From ABC123-DEF456 this makes ABC123DEF456, and the variant below makes
  // ABC123 DEF456.
  no_hyphen.erase(6, 1);
  std::string inner_blank = code;
  inner_blank[6] = ' ';

  EXPECT_TRUE(store.verify_recovery_code(code));
  EXPECT_TRUE(store.verify_recovery_code(lower));
  EXPECT_TRUE(store.verify_recovery_code("  " + lower + "\t\n"));
  // The ideographic and no-break spaces are trimmed like ASCII blanks, as they may come along with
  // pasted text.
  EXPECT_TRUE(store.verify_recovery_code("\u3000" + code + "\u00a0"));
  EXPECT_FALSE(store.verify_recovery_code(no_hyphen));
  // Puts a blank before the hyphen, as in "ABC123 -DEF456". Trimming works at the ends only, so
  // the blank stays inside and the hash differs.
  EXPECT_FALSE(store.verify_recovery_code(code.substr(0, 6) + " -" + code.substr(7)));
  EXPECT_FALSE(store.verify_recovery_code(inner_blank));
  EXPECT_FALSE(store.verify_recovery_code(""));
  EXPECT_FALSE(store.verify_pin(code)) << "the code is not a PIN";
}

TEST_F(PinSecurity, SameDigitsTwiceGiveDifferentSaltsAndHashes) {
  const std::string first_code = store.initialize_pin("5555");
  // Copies the data out of the optional, so it still holds the old records after the file has been
  // replaced.
  const auto first = *store.load_security_data();
  // A first PIN is made only while none is stored: the PIN member goes, the rest stays.
  auto without_pin = first;
  without_pin.erase("pin");
  store.save_security_data(without_pin);
  // The old recovery record is still in the file at this point. initialize_pin does not take it
  // over but makes a new code and a new record, which the last two checks tell apart.
  const std::string second_code = store.initialize_pin("5555");
  const auto second = *store.load_security_data();
  EXPECT_NE(first["pin"]["salt"], second["pin"]["salt"]);
  EXPECT_NE(first["pin"]["hash"], second["pin"]["hash"]);
  EXPECT_NE(first_code, second_code);
  EXPECT_FALSE(store.verify_recovery_code(first_code)) << "a first PIN makes a new code";
  EXPECT_TRUE(store.verify_recovery_code(second_code));
}

TEST_F(PinSecurity, ResetKeepsRecoveryAndAddsUpdatedAtLast) {
  const std::string code = store.initialize_pin("1111");
  const auto before = *store.load_security_data();

  // This code has the right form, so it is refused because its hash differs and not because of its
  // shape.
  EXPECT_FALSE(store.reset_pin_with_recovery("000000-000000", "2222"));
  EXPECT_EQ(*store.load_security_data(), before) << "a rejected code changes nothing";

  std::string typed = "  " + code + " ";
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The typed text is in lower case with blanks around it, so the reset has to normalise it in the
  // same way as verify_recovery_code.
  ASSERT_TRUE(store.reset_pin_with_recovery(typed, "2222"));
  const auto after = *store.load_security_data();
  EXPECT_EQ(keys_of(after),
            (std::vector<std::string>{"pin", "recovery", "created_at", "updated_at"}));
  // The whole record is compared, salt included: a reset keeps the stored recovery record and does
  // not hash the code again.
  EXPECT_EQ(after["recovery"], before["recovery"]);
  EXPECT_EQ(after["created_at"], before["created_at"]);
  EXPECT_NE(after["pin"]["salt"], before["pin"]["salt"]);
  EXPECT_EQ(after["pin"]["iterations"], 200000);
  EXPECT_TRUE(
      std::regex_match(after["updated_at"].get<std::string>(), std::regex(kTimestampPattern)));
  EXPECT_TRUE(store.verify_pin("2222"));
  EXPECT_FALSE(store.verify_pin("1111"));
  EXPECT_TRUE(store.verify_recovery_code(code)) << "the same code keeps working";

  // A second reset keeps "updated_at" where it is; the new PIN is not validated here.
  ASSERT_TRUE(store.reset_pin_with_recovery(code, "x"));
  // Assigning to a key that exists changes its value in place. Removing and adding it would give
  // the same order here, as it is last already; the test with "updated_at" in front tells the two
  // apart.
  EXPECT_EQ(keys_of(*store.load_security_data()),
            (std::vector<std::string>{"pin", "recovery", "created_at", "updated_at"}));
  EXPECT_TRUE(store.verify_pin("x"));
}

TEST_F(PinSecurity, FirstPinDropsUpdatedAtAndOtherMembers) {
  const std::string code = store.initialize_pin("1111");
  ASSERT_TRUE(store.reset_pin_with_recovery(code, "2222"));
  auto data = *store.load_security_data();
  data["extra"] = "kept by a reset, dropped by a first PIN";
  data.erase("pin");  // a first PIN is made only while none is stored
  store.save_security_data(data);
  store.initialize_pin("3333");
  // A first PIN builds its object from nothing, unlike a reset, which edits the loaded one. That
  // is why neither "extra" nor "updated_at" is left.
  EXPECT_EQ(keys_of(*store.load_security_data()),
            (std::vector<std::string>{"pin", "recovery", "created_at"}));
}

TEST_F(PinSecurity, ResetKeepsMembersAndTheirPlaces) {
  // A count of 1000 keeps the test quick and marks the record as an old one: after the reset it
  // must still say 1000, while the new PIN record says 200000.
  const auto recovery = ps::_hash_secret("ABC123-DEF456", std::nullopt, 1000);
  SecurityData data = SecurityData::object();
  // Placed first on purpose. A reset that appended "updated_at" would move it to the end and fail
  // the comparison of the keys.
  data["updated_at"] = "2020-01-01T00:00:00Z";
  data["note"] = "\u00e9t\u00e9";
  data["pin"] = ps::_hash_secret("1111", std::nullopt, 1000);
  data["recovery"] = recovery;
  data["created_at"] = "2019-01-01T00:00:00Z";
  store.save_security_data(data);

  ASSERT_TRUE(store.reset_pin_with_recovery("abc123-def456", "2222"));
  const auto after = *store.load_security_data();
  EXPECT_EQ(keys_of(after),
            (std::vector<std::string>{"updated_at", "note", "pin", "recovery", "created_at"}));
  EXPECT_NE(after["updated_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(after["note"], "\u00e9t\u00e9");
  EXPECT_EQ(after["recovery"], SecurityData(recovery));
  EXPECT_EQ(after["pin"]["iterations"], 200000);
}

TEST_F(PinSecurity, EmptyObjectCountsAsNoFile) {
  write_security("{}");
  // Unlike broken text, an empty object is loaded and returned. The other calls must then treat it
  // just like a missing file, so a test on has_value() alone does not tell whether a PIN exists.
  ASSERT_TRUE(store.load_security_data().has_value());
  EXPECT_TRUE(store.load_security_data()->empty());
  EXPECT_FALSE(store.has_pin());
  EXPECT_FALSE(store.verify_pin("1234"));
  EXPECT_FALSE(store.verify_recovery_code("ABC123-DEF456"));
  EXPECT_FALSE(store.reset_pin_with_recovery("ABC123-DEF456", "1234"));
  EXPECT_EQ(file_text(), "{}");
}

struct FileCase {
  const char* name;
  // A std::string and not a pointer, because the nested cases are built at run time.
  std::string text;
};

// Files that count as no file at all.
const FileCase kUnreadableFiles[] = {
    {"empty file", ""},
    {"not JSON", "PIN=1234"},
    {"truncated", R"({"pin": {"salt": "00")"},
    {"trailing garbage", "{} x"},
    {"top level an array", R"([{"pin": {}}])"},
    {"top level a string", R"("pin")"},
    {"top level a number", "1234"},
    {"top level null", "null"},
    {"not UTF-8 inside a string", "{\"pin\": \"\xff\xfe\"}"},
    {"not UTF-8 outside strings", "{\xc3\xa9}"},
    {"nested far too deep", std::string(100000, '[') + std::string(100000, ']')},
    {"object nested far too deep",
     "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}"},
};

TEST_F(PinSecurity, UnreadableFilesCountAsNoFile) {
  for (const auto& c : kUnreadableFiles) {
    write_security(c.text);
    // Loading must report deep nesting as an unreadable file and not run out of stack. The object
    // with 5000 nested arrays is well-formed and has the right top level, so its depth is the only
    // reason to refuse it. The bare nest of 100000 would be refused for being an array as well.
    EXPECT_FALSE(store.load_security_data().has_value()) << "case: " << c.name;
    EXPECT_FALSE(store.has_pin()) << "case: " << c.name;
    EXPECT_FALSE(store.verify_pin("1234")) << "case: " << c.name;
    EXPECT_FALSE(store.verify_recovery_code("ABC123-DEF456")) << "case: " << c.name;
    EXPECT_FALSE(store.reset_pin_with_recovery("ABC123-DEF456", "1234")) << "case: " << c.name;
    // A failed reset must not tidy up or replace a file it could not read, so the text stays as it
    // was, byte for byte.
    EXPECT_EQ(file_text(), c.text) << "case: " << c.name << ": nothing was written";
  }
}

TEST_F(PinSecurity, AFolderInPlaceOfTheFileCountsAsNoFile) {
  // Makes the missing parents and a folder that bears the file's name. Reading it fails with an
  // error other than "not found", and that too must end as no data.
  fs::create_directories(store.SECURITY_FILE());
  EXPECT_FALSE(store.load_security_data().has_value());
  EXPECT_FALSE(store.has_pin());
  EXPECT_FALSE(store.verify_pin("1234"));
}

TEST_F(PinSecurity, MalformedPinRecordsFailVerification) {
  // The recovery record holds the code in its normalised form: upper case.
  auto file_with = [](const char* record) {
    // The same shape goes into both members, so one file tries both paths. The hash of the
    // recovery record is that of "PASSWORD" because the typed "password" is put into upper case
    // before it is compared.
    return R"({"pin": )" + record_for(record, "password") + R"(, "recovery": )" +
           record_for(record, "PASSWORD") + "}";
  };
  write_security(file_with(kGoodRecord));
  ASSERT_TRUE(store.verify_pin("password"));
  ASSERT_TRUE(store.verify_recovery_code("password"));
  for (const auto& c : kBadRecords) {
    write_security(file_with(c.record));
    bool pin_ok = true, code_ok = true, reset_ok = true;
    EXPECT_NO_THROW(pin_ok = store.verify_pin("password")) << "case: " << c.name;
    EXPECT_NO_THROW(code_ok = store.verify_recovery_code("password")) << "case: " << c.name;
    // A reset first verifies the recovery record, so a malformed one must stop it with false
    // before a new PIN is stored.
    EXPECT_NO_THROW(reset_ok = store.reset_pin_with_recovery("password", "1234"))
        << "case: " << c.name;
    EXPECT_FALSE(pin_ok) << "case: " << c.name;
    EXPECT_FALSE(code_ok) << "case: " << c.name;
    EXPECT_FALSE(reset_ok) << "case: " << c.name;
  }
}

TEST_F(PinSecurity, HasPinNeedsANonEmptyPinMember) {
  // The member may be missing or hold null, an empty object or an empty text: all of these count
  // as no PIN. The test is for emptiness and not for the shape of a record.
  const FileCase cases[] = {
      {"no pin member", R"({"recovery": {"salt": "00", "hash": "00"}})"},
      {"pin null", R"({"pin": null})"},
      {"pin empty object", R"({"pin": {}})"},
      {"pin empty text", R"({"pin": ""})"},
  };
  for (const auto& c : cases) {
    write_security(c.text);
    EXPECT_FALSE(store.has_pin()) << "case: " << c.name;
  }
  // A non-empty but malformed record is a stored PIN that never verifies; the recovery
  // code still resets it.
  const auto recovery = ps::_hash_secret("ABC123-DEF456", std::nullopt, 1000);
  write_security(R"({"pin": "1234", "recovery": )" + SecurityData(recovery).dump() + "}");
  EXPECT_TRUE(store.has_pin());
  // The text in the file equals the typed PIN, yet it does not verify: the member must be a record
  // with a salt and a hash and is not compared as plain text.
  EXPECT_FALSE(store.verify_pin("1234"));
  ASSERT_TRUE(store.reset_pin_with_recovery("ABC123-DEF456", "4321"));
  EXPECT_TRUE(store.verify_pin("4321"));
}

TEST_F(PinSecurity, MissingRecoveryFailsEveryRecovery) {
  write_security(R"({"pin": )" + SecurityData(ps::_hash_secret("1234", std::nullopt, 1000)).dump() +
                 "}");
  EXPECT_TRUE(store.has_pin());
  EXPECT_TRUE(store.verify_pin("1234"));
  EXPECT_FALSE(store.verify_recovery_code("ABC123-DEF456"));
  EXPECT_FALSE(store.reset_pin_with_recovery("ABC123-DEF456", "9999"));
  // Repeated after the failed reset to show that the old PIN is still in force.
  EXPECT_TRUE(store.verify_pin("1234"));
}

// ---- The file text ----------------------------------------------------------------------------

SecurityData fixed_data() {
  // Members are added in the order they are to have in the file. The records are filled in
  // directly and not hashed, so the whole text is known in advance.
  SecurityData data = SecurityData::object();
  data["pin"] =
      ps::SecretRecord{"009e604a6e419cd6a010ed980eea3d8a",
                       "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", 200000};
  data["recovery"] =
      ps::SecretRecord{"f094df3ececc6422e0769bf7d1c7002e",
                       "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100", 200000};
  data["created_at"] = ps::format_utc_timestamp({2024, 1, 2, 3, 4, 5, 123456});
  // Zero microseconds here and 123456 above, so both forms of a timestamp appear in the expected
  // text.
  data["updated_at"] = ps::format_utc_timestamp({2024, 6, 7, 8, 9, 10, 0});
  return data;
}

// Two blanks of indentation, a plain "\n" at each line end and none after the last brace. As the
// file is read in binary, a save that turned line ends into "\r\n" would fail on Windows.
constexpr const char* kFixedText =
    "{\n"
    "  \"pin\": {\n"
    "    \"salt\": \"009e604a6e419cd6a010ed980eea3d8a\",\n"
    "    \"hash\": \"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\",\n"
    "    \"iterations\": 200000\n"
    "  },\n"
    "  \"recovery\": {\n"
    "    \"salt\": \"f094df3ececc6422e0769bf7d1c7002e\",\n"
    "    \"hash\": \"ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100\",\n"
    "    \"iterations\": 200000\n"
    "  },\n"
    "  \"created_at\": \"2024-01-02T03:04:05.123456Z\",\n"
    "  \"updated_at\": \"2024-06-07T08:09:10Z\"\n"
    "}";

TEST_F(PinSecurity, SavedFileTextByteForByte) {
  store.save_security_data(fixed_data());
  EXPECT_EQ(file_text(), kFixedText);
  EXPECT_EQ(*store.load_security_data(), fixed_data());
}

TEST(PinSecurityRender, NonAsciiAsEscapesAndNumbersWithoutPoint) {
  SecurityData data = SecurityData::object();
  data["note"] = "\u00e9\u2713\U0001f600\x01";
  data["n"] = 200000;
  data["list"] = SecurityData::array({1, "a"});
  data["empty"] = SecurityData::object();
  EXPECT_EQ(ps::render_security_file(data),
            "{\n"
            "  \"note\": \"\\u00e9\\u2713\\ud83d\\ude00\\u0001\",\n"
            "  \"n\": 200000,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
}

TEST_F(PinSecurity, NeitherPinNorCodeInClear) {
  const std::string pin = "97531864";
  const std::string code = store.initialize_pin(pin);
  ASSERT_TRUE(store.reset_pin_with_recovery(code, "86420135"));
  const std::string text = file_text();
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Both sides are put into lower case, since the code is made in upper case and a search by exact
  // case would miss a copy written the other way.
  std::string code_lower = code;
  for (char& ch : code_lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The halves of the code are searched for as well, so a code stored without its hyphen or in two
  // pieces would be found too.
  for (const std::string& secret :
       {pin, std::string("86420135"), code_lower, code_lower.substr(0, 6), code_lower.substr(7)})
    EXPECT_EQ(lower.find(secret), std::string::npos) << "found a secret in the file";
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}

// ---- Saving: modes, failures, interruption ----------------------------------------------------

// On Windows the privacy is an access list for the user and SYSTEM, not a mode.
#ifndef _WIN32
TEST_F(PinSecurity, FileIsPrivateAndFolderToo) {
  // Makes sure that both levels are missing, so the modes checked below are those the save itself
  // gives.
  fs::remove_all(store.APP_DIR().parent_path());
  store.initialize_pin("1234");
  EXPECT_EQ(mode_of(store.APP_DIR()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(store.APP_DIR().parent_path()), fs::perms::owner_all)
      << "a missing parent is made private too";
  // The file holds salts and hashes of short PINs, so it is readable and writable for its owner
  // alone, mode 0600.
  EXPECT_EQ(mode_of(store.SECURITY_FILE()), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(mode_of(store.LOCK_FILE()), fs::perms::owner_read | fs::perms::owner_write);

  // A replaced file is a new file: an old, wider mode does not survive.
  fs::permissions(store.SECURITY_FILE(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  store.save_security_data(*store.load_security_data());
  EXPECT_EQ(mode_of(store.SECURITY_FILE()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PinSecurity, ExistingFolderKeepsItsMode) {
  fs::create_directories(store.APP_DIR());
  fs::permissions(store.APP_DIR(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Private modes are for folders the store makes itself. A folder that is already there, with
  // mode 0750 here, is left as the user set it.
  store._ensure_app_dir();
  EXPECT_EQ(mode_of(store.APP_DIR()),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(store.APP_DIR(), fs::perms::owner_all);
}

#endif

TEST_F(PinSecurity, FileThatCannotBeWrittenThrowsNamingIt) {
  store.save_security_data(fixed_data());
  // A non-empty folder where the file goes: rename refuses, even for root.
  fs::remove(store.SECURITY_FILE());
  fs::create_directories(store.SECURITY_FILE() / "inside");
  try {
    // A folder in place of the file counts as no file, so no PIN is seen and the save goes ahead
    // until its last step, where the error arises.
    store.initialize_pin("1234");
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    // The error must name the file the user knows and not the temporary one beside it, though the
    // step that fails works with both.
    EXPECT_EQ(e.path1(), store.SECURITY_FILE());
    EXPECT_TRUE(e.code() == std::errc::is_a_directory) << e.code().message();
  }
  EXPECT_TRUE(fs::is_directory(store.SECURITY_FILE() / "inside"));
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}))
      << "the new file is removed";
}

TEST_F(PinSecurity, FolderThatCannotBeMadeThrowsNamingIt) {
  fs::remove_all(store.APP_DIR());
  // With a file at that path, creating the folder cannot succeed. The error names the folder, as
  // the save never gets as far as the file.
  test_support::write_file(store.APP_DIR(), "a file where the folder goes");
  try {
    store.save_security_data(fixed_data());
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), store.APP_DIR());
    EXPECT_TRUE(e.code() == std::errc::not_a_directory) << e.code().message();
  }
  // Reading through a path whose parent is a file also counts as no data and does not throw,
  // unlike saving.
  EXPECT_FALSE(store.has_pin());
  fs::remove(store.APP_DIR());
}

TEST_F(PinSecurity, TextThatIsNotUtf8IsRefusedBeforeTouchingTheFile) {
  store.save_security_data(fixed_data());
  SecurityData bad = fixed_data();
  bad["note"] = "\xff";
  // The text is made before anything is written. The exception from the JSON library therefore
  // leaves the old file untouched and no new file beside it.
  EXPECT_THROW(store.save_security_data(bad), nlohmann::json::type_error);
  EXPECT_EQ(file_text(), kFixedText);
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}

TEST_F(PinSecurity, InterruptedSaveLeavesTheOldFile) {
  store.save_security_data(fixed_data());
  // Recorded in the hook and checked after the save, since the exception thrown by the hook ends
  // the save. It also shows that the hook ran at all.
  bool written_but_not_replaced = false;
  store._set_before_replace_hook([&] {
    // The new text is complete on disk beside the old file, which is still whole.
    written_but_not_replaced = file_text() == kFixedText && store_names().size() == 2;
    throw std::runtime_error("interrupted");
  });
  SecurityData next = fixed_data();
  next["pin"]["hash"] = std::string(64, 'b');
  EXPECT_THROW(store.save_security_data(next), std::runtime_error);
  EXPECT_TRUE(written_but_not_replaced);
  EXPECT_EQ(file_text(), kFixedText);
  // An exception, unlike a crash, lets the save remove its new file on the way out.
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}

// A crash between the two steps: the process ends inside the hook, so nothing cleans up.
// The child must share this process's folder, which takes a fork.
#ifndef _WIN32
TEST_F(PinSecurity, CrashBetweenWriteAndReplaceLeavesTheOldFile) {
  GTEST_FLAG_SET(death_test_style, "fast");  // forked: the same APP_DIR as this process
  store.save_security_data(fixed_data());
  SecurityData next = fixed_data();
  next["pin"]["hash"] = std::string(64, 'a');
  next.erase("updated_at");
  // std::_Exit runs no destructors, so the new file stays behind as it would after a crash.
  store._set_before_replace_hook([] { std::_Exit(0); });
  // The save runs in a forked child, which ends in the hook. The folder is shared, so this process
  // then sees the files just as the child left them.
  EXPECT_EXIT(store.save_security_data(next), ::testing::ExitedWithCode(0), "");
  // The hook was set in this process too. Without clearing it, the save at the end of the test
  // would end the test program.
  store._set_before_replace_hook({});

  EXPECT_EQ(file_text(), kFixedText);
  EXPECT_EQ(*store.load_security_data(), fixed_data());
  const auto names = store_names();
  // Has to stop the test on failure, because the two names are then read by index. The temporary
  // name sorts first as it starts with a dot.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "security.json");
  EXPECT_TRUE(names[0].starts_with(".security.json.")) << names[0];
  EXPECT_EQ(read_bytes(store.APP_DIR() / names[0]), ps::render_security_file(next))
      << "the new text was complete before the replace step";
  // The mode must be right before the replace step: the hashes are already on disk in this file.
  EXPECT_EQ(mode_of(store.APP_DIR() / names[0]), fs::perms::owner_read | fs::perms::owner_write);

  // The hashes of a PIN no one confirmed do not stay: the next save takes them away.
  store.save_security_data(fixed_data());
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}
#endif

TEST_F(PinSecurity, TheNextSaveRemovesLeftoversOfInterruptedSavesOnly) {
  store.save_security_data(fixed_data());
  // Preparing without committing leaves the same kind of file as a save that was cut off between
  // its two steps.
  const fs::path left = platform::write_file_atomic_prepare(store.SECURITY_FILE(), "unconfirmed");
  ASSERT_TRUE(fs::exists(left));
  // Other names stay, however alike.
  for (const char* name : {"security.json.bak", ".security.json.notes.txt", ".security.json."})
    test_support::write_file(store.APP_DIR() / name, "the user's own");
  // Has the leftover's own name with an ending added. It matches the look of a leftover but is a
  // folder, so the clean-up must leave it.
  fs::create_directory(fs::path(left.string() + "-folder"));
  // Taken with the leftover still present. Its name is removed from the copy below, so the
  // comparison shows that nothing else went.
  const auto others = store_names();

  SecurityData next = fixed_data();
  next["pin"]["hash"] = std::string(64, 'c');
  store.save_security_data(next);
  EXPECT_FALSE(fs::exists(left));
  auto expected = others;
  std::erase(expected, left.filename().string());
  EXPECT_EQ(store_names(), expected);
  EXPECT_EQ(*store.load_security_data(), next);
}

// ---- Two first launches at once -------------------------------------------------------------

TEST_F(PinSecurity, AFirstPinStoredMeanwhileIsNeverReplaced) {
  const std::string code = store.initialize_pin("1111");
  const std::string text = file_text();
  // The refusal is an exception of its own type, so a caller can tell a PIN set by another launch
  // from a failure to write.
  EXPECT_THROW(store.initialize_pin("2222"), ps::PinSetMeanwhile);
  EXPECT_EQ(file_text(), text);
  EXPECT_TRUE(store.verify_pin("1111"));
  EXPECT_TRUE(store.verify_recovery_code(code)) << "the code shown to the first launch works";
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}

// Another writer that does not take the lock (a file system without locks) creates the file
// while this first save is between its two steps: the file is created only where none is.
TEST_F(PinSecurity, AFileAppearingDuringAFirstSaveIsNotReplaced) {
  const std::string other = ps::render_security_file(fixed_data());
  // The other file appears after the check for a stored PIN has passed. Only a last step that
  // refuses to overwrite can notice it, a plain rename would replace it.
  store._set_before_replace_hook([&] { test_support::write_file(store.SECURITY_FILE(), other); });
  EXPECT_THROW(store.initialize_pin("2222"), ps::PinSetMeanwhile);
  EXPECT_EQ(file_text(), other);
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}

#ifndef _WIN32
// Two processes: the second first launch starts its save while the first one is between its
// two steps, and waits for it.
TEST_F(PinSecurity, TwoFirstLaunchesAtOnceKeepTheFirstPinAndTellTheSecond) {
  pid_t child = -1;
  // The hook runs while this save holds the lock, so the launch started here is certain to meet a
  // save in progress.
  store._set_before_replace_hook([&] {
    child = ::fork();
    // The parent returns and finishes its save. A failed fork returns here as well, with -1, and
    // is caught by the check on child below.
    if (child != 0) return;
    // The second launch, another program's store on the same folder, without this hook.
    const ps::SecurityStore second(store.APP_DIR());
    // The parent's lock travels with its descriptor; the second launch has none of it.
    ::close_range(3, ~0u, 0);
    int status = 1;
    try {
      second.initialize_pin("2222");
      // The exit status tells the outcome to the parent: 0 for the expected refusal, 2 for a
      // second PIN that was stored, 3 for some other exception.
      status = 2;
    } catch (const ps::PinSetMeanwhile&) {
      status = 0;
    } catch (...) {
      status = 3;
    }
    // Ends the child at once. Returning would carry on the parent's save and tests in a second
    // process, and its destructors would act on the shared folder.
    std::_Exit(status);
  });
  const std::string code = store.initialize_pin("1111");
  store._set_before_replace_hook({});
  ASSERT_GT(child, 0);
  int status = 0;
  // The child is waited for before the store is looked at, so the checks see the state after both
  // launches. It also keeps the temporary folder in place while the child works.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the second launch is told a PIN was set meanwhile (status " << status << ")";
  EXPECT_TRUE(store.verify_pin("1111"));
  EXPECT_FALSE(store.verify_pin("2222"));
  EXPECT_TRUE(store.verify_recovery_code(code));
  EXPECT_EQ(store_names(), (std::vector<std::string>{"security.json"}));
}
#endif

// ---- POSIX private files, directly ------------------------------------------------------------

class SecureFile : public ::testing::Test {
 protected:
  // Made anew for each test, so the listings of its names show only what that test wrote.
  test_support::TempDir dir_;
};

TEST_F(SecureFile, CreatePrivateDirsMakesEveryMissingLevelPrivate) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  platform::create_private_dirs(deep);
  // The levels in between are checked too: a private last folder under open parents would pass a
  // check of the last one only.
  for (const fs::path& p : {dir_ / "a", dir_ / "a" / "b", deep}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
#ifndef _WIN32
    EXPECT_EQ(mode_of(p), fs::perms::owner_all) << p;
#endif
  }
  EXPECT_NO_THROW(platform::create_private_dirs(deep)) << "an existing folder is fine";
  // The empty last part gives the path a separator at its end, which must not be taken for one
  // more folder to make.
  EXPECT_NO_THROW(platform::create_private_dirs(dir_ / "a" / "b" / "c" / ""));
}

TEST_F(SecureFile, CreatePrivateDirsReportsAFileInTheWay) {
  test_support::write_file(dir_ / "file", "x");
  try {
    platform::create_private_dirs(dir_ / "file" / "sub");
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    // The error names the folder that was asked for and not the file that stands in its way.
    EXPECT_EQ(e.path1(), dir_ / "file" / "sub");
    EXPECT_TRUE(e.code() == std::errc::not_a_directory);
  }
  // Accepting what exists applies to folders only: a file at the path itself is an error, and so
  // is an empty path.
  EXPECT_THROW(platform::create_private_dirs(dir_ / "file"), fs::filesystem_error);
  EXPECT_THROW(platform::create_private_dirs(fs::path()), fs::filesystem_error);
}

TEST_F(SecureFile, ReadFileGivesEveryByteAndNamesTheFileOnFailure) {
  // The length is given because a NUL stands inside: without it the text would end after "a". The
  // five bytes include one that is not UTF-8, as reading must not interpret them.
  std::string content("a\0b\xff\n", 5);
  // Makes the file long, so that a read which stops after one buffer would show as missing bytes.
  content += std::string(200000, 'z');
  test_support::write_file(dir_ / "f", content);
  EXPECT_EQ(platform::read_file(dir_ / "f"), content);
  try {
    (void)platform::read_file(dir_ / "missing");
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), dir_ / "missing");
    EXPECT_TRUE(e.code() == std::errc::no_such_file_or_directory);
  }
  try {
    (void)platform::read_file(dir_.path());
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    // On some systems a folder can be opened and fails only when it is read. Both ways must end in
    // this same error.
    EXPECT_TRUE(e.code() == std::errc::is_a_directory);
  }
}

TEST_F(SecureFile, WriteFileAtomicCreatesAndReplaces) {
  const fs::path file = dir_ / "f.json";
  platform::write_file_atomic(file, "first");
  EXPECT_EQ(read_bytes(file), "first");
#ifndef _WIN32
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Three bytes with a NUL in the middle: the length must come from the string object and not from
  // a search for the end.
  const std::string binary("x\0y", 3);
  platform::write_file_atomic(file, binary);
  EXPECT_EQ(read_bytes(file), binary);
  // An empty text is a valid content and must replace the old one, not be skipped.
  platform::write_file_atomic(file, "");
  EXPECT_EQ(read_bytes(file), "");
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"f.json"}));
}

TEST_F(SecureFile, PrepareLeavesTheTargetAndCommitReplacesIt) {
  const fs::path file = dir_ / "f.json";
  platform::write_file_atomic(file, "old");
  const fs::path written = platform::write_file_atomic_prepare(file, "new");
  // The new file is made in the target's own folder, so that the replace step is a rename within
  // one file system.
  EXPECT_EQ(written.parent_path(), dir_.path());
  EXPECT_TRUE(written.filename().string().starts_with(".f.json.")) << written;
  EXPECT_EQ(read_bytes(file), "old");
  EXPECT_EQ(read_bytes(written), "new");
  // Takes the prepared file first and the target second. Until this call a reader of the target
  // sees the old content, and afterwards the prepared name is gone.
  platform::write_file_atomic_commit(written, file);
  EXPECT_EQ(read_bytes(file), "new");
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(SecureFile, WriteIntoAMissingFolderNamesTheFile) {
  const fs::path file = dir_ / "no-such-folder" / "f.json";
  try {
    // The write does not make missing folders: that is left to create_private_dirs, which has to
    // be called first.
    platform::write_file_atomic(file, "x");
    ADD_FAILURE() << "no exception";
  } catch (const fs::filesystem_error& e) {
    // Creating the temporary file is what fails here, yet the error must carry the target's path,
    // which is the one the caller knows.
    EXPECT_EQ(e.path1(), file);
    EXPECT_TRUE(e.code() == std::errc::no_such_file_or_directory);
  }
}

}  // namespace
