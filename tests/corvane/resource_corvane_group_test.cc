// The corvane_group resource and data source against a scripted cloud: the
// quota text, the calls of each operation, the read of the quota lists and
// the changes refused at plan.
#include <string>

#include <gtest/gtest.h>

#include "corvane/data_corvane_group.h"
#include "corvane/fake_caller.h"
#include "corvane/resource_corvane_group.h"
#include "plugin/engine.h"
#include "plugin/resource_data.h"
#include "plugin/validate.h"

namespace corvane {
namespace {

using plugin::Value;
using crvapi::errors::CrvErrCode;

// Folds a status into one string, so that a single EXPECT_EQ checks both the outcome and the exact
// message. No space follows the colon after "error", and the expected texts below rely on that.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

Value Obj(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs)); }
// An empty vector gives a list that is present but empty, as in Ints({}), which is not the same
// input as leaving the attribute out of the map.
Value Ints(std::vector<int64_t> ids) {
  std::vector<Value> out;
  for (int64_t id : ids) out.push_back(Value::Int(id));
  return Value::List(std::move(out));
}
// Serves both as configured input and as the expected result of a read, so it holds the three
// declared attributes and no usage counter.
Value Datastore(int64_t id, int64_t images, int64_t size) {
  return Obj({{"id", Value::Int(id)}, {"images", Value::Int(images)}, {"size", Value::Int(size)}});
}
// A vm_quotas element with every limit at its default -1 but the ones given.
Value VM(std::map<std::string, Value> set) {
  // The defaults go in first and the given limits overwrite them, so VM({}) has seven limits of
  // -1, while VM({{"vms", 2}}) in effect has six of them and vms at 2. The other way round, the
  // defaults would wipe out what the test asked for.
  std::map<std::string, Value> attrs;
  for (const char* k : {"cpu", "memory", "running_cpu", "running_memory", "running_vms", "system_disk_size", "vms"}) {
    attrs[k] = Value::Int(-1);
  }
  // Replaces the whole value and not just its number, so cpu can turn from the integer -1 into a
  // float such as 2.5.
  for (auto& [k, v] : set) attrs[k] = v;
  return Obj(std::move(attrs));
}
// The arguments run datastores, networks, images, virtual machines, but the encoded text puts
// VM_QUOTA before IMAGE_QUOTA. Take care when matching a call to its expected text. All four lists
// are set even when empty.
Value Quotas(std::vector<Value> datastores, std::vector<Value> networks, std::vector<Value> images,
             std::vector<Value> vms) {
  return Obj({{"datastore_quotas", Value::List(std::move(datastores))},
              {"network_quotas", Value::List(std::move(networks))},
              {"image_quotas", Value::List(std::move(images))},
              {"vm_quotas", Value::List(std::move(vms))}});
}

// A group record as the cloud answers "crv.group.info".
std::string Record(const std::string& quotas, const std::string& users = "<ID>3</ID><ID>5</ID>",
                   const std::string& admins = "<ID>5</ID>") {
  // The ID 104 and the name devs are fixed, and the tests repeat both in their expected calls. The
  // arguments are pasted in as raw XML, so they must be well formed; an empty string for users or
  // admins gives an element without members. User 5 is by default a member and an administrator at
  // once.
  return "<GROUP><ID>104</ID><NAME>devs</NAME><TEMPLATE><DESCRIPTION>team</DESCRIPTION></TEMPLATE><USERS>" + users +
         "</USERS><ADMINS>" + admins + "</ADMINS>" + quotas +
         "<DEFAULT_GROUP_QUOTAS><DATASTORE_QUOTA/><NETWORK_QUOTA/><VM_QUOTA/><IMAGE_QUOTA/></DEFAULT_GROUP_QUOTAS>"
         "</GROUP>";
}
// The answer for a group with no quota entry of its own: the four sections are there but hold
// nothing.
const char kEmptyQuotas[] = "<DATASTORE_QUOTA/><NETWORK_QUOTA/><VM_QUOTA/><IMAGE_QUOTA/>";
// One entry in each section, with usage counters that differ from their limits (10 images allowed,
// 2 used), so a reader that took the wrong element would show up. CPU and RUNNING_CPU are
// fractions, and SYSTEM_DISK_SIZE is -2 to tell it apart from the default -1.
const char kAllQuotas[] =
    "<DATASTORE_QUOTA><DATASTORE><ID>1</ID><IMAGES>10</IMAGES><IMAGES_USED>2</IMAGES_USED><SIZE>1000</SIZE>"
    "<SIZE_USED>5</SIZE_USED></DATASTORE></DATASTORE_QUOTA>"
    "<NETWORK_QUOTA><NETWORK><ID>3</ID><LEASES>20</LEASES><LEASES_USED>1</LEASES_USED></NETWORK></NETWORK_QUOTA>"
    "<VM_QUOTA><VM><CPU>2.5</CPU><CPU_USED>1</CPU_USED><MEMORY>4096</MEMORY><RUNNING_CPU>0.1</RUNNING_CPU>"
    "<RUNNING_MEMORY>-1</RUNNING_MEMORY><RUNNING_VMS>4</RUNNING_VMS><SYSTEM_DISK_SIZE>-2</SYSTEM_DISK_SIZE>"
    "<VMS>8</VMS></VM></VM_QUOTA>"
    "<IMAGE_QUOTA><IMAGE><ID>7</ID><RVMS>3</RVMS><RVMS_USED>1</RVMS_USED></IMAGE></IMAGE_QUOTA>";

