// The operations of the corvane_acl resource against a scripted cloud.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/resource_corvane_acl.h"
#include "plugin/engine.h"
#include "plugin/resource_data.h"
#include "plugin/validate.h"

namespace corvane {
namespace {

using plugin::Value;
using crvapi::errors::CrvErrCode;

const char kPool[] =
    "<ACL_POOL><ACL><ID>0</ID><USER>100000000</USER><RESOURCE>1400000000</RESOURCE><RIGHTS>1</RIGHTS>"
    "<ZONE>100000000</ZONE><STRING>#0 VM/* USE #0</STRING></ACL><ACL><ID>7</ID><USER>200000064</USER><RESOURCE>9400000000</RESOURCE>"
    "<RIGHTS>3</RIGHTS><ZONE>100000000</ZONE><STRING>@100 VM+IMAGE/* USE+MANAGE #0</STRING></ACL></ACL_POOL>";

std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

class ACLResourceTest : public ::testing::Test {
 protected:
  plugin::ResourceAccessor Accessor(std::string user, std::string resource, std::string rights, std::string id = {}) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema,
                                             {{"user", Value::String(std::move(user))},
                                              {"resource", Value::String(std::move(resource))},
                                              {"rights", Value::String(std::move(rights))}},
                                             std::move(id));
  }
  plugin::Meta Meta() const { return cloud_.controller; }
  plugin::Value State(std::string id, std::string user, std::string resource, std::string rights) const {
    return Value::Object({{"id", id.empty() ? Value::Null(plugin::Type::String()) : Value::String(id)},
                          {"user", Value::String(std::move(user))},
                          {"resource", Value::String(std::move(resource))},
                          {"rights", Value::String(std::move(rights))}},
                         plugin::ImpliedType(def_.Schema, true));
  }
  plugin::Value Config(std::string user, std::string resource, std::string rights) const {
    return State("", std::move(user), std::move(resource), std::move(rights));
  }

  plugin::Resource def_ = resourceCorvaneACL();
  testing::FakeCloud cloud_;
};

TEST_F(ACLResourceTest, DefinitionForcesReplacementOfEveryAttribute) {
  EXPECT_EQ(def_.Schema.size(), 4u);
  for (const char* key : {"user", "resource", "rights"}) {
    const plugin::Schema& s = def_.Schema.at(key);
    EXPECT_TRUE(s.Required && s.ForceNew) << key;
    EXPECT_EQ(s.Type, plugin::ValueType::TypeString) << key;
  }
  // The zone is the cloud's own when left out.
  const plugin::Schema& zone = def_.Schema.at("zone");
  EXPECT_TRUE(zone.Optional && zone.Computed && zone.ForceNew && !zone.Required);
  EXPECT_EQ(def_.Schema.at("rights").Description,
            "Rights component of the new rule. ACL String Syntax is expected.");
  EXPECT_TRUE(def_.ImportPassthrough);
  EXPECT_TRUE(def_.Create && def_.Read && def_.Delete);
  EXPECT_FALSE(def_.Update || def_.Exists);
}

