// The builder, reader and operations of corvane_template against a scripted
// cloud.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/data_corvane_template.h"
#include "corvane/resource_corvane_template.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using crvapi::errors::CrvErrCode;
using plugin::Value;

// One string for both outcomes, so that a table row can hold either "ok" or the full error text it
// expects.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

// Used for both tags and context, which are string maps whose keys the tests declare in lower case
// while the cloud stores them in upper case.
Value Tags(std::map<std::string, Value> m) { return Value::Map(plugin::Type::String(), std::move(m)); }
// Two values stand for absence here: size 0 for a disk without a SIZE, and image -1 for a disk
// that names its image by name. Neither is written to the cloud as a number.
Value Disk(int64_t image, int64_t size) {
  return Value::Object({{"image_id", Value::Int(image)}, {"size", Value::Int(size)}});
}

// A template record as the cloud answers it; `tmpl` is the TEMPLATE's XML.
std::string Record(const std::string& name, const std::string& tmpl) {
  // The permission bits amount to 640, and the record is template 9 in each test. Since tmpl goes
  // in as raw XML, a test decides exactly which elements are present, empty or repeated.
  return "<VMTEMPLATE><ID>9</ID><UID>0</UID><GID>1</GID><UNAME>admin</UNAME><GNAME>users</GNAME><NAME>" + name +
         "</NAME><PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A><GROUP_U>1</GROUP_U>"
         "<GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U><OTHER_M>0</OTHER_M><OTHER_A>0</OTHER_A>"
         "</PERMISSIONS><REGTIME>1700000000</REGTIME><TEMPLATE>" +
         tmpl + "</TEMPLATE></VMTEMPLATE>";
}

// Holds the template's definition and a scripted cloud. Create and read start from Accessor,
// updates from Change, and the tests compare the call log, the resulting attributes or both.
// Answers without a method name are used up in call order, so they must be queued in the order in
// which the operation makes its calls.
class TemplateTest : public ::testing::Test {
 protected:
  // Adds no defaults: what a test leaves out is absent. Passing an ID makes the accessor stand for
  // an existing template.
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  // An update from `old_attrs` to `new_attrs` of template 9.
  plugin::ResourceAccessor Change(std::map<std::string, Value> old_attrs, std::map<std::string, Value> new_attrs) {
    const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
    // Both maps are copies, so setting the ID here does not touch the caller's values. An update
    // needs the same ID on both sides. Other attributes get no such help: one that is given on one
    // side alone counts as added or removed, which is why the tests repeat the name.
    old_attrs["id"] = new_attrs["id"] = Value::String("9");
    return plugin::ResourceAccessor(def_.Schema, Value::Object(old_attrs, t), Value::Object(new_attrs, t));
  }
  plugin::Meta Meta() const { return cloud_.controller; }

  plugin::Resource def_ = resourceCorvaneTemplate();
  testing::FakeCloud cloud_;
};

TEST_F(TemplateTest, BuilderPutsNameAndContextBeforeTheMachineAttributes) {
  auto d = Accessor({{"name", Value::String("tpl")},
                     {"context", Tags({{"network", Value::String("YES")}})},
                     {"memory", Value::Int(512)},
                     {"tags", Tags({{"env", Value::String("prod")}})}});
  // Attributes that are not set, such as cpu or disk, leave no line at all. Numbers are written as
  // quoted text, context becomes a vector with upper-case keys, and the tags come last.
  EXPECT_EQ(generateTemplate(d), "NAME=\"tpl\"\nCONTEXT=[\n    NETWORK=\"YES\" ]\nMEMORY=\"512\"\nENV=\"prod\"");
}

