// What platform/process.h promises, held to on every system alike (natively and under Wine):
// each through the system's own command shell, started as a program without one.
#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fixture.h"

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
const std::string kShell = "cmd";
const std::vector<std::string> kSayThenFail = {"/c", "echo said& exit 3"};
#else
const std::string kShell = "sh";
const std::vector<std::string> kSayThenFail = {"-c", "echo said; exit 3"};
#endif

TEST(ProcessContract, RunsWithoutAShellGivesOutputAndCodeAndRefusesWhatIsNotThere) {
  const auto result = platform::run_process(kShell, kSayThenFail, 30s);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.output_cut);
  EXPECT_NE(result.output.find("said"), std::string::npos) << result.output;
  EXPECT_THROW(platform::run_process("tamberlo-no-such-program", {}, 30s), platform::Error);
}

}  // namespace