// One call per rule, after the listing that tells a lost answer's rule from
// an older identical one (shared by the creates of a run: see create.h).
TEST_F(ACLResourceTest, CreateSendsTheEncodedRuleInOneCall) {
  // Without a zone the cloud chooses one, read back from its rule (rule 7
  // of kPool is in zone 0); a zone is sent as the fourth argument.
  const struct {
    std::string user, resource, rights, zone, sent, zone_read;
  } cases[] = {
      {"@100", "vm+image/*", "USE+MANAGE", "",
       "crv.acl.addrule(\"200000064\", \"9400000000\", \"3\")\ncrv.acl.info()\n", "0"},
      {"#7", "NET+VM/%2", "ADMIN", "*", "crv.acl.addrule(\"100000007\", \"5800000002\", \"4\", \"400000000\")\n", "*"},
      {"#7", "NET+VM/%2", "ADMIN", "102", "crv.acl.addrule(\"100000007\", \"5800000002\", \"4\", \"100000066\")\n",
       "102"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    cloud.caller->AnswerBody("<ACL_POOL/>");
    cloud.caller->AnswerInt(7);
    cloud.caller->AnswerBody(kPool);
    auto d = Accessor(c.user, c.resource, c.rights);
    if (!c.zone.empty()) {
      ASSERT_TRUE(d.Set("zone", Value::String(c.zone)).ok());
    }
    plugin::Meta meta = cloud.controller;
    EXPECT_EQ(Show(resourceCorvaneACLCreate(d, meta)), "ok");
    EXPECT_EQ(cloud.caller->Calls(), "crv.acl.info()\n" + c.sent);
    // The state keeps the texts as written: they name the rule that was sent.
    EXPECT_EQ(d.Id() + " " + d.GetString("user") + " " + d.GetString("resource") + " " + d.GetString("rights") + " " +
                  d.GetString("zone"),
              "7 " + c.user + " " + c.resource + " " + c.rights + " " + c.zone_read);
  }
}

// The cloud's own zone is the same for every rule created without one: only
// the first create reads it back.
TEST_F(ACLResourceTest, TheCloudsOwnZoneIsReadBackOnce) {
  cloud_.caller->AnswerBody("<ACL_POOL/>");
  cloud_.caller->AnswerInt(7);
  cloud_.caller->AnswerBody(kPool);  // rule 7 is in zone 0
  cloud_.caller->AnswerInt(8);       // the listing before a create is shared by the run
  for (const char* user : {"@100", "@101"}) {
    auto d = Accessor(user, "VM/*", "USE");
    EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), "ok") << user;
    EXPECT_EQ(d.GetString("zone"), "0") << user;
  }
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.acl.info()\ncrv.acl.addrule(\"200000064\", \"1400000000\", \"1\")\ncrv.acl.info()\n"
            "crv.acl.addrule(\"200000065\", \"1400000000\", \"1\")\n");
}

TEST_F(ACLResourceTest, CreateMakesNoCallUnlessAllComponentsEncode) {
  const struct {
    std::string user, resource, rights, want;
  } cases[] = {
      {"bob", "VM/*", "USE", "error:ID String \"bob\" malformed: an ID is written #<ID> (a user), @<ID> (a group), %<ID> (a cluster) or * (all)"},
      {"#1", "VM", "USE", "error:Resource \"VM\" malformed"},
      {"#1", "VM/*", "Usage", "error:Right \"Usage\" does not exist."},
  };
  for (const auto& c : cases) {
    auto d = Accessor(c.user, c.resource, c.rights);
    EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), c.want);
    EXPECT_EQ(d.Id(), "");
  }
  EXPECT_EQ(cloud_.caller->Calls(), "");
}

TEST_F(ACLResourceTest, CreatePassesTheCloudRefusalOn) {
  cloud_.caller->AnswerBody("<ACL_POOL/>");
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "not authorized"));
  auto d = Accessor("#1", "VM/*", "USE");
  EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), "error:Corvane error [AUTHORIZATION]: not authorized");
  EXPECT_EQ(d.Id(), "");
}

TEST_F(ACLResourceTest, ReadAfterAnImportWritesTheRuleInACLStringSyntax) {
  cloud_.caller->AnswerBody(kPool);
  auto d = plugin::ResourceAccessor::FromRaw(def_.Schema, {}, "7");  // as after an import
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(d.Get("user"), Value::String("@100"));
  EXPECT_EQ(d.Get("resource"), Value::String("VM+IMAGE/*"));
  EXPECT_EQ(d.Get("rights"), Value::String("USE+MANAGE"));
  EXPECT_EQ(d.Get("zone"), Value::String("0"));

  // A rule for every zone.
  cloud_.caller->AnswerBody("<ACL_POOL><ACL><ID>9</ID><USER>100000001</USER><RESOURCE>100400000000</RESOURCE>"
                            "<RIGHTS>1</RIGHTS><ZONE>400000000</ZONE></ACL></ACL_POOL>");
  auto all = plugin::ResourceAccessor::FromRaw(def_.Schema, {}, "9");
  EXPECT_EQ(Show(resourceCorvaneACLRead(all, Meta())), "ok");
  EXPECT_EQ(all.GetString("user") + " " + all.GetString("resource") + " " + all.GetString("rights") + " " +
                all.GetString("zone"),
            "#1 DATASTORE/* USE *");
}

