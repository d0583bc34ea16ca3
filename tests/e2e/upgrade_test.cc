// Upgrading from release 0.1.0: the configuration a 0.1.0 user wrote, with
// the state 0.1.0 left and the cloud it ran against (tests/fixtures/
// upgrade_0_1_0, made by its make.sh with a build of the release), planned by
// this provider under both hosts. The first plan must change exactly what the
// upgrade guide's table lists (docs/guides/upgrading.md, "What the first plan
// changes"), replace and destroy nothing, and after its apply the next plan
// is empty.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

const std::string kFixture = std::string(CORVANE_FIXTURES_DIR) + "/upgrade_0_1_0";
const std::string kGuide = std::string(CORVANE_SOURCE_DIR) + "/docs/guides/upgrading.md";

// "corvane_group users" for each row of the guide's table of the first plan:
// | `corvane_group` | `users` | ... |
std::set<std::string> GuideList() {
  std::ifstream file(kGuide);
  std::stringstream guide;
  guide << file.rdbuf();
  std::set<std::string> rows;
  bool in_section = false;
  const std::regex row("^\\| `(corvane_[a-z_]+)` \\| `([a-z_]+)` \\|");
  for (std::string line; std::getline(guide, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## What the first plan changes";
    std::smatch m;
    if (in_section && std::regex_search(line, m, row)) rows.insert(m[1].str() + " " + m[2].str());
  }
  return rows;
}

// Whether a value of after_unknown marks anything unknown.
bool AnyUnknown(const nlohmann::json& u) {
  if (u.is_boolean()) return u.get<bool>();
  if (u.is_array() || u.is_object()) {
    for (const auto& e : u) {
      if (AnyUnknown(e)) return true;
    }
  }
  return false;
}

class UpgradeTest : public SimHostTest {
 protected:
  bool StartsInSetUp() const override { return false; }
};

TEST_P(UpgradeTest, TheFirstPlanAfterUpgradingFrom010ChangesWhatTheGuideLists) {
  // The simulator serves a copy of the cloud that 0.1.0 ran against.
  TempDir cloud("corvane-upgrade");
  ASSERT_FALSE(cloud.path().empty());
  const std::string store = cloud.path() + "/cloud.json";
  std::filesystem::copy_file(kFixture + "/cloud.json", store);
  corvane_test::SimProcess::Options options;
  options.args = {"--lifecycle-ms", "0"};
  options.state_file = store;
  Start(options);
  tf_->WriteFile("main.tf", ReadFile(kFixture + "/main.tf"));
  tf_->WriteFile("terraform.tfstate", ReadFile(kFixture + "/state.tfstate"));

  ProcessResult r = Run({"plan", "-input=false", "-out=first.plan"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = tf_->Run({"show", "-json", "first.plan"}, ProviderEnv());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto plan = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(plan.is_object()) << r.out;

  std::set<std::string> changed;
  std::string not_in_place;
  for (const auto& rc : plan["resource_changes"]) {
    const auto& change = rc["change"];
    const std::string actions = change["actions"].dump();
    if (actions == "[\"no-op\"]") continue;
    if (actions != "[\"update\"]") not_in_place += rc["address"].get<std::string>() + " " + actions + "\n";
    const auto& before = change["before"];
    const auto& after = change["after"];
    const auto& unknown = change["after_unknown"];
    std::set<std::string> keys;
    for (const auto& [k, v] : before.items()) keys.insert(k);
    for (const auto& [k, v] : after.items()) keys.insert(k);
    for (const std::string& k : keys) {
      const auto b = before.value(k, nlohmann::json());
      const auto a = after.value(k, nlohmann::json());
      if (b != a || AnyUnknown(unknown.value(k, nlohmann::json()))) {
        changed.insert(rc["type"].get<std::string>() + " " + k);
      }
    }
  }
  EXPECT_EQ(not_in_place, "") << "the first plan replaces, creates or destroys";
  auto join = [](const std::set<std::string>& s) {
    std::string out;
    for (const auto& e : s) out += e + "\n";
    return out;
  };
  EXPECT_EQ(join(changed), join(GuideList()))
      << "the first plan after an upgrade from 0.1.0 (left) differs from the table in docs/guides/upgrading.md "
         "(right); the plan:\n"
      << Run({"show", "first.plan"}).out;

  // The group's quotas as the cloud holds them: the apply that drops the
  // empty quotas block changes none.
  auto quotas = [&] {
    auto info = client_->Call("crv.group.info", {int64_t{100}, false});
    if (!info.ok()) return info.error().message();
    const std::string& body = info->Body();
    const std::regex quota("<(DATASTORE|NETWORK|VM|IMAGE)_QUOTA>[\\s\\S]*?</\\1_QUOTA>");
    std::string out;
    for (std::sregex_iterator it(body.begin(), body.end(), quota), end; it != end; ++it) out += it->str();
    return out;
  };
  const std::string quotas_before = quotas();
  r = Run({"apply", "-input=false", "first.plan"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(quotas(), quotas_before);
  r = Run({"plan", "-input=false", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan after the upgrade's apply is not empty:\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Hosts, UpgradeTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