class GroupResourceTest : public ::testing::Test {
 protected:
  // No user has one of these groups as its primary group.
  GroupResourceTest() { cloud_.caller->AnswerAlways("crv.userpool.info", "<USER_POOL/>"); }
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    if (!raw.count("name")) raw["name"] = Value::String("devs");
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  std::string QuotaText(Value quotas, Value removed = {}) {
    auto d = Accessor({{"quotas", std::move(quotas)}});
    return generateGroupQuotas(d, removed);
  }
  plugin::Meta Meta() const { return cloud_.controller; }

  // A test may look into this definition directly, but the accessors built above depend on its
  // schema, so both must come from the same object.
  plugin::Resource def_ = resourceCorvaneGroup();
  testing::FakeCloud cloud_;
};

// Pins the full text, including the order of the elements. The leading ID is 0 and not the group's
// own, the usage counters are sent as 0, and limits that were not given go out as -1. The virtual
// machine entry carries counters for RUNNING_MEMORY and VMS but none for CPU.
TEST_F(GroupResourceTest, QuotaTextOfTheWorkedExampleByteForByte) {
  // A float and an integer limit stand side by side: 2.5 must keep its fraction, and 4096 must be
  // written without one.
  Value q = Value::List({Quotas({Datastore(1, 10, 1000)}, {}, {},
                                {VM({{"cpu", Value::Float(2.5)}, {"memory", Value::Int(4096)}})})});
  EXPECT_EQ(QuotaText(q),
            "<Quotas><ID>0</ID><DATASTORE_QUOTA><DATASTORE><ID>1</ID><IMAGES>10</IMAGES><IMAGES_USED>0</IMAGES_USED>"
            "<SIZE>1000</SIZE><SIZE_USED>0</SIZE_USED></DATASTORE></DATASTORE_QUOTA><NETWORK_QUOTA></NETWORK_QUOTA>"
            "<VM_QUOTA><VM><CPU>2.5</CPU><MEMORY>4096</MEMORY><RUNNING_CPU>-1</RUNNING_CPU><RUNNING_MEMORY>-1"
            "</RUNNING_MEMORY><RUNNING_MEMORY_USED>0</RUNNING_MEMORY_USED><RUNNING_VMS>-1</RUNNING_VMS>"
            "<SYSTEM_DISK_SIZE>-1</SYSTEM_DISK_SIZE><VMS>-1</VMS><VMS_USED>0</VMS_USED></VM></VM_QUOTA>"
            "<IMAGE_QUOTA></IMAGE_QUOTA></Quotas>");
}