TEST_F(ACLResourceTest, TheZoneIsPartOfTheRule) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  auto object = [&](std::map<std::string, Value> attrs) {
    for (const char* k : {"id", "user", "resource", "rights", "zone"}) attrs.try_emplace(k, Value::Null(plugin::Type::String()));
    return Value::Object(std::move(attrs), t);
  };
  const Value prior = object({{"id", Value::String("9")}, {"user", Value::String("#1")},
                              {"resource", Value::String("DATASTORE/*")}, {"rights", Value::String("USE")},
                              {"zone", Value::String("*")}});
  struct Case {
    const char* what;
    std::string rights, zone;  // configured; an empty zone is left out
    std::string planned_zone, replaced;
  };
  const Case cases[] = {
      {"the zone left out", "USE", "", "\"*\"", ""},
      // the cloud chooses the new rule's zone: the plan says it is not known
      {"a rights change, the zone left out", "USE+MANAGE", "", "<unknown string>", "rights "},
      {"a rights change in the same zone", "USE+MANAGE", "*", "\"*\"", "rights "},
      {"the same zone", "USE", "*", "\"*\"", ""},
      {"another zone", "USE", "0", "\"0\"", "zone "},
  };
  for (const Case& c : cases) {
    const Value config = object({{"user", Value::String("#1")}, {"resource", Value::String("DATASTORE/*")},
                                 {"rights", Value::String(c.rights)},
                                 {"zone", c.zone.empty() ? Value::Null(plugin::Type::String()) : Value::String(c.zone)}});
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(def_, prior, config, config, "", Meta());
    std::string replaced;
    for (const auto& path : p.requires_replace) replaced += plugin::PathString(path) + " ";
    EXPECT_EQ(plugin::DebugString(p.diagnostics), "") << c.what;
    EXPECT_EQ(p.planned_state.Attr("zone")->DebugString(), c.planned_zone) << c.what;
    EXPECT_EQ(replaced, c.replaced) << c.what;
  }
  Value bad = object({{"user", Value::String("#1")}, {"resource", Value::String("DATASTORE/*")},
                      {"rights", Value::String("USE")}, {"zone", Value::String("#0")}});
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(def_.Schema, bad)),
            "error: Zone \"#0\" malformed: give the zone's ID, such as \"0\", or \"*\" for every zone (at zone)\n");
}

TEST_F(ACLResourceTest, ReadKeepsTheUsersTextWhenItNamesTheSameNumber) {
  const struct {
    std::string user, resource, rights;  // in the state
    std::string want;                    // what the read leaves there
  } cases[] = {
      {"@100", "vm+image/*", "USE+MANAGE", "@100 vm+image/* USE+MANAGE"},
      {"@0100", "Image+VM/*", "manage+use+USE", "@0100 Image+VM/* manage+use+USE"},
      // other numbers: the cloud's rule is written back
      {"@101", "VM/*", "USE", "@100 VM+IMAGE/* USE+MANAGE"},
      {"#100", "vm+image/#0", "use+manage", "@100 VM+IMAGE/* use+manage"},
      // repeated names are one set
      {"@100", "vm+image+VM/*", "USE+USE+MANAGE", "@100 vm+image+VM/* USE+USE+MANAGE"},
      // a text that does not encode
      {"@100", "vm+image/*", "bogus", "@100 vm+image/* USE+MANAGE"},
  };
  for (const auto& c : cases) {
    cloud_.caller->AnswerBody(kPool);
    auto d = Accessor(c.user, c.resource, c.rights, "7");
    EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())), "ok");
    EXPECT_EQ(d.GetString("user") + " " + d.GetString("resource") + " " + d.GetString("rights"), c.want);
  }
}

