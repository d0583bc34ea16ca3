// corvane_acl under both real hosts (each skipped, with the reason, when it is
// not available) against a corvane-sim that each test starts: create, an empty second plan,
// replacement on a change, import with the rule read back, texts of the same rule that plan no
// change, re-creation of a rule deleted behind the provider's back, destroy, and malformed
// components refused at plan with their messages.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/acl.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class ACLHostTest : public SimHostTest {
 protected:
  static std::string Rule(const std::string& name, const std::string& user, const std::string& resource,
                          const std::string& rights) {
    return "resource \"corvane_acl\" \"" + name + "\" {\n  user     = \"" + user + "\"\n  resource = \"" + resource +
           "\"\n  rights   = \"" + rights + "\"\n}\n";
  }

  // The simulator's rules as "ID USER RESOURCE RIGHTS" lines.
  std::string Rules() {
    auto pool = ctl_.ACLs().Info();
    if (!pool.ok()) return "error:" + pool.error().message();
    std::string s;
    for (const auto& a : pool->ACLs) s += std::to_string(a.ID) + " " + a.User + " " + a.Resource + " " + a.Rights + "\n";
    return s;
  }

  // "user resource rights" of a resource in the host's state.
  std::string StateValues(const std::string& address) {
    nlohmann::json v = SimHostTest::StateValues(address);
    if (!v.is_object()) return "<none>";
    return v.value("user", "") + " " + v.value("resource", "") + " " + v.value("rights", "");
  }
};

TEST_P(ACLHostTest, LifeCycle) {
  const std::string seeded = Rules();
  WriteConfig(Rule("r", "@100", "vm+image/*", "USE"));
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string first = StateID("corvane_acl.r");
  EXPECT_EQ(Rules(), seeded + first + " 200000064 9400000000 1\n");

  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a second plan must be empty:\n" << r.out << r.err;

  // a change of rights replaces the rule
  WriteConfig(Rule("r", "@100", "vm+image/*", "USE+MANAGE"));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("must be replaced"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string second = StateID("corvane_acl.r");
  EXPECT_NE(second, first);
  EXPECT_EQ(Rules(), seeded + second + " 200000064 9400000000 3\n");

  // deleted behind the provider's back: planned for creation, created again
  ASSERT_TRUE(ctl_.ACLs().DeleteRule(std::stoll(second)).ok());
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_acl.r will be created"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string third = StateID("corvane_acl.r");
  EXPECT_EQ(Rules(), seeded + third + " 200000064 9400000000 3\n");

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Rules(), seeded);
}

TEST_P(ACLHostTest, ImportOfAnExistingRuleReadsIt) {
  // declared in other letter cases than the cloud prints it
  WriteConfig(Rule("seed", "*", "zone/*", "use"));
  ProcessResult r = Run({"import", "corvane_acl.seed", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Import successful"));
  EXPECT_EQ(StateID("corvane_acl.seed"), "1");
  EXPECT_EQ(StateValues("corvane_acl.seed"), "* ZONE/* USE");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the imported rule must plan no change:\n" << r.out << r.err;

  // an ID that names no rule is refused by the host
  WriteConfig(Rule("seed", "*", "ZONE/*", "USE") + Rule("none", "*", "VM/*", "USE"));
  r = Run({"import", "corvane_acl.none", "999"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(Flatten(r.err), HasSubstr("Cannot import non-existent remote object"));
}

TEST_P(ACLHostTest, TextsOfTheSameRuleKeepTheirFormAndPlanNoChange) {
  const std::string seeded = Rules();
  WriteConfig(Rule("a", "@1", "vm+net/@1", "MANAGE+USE") +
              // repeated names count once: USE, not MANAGE; VM, not HOST
              Rule("b", "#2", "VM+VM/#10", "USE+USE"));
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string a = StateID("corvane_acl.a"), b = StateID("corvane_acl.b");
  const std::string rule_a = a + " 200000001 5200000001 3\n", rule_b = b + " 100000002 110000000A 1\n";
  // the host creates the two in parallel: the pool lists them by ID
  EXPECT_EQ(Rules(), seeded + (std::stoll(a) < std::stoll(b) ? rule_a + rule_b : rule_b + rule_a));
  EXPECT_EQ(StateValues("corvane_acl.a"), "@1 vm+net/@1 MANAGE+USE");

  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"refresh"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateValues("corvane_acl.a"), "@1 vm+net/@1 MANAGE+USE");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a refresh must not plan a change:\n" << r.out << r.err;

  // the same rule in another form plans nothing; another rule is a replacement
  WriteConfig(Rule("a", "@01", "NET+VM/@1", "use+manage") + Rule("b", "#2", "VM/#10", "USE"));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  WriteConfig(Rule("a", "@1", "VM/@1", "use+manage") + Rule("b", "#2", "VM/#10", "USE"));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_acl.a must be replaced"));
  EXPECT_THAT(Flatten(r.out), HasSubstr("1 to add, 0 to change, 1 to destroy"));
}

TEST_P(ACLHostTest, MalformedComponentsAreRefusedAtPlan) {
  const std::string seeded = Rules();
  WriteConfig(Rule("bad_user", "bob", "VM/*", "USE") + Rule("big_user", "#4294967296", "VM/*", "USE") +
              Rule("big_id", "#1", "VM/#68719476736", "USE") + Rule("no_kind", "#1", "/#1", "USE") +
              Rule("spaced", "#3 ", "VM/*", "USE") + Rule("no_right", "#1", "VM/*", "USE+"));
  ProcessResult r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0);
  const std::string err = Flatten(r.err);
  EXPECT_THAT(err, HasSubstr("ID String \"bob\" malformed"));
  EXPECT_THAT(err, HasSubstr("ID String \"#4294967296\" out of range: the ID must be at most 4294967295"));
  EXPECT_THAT(err, HasSubstr("ID String \"#68719476736\" out of range"));
  EXPECT_THAT(err, HasSubstr("Resource \"/#1\" malformed: empty resource kind"));
  EXPECT_THAT(err, HasSubstr("ID String \"#3 \" malformed"));
  EXPECT_THAT(err, HasSubstr("Rights \"USE+\" malformed: empty right"));
  EXPECT_EQ(Rules(), seeded);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ACLHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
