// The corvane_acl resource driven through the life-cycle engine, as the host
// drives it, against a running corvane-sim.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/provider.h"
#include "corvane/resource_corvane_acl.h"
#include "crvapi/acl.h"
#include "plugin/engine.h"
#include "sim/sim_fixture.h"

namespace corvane {
namespace {

using plugin::Value;

// Takes access rules through plan, apply, read, import and destroy, then compares the state the
// provider returns with the rules the simulator really holds. Config builds a typed configuration,
// Create carries it through plan and apply, and the resulting state is what Refresh or a destroy
// starts from. Rules asks the pool directly through ctl_, so the tests see the cloud by a path
// that does not pass through the resource under test. The helpers share meta_ as their connection
// and type_ as the object type, and both are filled in SetUp before a test body runs.
class ACLIntegrationTest : public corvane_test::SimFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first because ctl_ comes from the fixture.
    SimFixture::SetUp();
    meta_ = ctl_;
    type_ = plugin::ImpliedType(def_.Schema, true);
  }

  // The id is null because the cloud assigns it; the other three attributes are what a user
  // writes.
  Value Config(const std::string& user, const std::string& resource, const std::string& rights) const {
    return Value::Object({{"id", Value::Null(plugin::Type::String())},
                          {"user", Value::String(user)},
                          {"resource", Value::String(resource)},
                          {"rights", Value::String(rights)}},
                         type_);
  }

  // Plans and applies a create; the new state, or null with the error in `err`.
  Value Create(const Value& config, std::string* err = nullptr) {
    // A create has no prior state and so no computed values to carry over, which is why the
    // configuration doubles as the proposed state.
    plugin::engine::PlanResult plan =
        plugin::engine::PlanResourceChange(def_, Value::Null(type_), config, config, "", meta_);
    // gtest's fatal assertions need a void function, so a plan error is only recorded here and the
    // apply still runs. What reaches err comes from the apply alone.
    EXPECT_FALSE(plugin::HasError(plan.diagnostics)) << plugin::DebugString(plan.diagnostics);
    plugin::engine::ApplyResult apply =
        plugin::engine::ApplyResourceChange(def_, Value::Null(type_), plan.planned_state, config, "", meta_);
    if (err != nullptr) *err = plugin::DebugString(apply.diagnostics);
    return apply.new_state;
  }

  plugin::engine::ReadResult Refresh(const Value& state) {
    return plugin::engine::ReadResource(def_, state, "", meta_);
  }

  // The rules of the simulator's pool as "ID USER RESOURCE RIGHTS" lines.
  std::string Rules() {
    auto pool = ctl_.ACLs().Info();
    // The failure is returned as text, so a comparison against it prints the cause.
    if (!pool.ok()) return "error:" + pool.error().message();
    std::string s;
    for (const auto& a : pool->ACLs) {
      s += std::to_string(a.ID) + " " + a.User + " " + a.Resource + " " + a.Rights + "\n";
    }
    return s;
  }

  static std::string Id(const Value& state) {
    const Value* id = state.IsNull() ? nullptr : state.Attr("id");
    return id == nullptr || id->IsNull() ? "<none>" : id->AsString();
  }

  plugin::Resource def_ = resourceCorvaneACL();
  plugin::Meta meta_;
  plugin::Type type_;
};

TEST_F(ACLIntegrationTest, CreateStoresTheEncodedRuleAndRefreshKeepsIt) {
  // The pool is not empty at the start (the import test reads rule 1), so the expectation is built
  // on what was there before.
  const std::string before = Rules();
  std::string err;
  Value state = Create(Config("@100", "vm+image/*", "USE+MANAGE"), &err);
  ASSERT_EQ(err, "");
  const std::string id = Id(state);
  // The pool holds the encoded rule in hexadecimal: group 100 is 0x64, the tail of 200000064, and
  // USE+MANAGE together become 3. The state keeps the text form "@100".
  EXPECT_EQ(Rules(), before + id + " 200000064 9400000000 3\n");
  EXPECT_EQ(state.Attr("user")->AsString(), "@100");

  plugin::engine::ReadResult read = Refresh(state);
  EXPECT_FALSE(plugin::HasError(read.diagnostics)) << plugin::DebugString(read.diagnostics);
  EXPECT_EQ(read.new_state, state);
}

TEST_F(ACLIntegrationTest, ARuleDeletedOutsideIsDroppedFromTheState) {
  Value state = Create(Config("#1", "NET/%3", "USE"));
  ASSERT_NE(Id(state), "<none>");
  ASSERT_TRUE(ctl_.ACLs().DeleteRule(std::stoll(Id(state))).ok());

  plugin::engine::ReadResult read = Refresh(state);
  EXPECT_FALSE(plugin::HasError(read.diagnostics)) << plugin::DebugString(read.diagnostics);
  // A null state without an error is how a read reports that the object is gone.
  EXPECT_TRUE(read.new_state.IsNull()) << read.new_state.DebugString();
}

TEST_F(ACLIntegrationTest, ImportOfAnExistingRuleReadsIt) {
  plugin::engine::ImportResult imported = plugin::engine::ImportResourceState(def_, "1", meta_);
  ASSERT_FALSE(plugin::HasError(imported.diagnostics)) << plugin::DebugString(imported.diagnostics);
  ASSERT_EQ(imported.states.size(), 1u);
  // The rule's attributes are checked after a read, the same order in which a host completes an
  // import.
  plugin::engine::ReadResult read = Refresh(imported.states[0]);
  EXPECT_FALSE(plugin::HasError(read.diagnostics)) << plugin::DebugString(read.diagnostics);
  EXPECT_EQ(Id(read.new_state), "1");
  // the rule is written back in ACL string syntax
  EXPECT_EQ(read.new_state.Attr("user")->AsString(), "*");
  EXPECT_EQ(read.new_state.Attr("resource")->AsString(), "ZONE/*");
  EXPECT_EQ(read.new_state.Attr("rights")->AsString(), "USE");

  // Importing an ID that does not exist still yields one state; it is the read afterwards that
  // finds nothing and returns null.
  plugin::engine::ImportResult missing = plugin::engine::ImportResourceState(def_, "999", meta_);
  ASSERT_EQ(missing.states.size(), 1u);
  EXPECT_TRUE(Refresh(missing.states[0]).new_state.IsNull());
}

