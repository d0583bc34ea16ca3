// States of every resource type that the first release (0.1.0) wrote, planned by this
// provider under both hosts: tests/fixtures/states/0.1.0 holds a configuration of every
// resource type that declares what it manages, the state 0.1.0 left after applying it (and refreshing once after a user joined the group
// "vp-empty" outside the configuration), and the simulator's store at that moment. The
// first plan shows only what the CHANGELOG names (a group's users that the
// configuration leaves out are now removed, and so is the description a reservation
// inherited from its parent; a machine's template NICs, disks and console leave its
// blocks and stay on the machine), the host logs no complaint, and after the
// apply the states carry the new schema versions and the next plan is empty.
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixture = std::string(CORVANE_FIXTURES_DIR) + "/states/0.1.0";

class StateUpgradeHostTest : public SimHostTest {
 protected:
  bool StartsInSetUp() const override { return false; }

  void SetUp() override {
    SimHostTest::SetUp();
    if (IsSkipped()) return;
    // The simulator writes through to its store: it gets a copy.
    store_ = std::make_unique<TempDir>("corvane-upgrade");
    const std::string store = store_->path() + "/cloud.json";
    WriteTextFile(store, ReadFile(kFixture + "/cloud.json"));
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "0"};
    o.state_file = store;
    Start(o);
    tf_->WriteFile("main.tf", ReadFile(kFixture + "/main.tf"));
    tf_->WriteFile("terraform.tfstate", ReadFile(kFixture + "/state.json"));
  }

  ProcessResult Warn(std::vector<std::string> args) {
    return Run(std::move(args), {{"TF_LOG", "WARN"}, {"TF_LOG_PATH", log_}});
  }

  std::unique_ptr<TempDir> store_;
};

TEST_P(StateUpgradeHostTest, TheFirstPlanShowsOnlyTheBreakingChanges) {
  ProcessResult r = Warn({"plan", "-detailed-exitcode"});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  const std::string plan = Flatten(r.out);
  EXPECT_THAT(plan, HasSubstr("Plan: 0 to add, 3 to change, 0 to destroy."));
  // The machine from a template declares no NIC, disk or console: what the template
  // gave it leaves the blocks, where 0.1.0 stored it, and stays on the machine (the
  // whole sets keep it).
  EXPECT_THAT(plan, HasSubstr("# corvane_virtual_machine.web will be updated in-place"));
  EXPECT_THAT(plan, HasSubstr("- nic {"));
  EXPECT_THAT(plan, Not(HasSubstr("all_nics = [] -> (known after apply)")));
  EXPECT_THAT(plan, HasSubstr("# corvane_group.empty will be updated in-place"));
  EXPECT_THAT(plan, HasSubstr("- users = [ - 1, ] -> null"));
  // A reservation no longer keeps the description it inherited from its parent.
  EXPECT_THAT(plan, HasSubstr("# corvane_virtual_network.reserved will be updated in-place"));
  EXPECT_THAT(plan, HasSubstr("- description = \"the private network\" -> null"));
  // Nothing else of the group: no "[] -> null" of the empty member lists, no quotas.
  EXPECT_THAT(plan, Not(HasSubstr("admins")));
  EXPECT_THAT(plan, Not(HasSubstr("quotas")));

  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan after the upgrade's apply must be empty:\n" << r.out << r.err;
  const std::string log = ReadFile(log_);
  EXPECT_THAT(log, Not(HasSubstr("tolerating it because it is using the legacy plugin SDK")));
  EXPECT_THAT(log, Not(HasSubstr("produced an invalid plan")));
  EXPECT_THAT(log, Not(HasSubstr("produced an unexpected new value")));

  // Every state written since carries its resource's schema version.
  auto state = nlohmann::json::parse(ReadFile(tf_->work_dir() + "/terraform.tfstate"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  std::string versions;
  for (const auto& res : state["resources"]) {
    versions += res["type"].get<std::string>() + "." + res["name"].get<std::string>() + "=" +
                std::to_string(res["instances"][0].value("schema_version", -1)) + " ";
  }
  EXPECT_EQ(versions,
            "corvane_acl.alice_uses_web=0 corvane_group.devs=1 corvane_group.empty=1 corvane_image.os=1 "
            "corvane_security_group.ssh=1 corvane_template.web=1 corvane_virtual_data_center.prod=1 "
            "corvane_virtual_machine.web=1 corvane_virtual_machine_group.g=0 corvane_virtual_network.private=1 "
            "corvane_virtual_network.reserved=1 ");
}

INSTANTIATE_TEST_SUITE_P(Hosts, StateUpgradeHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
