// The wait of a delete for the machines that use the entity: it ends when
// they are gone, goes on while they terminate, and gives up on a machine that
// is not being deleted (after the grace) or at the timeout, with the cloud's
// refusal first.
#include "corvane/delete_waits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/fake_caller.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;

std::string Machine(int id, int state, int lcm) {
  return "<VM><ID>" + std::to_string(id) + "</ID><NAME>m</NAME><STATE>" + std::to_string(state) +
         "</STATE><LCM_STATE>" + std::to_string(lcm) + "</LCM_STATE></VM>";
}

TEST(WaitForUsersToGo, EndsWhenTheTerminatingMachinesAreGoneAndStopsAtOneThatStays) {
  const std::string running = Machine(5, 3, 3), epilog = Machine(5, 3, 11), done = Machine(5, 6, 0);
  const crvapi::Error gone = testing::CloudRefusal(CrvErrCode::NO_EXISTS, "[crv.vm.info] Error getting virtual machine [5].");
  const struct {
    const char* name;
    std::vector<std::vector<int64_t>> users;  // what each listing answers
    std::vector<std::string> machines;        // the machine's record at each look (empty: gone)
    plugin::Duration grace;
    std::string want;
    int sleeps;
  } cases[] = {
      {"a machine in its epilog, then gone from the record", {{5}, {5}, {}}, {epilog, epilog}, std::chrono::seconds(10),
       "ok", 2},
      {"a machine that is DONE already holds nothing", {{5}}, {done}, std::chrono::seconds(10), "ok", 0},
      {"a machine that is gone from the cloud holds nothing", {{5}}, {""}, std::chrono::seconds(10), "ok", 0},
      {"a machine whose delete has not begun yet, within the grace", {{5}, {5}, {}}, {running, epilog},
       std::chrono::seconds(10), "ok", 2},
      {"a machine that is not being deleted, after the grace", {{5}, {5}}, {running, running},
       std::chrono::milliseconds(100), "machine 5 uses it and is not being deleted (ACTIVE/RUNNING)", 1},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    plugin::FakeClock clock;
    size_t listing = 0;
    for (const std::string& m : c.machines) {
      if (m.empty()) cloud.caller->AnswerError(gone);
      else cloud.caller->AnswerBody(m);
    }
    UsersWait w;
    w.Users = [&]() -> crvapi::Result<std::vector<int64_t>> { return c.users.at(listing++); };
    w.Grace = c.grace;
    w.clock = &clock;
    plugin::Status st = waitForUsersToGo(cloud.controller, w);
    EXPECT_EQ(st.ok() ? "ok" : st.error().message, c.want) << c.name;
    EXPECT_EQ(static_cast<int>(clock.Sleeps().size()), c.sleeps) << c.name;
  }
}

TEST(WaitForUsersToGo, GivesUpAtTheTimeout) {
  testing::FakeCloud cloud;
  cloud.caller->AnswerAlways("crv.vm.info", Machine(5, 3, 12));  // SHUTDOWN, for ever
  plugin::FakeClock clock;
  UsersWait w;
  w.Users = []() -> crvapi::Result<std::vector<int64_t>> { return std::vector<int64_t>{5}; };
  w.Timeout = std::chrono::seconds(30);
  w.clock = &clock;
  plugin::Status st = waitForUsersToGo(cloud.controller, w);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "machine 5 still uses it after 30s");
  EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(30));
}

// The delete after the wait: the cloud's refusal comes first, then why the
// wait ended; without users the delete goes out at once.
TEST(DeleteAfterUsers, RefusalNamesTheCloudsMessageAndWhyTheWaitEnded) {
  testing::FakeCloud cloud;
  cloud.caller->AnswerBody(Machine(5, 3, 3));
  cloud.caller->AnswerBody(Machine(5, 3, 3));
  plugin::FakeClock clock;
  UsersWait w;
  w.Users = []() -> crvapi::Result<std::vector<int64_t>> { return std::vector<int64_t>{5}; };
  w.Grace = std::chrono::milliseconds(50);
  w.clock = &clock;
  const crvapi::Error refusal =
      testing::CloudRefusal(CrvErrCode::ACTION, "[crv.image.delete] Cannot delete image [7]: it is used by 1 virtual machine(s).");
  int deletes = 0;
  plugin::Status st = deleteAfterUsers(cloud.controller, w, true, [&]() -> crvapi::Status {
    ++deletes;
    return refusal;
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, refusal.message() +
                                    "\n\nThe delete waited for the machines that use it: machine 5 uses it and is not "
                                    "being deleted (ACTIVE/RUNNING).");
  EXPECT_EQ(deletes, 1);

  testing::FakeCloud quiet;
  st = deleteAfterUsers(quiet.controller, w, false, [] { return crvapi::Status(); });
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(quiet.caller->Calls(), "");
}

}  // namespace
}  // namespace corvane