// Datastore, network and image sections are written even when they have no entries, whereas
// VM_QUOTA is left out altogether if there is no virtual machine entry. The cases compare whole
// texts, so a section that is added, dropped or moved fails here.
TEST_F(GroupResourceTest, QuotaTextEdgeCases) {
  const struct {
    const char* what;
    Value quotas;
    // The quotas to compare with. An entry whose ID is found here but not in quotas is sent with
    // limits of -1. In the case that uses it, datastore 1 is in both and keeps its configured 10
    // and 1000 rather than the earlier 5 and 5, while datastore 2, network 3 and image 7 are
    // reset.
    Value removed;
    std::string want;
  } cases[] = {
      {"only datastores: empty lists, no VM_QUOTA", Value::List({Quotas({Datastore(2, -1, 50)}, {}, {}, {})}), {},
       "<Quotas><ID>0</ID><DATASTORE_QUOTA><DATASTORE><ID>2</ID><IMAGES>-1</IMAGES><IMAGES_USED>0</IMAGES_USED>"
       "<SIZE>50</SIZE><SIZE_USED>0</SIZE_USED></DATASTORE></DATASTORE_QUOTA><NETWORK_QUOTA></NETWORK_QUOTA>"
       "<IMAGE_QUOTA></IMAGE_QUOTA></Quotas>"},
      {"networks and images",
       Value::List({Quotas({}, {Obj({{"id", Value::Int(3)}, {"leases", Value::Int(20)}})},
                           {Obj({{"id", Value::Int(7)}, {"running_vms", Value::Int(-1)}})}, {})}),
       {},
       "<Quotas><ID>0</ID><DATASTORE_QUOTA></DATASTORE_QUOTA><NETWORK_QUOTA><NETWORK><ID>3</ID><LEASES>20</LEASES>"
       "<LEASES_USED>0</LEASES_USED></NETWORK></NETWORK_QUOTA><IMAGE_QUOTA><IMAGE><ID>7</ID><RVMS>-1</RVMS>"
       "<RVMS_USED>0</RVMS_USED></IMAGE></IMAGE_QUOTA></Quotas>"},
      {"a fraction of a CPU", Value::List({Quotas({}, {}, {}, {VM({{"cpu", Value::Float(0.5)}})})}), {},
       "<Quotas><ID>0</ID><DATASTORE_QUOTA></DATASTORE_QUOTA><NETWORK_QUOTA></NETWORK_QUOTA><VM_QUOTA><VM>"
       "<CPU>0.5</CPU><MEMORY>-1</MEMORY><RUNNING_CPU>-1</RUNNING_CPU><RUNNING_MEMORY>-1</RUNNING_MEMORY>"
       "<RUNNING_MEMORY_USED>0</RUNNING_MEMORY_USED><RUNNING_VMS>-1</RUNNING_VMS><SYSTEM_DISK_SIZE>-1"
       "</SYSTEM_DISK_SIZE><VMS>-1</VMS><VMS_USED>0</VMS_USED></VM></VM_QUOTA><IMAGE_QUOTA></IMAGE_QUOTA></Quotas>"},
      {"entries taken out go back to the default",
       Value::List({Quotas({Datastore(1, 10, 1000)}, {}, {}, {})}),
       Value::List({Quotas({Datastore(1, 5, 5), Datastore(2, 5, 5)}, {Obj({{"id", Value::Int(3)}, {"leases", Value::Int(1)}})},
                           {Obj({{"id", Value::Int(7)}, {"running_vms", Value::Int(1)}})}, {})}),
       "<Quotas><ID>0</ID><DATASTORE_QUOTA><DATASTORE><ID>1</ID><IMAGES>10</IMAGES><IMAGES_USED>0</IMAGES_USED>"
       "<SIZE>1000</SIZE><SIZE_USED>0</SIZE_USED></DATASTORE><DATASTORE><ID>2</ID><IMAGES>-1</IMAGES><IMAGES_USED>0"
       "</IMAGES_USED><SIZE>-1</SIZE><SIZE_USED>0</SIZE_USED></DATASTORE></DATASTORE_QUOTA><NETWORK_QUOTA><NETWORK>"
       "<ID>3</ID><LEASES>-1</LEASES><LEASES_USED>0</LEASES_USED></NETWORK></NETWORK_QUOTA><IMAGE_QUOTA><IMAGE>"
       "<ID>7</ID><RVMS>-1</RVMS><RVMS_USED>0</RVMS_USED></IMAGE></IMAGE_QUOTA></Quotas>"},
      {"no quotas block", Value::List({}), {},
       "<Quotas><ID>0</ID><DATASTORE_QUOTA></DATASTORE_QUOTA><NETWORK_QUOTA></NETWORK_QUOTA><IMAGE_QUOTA>"
       "</IMAGE_QUOTA></Quotas>"},
  };
  // The label is printed on failure, as the long texts would not tell which case went wrong.
  for (const auto& c : cases) EXPECT_EQ(QuotaText(c.quotas, c.removed), c.want) << c.what;
}

// Goes past the plan's own check, which refuses two blocks, and asks the encoder directly. It must
// write one block and not mix the two.
TEST_F(GroupResourceTest, OnlyTheFirstOfTwoQuotaBlocksIsEncoded) {
  Value two = Value::List({Quotas({Datastore(1, 1, 1)}, {}, {}, {}), Quotas({Datastore(2, 2, 2)}, {}, {}, {})});
  auto d = Accessor({{"quotas", two}});
  // The blocks are read back from the accessor, because the schema conversion may order them
  // differently from the list given above.
  const Value& set = d.Get("quotas");
  ASSERT_EQ(set.size(), 2u);
  // Finds out which block came first instead of assuming it. The two datastore IDs are 1 and 2, so
  // 3 - first is the ID of the other one: 3 - 1 = 2 and 3 - 2 = 1.
  const int64_t first = set.elements()[0].Attr("datastore_quotas")->elements()[0].Attr("id")->AsInt();
  const std::string text = generateGroupQuotas(d);
  // The search text runs on into the IMAGES tag, so that it matches a datastore entry and not some
  // other ID element such as the leading ID of 0.
  EXPECT_NE(text.find("<ID>" + std::to_string(first) + "</ID><IMAGES>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<ID>" + std::to_string(3 - first) + "</ID><IMAGES>"), std::string::npos) << text;
}

// The limit of one holds at two levels: for the quotas block and for vm_quotas within it. Each is
// broken on its own, with the other kept within its limit.
TEST_F(GroupResourceTest, PlanRefusesASecondQuotaBlock) {
  // Name and template are given so that the expected text can consist of the one quota error and
  // nothing else.
  auto config = [&](Value quotas) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema, {{"name", Value::String("devs")},
                                                          {"template", Value::String("A=\"1\"")},
                                                          {"quotas", std::move(quotas)}})
        .State();
  };
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(
                def_.Schema, config(Value::List({Quotas({Datastore(1, 1, 1)}, {}, {}, {}),
                                                 Quotas({Datastore(2, 2, 2)}, {}, {}, {})})))),
            "error: quotas: attribute supports 1 item maximum, config has 2 declared (at quotas)\n");
  // The message counts the outer block (quotas.0.vm_quotas), but the path at the end has no index
  // (quotas.vm_quotas). Both forms are part of the expected text.
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(
                def_.Schema, config(Value::List({Quotas({}, {}, {}, {VM({}), VM({{"vms", Value::Int(2)}})})})))),
            "error: quotas.0.vm_quotas: attribute supports 1 item maximum, config has 2 declared (at quotas.vm_quotas)\n");
}

