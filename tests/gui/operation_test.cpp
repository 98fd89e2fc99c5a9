// The runner's own rules, apart from any page: the order and texts in which a run's result
// reaches the activity log and the history, and the busy guard of its buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gui_support.h"
#include "ui/manage_programs.h"
#include "ui/operation.h"

namespace {

using tamberlo::RunRecord;
using test_support::TestContext;

// Notes how many log lines there were each time the history was reached.
class OrderContext : public TestContext {
 public:
  std::vector<tamberlo::HistoryEntry>& history() override {
    log_lines_at_history.push_back(log_lines().size());
    return TestContext::history();
  }
  std::vector<std::size_t> log_lines_at_history;
};

TEST(RunRecord, EachRecordWritesItsTextsInItsOrder) {
  struct Case {
    const char* name;
    RunRecord record;
    std::vector<std::string> log;
    std::vector<std::string> history;        // "task|details"
    std::vector<std::size_t> log_at_history;  // log lines already there when it was recorded
  };
  const Case cases[] = {
      {"log then history", RunRecord::logged_then_recorded("Task", "text"), {"text"},
       {"Task|text"}, {1}},
      {"history then log", RunRecord::recorded_then_logged("Task", "text"), {"text"},
       {"Task|text"}, {0}},
      {"log only", RunRecord::logged_only("text"), {"text"}, {}, {}},
      {"history only", RunRecord::recorded_only("Task", "text"), {}, {"Task|text"}, {0}},
      {"separate texts", RunRecord{"Task", "line", "details", false}, {"line"},
       {"Task|details"}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderContext ctx;
    {
      tamberlo::Operation op(ctx, &ctx.log, false, false, {});
      op.record(c.record);
    }
    EXPECT_EQ(ctx.log_lines(), c.log);
    std::vector<std::string> history;
    for (const auto& entry : ctx.history_) history.push_back(entry.task + "|" + entry.details);
    EXPECT_EQ(history, c.history);
    EXPECT_EQ(ctx.log_lines_at_history, c.log_at_history);
  }
}

// The uninstall run records its summary, then logs it: the history sees only the lines of
// the programs processed.
TEST(RunRecord, ManageProgramsRecordsItsSummaryBeforeLoggingIt) {
  OrderContext ctx;
  ctx.dialogs_.yes_no = {true};
  const std::string summary =
      tamberlo::uninstall_programs(ctx, &ctx.log, {{"Alpha", "", "", "alpha-un.exe"}});
  EXPECT_EQ(summary, "Previewed uninstall for 1 program(s). Failures: 0.");
  EXPECT_EQ(ctx.log_lines(), (std::vector<std::string>{
                                 "[Preview] Would run uninstall for Alpha: alpha-un.exe", summary}));
  EXPECT_EQ(ctx.log_lines_at_history, std::vector<std::size_t>{1});
}

// While a press runs, a press of any button of the same application does nothing, its own
// included; once it has ended, presses run again.
TEST(ActionButton, APressWhileItsApplicationRunsDoesNothing) {
  TestContext ctx;
  tk::Interp& interp = ctx.interp();
  std::vector<std::string> ran;
  const std::string inner =
      tamberlo::action_button(ctx, ".inner", "Inner", [&] { ran.push_back("inner"); });
  const std::string outer = tamberlo::action_button(ctx, ".outer", "Outer", [&] {
    ran.push_back("outer");
    interp.call({inner, "invoke"});
    interp.call({".outer", "invoke"});
  });
  EXPECT_EQ(interp.call({outer, "cget", "-text"}), "Outer");
  interp.call({outer, "invoke"});
  EXPECT_EQ(ran, std::vector<std::string>{"outer"});
  interp.call({inner, "invoke"});
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"})) << "free again once it ended";
}

}  // namespace
