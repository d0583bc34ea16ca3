// The corvane_security_group resource and data source against a scripted
// cloud: the rule builder and reader, the validations, create, read, update
// with and without commit, and delete.
#include <string>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/data_corvane_security_group.h"
#include "corvane/resource_corvane_security_group.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "plugin/engine.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;
using plugin::Value;

// Folds a status into one string, so a single EXPECT_EQ checks both the outcome and the exact
// message: success compares as "ok", a failure as "error:" plus the text the user would see.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

// The element type is given outright, so an empty map is still a map of strings and compares equal
// to one the reader builds.
Value Tags(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }

// A rule block is a map of strings, not a typed object: range "22,80" and size "256" both go in as
// text. Attributes left out of attrs are missing from the map, which is not the same as being
// given as "".
Value Rule(std::map<std::string, std::string> attrs) {
  std::map<std::string, Value> m;
  for (auto& [k, v] : attrs) m[k] = Value::String(v);
  return Value::Map(plugin::Type::String(), std::move(m));
}

// These two serve as the reader's input and as the template the scripted cloud has stored. kTCP
// carries a RANGE that the fixture's default rule does not, so an update that leaves the rules
// alone can be told from one that writes them again: the first still sends RANGE="22,80".
const char kTCP[] = "<RULE><PROTOCOL>TCP</PROTOCOL><RULE_TYPE>INBOUND</RULE_TYPE><RANGE>22,80</RANGE></RULE>";
const char kICMP[] = "<RULE><PROTOCOL>ICMP</PROTOCOL><RULE_TYPE>OUTBOUND</RULE_TYPE><ICMP_TYPE>8</ICMP_TYPE></RULE>";

// `outdated`: the OUTDATED_VMS element's content.
std::string Record(const std::string& tpl, const std::string& outdated = "") {
  // The permission bits spell 640: the owner has use and manage (4+2), the group has use (4),
  // others have nothing. Since outdated is pasted in as XML, "<ID>7</ID>" makes machine 7 outdated
  // and the default leaves the list empty.
  return "<SECURITY_GROUP><ID>26</ID><UID>0</UID><GID>1</GID><UNAME>admin</UNAME><GNAME>users</GNAME><NAME>web</NAME>"
         "<PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A><GROUP_U>1</GROUP_U>"
         "<GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U><OTHER_M>0</OTHER_M><OTHER_A>0</OTHER_A>"
         "</PERMISSIONS><UPDATED_VMS/><OUTDATED_VMS>" + outdated + "</OUTDATED_VMS><UPDATING_VMS/><ERROR_VMS/><TEMPLATE>" +
         tpl + "</TEMPLATE></SECURITY_GROUP>";
}

// Runs the resource's functions against a FakeCloud. A test first scripts the answers, which are
// used up in the order of the calls, except those set with AnswerAlways, which are tied to a
// method and stay. It then builds an accessor, calls create, read or update, and compares the
// whole log from Calls(), so a missing, extra or reordered call fails the test. GoogleTest builds
// a new fixture for each TEST_F, so no answers or calls carry over between tests.
class SecurityGroupResourceTest : public ::testing::Test {
 protected:
  // Builds the accessor for create and read. Leaving id empty stands for a resource that does not
  // exist yet; the import test passes "26" instead.
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    // emplace leaves a key that is already there alone, so these are defaults: a test that gives
    // name as "" or commit as false keeps its own value.
    raw.emplace("name", Value::String("web"));
    raw.emplace("commit", Value::Bool(true));
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  // An update from `before` (the state) to `after` (the plan).
  plugin::ResourceAccessor Change(std::map<std::string, Value> before, std::map<std::string, Value> after) {
    // Fills the same defaults into both sides, so an attribute that a test names on neither side
    // is equal in state and plan and does not count as a change. An attribute named on one side is
    // compared with its default, or with its absence, on the other.
    auto full = [&](std::map<std::string, Value> raw) {
      raw.emplace("name", Value::String("web"));
      raw.emplace("commit", Value::Bool(true));
      // This default has no range although the stored kTCP has one. It is the same before and
      // after, so it causes no rule change, and the stored RANGE has to survive the update.
      raw.emplace("rule", Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}})}));
      auto d = plugin::ResourceAccessor::FromRaw(def_.Schema, raw, "26");
      return d.State();
    };
    // The first object is the prior state and the second the plan; the update works from the
    // difference between them.
    return plugin::ResourceAccessor(def_.Schema, full(before), full(after));
  }
  // Hands over the fixture's own controller. Tests that loop over cases with a cloud of their own
  // must pass that cloud's controller instead, or the calls would land in the wrong log.
  plugin::Meta Meta() const { return cloud_.controller; }

  plugin::Resource def_ = resourceCorvaneSecurityGroup();
  testing::FakeCloud cloud_;
};