// User 5 is both a member and an administrator here, so the order can be seen: the user joins the
// group through crv.user.addgroup before crv.group.addadmin names them.
TEST_F(GroupResourceTest, CreateSendsMembersBeforeAdministratorsThenQuotasAndReads) {
  // Answers the listing by its method name, apart from the queue. The queued answers below thus
  // begin with the allocation, although the listing is the first call made.
  cloud_.caller->AnswerAlways("crv.grouppool.info", "<GROUP_POOL/>");
  cloud_.caller->AnswerInt(104);  // allocate
  // Five calls follow the allocation and come before the read: one update of the template, two
  // users added, one administrator added and one quota call. A change in the number of members
  // must change this count, or the record below would be handed to the wrong call.
  for (int i = 0; i < 5; ++i) cloud_.caller->AnswerInt(104);
  cloud_.caller->AnswerBody(Record(kEmptyQuotas));
  auto d = Accessor({{"template", Value::String("DESCRIPTION=\"team\"")},
                     {"users", Ints({3, 5})},
                     {"admins", Ints({5})},
                     {"quotas", Value::List({Quotas({Datastore(1, 10, 1000)}, {}, {}, {})})}});
  EXPECT_EQ(Show(resourceCorvaneGroupCreate(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "104");
  const std::string calls = cloud_.caller->Calls();
  // Cuts the log at the quota call so that its long text need not be repeated. If that call were
  // absent, find would give npos and the whole log would be compared, read included, so the
  // comparison would fail.
  EXPECT_EQ(calls.substr(0, calls.find("crv.group.quota")),
            "crv.grouppool.info()\ncrv.group.allocate(\"devs\")\n"
            "crv.group.update(104, \"DESCRIPTION=\"team\"\", 0)\n"
            "crv.user.addgroup(3, 104)\n"
            "crv.user.addgroup(5, 104)\n"
            "crv.group.addadmin(104, 5)\n");
  // Checks just the start of the quota text; the tests of the encoder above cover the rest of it.
  EXPECT_NE(calls.find("crv.group.quota(104, \"<Quotas><ID>0</ID><DATASTORE_QUOTA><DATASTORE><ID>1</ID>"),
            std::string::npos);
  EXPECT_NE(calls.find("crv.group.info(104, false)\n"), std::string::npos);
}

// Two scripts in one test. The first has neither members nor quotas, and its full log shows that
// no call is made for them. The second fails after the allocation has already succeeded.
TEST_F(GroupResourceTest, CreateWithoutQuotasSendsNoQuotaCallAndKeepsTheIDOnFailure) {
  cloud_.caller->AnswerAlways("crv.grouppool.info", "<GROUP_POOL/>");
  cloud_.caller->AnswerInt(104);
  // Answers the template update, the one change call left when there are no members and no quotas.
  cloud_.caller->AnswerInt(104);
  cloud_.caller->AnswerBody(Record(kEmptyQuotas, "", ""));
  auto d = Accessor({{"template", Value::String("A=\"1\"")}});
  EXPECT_EQ(Show(resourceCorvaneGroupCreate(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.grouppool.info()\ncrv.group.allocate(\"devs\")\ncrv.group.update(104, \"A=\"1\"\", 0)\ncrv.group.info(104, false)\n");

  // A second cloud gives the failing run its own queue and log, and its ID 105 cannot be confused
  // with the 104 above.
  testing::FakeCloud failing;
  failing.caller->AnswerAlways("crv.grouppool.info", "<GROUP_POOL/>");
  failing.caller->AnswerInt(105);
  // Refuses the template update. That call comes before the members are added, so nothing needs to
  // be queued for user 3.
  failing.caller->AnswerError(testing::CloudRefusal(CrvErrCode::ACTION, "bad template"));
  auto e = Accessor({{"template", Value::String("A=\"1\"")}, {"users", Ints({3})}});
  EXPECT_EQ(Show(resourceCorvaneGroupCreate(e, failing.controller)), "error:Corvane error [ACTION]: bad template");
  EXPECT_EQ(e.Id(), "105");  // the group exists: the host keeps track of it
}

TEST_F(GroupResourceTest, ReadWritesMembersAndOneQuotaElement) {
  cloud_.caller->AnswerBody(Record(kAllQuotas));
  auto d = Accessor({{"users", Ints({5, 3})}}, "104");
  EXPECT_EQ(Show(resourceCorvaneGroupRead(d, Meta())), "ok");
  EXPECT_EQ(d.Get("name"), Value::String("devs"));
  // Members are sets: their order is no change.
  EXPECT_EQ(d.Get("users").DebugString(), plugin::detail::ConvertForSchema(def_.Schema.at("users"), Ints({3, 5})).value().DebugString());
  EXPECT_EQ(d.Get("admins").size(), 1u);
  EXPECT_EQ(d.Get("delete_on_destruction"), Value::Bool(false));
  const Value& q = d.Get("quotas");
  ASSERT_EQ(q.size(), 1u);
  const Value& e = q.elements()[0];
  EXPECT_EQ(e.Attr("datastore_quotas")->DebugString(), Value::List({Datastore(1, 10, 1000)}).DebugString());
  const Value& vm = e.Attr("vm_quotas")->elements().at(0);
  EXPECT_EQ(vm.Attr("cpu")->NumberText(), "2.5");
  EXPECT_EQ(vm.Attr("running_cpu")->NumberText(), "0.1");  // not 0.10000000149
  EXPECT_EQ(vm.Attr("system_disk_size")->AsInt(), -2);
  EXPECT_EQ(vm.Attr("vms")->AsInt(), 8);
  EXPECT_EQ(e.Attr("network_quotas")->elements().at(0).Attr("leases")->AsInt(), 20);
  EXPECT_EQ(e.Attr("image_quotas")->elements().at(0).Attr("running_vms")->AsInt(), 3);
  EXPECT_EQ(cloud_.caller->Calls(), "crv.group.info(104, false)\ncrv.userpool.info()\n");

  // other members
  cloud_.caller->AnswerBody(Record(kEmptyQuotas, "<ID>3</ID><ID>9</ID>"));
  EXPECT_EQ(Show(resourceCorvaneGroupRead(d, Meta())), "ok");
  EXPECT_EQ(d.Get("users").size(), 2u);
}

TEST_F(GroupResourceTest, ReadOfQuotasLeavesOutWhatLimitsNothing) {
  const std::string defaults =
      "<DATASTORE_QUOTA><DATASTORE><ID>1</ID><IMAGES>-1</IMAGES><SIZE>-1</SIZE></DATASTORE></DATASTORE_QUOTA>"
      "<NETWORK_QUOTA/><IMAGE_QUOTA/><VM_QUOTA><VM><CPU>-1</CPU><MEMORY>-1</MEMORY><RUNNING_CPU>-1</RUNNING_CPU>"
      "<RUNNING_MEMORY>-1</RUNNING_MEMORY><RUNNING_VMS>-1</RUNNING_VMS><SYSTEM_DISK_SIZE>-1</SYSTEM_DISK_SIZE>"
      "<VMS>-1</VMS></VM></VM_QUOTA>";
  const Value declared = Value::List({Value::Object({{"vm_quotas", Value::List({Value::Object({})})}})});
  struct Case {
    const char* what;
    std::string quotas;
    std::map<std::string, Value> state;
    size_t blocks, vm_quotas, datastore_quotas;
  };
  const Case cases[] = {
      {"no quotas: no block", kEmptyQuotas, {}, 0, 0, 0},
      {"an empty block declared stays", kEmptyQuotas, {{"quotas", Value::List({Value::Object({})})}}, 1, 0, 0},
      {"entries at the default quota read as absent", defaults, {}, 0, 0, 0},
      {"a declared virtual machine quota at the default stays", defaults, {{"quotas", declared}}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    testing::FakeCloud cloud;
    cloud.caller->AnswerAlways("crv.userpool.info", "<USER_POOL/>");
    cloud.caller->AnswerBody(Record(c.quotas));
    auto d = Accessor(c.state, "104");
    EXPECT_EQ(Show(resourceCorvaneGroupRead(d, plugin::Meta(cloud.controller))), "ok") << c.what;
    const Value& q = d.Get("quotas");
    ASSERT_EQ(q.size(), c.blocks) << c.what;
    if (c.blocks == 0) continue;
    EXPECT_EQ(q.elements()[0].Attr("vm_quotas")->size(), c.vm_quotas) << c.what;
    EXPECT_EQ(q.elements()[0].Attr("datastore_quotas")->size(), c.datastore_quotas) << c.what;
  }
}

// The function compares what two templates mean, not how they are written. It gives no value when
// the stated text is equivalent, so the user's own spelling stays, and otherwise the cloud's text.
TEST_F(GroupResourceTest, ReadWritesTheTemplateOnlyWhenTheCloudsDiffers) {
  crvapi::dynamic::Template cloud;
  // Quotation marks inside the value make the cases cover escaping too: the stated text needs
  // backslashes in the plain form and none in the XML form.
  ASSERT_TRUE(cloud.AddPair("DESCRIPTION", "team \"a\"").ok());
  ASSERT_TRUE(cloud.AddVector("V").AddPair("K", "1").ok());
  struct Case {
    const char* stated;
    // Empty means the state is left as it is. Lower-case names, extra spaces, comments, unquoted
    // values and the XML form all count as the same template, but an empty stated text does not.
    std::optional<std::string> written;
  } cases[] = {
      {"DESCRIPTION=\"team \\\"a\\\"\"\nV=[K=\"1\"]", std::nullopt},
      {"  description = \"team \\\"a\\\"\"  # a comment\n\nv = [ k = 1 ]\n", std::nullopt},
      {"<TEMPLATE><DESCRIPTION>team \"a\"</DESCRIPTION><V><K>1</K></V></TEMPLATE>", std::nullopt},
      {"DESCRIPTION=\"hacked\"", cloud.String()},
      {"", cloud.String()},
      {"NOT A TEMPLATE \"", std::nullopt},  // unreadable here: kept
  };
  for (const Case& c : cases) EXPECT_EQ(flattenGroupTemplate(c.stated, cloud), c.written) << c.stated;
  // The plan follows the same rule as the read: a and A name one key, and 1 equals "1". Without
  // it, a template that differs in spelling alone would be planned as a change.
  EXPECT_TRUE(def_.Schema.at("template").DiffSuppressFunc("template", Value::String("A=\"1\""), Value::String("a = 1")));
  EXPECT_FALSE(def_.Schema.at("template").DiffSuppressFunc("template", Value::String("A=\"1\""), Value::String("A=2")));
}

// Prior state and plan differ in the template, the members and the quotas. User 3 is in both and
// must cause no call.
TEST_F(GroupResourceTest, UpdateAddsOnlyNewMembersAndSendsChangedQuotas) {
  // Both values are built through the schema, so the update compares two values of the same form
  // and finds just the real differences.
  plugin::Value prior = plugin::ResourceAccessor::FromRaw(def_.Schema,
                                                          {{"name", Value::String("devs")},
                                                           {"template", Value::String("A=\"1\"")},
                                                           {"users", Ints({3})},
                                                           {"admins", Ints({})},
                                                           {"quotas", Value::List({Quotas({Datastore(1, 1, 1)}, {}, {}, {})})}},
                                                          "104")
                            .State();
  plugin::Value planned = plugin::ResourceAccessor::FromRaw(def_.Schema,
                                                            {{"name", Value::String("devs")},
                                                             {"template", Value::String("A=\"2\"")},
                                                             {"users", Ints({3, 5})},
                                                             {"admins", Ints({5})},
                                                             {"quotas", Value::List({Quotas({Datastore(1, 2, 2)}, {}, {}, {})})}},
                                                            "104")
                              .State();
  plugin::ResourceAccessor d(def_.Schema, prior, planned);
  // Four answers for four calls: the template update, user 5 added, user 5 made administrator, and
  // the quotas. The record after them serves the closing read.
  for (int i = 0; i < 4; ++i) cloud_.caller->AnswerInt(104);
  cloud_.caller->AnswerBody(Record(kEmptyQuotas));
  EXPECT_EQ(Show(resourceCorvaneGroupUpdate(d, Meta())), "ok");
  const std::string calls = cloud_.caller->Calls();
  EXPECT_EQ(calls.substr(0, calls.find("crv.group.quota")),
            "crv.group.update(104, \"A=\"2\"\", 0)\n"
            "crv.user.addgroup(5, 104)\n"
            "crv.group.addadmin(104, 5)\n");
  // The prior limit was 1 and the planned one is 2, so this shows that the planned quotas are the
  // ones sent.
  EXPECT_NE(calls.find("<IMAGES>2</IMAGES>"), std::string::npos) << calls;
}

// Destroying the resource leaves the group in the cloud unless delete_on_destruction is true. The
// same accessor is then deleted three times to go through the outcomes.
TEST_F(GroupResourceTest, DeleteOnlyWhenAskedAndAGoneGroupIsDeleted) {
  auto keep = Accessor({}, "104");
  EXPECT_EQ(Show(resourceCorvaneGroupDelete(keep, Meta())), "ok");
  // Without the flag the delete succeeds and makes no call at all.
  EXPECT_EQ(cloud_.caller->Calls(), "");
  auto del = Accessor({{"delete_on_destruction", Value::Bool(true)}}, "104");
  EXPECT_EQ(Show(resourceCorvaneGroupDelete(del, Meta())), "ok");
  // A group that no longer exists is what the delete was after, so this refusal ends in success.
  // The ACTION refusal below is passed on with its message.
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "gone"));
  EXPECT_EQ(Show(resourceCorvaneGroupDelete(del, Meta())), "ok");
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::ACTION, "not empty"));
  EXPECT_EQ(Show(resourceCorvaneGroupDelete(del, Meta())), "error:Corvane error [ACTION]: not empty");
  // The log covers the whole test, and the first delete added nothing to it. The ID is still 104
  // in the third call, so a successful delete does not clear it.
  EXPECT_EQ(cloud_.caller->Calls(), "crv.group.delete(104)\ncrv.group.delete(104)\ncrv.group.delete(104)\n");
}

// The plan refuses what no call can change, on the attribute's path: the
// name. Members come and go in place.
TEST_F(GroupResourceTest, PlanReplacesTheGroupForARenameOnly) {
  auto state = [&](std::map<std::string, Value> raw) {
    raw.emplace("name", Value::String("devs"));
    raw.emplace("template", Value::String("A=\"1\""));
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, "104").State();
  };
  const Value prior = state({{"users", Ints({3, 5})}, {"admins", Ints({5})}});
  const struct {
    std::map<std::string, Value> config;
    std::string replaced;
  } cases[] = {
      {{{"name", Value::String("ops")}}, "name "},  // no call renames a group
      {{{"users", Ints({3})}, {"admins", Ints({})}}, ""},
      {{{"users", Ints({5, 3, 7})}}, ""},
      {{}, ""},  // members left out of the configuration stay
  };
  for (const auto& c : cases) {
    Value config = state(c.config);
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(def_, prior, config, config, "", Meta());
    EXPECT_EQ(plugin::DebugString(p.diagnostics), "");
    std::string replaced;
    for (const auto& path : p.requires_replace) replaced += plugin::PathString(path) + " ";
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST_F(GroupResourceTest, UpdateTakesMembersOutBeforeAddingNewOnes) {
  auto state = [&](Value users, Value admins) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema,
                                             {{"name", Value::String("devs")},
                                              {"template", Value::String("A=\"1\"")},
                                              {"users", std::move(users)},
                                              {"admins", std::move(admins)}},
                                             "104")
        .State();
  };
  plugin::ResourceAccessor d(def_.Schema, state(Ints({3, 5}), Ints({5})), state(Ints({3, 9}), Ints({3})));
  for (int i = 0; i < 4; ++i) cloud_.caller->AnswerInt(104);
  cloud_.caller->AnswerBody(Record(kEmptyQuotas, "<ID>3</ID><ID>9</ID>", "<ID>3</ID>"));
  EXPECT_EQ(Show(resourceCorvaneGroupUpdate(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.group.deladmin(104, 5)\n"
            "crv.userpool.info()\n"
            "crv.user.delgroup(5, 104)\n"
            "crv.user.addgroup(9, 104)\n"
            "crv.group.addadmin(104, 3)\n"
            "crv.group.info(104, false)\n"
            "crv.userpool.info()\n");
}

// A member whose primary group is the group cannot leave it: it is read
// apart (unless the state lists it) and no update tries to take it out.
TEST_F(GroupResourceTest, APrimaryMemberIsReadApartAndNeverTakenOut) {
  testing::FakeCloud cloud;
  cloud.caller->AnswerAlways("crv.userpool.info",
                             "<USER_POOL><USER><ID>3</ID><GID>1</GID><NAME>a</NAME></USER>"
                             "<USER><ID>9</ID><GID>104</GID><NAME>b</NAME></USER></USER_POOL>");
  const plugin::Meta meta = cloud.controller;
  struct Case {
    const char* what;
    Value users;  // in the state
    const char* read;
  };
  const Case cases[] = {
      {"an import", Value(), "set[3]"},
      {"a state without it", Ints({3}), "set[3]"},
      {"a state that lists it", Ints({3, 9}), "set[3, 9]"},
  };
  for (const Case& c : cases) {
    cloud.caller->AnswerBody(Record(kEmptyQuotas, "<ID>3</ID><ID>9</ID>", ""));
    auto d = Accessor(c.users.IsNull() ? std::map<std::string, Value>{} : std::map<std::string, Value>{{"users", c.users}}, "104");
    EXPECT_EQ(Show(resourceCorvaneGroupRead(d, meta)), "ok") << c.what;
    EXPECT_EQ(d.Get("users").DebugString(), c.read) << c.what;
    EXPECT_EQ(d.Get("primary_users").DebugString(), "set[9]") << c.what;
  }

  // Both taken out of the configuration: only 3 leaves.
  auto state = [&](Value users) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema, {{"name", Value::String("devs")}, {"users", std::move(users)}},
                                             "104")
        .State();
  };
  plugin::ResourceAccessor d(def_.Schema, state(Ints({3, 9})), state(Ints({})));
  cloud.caller->AnswerInt(104);
  cloud.caller->AnswerBody(Record(kEmptyQuotas, "<ID>9</ID>", ""));
  const std::string before = cloud.caller->Calls();
  EXPECT_EQ(Show(resourceCorvaneGroupUpdate(d, meta)), "ok");
  EXPECT_EQ(cloud.caller->Calls().substr(before.size()),
            "crv.userpool.info()\ncrv.user.delgroup(3, 104)\ncrv.group.info(104, false)\ncrv.userpool.info()\n");
  EXPECT_EQ(d.Get("users").DebugString(), "set[]");
}

TEST_F(GroupResourceTest, PlanRefusesWhatTheCloudCannotKeep) {
  auto plan = [&](std::map<std::string, Value> config) {
    const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
    config["name"] = Value::String("devs");
    const Value v = plugin::ResourceAccessor::FromRaw(def_.Schema, config).State();
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(def_, Value::Null(t), v, v, "", Meta());
    return plugin::DebugString(p.diagnostics);
  };
  auto quotas = [](const char* list, std::vector<Value> entries) {
    return Value::List({Value::Object({{list, Value::List(std::move(entries))}})});
  };
  struct Case {
    const char* what;
    std::map<std::string, Value> config;
    const char* want;
  };
  const Case cases[] = {
      {"an administrator who is a member", {{"users", Ints({3})}, {"admins", Ints({3})}}, ""},
      {"an administrator who is no member", {{"users", Ints({3})}, {"admins", Ints({4})}},
       "error: admins: user 4 is not a member of the group: list it in users too (at admins)\n"},
      {"two entries of one datastore",
       {{"quotas", quotas("datastore_quotas", {Value::Object({{"id", Value::Int(1)}, {"images", Value::Int(2)}}),
                                               Value::Object({{"id", Value::Int(1)}, {"size", Value::Int(9)}})})}},
       "error: datastore_quotas: datastore 1 has more than one entry; the cloud keeps one quota per datastore: "
       "declare its limits in one entry (at quotas.datastore_quotas)\n"},
      {"an entry with its id alone", {{"quotas", quotas("network_quotas", {Value::Object({{"id", Value::Int(0)}})})}},
       "error: network_quotas: the entry of network 0 sets no limit (every limit is the default quota, which the "
       "cloud keeps as no entry): give a limit or take the entry out (at quotas.network_quotas)\n"},
      {"an entry with a limit", {{"quotas", quotas("image_quotas", {Value::Object({{"id", Value::Int(7)}, {"running_vms", Value::Int(2)}})})}},
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.config), c.want) << c.what;
}

// The resource and the data source share one name but sit in separate maps. The framework returns
// a list of problems, which must be empty.
TEST_F(GroupResourceTest, DefinitionPassesTheFrameworkChecks) {
  plugin::Provider p;
  p.ResourcesMap["corvane_group"] = def_;
  p.DataSourcesMap["corvane_group"] = dataCorvaneGroup();
  EXPECT_EQ(plugin::InternalValidate(p), std::vector<std::string>{});
  EXPECT_TRUE(def_.ImportPassthrough);
  // The elements of quotas are described by a nested resource and not by a plain element type, so
  // Elem must be unset and ElemResource set.
  EXPECT_FALSE(def_.Schema.at("quotas").Elem);
  EXPECT_FALSE(def_.Schema.at("quotas").ElemResource->Schema.at("network_quotas").Computed);
  // Nothing of the quotas is computed: what is taken out goes back to the default quota.
  EXPECT_FALSE(def_.Schema.at("quotas").Computed);
  EXPECT_FALSE(def_.Schema.at("quotas").ElemResource->Schema.at("image_quotas").Computed);
}

// The lookup takes two calls: the pool to turn the name into an ID, then the record of that ID for
// members and quotas.
TEST(GroupDataSourceTest, LooksTheGroupUpByNameAndKeepsFractionalCPUQuotas) {
  plugin::Resource ds = dataCorvaneGroup();
  testing::FakeCloud cloud;
  // Another group stands first in the pool, so taking the first entry without comparing names
  // would give ID 0 instead of 104.
  cloud.caller->AnswerBody("<GROUP_POOL><GROUP><ID>0</ID><NAME>corvaneadmin</NAME></GROUP><GROUP><ID>104</ID>"
                           "<NAME>devs</NAME></GROUP></GROUP_POOL>");
  cloud.caller->AnswerBody(Record(kAllQuotas));
  plugin::engine::DataReadResult r = plugin::engine::ReadDataSource(
      ds, Value::Object({{"name", Value::String("devs")}}, plugin::ImpliedType(ds.Schema, true)), cloud.controller);
  // Stops the test on an error, because the state read below would then not hold the expected
  // attributes.
  ASSERT_FALSE(plugin::HasError(r.diagnostics)) << plugin::DebugString(r.diagnostics);
  EXPECT_EQ(r.state.Attr("id")->AsString(), "104");
  // The users are compared as a list of numbers in the record's order, unlike in the resource,
  // where order does not count.
  EXPECT_EQ(*r.state.Attr("users"), Value::List(plugin::Type::Number(), {Value::Int(3), Value::Int(5)}));
  const Value& vm = r.state.Attr("quotas")->elements().at(0).Attr("vm_quotas")->elements().at(0);
  EXPECT_EQ(vm.Attr("cpu")->NumberText(), "2.5");
  EXPECT_EQ(cloud.caller->Calls(), "crv.grouppool.info()\ncrv.group.info(104, false)\n");

  // The pool lacks the wanted name. The lookup must end in an error that quotes the name, rather
  // than in an empty state.
  testing::FakeCloud none;
  none.caller->AnswerBody("<GROUP_POOL><GROUP><ID>0</ID><NAME>corvaneadmin</NAME></GROUP></GROUP_POOL>");
  r = plugin::engine::ReadDataSource(
      ds, Value::Object({{"name", Value::String("devs")}}, plugin::ImpliedType(ds.Schema, true)), none.controller);
  EXPECT_EQ(plugin::DebugString(r.diagnostics), "error: no group matches name \"devs\"\n");
}

}  // namespace
}  // namespace corvane
