// The builder, reader and operations of corvane_virtual_machine_group against a
// scripted cloud.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/data_corvane_virtual_machine_group.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "plugin/clock.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;
using plugin::Value;

// Checks how a virtual machine group is turned into template text, read back from a record and
// carried through create, read, update and delete. The builder is called directly; the reader is
// exercised through the read operation on records made by Record(). Replies are queued on the
// scripted cloud before an operation and consumed in call order, so each queue mirrors the
// sequence of calls the test expects. Most of these tests then compare the recorded calls, which
// fixes their order and arguments as well as the resulting attributes.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

// The element type is passed explicitly, so an empty list is still a list of numbers.
Value Ints(std::vector<int64_t> ids) {
  std::vector<Value> v;
  for (int64_t id : ids) v.push_back(Value::Int(id));
  return Value::List(plugin::Type::Number(), std::move(v));
}

// Sets all four attributes even when they are empty, so a role without hosts or policy carries
// empty values rather than missing ones. The role's ID and machines are not part of it; they come
// from the cloud's record.
Value Role(std::string name, std::vector<int64_t> affined, std::vector<int64_t> anti, std::string policy) {
  return Value::Object({{"name", Value::String(std::move(name))},
                        {"host_affined", Ints(std::move(affined))},
                        {"host_anti_affined", Ints(std::move(anti))},
                        {"policy", Value::String(std::move(policy))}});
}

// The string type is given explicitly for the same reason as in Ints: an empty map has no element
// to take it from.
Value Tags(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }

// A group record as the cloud answers it; `roles` and `tmpl` are XML.
std::string Record(const std::string& name, const std::string& roles, const std::string& tmpl) {
  // The ID is 3 throughout, matching the accessors of the tests. The permission bits read as octal
  // digits, with use 4, manage 2 and admin 1: the owner has 4+2, the group 4 and others 0, hence
  // "640". The arguments are inserted without escaping and must already be valid XML.
  return "<VM_GROUP><ID>3</ID><UID>2</UID><GID>1</GID><UNAME>alice</UNAME><GNAME>users</GNAME><NAME>" + name +
         "</NAME><PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A><GROUP_U>1</GROUP_U>"
         "<GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U><OTHER_M>0</OTHER_M><OTHER_A>0</OTHER_A>"
         "</PERMISSIONS><ROLES>" +
         roles + "</ROLES><TEMPLATE>" + tmpl + "</TEMPLATE></VM_GROUP>";
}

// A new definition and a new scripted cloud for each test, so a reply left unused in one test
// cannot answer a call in another.
class VMGroupTest : public ::testing::Test {
 protected:
  // No name is filled in here, so the tests pass their own. An empty ID stands for a group not
  // created yet.
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  plugin::Meta Meta() const { return cloud_.controller; }

  plugin::Resource def_ = resourceCorvaneVMGroup();
  testing::FakeCloud cloud_;
};

TEST_F(VMGroupTest, BuilderWritesEveryRolePairAndTheTags) {
  const struct {
    const char* what;
    std::vector<Value> roles;
    Value tags;
    std::string want;
  } cases[] = {
      {"a role without lists and policy still sends their pairs empty",
       {Role("web", {}, {}, "")},
       Tags({}),
       "NAME=\"grp\"\nROLE=[\n    NAME=\"web\",\n    HOST_AFFINED=\"\",\n    HOST_ANTI_AFFINED=\"\",\n    POLICY=\"\" ]"},
      {"lists are joined by commas, roles keep their order, tags are upper-cased",
       {Role("web", {1, 2}, {3}, "AFFINED"), Role("db", {}, {4}, "ANTI_AFFINED")},
       Tags({{"env", Value::String("prod")}}),
       "NAME=\"grp\"\nROLE=[\n    NAME=\"web\",\n    HOST_AFFINED=\"1,2\",\n    HOST_ANTI_AFFINED=\"3\",\n"
       "    POLICY=\"AFFINED\" ]\nROLE=[\n    NAME=\"db\",\n    HOST_AFFINED=\"\",\n    HOST_ANTI_AFFINED=\"4\",\n"
       "    POLICY=\"ANTI_AFFINED\" ]\nENV=\"prod\""},
  };
  // The text is the name, then one ROLE vector per role in list order, then the tags. Host IDs {1,
  // 2} become "1,2" and the tag env becomes ENV. Empty attributes still produce their pair, such
  // as POLICY="".
  for (const auto& c : cases) {
    auto d = Accessor({{"name", Value::String("grp")}, {"role", Value::List(c.roles)}, {"tags", c.tags}});
    EXPECT_EQ(generateVMGroup(d), c.want) << c.what;
  }
}