TEST_F(ACLResourceTest, ReadLeavesAComponentWithoutAStringForm) {
  cloud_.caller->AnswerBody(
      "<ACL_POOL><ACL><ID>3</ID><USER>300000001</USER><RESOURCE>80400000000</RESOURCE><RIGHTS>zz</RIGHTS>"
      "</ACL></ACL_POOL>");
  auto d = Accessor("#1", "VM/*", "USE", "3");
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())), "ok");
  EXPECT_EQ(d.GetString("user") + " " + d.GetString("resource") + " " + d.GetString("rights"), "#1 VM/* USE");
}

TEST_F(ACLResourceTest, PlanRefusesAMalformedComponentOnItsPath) {
  const struct {
    std::string user, resource, rights, want;
  } cases[] = {
      {"#3 ", "VM/*", "USE", "error: ID String \"#3 \" malformed: an ID is written #<ID> (a user), @<ID> (a group), %<ID> (a cluster) or * (all) (at user)"},
      {"#4294967296", "VM/*", "USE",
       "error: ID String \"#4294967296\" out of range: the ID must be at most 4294967295 (at user)"},
      {"#1", "/#1", "USE", "error: Resource \"/#1\" malformed: empty resource kind (at resource)"},
      {"#1", "VM/*", "USE+", "error: Rights \"USE+\" malformed: empty right (at rights)"},
  };
  for (const auto& c : cases) {
    plugin::Value config = Config(c.user, c.resource, c.rights);
    EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(def_.Schema, config)), c.want + "\n") << c.user;
  }
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(def_.Schema, Config("#1", "VM/*", "USE"))), "");
}

TEST_F(ACLResourceTest, PlanTreatsTextsOfTheSameNumberAsEqual) {
  plugin::Value prior = State("7", "@1", "VM+NET/@1", "USE+MANAGE");
  // another case and order: no change, the stored text is kept
  plugin::Value same = Config("@1", "net+vm/@1", "manage+use");
  plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(def_, prior, same, same, "", Meta());
  EXPECT_EQ(p.planned_state, prior);
  EXPECT_TRUE(p.requires_replace.empty());
  // another rule: replaced
  plugin::Value other = Config("@1", "vm/@1", "manage+use");
  p = plugin::engine::PlanResourceChange(def_, prior, other, other, "", Meta());
  ASSERT_EQ(p.requires_replace.size(), 1u);
  EXPECT_EQ(plugin::PathString(p.requires_replace[0]), "resource");
  EXPECT_EQ(*p.planned_state.Attr("resource"), Value::String("vm/@1"));
}