TEST_F(SecurityGroupResourceTest, RuleValidationsListTheAllowedNames) {
  // The attributes of a rule live in the nested resource of the "rule" block, so their validators
  // are reached through ElemResource and not through the top-level schema.
  const auto& rule = def_.Schema.at("rule").ElemResource->Schema;
  const struct {
    const char* key;
    const char* value;
    std::vector<std::string> errors;
  } cases[] = {
      {"protocol", "tcp", {"Protocol \"tcp\" must be one of: ALL,TCP,UDP,ICMP,IPSEC"}},
      {"protocol", "IPSEC", {}},
      {"rule_type", "inbound", {"Rule type \"inbound\" must be one of: INBOUND,OUTBOUND"}},
      {"rule_type", "OUTBOUND", {}},
  };
  // The whole error list is compared, so an accepted name must give an empty list. The match is on
  // exact case: "tcp" is refused while "IPSEC" passes.
  for (const auto& c : cases) {
    EXPECT_EQ(rule.at(c.key).ValidateFunc(Value::String(c.value), c.key).errors, c.errors) << c.value;
  }
  // The schema itself demands at least one rule block. Accessors built from raw values do not
  // enforce this, which is why the import test can start without a rule.
  EXPECT_EQ(def_.Schema.at("rule").MinItems, 1);
}

// Pins the text the builder writes. An empty attribute such as ip "" leaves no key behind, and an
// empty description leaves no DESCRIPTION. The keys follow the builder's own order, not the map's
// alphabetical one: IP and SIZE come before ICMP_TYPE, and NETWORK_ID is last. The builder does
// not judge combinations, so icmp_type on an ALL rule is written as given.
TEST_F(SecurityGroupResourceTest, RulesBecomeVectorsOfTheirNonEmptyAttributes) {
  auto d = Accessor({{"rule", Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}, {"range", "22,80"},
                                                 {"ip", ""}, {"size", ""}}),
                                           Rule({{"protocol", "ALL"}, {"rule_type", "OUTBOUND"}, {"ip", "10.0.0.0"},
                                                 {"size", "256"}, {"network_id", "3"}, {"icmp_type", "8"}})})},
                     {"description", Value::String("")},
                     {"tags", Tags({{"team", Value::String("a")}})}});
  EXPECT_EQ(generateSecurityGroupTemplate(d),
            "RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"INBOUND\",\n    RANGE=\"22,80\" ]\n"
            "RULE=[\n    PROTOCOL=\"ALL\",\n    RULE_TYPE=\"OUTBOUND\",\n    IP=\"10.0.0.0\",\n    SIZE=\"256\",\n"
            "    ICMP_TYPE=\"8\",\n    NETWORK_ID=\"3\" ]\nTEAM=\"a\"");
  // The text for the allocation holds the name alone. Rules, description and tags are left for the
  // update call that follows it in create.
  EXPECT_EQ(generateSecurityGroup(d), "NAME=\"web\"");
}

// The reverse direction: each RULE vector becomes one map with lower-case keys, in document order,
// and other pairs such as the DESCRIPTION between two rules are passed over.
TEST_F(SecurityGroupResourceTest, RuleVectorsReadBackUnderTheBlockNames) {
  const struct {
    std::string xml;
    std::string want;
  } cases[] = {
      {"", "[]"},
      {kTCP, "[{protocol=TCP range=22,80 rule_type=INBOUND}]"},
      {std::string(kTCP) + "<DESCRIPTION>x</DESCRIPTION>" + kICMP,
       "[{protocol=TCP range=22,80 rule_type=INBOUND}{icmp_type=8 protocol=ICMP rule_type=OUTBOUND}]"},
      // unknown keys are dropped; a repeated key reads its last value
      {"<RULE><PROTOCOL>UDP</PROTOCOL><PROTOCOL>TCP</PROTOCOL><HITS>3</HITS></RULE>", "[{protocol=TCP}]"},
  };
  for (const auto& c : cases) {
    crvapi::dynamic::Template tpl;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(("<TEMPLATE>" + c.xml + "</TEMPLATE>").c_str()));
    // UnmarshalXML gets the TEMPLATE element itself, which is the document's first child, as in a
    // full record.
    ASSERT_TRUE(tpl.UnmarshalXML(doc.first_child()).ok());
    std::string got = "[";
    for (const Value& rule : generateSecurityGroupMapFromStructs(tpl).elements()) {
      std::string one;
      for (const auto& [k, v] : rule.entries()) {
        if (!v.IsNull()) one += (one.empty() ? "" : " ") + k + "=" + v.AsString();  // null: no such pair
      }
      got += "{" + one + "}";
    }
    EXPECT_EQ(got + "]", c.want) << c.xml;
  }
}

