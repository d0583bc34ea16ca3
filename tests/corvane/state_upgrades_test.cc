// Every resource state of the first release's fixture (tests/fixtures/states/0.1.0)
// upgraded by the provider as the host asks for it: versions, the values that become
// null, and the group's empty quotas element that goes.
#include "corvane/state_upgrades.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corvane/provider.h"
#include "plugin/upgrade.h"

namespace corvane {
namespace {

nlohmann::json Fixture() {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/states/0.1.0/state.json");
  std::stringstream s;
  s << in.rdbuf();
  return nlohmann::json::parse(s.str(), nullptr, false);
}

TEST(StateUpgradesTest, EveryResourceStateOfTheFirstReleaseUpgrades) {
  const plugin::Provider p = Provider();
  const nlohmann::json state = Fixture();
  ASSERT_TRUE(state.is_object());
  std::set<std::string> types;
  for (const auto& res : state["resources"]) {
    const std::string type = res["type"];
    SCOPED_TRACE(type + "." + res["name"].get<std::string>());
    types.insert(type);
    const plugin::Resource& r = p.ResourcesMap.at(type);
    const nlohmann::json& instance = res["instances"][0];
    ASSERT_EQ(instance["schema_version"], 0);
    auto v = plugin::UpgradeState(r, 0, instance["attributes"].dump());
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v->Attr("id"), plugin::Value::String(instance["attributes"]["id"]));
  }
  // The fixture holds every resource type.
  EXPECT_EQ(types.size(), p.ResourcesMap.size());
}

TEST(StateUpgradesTest, GroupsLoseTheEmptyValuesOfTheFirstRelease) {
  const plugin::Provider p = Provider();
  EXPECT_EQ(p.ResourcesMap.at("corvane_group").SchemaVersion, 1);
  EXPECT_EQ(p.ResourcesMap.at("corvane_acl").SchemaVersion, 0);
  const nlohmann::json state = Fixture();
  std::string shown;
  for (const auto& res : state["resources"]) {
    if (res["type"] != "corvane_group") continue;
    auto v = plugin::UpgradeState(p.ResourcesMap.at("corvane_group"), 0, res["instances"][0]["attributes"].dump());
    ASSERT_TRUE(v.ok()) << v.error();
    shown += res["name"].get<std::string>() + ": users=" + v->Attr("users")->DebugString() +
             " admins=" + v->Attr("admins")->DebugString() + " quotas=" + std::to_string(v->Attr("quotas")->size()) +
             "\n";
  }
  // devs declares quotas, empty keeps none; nobody's empty member lists stay [].
  EXPECT_EQ(shown, "devs: users=null admins=null quotas=1\nempty: users=set[1] admins=null quotas=0\n");
}

}  // namespace
}  // namespace corvane