// A new rule without a zone is planned in the cloud's one zone; where the
// zone pool lists more, or cannot be read, the zone is left to the apply.
TEST_F(ACLResourceTest, ANewRuleWithoutAZoneIsPlannedInTheCloudsOnlyZone) {
  const std::string zone0 = "<ZONE><ID>0</ID><NAME>local</NAME><TEMPLATE/><SERVER_POOL/></ZONE>";
  const std::string zone1 = "<ZONE><ID>1</ID><NAME>edge</NAME><TEMPLATE/><SERVER_POOL/></ZONE>";
  struct Case {
    const char* what;
    std::optional<std::string> pool;  // none: the call is refused
    const char* zone;                 // as planned
  };
  const Case cases[] = {
      {"one zone", "<ZONE_POOL>" + zone0 + "</ZONE_POOL>", "0"},
      {"two zones", "<ZONE_POOL>" + zone0 + zone1 + "</ZONE_POOL>", "(known after apply)"},
      {"a pool that cannot be read", std::nullopt, "(known after apply)"},
  };
  for (const Case& c : cases) {
    testing::FakeCloud cloud;
    if (c.pool) {
      cloud.caller->AnswerBody(*c.pool);
    } else {
      cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "not authorized"));
    }
    const plugin::Value config = Config("#1", "VM/*", "USE");
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(
        def_, Value::Null(config.type()), config, config, "", plugin::Meta(cloud.controller));
    ASSERT_EQ(plugin::DebugString(p.diagnostics), "") << c.what;
    const plugin::Value* zone = p.planned_state.Attr("zone");
    EXPECT_EQ(zone->IsKnown() ? zone->AsString() : "(known after apply)", c.zone) << c.what;
    // The client keeps what it read: the next plan (a wave of a thousand
    // creates, a final plan) asks again only when the read failed.
    const std::string calls = cloud.caller->Calls();
    if (!c.pool) cloud.caller->AnswerBody("<ZONE_POOL>" + zone0 + "</ZONE_POOL>");
    p = plugin::engine::PlanResourceChange(def_, Value::Null(config.type()), config, config, "",
                                           plugin::Meta(cloud.controller));
    zone = p.planned_state.Attr("zone");
    EXPECT_EQ(zone->IsKnown() ? zone->AsString() : "(known after apply)", c.pool ? c.zone : "0") << c.what;
    EXPECT_EQ(cloud.caller->Calls() == calls, c.pool.has_value()) << c.what << "\n" << cloud.caller->Calls();
  }
  // A configured zone is planned as written, without a call.
  plugin::Value config = Config("#1", "VM/*", "USE");
  config = Value::Object({{"user", *config.Attr("user")}, {"resource", *config.Attr("resource")},
                          {"rights", *config.Attr("rights")}, {"zone", Value::String("*")}},
                         config.type());
  plugin::engine::PlanResult p =
      plugin::engine::PlanResourceChange(def_, Value::Null(config.type()), config, config, "", Meta());
  EXPECT_EQ(*p.planned_state.Attr("zone"), Value::String("*"));
  EXPECT_EQ(cloud_.caller->Calls(), "");
}

TEST_F(ACLResourceTest, ReadErrors) {
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHENTICATION, "bad token"));
  auto d = Accessor("#1", "VM/*", "USE", "x1");
  // the pool call comes first, before the ID is looked at
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())), "error:Corvane error [AUTHENTICATION]: bad token");
  cloud_.caller->AnswerBody(kPool);
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())),
            "error:Failed to convert x1 to integer: cannot parse \"x1\" as an integer: invalid syntax");
  EXPECT_EQ(d.Id(), "x1");
}

TEST_F(ACLResourceTest, Delete) {
  auto d = Accessor("#1", "VM/*", "USE", "7");
  EXPECT_EQ(Show(resourceCorvaneACLDelete(d, Meta())), "ok");
  // a rule that is already gone is what the delete wants
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "no rule"));
  EXPECT_EQ(Show(resourceCorvaneACLDelete(d, Meta())), "ok");
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "not yours"));
  EXPECT_EQ(Show(resourceCorvaneACLDelete(d, Meta())), "error:Corvane error [AUTHORIZATION]: not yours");
  EXPECT_EQ(cloud_.caller->Calls(), "crv.acl.delrule(7)\ncrv.acl.delrule(7)\ncrv.acl.delrule(7)\n");
  auto bad = Accessor("#1", "VM/*", "USE", "-");
  EXPECT_EQ(Show(resourceCorvaneACLDelete(bad, Meta())),
            "error:Failed to convert - to integer: cannot parse \"-\" as an integer: invalid syntax");
}

TEST_F(ACLResourceTest, AnUnconfiguredProviderIsAnErrorNotACrash) {
  auto d = Accessor("#1", "VM/*", "USE", "7");
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, plugin::Meta(42))),
            "error:internal error: the provider is not configured with a Corvane API client");
}

}  // namespace
}  // namespace corvane
