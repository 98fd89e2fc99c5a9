// The start-up gate, with scripted dialogs in front of the real security store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tamberlo_app.h"
#include "core/pin_security.h"
#include "support/gui_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScriptedDialogs;
using test_support::shared_interp;

const tamberlo::pin_security::SecurityStore& store() { return test_support::security_store(); }

// Expected calls are written as kind|title|text, the form in which dialogs.calls records them, and
// are compared whole: one changed word in a dialog fails the test.
const std::string kUnlock = "masked|Unlock App|Enter your PIN:";
const std::string kQuestion =
    "yesno|Incorrect PIN|PIN is incorrect.\n\nWould you like to recover access using your "
    "recovery code?";
const std::string kDenied = "error|Access Denied|Too many failed PIN attempts.";
const std::string kFirstLaunch =
    "info|First Launch Security|Create a PIN to protect this app.\nIf you forget it, you can "
    "recover access with your recovery code.";
const std::string kSetPin = "masked|Set PIN|Create a numeric PIN (4-12 digits):";
const std::string kConfirm = "masked|Confirm PIN|Re-enter your PIN:";
const std::string kRecover = "masked|Recover Access|Enter your recovery code:";
const std::string kUpdated = "info|PIN Updated|Your PIN has been reset successfully.";
const std::string kRecoveryFailed = "error|Recovery Failed|Recovery code is invalid.";
const std::string kSetMeanwhile =
    "warning|PIN Already Set|A PIN was set in another Tamberlo window while you were choosing "
    "yours, so yours was not saved.\n\nEnter the PIN that was set there.";

std::string recovery_box(const std::string& code) {
  return "info|Recovery Code|Your recovery code has been generated and copied to clipboard.\n\n"
         "Recovery Code: " +
         code + "\n\nSave this code now. You need it if you forget your PIN.";
}

// Runs the gate with answers queued beforehand: masked holds the texts for the prompts, yes_no the
// replies to the questions, and calls records the dialogs in the order shown. Each test begins
// without the store's folder, so start() is a first launch unless the test stores a PIN before it.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::reset_interp();
    fs::remove_all(store().APP_DIR());
  }
  void TearDown() override {
    fs::remove_all(store().APP_DIR());
    test_support::reset_interp();
  }
  // Starts the application; true when its window was built.
  bool start() {
    bool built = false;
    {
      // The application is destroyed at the end of this block, so the checks below see what it
      // leaves behind; built is copied out first.
      tamberlo::TamberloApp app(shared_interp(), store(), &dialogs);
      built = app.built();
    }
    // An answer left over means the gate asked less often than the test expected.
    EXPECT_TRUE(dialogs.masked.empty()) << "prompts left unanswered";
    EXPECT_TRUE(dialogs.yes_no.empty()) << "questions left unanswered";
    if (!built) {
      // A refused start leaves only the empty window, which goes about 50 ms later.
      auto& t = shared_interp();
      EXPECT_EQ(t.call_list({"winfo", "children", "."}), std::vector<std::string>{});
      EXPECT_TRUE(t.exists("."));
      // Tcl's after with only a time sleeps without handling events, so the closing that has come
      // due in the meantime needs the update to run.
      t.call({"after", 120});
      t.update();
      EXPECT_FALSE(t.exists("."));
    }
    return built;
  }
  // nullopt stands for a cancelled prompt; an empty string is OK pressed on an empty entry.
  void answer(std::initializer_list<std::optional<std::string>> entries) {
    for (const auto& e : entries) dialogs.masked.push_back(e);
  }
  std::string make_pin(const std::string& pin) { return store().initialize_pin(pin); }

  ScriptedDialogs dialogs;
};

