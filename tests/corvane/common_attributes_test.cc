// The common step every resource with an owner shares: the permissions and
// the group on create and update, their read, and the plan of a group change,
// over the six kinds that have them.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "corvane/common_attributes.h"
#include "corvane/fake_caller.h"
#include "corvane/kinds.h"
#include "plugin/schema.h"

namespace corvane {
namespace {

using plugin::Value;

// A resource of `kind` with nothing but the common attributes (and a name).
plugin::Resource Owned(const EntityKind& kind) {
  plugin::Resource r;
  r.Schema["name"] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Required = true, .Description = "n"};
  addOwnership(r, kind);
  return r;
}

std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

std::string Groups() {
  return "<GROUP_POOL><GROUP><ID>0</ID><NAME>corvaneadmin</NAME></GROUP>"
         "<GROUP><ID>104</ID><NAME>devs</NAME></GROUP></GROUP_POOL>";
}

const struct {
  const EntityKind* kind;
  const char* method;  // of the kind's calls
} kOwnedKinds[] = {
    {&kImageKind, "image"},         {&kTemplateKind, "template"}, {&kVMGroupKind, "vmgroup"},
    {&kSecurityGroupKind, "secgroup"}, {&kVirtualMachineKind, "vm"}, {&kVirtualNetworkKind, "vn"},
};

TEST(CommonAttributes, TheSchemaIsTheSameForEveryKind) {
  for (const auto& k : kOwnedKinds) {
    const plugin::Resource r = Owned(*k.kind);
    SCOPED_TRACE(k.method);
    const plugin::Schema& group = r.Schema.at("group");
    // Left out, the group is not managed: kept as the cloud holds it, never planned to null.
    EXPECT_TRUE(group.Optional && group.Computed);
    EXPECT_TRUE(r.Schema.at("permissions").Optional && r.Schema.at("permissions").Computed);
    for (const char* attr : {"uid", "gid", "uname", "gname"}) {
      EXPECT_TRUE(r.Schema.at(attr).Computed && !r.Schema.at(attr).Optional) << attr;
    }
    EXPECT_NE(group.Description.find(std::string(k.kind->What)), std::string::npos) << group.Description;
    EXPECT_FALSE(group.ValidateFunc(Value::String(""), "group").errors.empty());
    EXPECT_FALSE(r.Schema.at("permissions").ValidateFunc(Value::String("8"), "permissions").errors.empty());
  }
}

// What each step sends, for every kind: the permissions, then the group by
// name; nothing for what the configuration leaves out or does not change.
TEST(CommonAttributes, CreateAndUpdateSendTheirCallsByKind) {
  for (const auto& k : kOwnedKinds) {
    SCOPED_TRACE(k.method);
    const plugin::Resource r = Owned(*k.kind);
    const plugin::Type t = plugin::ImpliedType(r.Schema, true);
    const std::string m = k.method;
    const std::string chmod = "crv." + m + ".chmod(7, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n";
    const std::string chown = "crv.grouppool.info()\ncrv." + m + ".chown(7, -1, 104)\n";
    struct Case {
      const char* name;
      std::map<std::string, Value> before;  // empty: a create
      std::map<std::string, Value> after;
      std::string want;
    };
    const Case cases[] = {
        {"create with both", {}, {{"permissions", Value::String("640")}, {"group", Value::String("devs")}},
         chmod + chown},
        {"create with neither", {}, {}, ""},
        {"update of both",
         {{"permissions", Value::String("600")}, {"group", Value::String("corvaneadmin")}},
         {{"permissions", Value::String("640")}, {"group", Value::String("devs")}},
         chmod + chown},
        {"update without a change", {{"group", Value::String("devs")}}, {{"group", Value::String("devs")}}, ""},
        {"a group taken out is not moved", {{"group", Value::String("devs")}}, {}, ""},
    };
    for (const Case& c : cases) {
      testing::FakeCloud cloud;
      cloud.caller->AnswerAlways("crv.grouppool.info", Groups());
      std::map<std::string, Value> before = c.before, after = c.after;
      before["name"] = after["name"] = Value::String("x");
      before["id"] = after["id"] = Value::String("7");
      plugin::ResourceAccessor d(r.Schema, c.before.empty() ? Value::Null(t) : Value::Object(before, t),
                                 Value::Object(after, t));
      const plugin::Status st = c.before.empty() ? applyOwnershipOnCreate(d, cloud.controller, *k.kind, 7)
                                                 : applyOwnershipOnUpdate(d, cloud.controller, *k.kind, 7);
      EXPECT_EQ(Show(st), "ok") << c.name;
      EXPECT_EQ(cloud.caller->Calls(), c.want) << c.name;
    }
  }
}

TEST(CommonAttributes, FailuresNameWhatFailed) {
  const plugin::Resource r = Owned(kImageKind);
  testing::FakeCloud cloud;
  cloud.caller->AnswerAlways("crv.grouppool.info", Groups());
  auto d = plugin::ResourceAccessor::FromRaw(r.Schema, {{"group", Value::String("nobody")}}, "7");
  EXPECT_EQ(Show(applyOwnershipOnCreate(d, cloud.controller, kImageKind, 7)),
            "error:moving image 7 to group \"nobody\" failed: finding the group: resource not found");
  cloud.caller->AnswerError(testing::CloudRefusal(crvapi::errors::CrvErrCode::AUTHORIZATION, "denied"));
  auto p = plugin::ResourceAccessor::FromRaw(r.Schema, {{"permissions", Value::String("640")}}, "7");
  EXPECT_EQ(Show(applyOwnershipOnCreate(p, cloud.controller, kImageKind, 7)),
            "error:setting the permissions of image 7 to 640 failed: Corvane error [AUTHORIZATION]: denied");
}

// The read writes the group the cloud holds, so that a group changed in the
// cloud shows as drift and an import reads it; a data source's schema
// without `group` takes the rest.
TEST(CommonAttributes, TheReadWritesWhatTheCloudHolds) {
  crvapi::schemas::shared::Permissions perms;
  perms.OwnerU = perms.OwnerM = perms.GroupU = 1;
  const Ownership o{3, 104, "ann", "devs", perms};
  const plugin::Resource r = Owned(kTemplateKind);
  auto d = plugin::ResourceAccessor::FromRaw(r.Schema, {{"group", Value::String("corvaneadmin")}}, "7");
  ASSERT_EQ(Show(readOwnership(d, o)), "ok");
  EXPECT_EQ(d.GetString("group"), "devs");
  EXPECT_EQ(d.GetInt("gid"), 104);
  EXPECT_EQ(d.GetString("gname"), "devs");
  EXPECT_EQ(d.GetInt("uid"), 3);
  EXPECT_EQ(d.GetString("uname"), "ann");
  EXPECT_EQ(d.GetString("permissions"), "640");

  plugin::SchemaMap results;
  addOwnershipResults(results, kTemplateKind);
  auto data = plugin::ResourceAccessor::FromRaw(results, {}, "7");
  ASSERT_EQ(Show(readOwnership(data, o)), "ok");
  EXPECT_EQ(data.GetString("gname"), "devs");
  EXPECT_EQ(data.GetString("permissions"), "640");
}

// A group change plans gid and gname unknown, so that what uses them gets
// the new values in the same apply; no change, or a create, plans nothing.
TEST(CommonAttributes, AGroupChangePlansGidAndGnameUnknown) {
  const plugin::Resource r = Owned(kVirtualNetworkKind);
  const plugin::Type t = plugin::ImpliedType(r.Schema, true);
  const Value prior = Value::Object({{"id", Value::String("7")}, {"name", Value::String("x")},
                                     {"group", Value::String("corvaneadmin")}, {"gid", Value::Int(0)},
                                     {"gname", Value::String("corvaneadmin")}},
                                    t);
  const struct {
    const char* name;
    bool create;
    const char* group;
    bool unknown;
  } cases[] = {
      {"a group change", false, "devs", true},
      {"the same group", false, "corvaneadmin", false},
      {"a create", true, "devs", false},
  };
  for (const auto& c : cases) {
    const Value planned = plugin::detail::WithAttr(prior, t, "group", Value::String(c.group));
    const Value config = Value::Object({{"name", Value::String("x")}, {"group", Value::String(c.group)}}, t);
    plugin::DiffAccessor d(r.Schema, c.create ? Value::Null(t) : prior, planned, config);
    ASSERT_EQ(Show(r.CustomizeDiff(d, plugin::Meta())), "ok") << c.name;
    EXPECT_EQ(!d.planned().Attr("gid")->IsKnown(), c.unknown) << c.name;
    EXPECT_EQ(!d.planned().Attr("gname")->IsKnown(), c.unknown) << c.name;
  }
}

}  // namespace
}  // namespace corvane