TEST_F(SecurityGroupResourceTest, CreateTracksTheIDBeforeTheTemplateUpdate) {
  // The pool is asked before the allocation. This answer is bound to the method, so it does not
  // take a place among the ordered answers below, which go to allocate and then to update.
  cloud_.caller->AnswerAlways("crv.secgrouppool.info", "<SECURITY_GROUP_POOL/>");
  cloud_.caller->AnswerInt(26);
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "[crv.secgroup.update] RULE 0: bad"));
  auto d = Accessor({{"rule", Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}})})}});
  EXPECT_EQ(Show(resourceCorvaneSecurityGroupCreate(d, Meta())),
            "error:Corvane error [INTERNAL]: [crv.secgroup.update] RULE 0: bad");
  // The group already exists in the cloud when its template is refused. Without the ID in the
  // state it would be left there unmanaged, and the next apply would try to create a second one.
  EXPECT_EQ(d.Id(), "26");
  // The log stops at the refused update: neither the chmod nor the closing read is attempted.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.secgrouppool.info(-3, -1, -1)\ncrv.secgroup.allocate(\"NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"T\"\")\n"
            "crv.secgroup.update(26, \"RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"INBOUND\" ]\", 1)\n");
}

TEST_F(SecurityGroupResourceTest, CreateSetsPermissionsAndReadsTheWholeGroup) {
  cloud_.caller->AnswerAlways("crv.secgrouppool.info", "<SECURITY_GROUP_POOL/>");
  // Three integers answer allocate, update and chmod in that order; the body after them answers
  // the read that ends a successful create.
  cloud_.caller->AnswerInt(26);
  cloud_.caller->AnswerInt(26);
  cloud_.caller->AnswerInt(26);
  cloud_.caller->AnswerBody(Record(std::string(kTCP) + "<DESCRIPTION>web</DESCRIPTION><TEAM>a</TEAM>"));
  auto d = Accessor({{"rule", Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}, {"range", "22,80"}})})},
                     {"permissions", Value::String("640")},
                     {"description", Value::String("web")},
                     {"tags", Tags({{"team", Value::String("a")}})}});
  ASSERT_EQ(Show(resourceCorvaneSecurityGroupCreate(d, Meta())), "ok");
  // Mode 640 goes out as nine separate bits: 6 becomes 1, 1, 0 for the owner, 4 becomes 1, 0, 0
  // for the group and 0 becomes 0, 0, 0 for others. The description follows the rules, and the
  // tags come last with their keys in upper case.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.secgrouppool.info(-3, -1, -1)\ncrv.secgroup.allocate(\"NAME=\"web\"\nCORVANE_CREATE_TOKEN=\"T\"\")\n"
            "crv.secgroup.update(26, \"RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"INBOUND\",\n    RANGE=\"22,80\" ]\n"
            "DESCRIPTION=\"web\"\nTEAM=\"a\"\", 1)\n"
            "crv.secgroup.chmod(26, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n"
            "crv.secgroup.info(26, false)\n");
  // The group name was not configured, so "users" can only have come from the record, which proves
  // that create finishes with a full read. The 640 is put together again from the record's bits.
  EXPECT_EQ(d.GetString("permissions") + " " + d.GetString("gname") + " " + d.GetString("description"),
            "640 users web");
}