TEST_F(TemplateTest, CreateAllocatesThenMergesTheDeprecatedTextThenReads) {
  cloud_.caller->AnswerAlways("crv.templatepool.info", "<VMTEMPLATE_POOL/>");
  // The first 9 answers the allocation and gives the new ID; the second answers the update that
  // merges the text.
  cloud_.caller->AnswerInt(9);
  cloud_.caller->AnswerInt(9);
  cloud_.caller->AnswerBody(Record("tpl", "<LOGO>x.png</LOGO>"));
  auto d = Accessor({{"name", Value::String("tpl")}, {"template", Value::String("LOGO=\"x.png\"")}});
  EXPECT_EQ(Show(resourceCorvaneTemplateCreate(d, Meta())), "ok");
  // The allocation carries the name and the create token, while the deprecated text goes in a
  // second call whose last argument, 1, merges it into what is stored. The read comes last, so the
  // state reflects both.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.templatepool.info(-3, -1, -1)\ncrv.template.allocate(\"NAME=\"tpl\"\nCORVANE_CREATE_TOKEN=\"T\"\")\n"
            "crv.template.update(9, \"LOGO=\"x.png\"\", 1)\n"
            "crv.template.info(9, false, false)\n");
  // This value is rendered from the record's XML, where the LOGO element becomes LOGO="x.png". It
  // matches the configured text because the cloud stored the same pair.
  EXPECT_EQ(d.GetString("template"), "LOGO=\"x.png\"");
}

// Both failures happen after the allocation, so the ID must survive them. Otherwise the template
// would exist in the cloud without being tracked.
TEST_F(TemplateTest, CreateKeepsTheIDWhenALaterStepFails) {
  const std::pair<const char*, const char*> steps[] = {
      {"merge", "error:Corvane error [INTERNAL]: no"},
      {"chmod", "error:setting the permissions of template 9 to 640 failed: Corvane error [INTERNAL]: no"}};
  for (const auto& [failing, want] : steps) {
    testing::FakeCloud cloud;
    cloud.caller->AnswerAlways("crv.templatepool.info", "<VMTEMPLATE_POOL/>");
    cloud.caller->AnswerInt(9);
    // One more success lets the merge pass and moves the refusal on to the chmod.
    if (std::string(failing) == "chmod") cloud.caller->AnswerInt(9);
    cloud.caller->AnswerError(testing::CloudRefusal(CrvErrCode::INTERNAL, "no"));
    auto d = Accessor({{"name", Value::String("tpl")},
                       {"template", Value::String("LOGO=\"x\"")},
                       {"permissions", Value::String("640")}});
    // The merge error is passed on as the cloud gave it, while the chmod error is wrapped with the
    // template ID and the mode, here 9 and 640.
    EXPECT_EQ(Show(resourceCorvaneTemplateCreate(d, cloud.controller)), want) << failing;
    EXPECT_EQ(d.Id(), "9") << failing;
  }
}