TEST_F(VMGroupTest, ReaderConvertsTheRolesLists) {
  const struct {
    const char* what;
    std::string role_xml;
    std::string want;  // host_affined | host_anti_affined | vms | policy
  } cases[] = {
      {"lists of IDs", "<HOST_AFFINED>1,2</HOST_AFFINED><HOST_ANTI_AFFINED>3</HOST_ANTI_AFFINED><VMS>42,43</VMS>",
       "[1 2] | [3] | [42 43] | "},
      {"absent and empty lists are empty", "<HOST_AFFINED></HOST_AFFINED><POLICY>NONE</POLICY>", "[] | [] | [] | NONE"},
      {"empty pieces are skipped", "<HOST_AFFINED>1,,3,</HOST_AFFINED>", "[1 3] | [] | [] | "},
      // No ID is invented for a piece that is none: the list reads as absent
      // (which the accessor shows as no element), not as 1, 0, 3.
      {"a piece that is not a number makes the list absent", "<HOST_AFFINED>1,x,3</HOST_AFFINED><VMS>4</VMS>",
       "[] | [] | [4] | "},
      {"IDs beyond 32 bits are kept as they are", "<VMS>99999999999,-99999999999</VMS>",
       "[] | [] | [99999999999 -99999999999] | "},
  };
  // Each round queues one record and its read consumes it, which keeps the shared cloud in step.
  // The list is split at commas: "1,,3," has the pieces 1, nothing, 3 and nothing, and gives [1
  // 3]. A piece like x voids its own list alone, so the machines of that case still read as [4].
  for (const auto& c : cases) {
    cloud_.caller->AnswerBody(Record("grp", "<ROLE><ID>0</ID><NAME>web</NAME>" + c.role_xml + "</ROLE>", ""));
    auto d = Accessor({{"name", Value::String("grp")}}, "3");
    // The two ASSERT lines guard the access to the first role below, which needs a successful read
    // that found exactly one.
    ASSERT_EQ(Show(resourceCorvaneVMGroupRead(d, Meta())), "ok") << c.what;
    ASSERT_EQ(d.Get("role").size(), 1u) << c.what;
    const Value& role = d.Get("role").elements()[0];
    // Once something follows the opening bracket the text is longer than one character, so a space
    // is put before each later element but not before the first.
    auto list = [&](const char* k) {
      std::string s = "[";
      for (const Value& v : role.Attr(k)->elements()) s += (s.size() > 1 ? " " : "") + std::to_string(v.AsInt());
      return s + "]";
    };
    EXPECT_EQ(list("host_affined") + " | " + list("host_anti_affined") + " | " + list("vms") + " | " +
                  role.Attr("policy")->AsString(),
              c.want)
        << c.what;
  }
}