TEST_F(ACLIntegrationTest, DestroyRemovesTheRule) {
  const std::string before = Rules();
  Value state = Create(Config("*", "TEMPLATE/*", "USE"));
  // Proves that a rule was added; otherwise the final comparison would hold even if nothing had
  // been created.
  ASSERT_NE(Rules(), before);
  // A null planned state together with a null configuration asks the engine for a destroy.
  plugin::engine::ApplyResult destroy =
      plugin::engine::ApplyResourceChange(def_, state, Value::Null(type_), Value::Null(type_), "", meta_);
  EXPECT_FALSE(plugin::HasError(destroy.diagnostics)) << plugin::DebugString(destroy.diagnostics);
  EXPECT_TRUE(destroy.new_state.IsNull());
  EXPECT_EQ(Rules(), before);
}

TEST_F(ACLIntegrationTest, AChangeOfRightsIsPlannedAsAReplacement) {
  Value state = Create(Config("#1", "VM/*", "USE"));
  Value config = Config("#1", "VM/*", "USE+MANAGE");
  // the host proposes the configuration with the prior computed values
  std::map<std::string, Value> attrs = config.entries();
  // Config leaves id null, so the prior one is copied in to make the proposal look like an update
  // of the existing rule.
  attrs["id"] = *state.Attr("id");
  Value proposed = Value::Object(attrs, type_);
  plugin::engine::PlanResult plan = plugin::engine::PlanResourceChange(def_, state, proposed, config, "", meta_);
  ASSERT_FALSE(plugin::HasError(plan.diagnostics)) << plugin::DebugString(plan.diagnostics);
  std::set<std::string> paths;
  for (const auto& p : plan.requires_replace) paths.insert(plugin::PathString(p));
  EXPECT_EQ(paths.count("rights"), 1u);
  // Only rights differs between the two configurations, so the unchanged attributes must not be
  // given as reasons to replace.
  EXPECT_EQ(paths.count("user") + paths.count("resource"), 0u);
  EXPECT_TRUE(plan.planned_state.Attr("id")->IsKnown() == false);  // a new rule, a new ID
}

TEST_F(ACLIntegrationTest, ErrorsReachTheHostAndLeaveThePoolAlone) {
  const std::string before = Rules();
  std::string err;
  // Create expects a plan without errors, so the malformed user must be refused by the apply.
  Value state = Create(Config("bob", "VM/*", "USE"), &err);
  EXPECT_TRUE(state.IsNull());
  EXPECT_NE(err.find("ID String \"bob\" malformed"), std::string::npos) << err;

  // the simulator refuses a rule that exists already: the create fails
  // naming that rule (made by this process's create: this configuration's),
  // takes nothing, and the pool holds the rule once
  Value first = Create(Config("#7", "IMAGE/*", "USE"));
  ASSERT_NE(Id(first), "<none>");
  const std::string with_first = Rules();
  // The rights differ from the first rule only in case, yet they encode to the same rule. The
  // message below quotes "use" as this configuration spells it.
  Value again = Create(Config("#7", "IMAGE/*", "use"), &err);
  EXPECT_EQ(Id(again), "<none>");
  EXPECT_NE(err.find("the same rule exists already"), std::string::npos) << err;
  // The plan put the rule in the cloud's one zone, which the label names.
  EXPECT_NE(err.find("made in this apply, has this rule: the ACL rule (user #7, resource IMAGE/*, rights use, zone 0) (ID " +
                     Id(first) + ")."),
            std::string::npos)
      << err;
  EXPECT_EQ(Rules(), with_first);

  // wrong credentials: the cloud's AUTHENTICATION refusal
  auto client = crvapi::NewDefaultClient(crvapi::NewConfig(sim_->user(), "wrong", sim_->url()));
  plugin::Meta bad = crvapi::Controller(client);
  // Refresh would use the working meta_, so the engine is called directly. The rule still exists,
  // which leaves the password as the reason for the refusal.
  plugin::engine::ReadResult read = plugin::engine::ReadResource(def_, first, "", bad);
  EXPECT_NE(plugin::DebugString(read.diagnostics).find("Corvane error [AUTHENTICATION]"), std::string::npos)
      << plugin::DebugString(read.diagnostics);
}

TEST_F(ACLIntegrationTest, TheConfiguredProviderServesTheResource) {
  plugin::Provider p = Provider();
  ASSERT_EQ(p.ResourcesMap.count("corvane_acl"), 1u);
  Value settings = Value::Object({{"endpoint", Value::String(sim_->url())},
                                  {"username", Value::String(sim_->user())},
                                  {"password", Value::String(sim_->password())}});
  plugin::engine::ConfigureResult configured = plugin::engine::Configure(p, settings);
  ASSERT_FALSE(plugin::HasError(configured.diagnostics)) << plugin::DebugString(configured.diagnostics);
  // From here Create works through the connection the provider made from its own settings instead
  // of the fixture's controller.
  meta_ = configured.meta;
  Value state = Create(Config("@1", "GROUP/#1", "ADMIN"));
  EXPECT_NE(Id(state), "<none>");
}

}  // namespace
}  // namespace corvane