TEST_F(SecurityGroupResourceTest, ReadWritesNameRulesAndTagsAsThereAre) {
  cloud_.caller->AnswerBody(Record(std::string(kTCP) + kICMP + "<TEAM>a</TEAM><TEAM>b</TEAM>"));
  // An import: only the ID is known.
  auto d = Accessor({{"name", Value::String("")}, {"tags", Tags({{"team", Value::String("?")},
                                                                  {"gone", Value::String("?")}})}},
                    "26");
  ASSERT_EQ(Show(resourceCorvaneSecurityGroupRead(d, Meta())), "ok");
  // The record's name replaces the empty one, so an import ends up with the real name in the
  // state.
  EXPECT_EQ(d.GetString("name"), "web");
  // Both rules arrive in stored order: the TCP rule first, then the ICMP rule whose icmp_type is
  // checked next.
  EXPECT_EQ(d.Get("rule").size(), 2u);
  EXPECT_EQ(d.Get("rule").elements()[1].entries().at("icmp_type").AsString(), "8");
  EXPECT_EQ(d.GetString("description"), "");
  // the last pair wins; a tag the template lacks reads as absent, not as a failure
  EXPECT_EQ(d.Get("tags"), Tags({{"team", Value::String("b")}}));
}

TEST_F(SecurityGroupResourceTest, DataSourceKeepsTheRules) {
  plugin::Resource ds = dataCorvaneSecurityGroup();
  cloud_.caller->AnswerBody("<SECURITY_GROUP_POOL>" + Record(kTCP) + "</SECURITY_GROUP_POOL>");
  cloud_.caller->AnswerBody(Record(kTCP));
  // No ID is given here, which sends the shared read function through the pool: it finds the entry
  // named "web", takes its ID 26 and then fetches that group in full.
  auto d = plugin::ResourceAccessor::FromRaw(ds.Schema, {{"name", Value::String("web")}});
  ASSERT_EQ(Show(resourceCorvaneSecurityGroupRead(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(), "crv.secgrouppool.info(-2, -1, -1)\ncrv.secgroup.info(26, false)\n");
  EXPECT_EQ(d.Id(), "26");
  ASSERT_EQ(d.Get("rule").size(), 1u);
  EXPECT_EQ(d.Get("rule").elements()[0].entries().at("range").AsString(), "22,80");
}

TEST_F(SecurityGroupResourceTest, UpdateReplacesTheTemplateAndCommitsWhenAsked) {
  const Value tcp = Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}})});
  const Value udp = Value::List({Rule({{"protocol", "UDP"}, {"rule_type", "INBOUND"}})});
  // The stored template holds a KEEP pair that the configuration does not mention. The update call
  // with 0 as its last argument replaces the whole text, so KEEP has to be sent back each time or
  // it would be lost.
  const std::string tpl = std::string(kTCP) + "<DESCRIPTION>old</DESCRIPTION><TEAM>a</TEAM><KEEP>k</KEEP>";
  const struct {
    const char* what;
    std::map<std::string, Value> before, after;
    // Just the calls between the two reads. A changed attribute is taken out of its stored place
    // and written at the end: for the rule change, DESCRIPTION, TEAM and KEEP come first and the
    // new RULE follows. Rename and chmod bring no commit with them.
    std::string calls;
    // A non-empty list makes the update commit although the template has not changed, provided
    // commit is true. That commit runs before the chmod.
    std::string outdated = "";
  } cases[] = {
      {"a rule change is committed",
       {{"rule", tcp}},
       {{"rule", udp}},
       "crv.secgroup.update(26, \"DESCRIPTION=\"old\"\nTEAM=\"a\"\nKEEP=\"k\"\nRULE=[\n    PROTOCOL=\"UDP\",\n"
       "    RULE_TYPE=\"INBOUND\" ]\", 0)\ncrv.secgroup.commit(26, true)\n"},
      {"without commit", {{"rule", tcp}, {"commit", Value::Bool(false)}}, {{"rule", udp}, {"commit", Value::Bool(false)}},
       "crv.secgroup.update(26, \"DESCRIPTION=\"old\"\nTEAM=\"a\"\nKEEP=\"k\"\nRULE=[\n    PROTOCOL=\"UDP\",\n"
       "    RULE_TYPE=\"INBOUND\" ]\", 0)\n"},
      {"a tag change is committed too; a dropped tag is removed",
       {{"tags", Tags({{"team", Value::String("a")}})}},
       {{"tags", Tags({{"env", Value::String("b")}})}},
       "crv.secgroup.update(26, \"" + std::string("RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"INBOUND\",\n"
                                                  "    RANGE=\"22,80\" ]\nDESCRIPTION=\"old\"\nKEEP=\"k\"\nENV=\"b\"") +
           "\", 0)\ncrv.secgroup.commit(26, true)\n"},
      {"the description alone is written",
       {{"description", Value::String("old")}},
       {{"description", Value::String("new")}},
       "crv.secgroup.update(26, \"" + std::string("RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"INBOUND\",\n"
                                                  "    RANGE=\"22,80\" ]\nTEAM=\"a\"\nKEEP=\"k\"\nDESCRIPTION=\"new\"") +
           "\", 0)\ncrv.secgroup.commit(26, true)\n"},
      {"name and permissions", {{"permissions", Value::String("600")}},
       {{"name", Value::String("front")}, {"permissions", Value::String("640")}},
       "crv.secgroup.rename(26, \"front\")\ncrv.secgroup.chmod(26, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n"},
      {"machines left outdated are committed", {}, {{"permissions", Value::String("640")}},
       "crv.secgroup.commit(26, true)\ncrv.secgroup.chmod(26, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n", "<ID>7</ID>"},
      {"machines left outdated stay so without commit", {{"commit", Value::Bool(false)}},
       {{"commit", Value::Bool(false)}, {"permissions", Value::String("640")}},
       "crv.secgroup.chmod(26, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n", "<ID>7</ID>"},
  };
  for (const auto& c : cases) {
    // A new cloud for each case starts the call log empty, so c.calls can be compared on its own.
    testing::FakeCloud cloud;
    // The same record answers the read before and the read after the update, so the closing read
    // still shows the old content. This test therefore checks the calls and not the resulting
    // state.
    cloud.caller->AnswerAlways("crv.secgroup.info", Record(tpl, c.outdated));
    auto d = Change(c.before, c.after);
    EXPECT_EQ(Show(resourceCorvaneSecurityGroupUpdate(d, plugin::Meta(cloud.controller))), "ok") << c.what;
    // Every update ends with the read.
    EXPECT_EQ(cloud.caller->Calls(), "crv.secgroup.info(26, false)\n" + c.calls + "crv.secgroup.info(26, false)\n")
        << c.what;
  }
}