// The three entries go to Set PIN, Confirm PIN and Unlock App: creating a PIN does not open the
// program by itself.
TEST_F(GateTest, FirstLaunchCreatesPinShowsCodeThenAsksForThePin) {
  answer({"1234", "1234", "1234"});
  ASSERT_TRUE(start());
  ASSERT_EQ(dialogs.calls.size(), 5u);
  const std::string code = dialogs.clipboard;
  EXPECT_EQ(code.size(), 13u);
  EXPECT_EQ(dialogs.calls, (std::vector<std::string>{kFirstLaunch, kSetPin, kConfirm,
                                                     recovery_box(code), kUnlock}));
  EXPECT_TRUE(store().verify_pin("1234"));
  EXPECT_TRUE(store().verify_recovery_code(code));
  // The code exists in clear only in that box: not in the file.
  EXPECT_EQ(store().load_security_data()->dump().find(code), std::string::npos);
}

// Each wrong PIN brings the prompt and the recovery question, so five rounds and the denial make
// 11 calls. The entries with a blank before or after 1234 show that a PIN is not trimmed.
TEST_F(GateTest, FiveWrongPinsAnsweredNoDenyAccessAndCloseTheWindow) {
  make_pin("1234");
  answer({"1111", "", "2222", " 1234", "1234 "});  // empty OK and blanks are wrong PINs too
  dialogs.yes_no = {false, false, false, false, false};
  EXPECT_FALSE(start());
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back(kUnlock);
    expected.push_back(kQuestion);
  }
  expected.push_back(kDenied);
  EXPECT_EQ(dialogs.calls, expected);
}

TEST_F(GateTest, RecoveryByCodeSetsNewPinAndOpensWithoutAnotherPrompt) {
  const std::string code = make_pin("1234");
  // Unlike a PIN, the recovery code is accepted with blanks around it and in lower case.
  std::string typed = "  " + code + " ";
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  answer({"9999", typed, "5678", "5678"});
  dialogs.yes_no = {true};
  ASSERT_TRUE(start());
  EXPECT_EQ(dialogs.calls,
            (std::vector<std::string>{kUnlock, kQuestion, kRecover, kSetPin, kConfirm, kUpdated}));
  // The next start takes the new PIN, and the same code still works.
  EXPECT_TRUE(store().verify_pin("5678"));
  EXPECT_FALSE(store().verify_pin("1234"));
  EXPECT_TRUE(store().verify_recovery_code(code));
  // calls would otherwise still hold the first start's dialogs; the shared interpreter is reset
  // too, since SetUp does so only once per test.
  dialogs.calls.clear();
  test_support::reset_interp();
  answer({"5678"});
  EXPECT_TRUE(start());
  EXPECT_EQ(dialogs.calls, std::vector<std::string>{kUnlock});
}

