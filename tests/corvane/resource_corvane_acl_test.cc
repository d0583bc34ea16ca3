// The operations of the corvane_acl resource against a scripted cloud.
#include <string>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/resource_corvane_acl.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using plugin::Value;
using crvapi::errors::CrvErrCode;

const char kPool[] =
    "<ACL_POOL><ACL><ID>0</ID><USER>#0</USER><RESOURCE>1</RESOURCE><RIGHTS>1</RIGHTS><ZONE>#0</ZONE>"
    "<STRING>#0 VM/* USE *</STRING></ACL><ACL><ID>7</ID><USER>200000064</USER><RESOURCE>9400000000</RESOURCE>"
    "<RIGHTS>3</RIGHTS><ZONE>#0</ZONE><STRING>@100 VM+IMAGE/* USE+MANAGE #0</STRING></ACL></ACL_POOL>";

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

  plugin::Resource def_ = resourceCorvaneACL();
  testing::FakeCloud cloud_;
};

TEST_F(ACLResourceTest, DefinitionForcesReplacementOfEveryAttribute) {
  EXPECT_EQ(def_.Schema.size(), 3u);
  for (const char* key : {"user", "resource", "rights"}) {
    const plugin::Schema& s = def_.Schema.at(key);
    EXPECT_TRUE(s.Required && s.ForceNew) << key;
    EXPECT_EQ(s.Type, plugin::ValueType::TypeString) << key;
  }
  EXPECT_EQ(def_.Schema.at("rights").Description,
            "Rights component of the new rule. ACL String Syntax is expected.");
  EXPECT_TRUE(def_.ImportPassthrough);
  EXPECT_TRUE(def_.Create && def_.Read && def_.Delete);
  EXPECT_FALSE(def_.Update || def_.Exists);
}

TEST_F(ACLResourceTest, CreateSendsTheEncodedRuleAndReadsItBack) {
  cloud_.caller->AnswerInt(7);
  cloud_.caller->AnswerBody(kPool);
  auto d = Accessor("@100", "vm+image/*", "USE+MANAGE");
  EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "7");
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.acl.addrule(\"200000064\", \"9400000000\", \"3\")\n"
            "crv.acl.info()\n");
}

TEST_F(ACLResourceTest, CreateKeepsTheIDWhenTheNewRuleIsNotInThePool) {
  cloud_.caller->AnswerInt(9);
  cloud_.caller->AnswerBody(kPool);
  auto d = Accessor("#1", "VM/*", "USE");
  EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), "error:ACL with ID '9' not found.");
  EXPECT_EQ(d.Id(), "9");
}

TEST_F(ACLResourceTest, CreateMakesNoCallUnlessAllComponentsEncode) {
  const struct {
    std::string user, resource, rights, want;
  } cases[] = {
      {"bob", "VM/*", "USE", "error:ID String bob malformed"},
      {"#1", "VM", "USE", "error:Resource 'VM' malformed"},
      {"#1", "VM/*", "Usage", "error:Right 'Usage' does not exist."},
  };
  for (const auto& c : cases) {
    auto d = Accessor(c.user, c.resource, c.rights);
    EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), c.want);
    EXPECT_EQ(d.Id(), "");
  }
  EXPECT_EQ(cloud_.caller->Calls(), "");
}

TEST_F(ACLResourceTest, CreatePassesTheCloudRefusalOn) {
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "not authorized"));
  auto d = Accessor("#1", "VM/*", "USE");
  EXPECT_EQ(Show(resourceCorvaneACLCreate(d, Meta())), "error:Corvane error [AUTHORIZATION]: not authorized");
  EXPECT_EQ(d.Id(), "");
}

TEST_F(ACLResourceTest, ReadFindsTheRuleAndWritesNoAttribute) {
  cloud_.caller->AnswerBody(kPool);
  auto d = plugin::ResourceAccessor::FromRaw(def_.Schema, {}, "0");  // as after an import
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "0");
  EXPECT_EQ(d.Get("user"), Value::String(""));
}

TEST_F(ACLResourceTest, ReadOfARuleDeletedOutsideClearsTheID) {
  cloud_.caller->AnswerBody(kPool);
  auto d = Accessor("#1", "VM/*", "USE", "8");
  EXPECT_EQ(Show(resourceCorvaneACLRead(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "");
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