TEST_F(SecurityGroupResourceTest, AFailedCommitKeepsWhatWasWritten) {
  const Value tcp = Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}})});
  const Value udp = Value::List({Rule({{"protocol", "UDP"}, {"rule_type", "INBOUND"}})});
  // The ordered answers belong to the first read, the template update and the commit. The refusal
  // hits the commit, when the new text is already stored.
  cloud_.caller->AnswerBody(Record(kTCP));
  cloud_.caller->AnswerInt(26);
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::ACTION, "[crv.secgroup.commit] busy"));
  auto d = Change({{"rule", tcp}, {"tags", Tags({{"a", Value::String("1")}})}},
                  {{"rule", udp}, {"tags", Tags({{"a", Value::String("2")}})}});
  EXPECT_EQ(Show(resourceCorvaneSecurityGroupUpdate(d, Meta())), "error:Corvane error [ACTION]: [crv.secgroup.commit] busy");
  // Asks for the state that is saved after a failure. It must carry the new rule and tag, because
  // the update call before the commit had succeeded.
  const Value state = d.State(/*failed=*/true);
  // The template reached the cloud; the machines it did not reach show in
  // outdated_vms at the next refresh, which plans the commit again.
  EXPECT_EQ(plugin::detail::AttrOf(state, "rule").elements()[0].entries().at("protocol").AsString(), "UDP");
  EXPECT_EQ(plugin::detail::AttrOf(state, "tags").entries().at("a").AsString(), "2") << "the tags were written";
}