// Each row is a start of its own: its entries and replies are queued, then the result, the exact
// dialogs and whether a PIN is stored are compared. A cancel at the unlock or first-launch prompts
// refuses the start.
TEST_F(GateTest, CancelAtEachPrompt) {
  struct Case {
    const char* name;
    bool stored;  // a PIN exists before the start
    std::vector<std::optional<std::string>> entries;
    std::deque<bool> questions;
    bool granted;
    std::vector<std::string> calls;
  };
  const std::string code_placeholder;
  const Case cases[] = {
      {"unlock", true, {std::nullopt}, {}, false, {kUnlock}},
      {"set pin at first launch", false, {std::nullopt}, {}, false, {kFirstLaunch, kSetPin}},
      {"confirm at first launch",
       false,
       {"1234", std::nullopt},
       {},
       false,
       {kFirstLaunch, kSetPin, kConfirm}},
      // During a recovery a cancel ends the recovery only; the unlock loop goes on.
      {"recover access",
       true,
       {"0000", std::nullopt, "1234"},
       {true},
       true,
       {kUnlock, kQuestion, kRecover, kUnlock}},
      {"wrong recovery code",
       true,
       {"0000", "ABCDEF123456", "1234"},
       {true},
       true,
       {kUnlock, kQuestion, kRecover, kRecoveryFailed, kUnlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each row clears the folder and the dialogs itself.
    fs::remove_all(store().APP_DIR());
    if (c.stored) make_pin("1234");
    dialogs = ScriptedDialogs();
    for (const auto& e : c.entries) dialogs.masked.push_back(e);
    dialogs.yes_no = c.questions;
    EXPECT_EQ(start(), c.granted);
    EXPECT_EQ(dialogs.calls, c.calls);
    EXPECT_EQ(store().has_pin(), c.stored) << "a cancelled first launch stores nothing";
    test_support::reset_interp();
  }
}

TEST_F(GateTest, SetPinWithInvalidEntryRepeatsThenCancelDuringRecoveryKeepsTheCount) {
  // Four wrong PINs, then a recovery that cancels at "Confirm PIN", then the fifth wrong PIN.
  const std::string code = make_pin("1234");
  // The first four entries are wrong PINs, with the questions answered no, no, no, yes. The code
  // then opens the recovery, where 12a4 and 123 are refused before any Confirm PIN. 4321 against
  // 4322 goes back to Set PIN, and the next 4321 is cancelled at Confirm PIN. The final 5 is the
  // fifth wrong PIN: its question is still asked, then access is denied, so the recovery did not
  // reset the count of four.
  answer({"1", "2", "3", "4", code, "12a4", "123", "4321", "4322", "4321", std::nullopt, "5"});
  dialogs.yes_no = {false, false, false, true, false};
  EXPECT_FALSE(start());
  const std::vector<std::string> expected = {
      kUnlock,
      kQuestion,
      kUnlock,
      kQuestion,
      kUnlock,
      kQuestion,
      kUnlock,
      kQuestion,
      kRecover,
      kSetPin,
      "error|Invalid PIN|PIN must contain only numbers.",
      kSetPin,
      "error|Invalid PIN|PIN length must be between 4 and 12 digits.",
      kSetPin,
      kConfirm,
      "error|PIN Mismatch|The PIN entries do not match.",
      kSetPin,
      kConfirm,
      kUnlock,
      kQuestion,
      kDenied};
  EXPECT_EQ(dialogs.calls, expected);
  EXPECT_TRUE(store().verify_pin("1234")) << "the cancelled reset changed nothing";
}

// Another window of the program, started at the same time, sets its PIN first.
TEST_F(GateTest, APinSetMeanwhileInAnotherWindowIsAskedFor) {
  std::string other_code;
  // The hook stores 5678 while the first-launch box is up, after the gate has found no PIN and
  // before it saves 1234. The typed 1234 is then dropped, and the third entry, 5678, answers the
  // unlock prompt.
  dialogs.on_message = [&](const std::string& title) {
    if (title == "First Launch Security") other_code = make_pin("5678");
  };
  answer({"1234", "1234", "5678"});
  ASSERT_TRUE(start());
  EXPECT_EQ(dialogs.calls,
            (std::vector<std::string>{kFirstLaunch, kSetPin, kConfirm, kSetMeanwhile, kUnlock}));
  EXPECT_TRUE(dialogs.clipboard.empty()) << "no recovery code for a PIN that was not saved";
  EXPECT_TRUE(store().verify_pin("5678"));
  EXPECT_FALSE(store().verify_pin("1234"));
  EXPECT_TRUE(store().verify_recovery_code(other_code));
}

TEST_F(GateTest, FileThatCannotBeWrittenIsNamedAndRefused) {
  // The store's folder is taken by a file, so neither folder nor file can be made.
  fs::create_directories(store().APP_DIR().parent_path());
  std::ofstream(store().APP_DIR()) << "in the way";
  answer({"1234", "1234"});
  EXPECT_FALSE(start());
  // First launch, Set PIN, Confirm PIN and the error box: no unlock prompt follows a PIN that
  // could not be saved.
  ASSERT_EQ(dialogs.calls.size(), 4u);
  const std::string& box = dialogs.calls.back();
  EXPECT_EQ(box.rfind("error|Cannot Save PIN|", 0), 0u) << box;
  EXPECT_NE(box.find(store().APP_DIR().string()), std::string::npos) << box;
  std::string lower = box;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The reason is worded by the system and differs between platforms, so either word will do.
  EXPECT_TRUE(lower.find("exists") != std::string::npos ||
              lower.find("directory") != std::string::npos)
      << "the system's reason is shown: " << box;
  fs::remove(store().APP_DIR());
}

}  // namespace