TEST_F(VMGroupTest, ReadWritesTheRecordAndRolesInTheirOrder) {
  // The role with ID 1 comes before the one with ID 0, so order by position and order by ID give
  // different results. ENV appears twice to show which pair is taken.
  cloud_.caller->AnswerBody(Record("grp",
                                   "<ROLE><ID>1</ID><NAME>db</NAME></ROLE><ROLE><ID>0</ID><NAME>web</NAME></ROLE>",
                                   "<ENV>prod</ENV><ENV>dev</ENV>"));
  // Name and tag start with values the record does not have, so the matches below can only come
  // from the read.
  auto d = Accessor({{"name", Value::String("old")}, {"tags", Tags({{"env", Value::String("?")}})}}, "3");
  ASSERT_EQ(Show(resourceCorvaneVMGroupRead(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(), "crv.vmgroup.info(3, false)\n");
  EXPECT_EQ(d.GetString("name"), "grp");
  // Put together from the record's nine permission bits: 1,1,0 for the owner is 6, 1,0,0 for the
  // group is 4, and 0,0,0 for others is 0.
  EXPECT_EQ(d.GetString("permissions"), "640");
  EXPECT_EQ(d.GetString("uname") + "/" + d.GetString("gname") + "/" + std::to_string(d.GetInt("uid")) + "/" +
                std::to_string(d.GetInt("gid")),
            "alice/users/2/1");
  ASSERT_EQ(d.Get("role").size(), 2u);
  EXPECT_EQ(d.Get("role").elements()[0].Attr("name")->AsString(), "db");
  // ID 0 sits at the second position: the roles keep the record's order and are not sorted by ID.
  EXPECT_EQ(d.Get("role").elements()[1].Attr("id")->AsInt(), 0);
  EXPECT_EQ(d.Get("tags"), Tags({{"env", Value::String("dev")}}));  // the last pair wins
}

TEST_F(VMGroupTest, ReadOfADeclaredTagTheTemplateLacksShowsItAbsent) {
  cloud_.caller->AnswerBody(Record("grp", "", "<TEAM>a</TEAM>"));
  auto d = Accessor({{"name", Value::String("grp")},
                     {"tags", Tags({{"team", Value::String("a")}, {"env", Value::String("prod")}})}},
                    "3");
  ASSERT_EQ(Show(resourceCorvaneVMGroupRead(d, Meta())), "ok");
  // The declared env has no ENV in the template and drops out instead of keeping its configured
  // value, so its loss is visible as a difference from the configuration.
  EXPECT_EQ(d.Get("tags"), Tags({{"team", Value::String("a")}}));
}

// The machines of its roles hold the group's delete while they terminate:
// each is looked at, and the delete goes out once they are gone.
TEST_F(VMGroupTest, DeleteWaitsForTheMachinesOfItsRoles) {
  const std::string used = "<VM_GROUP><ID>3</ID><NAME>grp</NAME><ROLES><ROLE><ID>0</ID><NAME>web</NAME>"
                           "<VMS>4,5</VMS></ROLE></ROLES></VM_GROUP>";
  // The same record twice, because the group is read two times before its machines are looked at.
  cloud_.caller->AnswerBody(used);
  cloud_.caller->AnswerBody(used);
  cloud_.caller->AnswerBody("<VM><ID>4</ID><STATE>6</STATE><LCM_STATE>0</LCM_STATE></VM>");   // DONE
  cloud_.caller->AnswerBody("<VM><ID>5</ID><STATE>3</STATE><LCM_STATE>11</LCM_STATE></VM>");  // EPILOG
  // The group as read after the pause: the role has no machines left, and this is what lets the
  // delete go out.
  cloud_.caller->AnswerBody("<VM_GROUP><ID>3</ID><NAME>grp</NAME><ROLES><ROLE><ID>0</ID><NAME>web</NAME>"
                            "<VMS></VMS></ROLE></ROLES></VM_GROUP>");
  auto d = Accessor({{"name", Value::String("grp")}}, "3");
  plugin::FakeClock clock;  // the wait's pause passes at once
  // The default clock is shared beyond this test, and the fake one lives on this stack frame. It
  // has to be put back before the test returns, or later code would use a dangling pointer.
  plugin::Clock* previous = plugin::SetDefaultClockForTesting(&clock);
  // EXPECT rather than ASSERT matters here: an ASSERT that fails would return at once and skip
  // restoring the clock.
  EXPECT_EQ(Show(resourceCorvaneVMGroupDelete(d, Meta())), "ok");
  plugin::SetDefaultClockForTesting(previous);
  // One pause: the first look finds machine 5 still in its epilog, and the next read of the group
  // finds no machine at all.
  EXPECT_EQ(clock.Sleeps().size(), 1u);
  // After the pause the group is read again, not the single machines, so the decision to delete
  // rests on the group's own list.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vmgroup.info(3, false)\ncrv.vmgroup.info(3, false)\ncrv.vm.info(4, false)\ncrv.vm.info(5, false)\n"
            "crv.vmgroup.info(3, false)\ncrv.vmgroup.delete(3)\n");
}

TEST_F(VMGroupTest, ReadOfAGroupGoneOutsideClearsTheID) {
  // For a read, NO_EXISTS is not a failure: it reports ok and marks the group as gone by emptying
  // the ID.
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "Error getting VM group [3]."));
  auto d = Accessor({{"name", Value::String("grp")}}, "3");
  EXPECT_EQ(Show(resourceCorvaneVMGroupRead(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "");

  cloud_.caller->AnswerBody(Record("grp", "", ""));
  auto there = Accessor({{"name", Value::String("grp")}}, "3");
  auto exists = resourceCorvaneVMGroupExists(there, Meta());
  // The value may be taken only from a successful result, so this check has to stop the test
  // first.
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(exists.value());
}

TEST_F(VMGroupTest, DataSourceFindsTheGroupByNameAndFailsForNone) {
  const plugin::Resource ds = dataCorvaneVMGroup();
  // Two replies for one read: the pool, searched by name, yields ID 3, and the group is then
  // fetched by that ID.
  cloud_.caller->AnswerBody("<VM_GROUP_POOL>" + Record("grp", "<ROLE><ID>0</ID><NAME>web</NAME><VMS>7</VMS></ROLE>", "") +
                            "</VM_GROUP_POOL>");
  cloud_.caller->AnswerBody(Record("grp", "<ROLE><ID>0</ID><NAME>web</NAME><VMS>7</VMS></ROLE>", ""));
  // Uses the data source's own schema, which is why the fixture's Accessor, bound to the
  // resource's schema, is not used.
  auto d = plugin::ResourceAccessor::FromRaw(ds.Schema, {{"name", Value::String("grp")}});
  ASSERT_EQ(Show(ds.Read(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(), "crv.vmgrouppool.info(-2, -1, -1)\ncrv.vmgroup.info(3, false)\n");
  EXPECT_EQ(d.Id(), "3");
  EXPECT_EQ(d.Get("role").elements()[0].Attr("vms")->elements()[0].AsInt(), 7);
  EXPECT_EQ(d.GetString("permissions"), "640");

  // With no match there is no ID to fetch, so the read ends after the pool call and a single reply
  // is enough.
  cloud_.caller->AnswerBody("<VM_GROUP_POOL></VM_GROUP_POOL>");
  auto none = plugin::ResourceAccessor::FromRaw(ds.Schema, {{"name", Value::String("nope")}});
  EXPECT_EQ(Show(ds.Read(none, Meta())), "error:no virtual machine group matches name \"nope\"");
}

TEST_F(VMGroupTest, PolicyValidation) {
  EXPECT_TRUE(validateVMGroupPolicy(Value::String("ANTI_AFFINED"), "role.0.policy").errors.empty());
  // The comparison is case-sensitive: "affined" is refused although AFFINED is allowed. The
  // message quotes the value as given and lists the choices, but not the attribute path passed in.
  const plugin::ValidateResult res = validateVMGroupPolicy(Value::String("affined"), "role.0.policy");
  ASSERT_EQ(res.errors.size(), 1u);
  EXPECT_EQ(res.errors[0], "Policy \"affined\" must be one of: NONE,AFFINED,ANTI_AFFINED");
}

TEST_F(VMGroupTest, CreateKeepsTheIDWhenALaterStepFails) {
  cloud_.caller->AnswerAlways("crv.vmgrouppool.info", "<VM_GROUP_POOL/>");
  cloud_.caller->AnswerInt(3);
  // The allocation took the reply before this one, so the refusal meets the chmod call, at a point
  // where group 3 already exists.
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::AUTHORIZATION, "not authorized"));
  auto d = Accessor({{"name", Value::String("grp")},
                     {"role", Value::List({Role("web", {}, {}, "")})},
                     {"permissions", Value::String("640")}});
  // The cloud's message is wrapped with the step, the group's ID and the wanted mode, which tells
  // the reader that the group was created and what is left undone.
  EXPECT_EQ(Show(resourceCorvaneVMGroupCreate(d, Meta())),
            "error:setting the permissions of virtual machine group 3 to 640 failed: Corvane error [AUTHORIZATION]: not "
            "authorized");
  EXPECT_EQ(d.Id(), "3");
  // The mode 640 is spread over nine flags: 6 is 1, 1, 0, 4 is 1, 0, 0, and 0 is 0, 0, 0. No info
  // call follows, as the create stops at the step that failed.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vmgrouppool.info(-3, -1, -1)\ncrv.vmgroup.allocate(\"NAME=\"grp\"\nROLE=[\n    NAME=\"web\",\n    HOST_AFFINED=\"\",\n"
            "    HOST_ANTI_AFFINED=\"\",\n    POLICY=\"\" ]\nCORVANE_CREATE_TOKEN=\"T\"\")\n"
            "crv.vmgroup.chmod(3, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n");
}