TEST_F(SecurityGroupResourceTest, OutdatedMachinesPlanACommitWhileCommitIsTrue) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  // Puts the rule into the shape its schema uses, once, so that state, proposal and configuration
  // share one identical value and the rules add no difference to the plan.
  const Value rules =
      plugin::detail::ConvertForSchema(def_.Schema.at("rule"), Value::List({Rule({{"protocol", "TCP"}, {"rule_type", "INBOUND"}})}))
          .value();
  struct Case {
    const char* what;
    bool commit;
    std::vector<int64_t> outdated;
    bool planned_unknown;
  };
  const Case cases[] = {
      {"outdated machines, commit true", true, {7}, true},
      {"outdated machines, commit false", false, {7}, false},
      {"nothing outdated", true, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<Value> ids;
    for (int64_t id : c.outdated) ids.push_back(Value::Int(id));
    // The state has the same commit value as the configuration, so the outdated machines are the
    // one thing that can lead to a change.
    std::map<std::string, Value> state = {{"id", Value::String("26")}, {"name", Value::String("web")},
                                          {"rule", rules}, {"commit", Value::Bool(c.commit)},
                                          {"outdated_vms", Value::List(std::move(ids))}};
    std::map<std::string, Value> config = {{"name", Value::String("web")}, {"rule", rules},
                                           {"commit", Value::Bool(c.commit)}};
    Value prior_state = Value::Object(state, t);
    // The proposal is the prior state with the configuration laid over it. The attributes that are
    // not configured, id and outdated_vms, therefore keep their prior values until the resource's
    // own plan logic looks at them.
    std::map<std::string, Value> proposed = state;
    for (const auto& [k, v] : config) proposed[k] = v;
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(
        def_, prior_state, Value::Object(proposed, t), Value::Object(config, t), "", Meta());
    EXPECT_EQ(plugin::DebugString(p.diagnostics), "") << c.what;
    // An unknown outdated_vms differs from the state's [7], and that difference is what gets the
    // update, and with it the commit, to run. With commit false it stays [7]; with nothing
    // outdated it stays an empty list, and no change is planned.
    EXPECT_EQ(!plugin::detail::AttrOf(p.planned_state, "outdated_vms").IsKnown(), c.planned_unknown) << c.what;
  }
}

TEST_F(SecurityGroupResourceTest, PlanRefusesRulesTheCloudRefuses) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  struct Case {
    const char* what;
    std::map<std::string, std::string> rule;
    const char* want;
  };
  // An empty want means that the plan gives no diagnostics. The lower-case "udp" still counts as a
  // protocol with ports, since the complaint is about the text "ssh" and not about the protocol.
  // The size in the CIDR hint is worked out from the prefix: /24 leaves 8 bits, so 256 addresses.
  const Case cases[] = {
      {"ports of a TCP rule", {{"protocol", "TCP"}, {"rule_type", "INBOUND"}, {"range", "22,1000:2000"}}, ""},
      {"ports of an ICMP rule", {{"protocol", "ICMP"}, {"rule_type", "INBOUND"}, {"range", "22"}},
       "error: rule \"ICMP\" \"INBOUND\": range \"22\" is only allowed for TCP and UDP rules: take range out (a "
       "ICMP rule applies to every port) (at rule)\n"},
      {"ports that are no ports", {{"protocol", "udp"}, {"rule_type", "INBOUND"}, {"range", "ssh"}},
       "error: rule \"udp\" \"INBOUND\": range \"ssh\" is not a list of ports and port ranges, such as "
       "\"22,80,1000:2000\" (at rule)\n"},
      {"an IPv6 address", {{"protocol", "ALL"}, {"rule_type", "OUTBOUND"}, {"ip", "fd00::1"}, {"size", "4"}}, ""},
      {"a CIDR text", {{"protocol", "TCP"}, {"rule_type", "INBOUND"}, {"ip", "10.0.0.0/24"}},
       "error: rule \"TCP\" \"INBOUND\": ip \"10.0.0.0/24\" is not one IPv4 or IPv6 address: give the first "
       "address in ip and the number of addresses in size (10.0.0.0/24 is ip = \"10.0.0.0\", size = \"256\") (at "
       "rule)\n"},
  };
  for (const Case& c : cases) {
    const Value rules = plugin::detail::ConvertForSchema(def_.Schema.at("rule"), Value::List({Rule(c.rule)})).value();
    const Value config = Value::Object({{"name", Value::String("web")}, {"rule", rules}}, t);
    // A null prior state makes this the plan of a creation, so bad rules are refused before any
    // group is allocated.
    plugin::engine::PlanResult p =
        plugin::engine::PlanResourceChange(def_, Value::Null(t), config, config, "", Meta());
    EXPECT_EQ(plugin::DebugString(p.diagnostics), c.want) << c.what;
  }
}

}  // namespace
}  // namespace corvane