TEST_F(TemplateTest, ReadWritesTheRecordAndTheMachineAttributes) {
  const struct {
    const char* what;
    std::string tmpl_xml;
    std::map<std::string, Value> declared;
    std::string key;
    std::string want;  // DefaultForm-like print of the attribute
  } cases[] = {
      {"a disk without SIZE reads as absent", "<DISK><IMAGE_ID>0</IMAGE_ID></DISK>", {}, "disk",
       "0/0"},
      {"graphics without a port (only machines get one) reads back",
       "<GRAPHICS><TYPE>VNC</TYPE><LISTEN>0.0.0.0</LISTEN><KEYMAP>en-us</KEYMAP></GRAPHICS>", {}, "graphics",
       "VNC/0.0.0.0/en-us/"},
      {"sizes read back", "<CPU>0.500000</CPU><MEMORY>1024</MEMORY>", {}, "memory", "1024"},
      {"a declared tag the template lacks reads as absent", "<ENV>prod</ENV>",
       {{"tags", Tags({{"env", Value::String("?")}, {"team", Value::String("a")}})}}, "tags", "env=prod"},
      {"declared context keys read back without regard to case", "<CONTEXT><NETWORK>NO</NETWORK></CONTEXT>",
       {{"context", Tags({{"network", Value::String("YES")}})}}, "context", "network=NO"},
  };
  for (const auto& c : cases) {
    // The cloud is shared by all rows, and each read uses up one body, so exactly one is queued
    // per row.
    cloud_.caller->AnswerBody(Record("tpl", c.tmpl_xml));
    // The declared attributes matter to the read: tags and context are looked up by the keys found
    // here, so a stored key that was not declared would not show up in the result.
    std::map<std::string, Value> raw = c.declared;
    raw["name"] = Value::String("tpl");
    auto d = Accessor(raw, "9");
    // A failed read ends the whole test here, before the code below indexes into lists that would
    // then be empty.
    ASSERT_EQ(Show(resourceCorvaneTemplateRead(d, Meta())), "ok") << c.what;
    const Value& v = d.Get(c.key);
    std::string got;
    // A missing SIZE reads as 0, so image 0 without a size prints "0/0".
    if (c.key == "disk") {
      got = std::to_string(v.elements()[0].Attr("image_id")->AsInt()) + "/" +
            std::to_string(v.elements()[0].Attr("size")->AsInt());
    } else if (c.key == "graphics") {
      ASSERT_EQ(v.size(), 1u) << c.what;
      const Value& g = v.elements()[0];
      got = g.Attr("type")->AsString() + "/" + g.Attr("listen")->AsString() + "/" + g.Attr("keymap")->AsString() +
            "/" + g.Attr("port")->AsString();
    } else if (c.key == "memory") {
      got = std::to_string(v.AsInt());
      // The stored text "0.500000" must become the number 0.5, which a binary float holds exactly,
      // so a plain comparison is enough.
      EXPECT_EQ(d.GetFloat("cpu"), 0.5) << c.what;
    } else {
      // Keys come back as they were declared, not as they are stored: ENV is printed as env and
      // NETWORK as network. The declared team is missing from the template, so it adds nothing.
      for (const auto& [k, e] : v.entries()) got += (got.empty() ? "" : " ") + k + "=" + e.AsString();
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(TemplateTest, ReadKeepsTheWholeStoredTemplateAndTheOwnership) {
  cloud_.caller->AnswerBody(Record("tpl", "<MEMORY>64</MEMORY><OS><ARCH>x86_64</ARCH><BOOT></BOOT></OS>"));
  auto d = Accessor({{"name", Value::String("old")}}, "9");
  ASSERT_EQ(Show(resourceCorvaneTemplateRead(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(), "crv.template.info(9, false, false)\n");
  // The whole template is rendered, including OS, which the configuration never mentioned. A pair
  // with an empty value is kept as BOOT="", so the text shows what the cloud really has.
  EXPECT_EQ(d.GetString("template"), "MEMORY=\"64\"\nOS=[\n    ARCH=\"x86_64\",\n    BOOT=\"\" ]");
  EXPECT_EQ(d.GetString("name") + " " + d.GetString("permissions") + " " + d.GetString("uname") + " " +
                d.GetString("gname") + " " + std::to_string(d.GetInt("gid")) + " " + std::to_string(d.GetInt("reg_time")),
            "tpl 640 admin users 1 1700000000");
}

TEST_F(TemplateTest, AMemoryChangeRewritesTheStoredTemplateWithTheReplaceType) {
  // the record before the update and for the read that ends it
  cloud_.caller->AnswerAlways("crv.template.info",
                              Record("tpl",
                                     "<LOGO>x.png</LOGO><MEMORY>512</MEMORY><DISK><IMAGE_ID>0</IMAGE_ID></DISK>"
                                     "<DISK><IMAGE_ID>1</IMAGE_ID><SIZE>10</SIZE></DISK><NIC><NETWORK_ID>0</NETWORK_ID></NIC>"
                                     "<ENV>prod</ENV>"));
  // the state holds what the reader gave: no size for the first disk, no
  // security groups for the NIC
  const Value nic = Value::List({Value::Object({{"network_id", Value::Int(0)}, {"security_groups", Value::List({})}})});
  // Two things change here: memory goes from 512 to 1024 and the second disk is dropped. The NIC
  // and the tags are the same on both sides.
  auto d = Change({{"name", Value::String("tpl")},
                   {"memory", Value::Int(512)},
                   {"disk", Value::List({Disk(0, 0), Disk(1, 10)})},
                   {"nic", nic},
                   {"tags", Tags({{"env", Value::String("prod")}})}},
                  {{"name", Value::String("tpl")},
                   {"memory", Value::Int(1024)},
                   {"disk", Value::List({Disk(0, 0)})},
                   {"nic", nic},
                   {"tags", Tags({{"env", Value::String("prod")}})}});
  // The stored MEMORY and both DISK vectors are taken out, and the planned ones are added after
  // what remains, LOGO and NIC. ENV also ends up last although its value is unchanged, because the
  // declared tags are written after the machine attributes. The first disk's size 0 produces no
  // SIZE.
  EXPECT_EQ(Show(resourceCorvaneTemplateUpdate(d, Meta())), "ok");
  // only the keys of what changed are written again: the NIC stays as stored
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.template.info(9, false, false)\n"
            "crv.template.update(9, \"LOGO=\"x.png\"\nNIC=[\n    NETWORK_ID=\"0\" ]\nMEMORY=\"1024\"\n"
            "DISK=[\n    IMAGE_ID=\"0\" ]\nENV=\"prod\"\", 0)\n"
            "crv.template.info(9, false, false)\n");
}

TEST_F(TemplateTest, ARoleChangeRewritesTheGroupInPlace) {
  // a new template would replace every machine made from it: nothing forces one
  for (const auto& [key, schema] : def_.Schema) EXPECT_FALSE(schema.ForceNew) << key;
  cloud_.caller->AnswerAlways("crv.template.info",
                              Record("tpl", "<MEMORY>512</MEMORY><VMGROUP><VMGROUP_ID>4</VMGROUP_ID><ROLE>web</ROLE>"
                                            "</VMGROUP><ENV>prod</ENV>"));
  // Gives both sides the same group ID, so the role is the one difference between state and plan.
  auto group = [](const char* role) {
    return Value::List({Value::Object({{"vmgroup_id", Value::Int(4)}, {"role", Value::String(role)}})});
  };
  // No tags are declared here, so ENV is a pair the configuration does not manage. It keeps its
  // place in the rewritten text and VMGROUP moves to the end.
  auto d = Change({{"name", Value::String("tpl")}, {"memory", Value::Int(512)}, {"vmgroup", group("web")}},
                  {{"name", Value::String("tpl")}, {"memory", Value::Int(512)}, {"vmgroup", group("db")}});
  EXPECT_EQ(Show(resourceCorvaneTemplateUpdate(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.template.info(9, false, false)\n"
            "crv.template.update(9, \"MEMORY=\"512\"\nENV=\"prod\"\nVMGROUP=[\n    VMGROUP_ID=\"4\",\n    ROLE=\"db\" ]\", 0)\n"
            "crv.template.info(9, false, false)\n");
}

// A NIC or disk edit rewrites that member only: the keys it does not manage
// stay, and a NIC that names its network by name keeps the name.
TEST_F(TemplateTest, AMemberEditKeepsTheKeysItDoesNotManageAndTheNetworkByName) {
  // The first NIC has a network name and no ID; the second has both. The disks carry CACHE, and
  // the first also DEV_PREFIX, none of which the configuration manages. If a rewrite built its
  // vectors from the plan alone, all of these would be lost.
  const std::string stored =
      "<NIC><NETWORK>n1</NETWORK><NETWORK_UNAME>corvaneadmin</NETWORK_UNAME><MODEL>virtio</MODEL></NIC>"
      "<NIC><NETWORK_ID>3</NETWORK_ID><NETWORK>n3</NETWORK></NIC>"
      "<DISK><IMAGE_ID>0</IMAGE_ID><SIZE>10</SIZE><DEV_PREFIX>vd</DEV_PREFIX><CACHE>none</CACHE></DISK>"
      "<DISK><IMAGE_ID>1</IMAGE_ID><CACHE>writeback</CACHE></DISK>";
  // A network of -1 is what the state holds for a NIC that has no NETWORK_ID. A null model leaves
  // the attribute out altogether instead of setting it to an empty string.
  auto nic = [](int64_t network, const char* model) {
    std::map<std::string, Value> m = {{"network_id", Value::Int(network)}, {"security_groups", Value::List({})}};
    if (model != nullptr) m["model"] = Value::String(model);
    return Value::Object(m);
  };
  // The prior state, matching the stored XML: the NIC by name, then network 3; image 0 with size
  // 10, then image 1 without a size.
  const Value nics = Value::List({nic(-1, "virtio"), nic(3, nullptr)});
  const Value disks = Value::List({Disk(0, 10), Disk(1, 0)});
  // Each row edits the NICs or the disks and leaves the other list as it was. A kept vector shows
  // its unmanaged keys first and the managed ones after them, as in DEV_PREFIX, CACHE, IMAGE_ID,
  // SIZE. The removal row shows that stored keys follow the disk's image and not its position:
  // image 1 moves to first place and still has its own writeback cache.
  const struct {
    const char* what;
    Value nic, disk;
    std::string text;  // what the update sends
  } cases[] = {
      {"a model edit keeps the network's name", Value::List({nic(-1, "e1000"), nic(3, nullptr)}), disks,
       "NIC=[\n    NETWORK=\"n1\",\n    NETWORK_UNAME=\"corvaneadmin\",\n    MODEL=\"e1000\" ]\n"
       "NIC=[\n    NETWORK=\"n3\",\n    NETWORK_ID=\"3\" ]"},
      {"a network ID instead of the name drops the name", Value::List({nic(5, "virtio"), nic(3, nullptr)}), disks,
       "NIC=[\n    NETWORK_ID=\"5\",\n    MODEL=\"virtio\" ]\nNIC=[\n    NETWORK=\"n3\",\n    NETWORK_ID=\"3\" ]"},
      {"a size edit keeps the disk's own keys", nics, Value::List({Disk(0, 20), Disk(1, 0)}),
       "DISK=[\n    DEV_PREFIX=\"vd\",\n    CACHE=\"none\",\n    IMAGE_ID=\"0\",\n    SIZE=\"20\" ]\n"
       "DISK=[\n    CACHE=\"writeback\",\n    IMAGE_ID=\"1\" ]"},
      {"removing the first disk keeps the second one's keys", nics, Value::List({Disk(1, 0)}),
       "DISK=[\n    CACHE=\"writeback\",\n    IMAGE_ID=\"1\" ]"},
      // the host pairs blocks by position: the one by name moved to the second place
      {"a NIC inserted before the one by name leaves it its name",
       Value::List({nic(5, "virtio"), nic(-1, "e1000"), nic(3, nullptr)}), disks,
       "NIC=[\n    NETWORK_ID=\"5\",\n    MODEL=\"virtio\" ]\n"
       "NIC=[\n    NETWORK=\"n1\",\n    NETWORK_UNAME=\"corvaneadmin\",\n    MODEL=\"e1000\" ]\n"
       "NIC=[\n    NETWORK=\"n3\",\n    NETWORK_ID=\"3\" ]"},
  };
  for (const auto& c : cases) {
    // Each row gets its own cloud, so the text searched for below cannot come from an earlier
    // row's call.
    testing::FakeCloud cloud;
    cloud.caller->AnswerAlways("crv.template.info", Record("tpl", stored));
    auto d = Change({{"name", Value::String("tpl")}, {"nic", nics}, {"disk", disks}},
                    {{"name", Value::String("tpl")}, {"nic", c.nic}, {"disk", c.disk}});
    EXPECT_EQ(Show(resourceCorvaneTemplateUpdate(d, cloud.controller)), "ok") << c.what;
    const std::string calls = cloud.caller->Calls();
    // A search is enough, since the order relative to the rest of the template is not the point
    // here. On a miss the whole log is printed to show what was sent instead.
    EXPECT_NE(calls.find(c.text), std::string::npos) << c.what << "\n" << calls;
  }
}

// A disk that names its image by name keeps the name through an edit of
// another member; a new image ID drops it.
TEST_F(TemplateTest, ADiskThatNamesItsImageKeepsTheName) {
  // The disk has a name and an owner for its image but no IMAGE_ID, so the state holds -1 for the
  // image.
  const std::string stored =
      "<DISK><IMAGE>base</IMAGE><IMAGE_UNAME>corvaneadmin</IMAGE_UNAME><SIZE>10</SIZE></DISK>";
  // With the image still at -1, IMAGE and IMAGE_UNAME are kept, and no IMAGE_ID="-1" is sent. With
  // image 4 both are dropped, so the disk does not point at two images at once.
  const struct {
    const char* what;
    Value disk;
    std::string text;
  } cases[] = {
      {"a size edit", Disk(-1, 20), "DISK=[\n    IMAGE=\"base\",\n    IMAGE_UNAME=\"corvaneadmin\",\n    SIZE=\"20\" ]"},
      {"an image ID instead", Disk(4, 10), "DISK=[\n    IMAGE_ID=\"4\",\n    SIZE=\"10\" ]"},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    cloud.caller->AnswerAlways("crv.template.info", Record("tpl", stored));
    auto d = Change({{"name", Value::String("tpl")}, {"disk", Value::List({Disk(-1, 10)})}},
                    {{"name", Value::String("tpl")}, {"disk", Value::List({c.disk})}});
    EXPECT_EQ(Show(resourceCorvaneTemplateUpdate(d, cloud.controller)), "ok") << c.what;
    const std::string calls = cloud.caller->Calls();
    EXPECT_NE(calls.find(c.text), std::string::npos) << c.what << "\n" << calls;
  }
}

TEST_F(TemplateTest, ARemovedTagLeavesTheStoredTemplate) {
  cloud_.caller->AnswerAlways("crv.template.info", Record("tpl", "<MEMORY>512</MEMORY><ENV>prod</ENV><TEAM>a</TEAM>"));
  // The update learns from the old tags which stored pairs it owns: team is in the state but not
  // in the plan, so TEAM is taken out, and env is written with its new value. A stored pair that
  // was never declared, like LOGO in the memory test, would stay.
  auto d = Change({{"name", Value::String("tpl")},
                   {"memory", Value::Int(512)},
                   {"tags", Tags({{"env", Value::String("prod")}, {"team", Value::String("a")}})}},
                  {{"name", Value::String("tpl")}, {"memory", Value::Int(512)}, {"tags", Tags({{"env", Value::String("dev")}})}});
  EXPECT_EQ(Show(resourceCorvaneTemplateUpdate(d, Meta())), "ok");
  // TEAM can disappear because the call's last argument is 0, which replaces the stored text; a
  // merge would have left it there.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.template.info(9, false, false)\n"
            "crv.template.update(9, \"MEMORY=\"512\"\nENV=\"dev\"\", 0)\ncrv.template.info(9, false, false)\n");
}

TEST_F(TemplateTest, UpdateOfOwnershipAttributesOnlyMakesTheirCalls) {
  // These answers follow the calls one by one: the opening read, the rename, a read after it, the
  // chmod and the closing read. After the rename the record has to carry the new name, as the real
  // cloud would show it.
  cloud_.caller->AnswerBody(Record("tpl", "<MEMORY>512</MEMORY>"));
  cloud_.caller->AnswerInt(9);
  cloud_.caller->AnswerBody(Record("tpl2", "<MEMORY>512</MEMORY>"));
  cloud_.caller->AnswerInt(0);                                       // chmod
  cloud_.caller->AnswerBody(Record("tpl2", "<MEMORY>512</MEMORY>"));  // the read that ends the update
  // Four attributes differ, but just two lead to a call. The name gives the rename and the mode
  // gives the chmod, where 600 is sent as 1, 1, 0 for the owner and zeros for the rest.
  auto d = Change({{"name", Value::String("tpl")}, {"group", Value::String("users")}, {"template", Value::String("A=\"1\"")},
                   {"permissions", Value::String("640")}},
                  {{"name", Value::String("tpl2")}, {"template", Value::String("")}, {"permissions", Value::String("600")}});
  EXPECT_EQ(Show(resourceCorvaneTemplateUpdate(d, Meta())), "ok");
  // an emptied deprecated text makes no call; a group taken out of the
  // configuration is not managed: the template stays where it is
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.template.info(9, false, false)\ncrv.template.rename(9, \"tpl2\")\ncrv.template.info(9, false, false)\n"
            "crv.template.chmod(9, 1, 1, 0, 0, 0, 0, 0, 0, 0)\n"
            "crv.template.info(9, false, false)\n");
}

TEST_F(TemplateTest, PlanShowsTheStoredTextUnknownWhenTheContentChanges) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  // Builds state, proposal and configuration from the same parts, so that only the memory and the
  // text can differ between them.
  auto state = [&](int64_t memory, Value text) {
    return Value::Object({{"id", Value::String("9")}, {"name", Value::String("tpl")}, {"memory", Value::Int(memory)},
                          {"template", std::move(text)}},
                         t);
  };
  const Value stored = Value::String("MEMORY=\"512\"");
  const struct {
    const char* what;
    int64_t memory;
    Value configured_text;
    bool unknown;
  } cases[] = {
      {"a memory change", 1024, Value::Null(plugin::Type::String()), true},
      {"no change", 512, Value::Null(plugin::Type::String()), false},
      {"a declared text stays as declared", 1024, Value::String("A=\"1\""), false},
  };
  for (const auto& c : cases) {
    Value config = state(c.memory, c.configured_text);
    // The proposal takes the stored text when the configuration has none, as happens with a
    // computed attribute that is not set. That is the stale value the function under test has to
    // deal with.
    plugin::DiffAccessor d(def_.Schema, state(512, stored), state(c.memory, c.configured_text.IsNull() ? stored : c.configured_text),
                           config);
    ASSERT_EQ(Show(resourceCorvaneTemplateCustomizeDiff(d, Meta())), "ok") << c.what;
    // With memory going from 512 to 1024, the stored MEMORY="512" can no longer be promised, so
    // the plan has to show the text as unknown. If nothing changes it stays known and no
    // difference appears. A declared text is what the user asked for, so it is kept even when the
    // memory changes.
    EXPECT_EQ(!d.planned().Attr("template")->IsKnown(), c.unknown) << c.what;
  }
}

TEST_F(TemplateTest, DataSourceLooksTheTemplateUpByName) {
  const plugin::Resource ds = dataCorvaneTemplate();
  // The tags filter: the pool's template carries the pair.
  const std::string stored =
      "<CPU>1</CPU><CONTEXT><NETWORK>YES</NETWORK><SSH_PUBLIC_KEY>k</SSH_PUBLIC_KEY></CONTEXT>"
      "<NIC><NETWORK_ID>3</NETWORK_ID><MODEL>virtio</MODEL></NIC><ENV>prod</ENV><TEAM>a</TEAM>";
  // The lookup takes two calls: the pool finds the entry by name and tag, and the second fetches
  // template 9 by its ID. Both answers carry the same content.
  cloud_.caller->AnswerBody("<VMTEMPLATE_POOL>" + Record("tpl", stored) + "</VMTEMPLATE_POOL>");
  cloud_.caller->AnswerBody(Record("tpl", stored));
  // The filter says env while the template stores ENV, so the match must ignore case.
  auto d = plugin::ResourceAccessor::FromRaw(ds.Schema, {{"name", Value::String("tpl")},
                                                         {"tags", Tags({{"env", Value::String("prod")}})}});
  ASSERT_EQ(Show(ds.Read(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(), "crv.templatepool.info(-2, -1, -1)\ncrv.template.info(9, false, false)\n");
  EXPECT_EQ(d.Id(), "9");
  EXPECT_EQ(d.Get("nic").elements()[0].Attr("model")->AsString(), "virtio");
  EXPECT_EQ(d.GetString("permissions"), "640");
  EXPECT_EQ(d.Get("tags"), Tags({{"env", Value::String("prod")}}));  // the filter, as given
  // the results: every tag the template carries, and its whole context
  EXPECT_EQ(d.Get("all_tags"), Tags({{"ENV", Value::String("prod")}, {"TEAM", Value::String("a")}}));
  // Unlike the resource, which reads back declared keys, the data source returns the whole context
  // with the keys as the cloud spells them.
  EXPECT_EQ(d.Get("context"), Tags({{"NETWORK", Value::String("YES")}, {"SSH_PUBLIC_KEY", Value::String("k")}}));
  EXPECT_FALSE(ds.Schema.at("context").Optional) << "a result, not an argument";

  // With an empty pool there is no ID to fetch, so this one answer is enough. The lookup must fail
  // with the name it searched for instead of returning an empty result.
  cloud_.caller->AnswerBody("<VMTEMPLATE_POOL></VMTEMPLATE_POOL>");
  auto none = plugin::ResourceAccessor::FromRaw(ds.Schema, {{"name", Value::String("nope")}});
  EXPECT_EQ(Show(ds.Read(none, Meta())), "error:no template matches name \"nope\"");
}

}  // namespace
}  // namespace corvane