TEST_F(VMGroupTest, CreateMovesTheGroupThenReads) {
  cloud_.caller->AnswerAlways("crv.vmgrouppool.info", "<VM_GROUP_POOL/>");
  cloud_.caller->AnswerInt(3);
  // The configuration gives a group name while chown needs a number, so the group pool is read to
  // turn web-team into 100. This reply must stand between those of the allocation and the chown.
  cloud_.caller->AnswerBody("<GROUP_POOL><GROUP><ID>100</ID><NAME>web-team</NAME></GROUP></GROUP_POOL>");
  cloud_.caller->AnswerInt(3);
  cloud_.caller->AnswerBody(Record("grp", "", ""));
  auto d = Accessor({{"name", Value::String("grp")}, {"group", Value::String("web-team")}});
  EXPECT_EQ(Show(resourceCorvaneVMGroupCreate(d, Meta())), "ok");
  // No chmod appears because no permissions are configured, and the closing read comes last so
  // that it sees the new group.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vmgrouppool.info(-3, -1, -1)\ncrv.vmgroup.allocate(\"NAME=\"grp\"\nCORVANE_CREATE_TOKEN=\"T\"\")\ncrv.grouppool.info()\ncrv.vmgroup.chown(3, -1, 100)\n"
            "crv.vmgroup.info(3, false)\n");
}

TEST_F(VMGroupTest, UpdateRenamesFirstThenReplacesTheTemplateWithoutRemovedTags) {
  // Five replies in call order: a read, the rename, a second read, the update and the closing
  // read. The second record already carries the new name but still the old template, from which
  // the new text is built.
  cloud_.caller->AnswerBody(Record("grp", "", "<ENV>prod</ENV><TEAM>a</TEAM><OTHER>x</OTHER>"));
  cloud_.caller->AnswerInt(3);
  cloud_.caller->AnswerBody(Record("grp2", "", "<ENV>prod</ENV><TEAM>a</TEAM><OTHER>x</OTHER>"));
  cloud_.caller->AnswerInt(0);                                                   // update
  cloud_.caller->AnswerBody(Record("grp2", "", "<ENV>dev</ENV><OTHER>x</OTHER>"));  // the read that ends it
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  // Both states are built to the schema's implied type, so they differ just in the name and the
  // tags: env changes its value and team is removed.
  const Value old_state = Value::Object({{"id", Value::String("3")},
                                         {"name", Value::String("grp")},
                                         {"tags", Tags({{"env", Value::String("prod")}, {"team", Value::String("a")}})}},
                                        t);
  const Value new_state =
      Value::Object({{"id", Value::String("3")}, {"name", Value::String("grp2")}, {"tags", Tags({{"env", Value::String("dev")}})}},
                    t);
  plugin::ResourceAccessor d(def_.Schema, old_state, new_state);
  EXPECT_EQ(Show(resourceCorvaneVMGroupUpdate(d, Meta())), "ok");
  // The new template starts from the cloud's pairs, loses the tags that were declared before (ENV
  // and TEAM) and gains the planned ones. OTHER was never declared, so it is carried over; leaving
  // it out of the text would delete it from the group.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vmgroup.info(3, false)\ncrv.vmgroup.rename(3, \"grp2\")\ncrv.vmgroup.info(3, false)\n"
            "crv.vmgroup.update(3, \"OTHER=\"x\"\nENV=\"dev\"\", 0)\ncrv.vmgroup.info(3, false)\n");
  // OTHER is still in the template but does not show up here: the read reports tags the
  // configuration declares and leaves foreign pairs out.
  EXPECT_EQ(d.Get("tags"), Tags({{"env", Value::String("dev")}}));
}

}  // namespace
}  // namespace corvane
