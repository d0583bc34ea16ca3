// The shared machine attributes: the schema, the builder of the template text
// (one table over the edge cases, and the worked example as a whole text) and
// the readers of a TEMPLATE back into attributes.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "plugin/log_capture.h"
#include "corvane/values.h"
#include "corvane/shared_schemas.h"
#include "plugin/log.h"
#include "plugin/validate.h"

namespace corvane {
namespace {

using plugin::Value;
using ::testing::HasSubstr;

// The shared attributes plus a top-level `ip`, as the machine resource has it.
const plugin::SchemaMap& MachineSchema() {
  // The lambda runs once, on the first call, and later calls return the same object, so the
  // reference stays valid for the whole run. `s` is the lambda's own copy, so adding `ip` here
  // does not change what TemplateSchema() holds.
  static const plugin::SchemaMap m = [] {
    plugin::SchemaMap s = vmTemplateSchema();
    s["ip"] = plugin::Schema{.Type = plugin::ValueType::TypeString, .Computed = true};
    return s;
  }();
  return m;
}
// The shared attributes alone, as the template resource has them.
const plugin::SchemaMap& TemplateSchema() {
  static const plugin::SchemaMap m = vmTemplateSchema();
  return m;
}

Value Obj(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs)); }
Value List(std::vector<Value> elems) { return Value::List(std::move(elems)); }
Value Str(const char* s) { return Value::String(s); }
Value Int(int64_t i) { return Value::Int(i); }
// The element type is passed explicitly, so an empty map of entries is still a map of strings.
Value Texts(std::map<std::string, Value> entries) { return Value::Map(plugin::Type::String(), std::move(entries)); }

using plugin_test::LogCapture;

std::string Build(const std::map<std::string, Value>& raw) {
  // The raw values go through the machine schema before the builder sees them, so the tables below
  // exercise the builder with the same kind of accessor the readers get.
  auto d = plugin::ResourceAccessor::FromRaw(MachineSchema(), raw);
  crvapi::schemas::vm::Template tpl;
  generateVMTemplate(d, tpl);
  return tpl.String();
}

TEST(SharedSchema, DeclaresTheAttributeSetAndPassesTheFrameworkChecks) {
  const plugin::SchemaMap m = vmTemplateSchema();
  std::string names;
  // Each name is followed by a space, hence the trailing space in the expected text. The names are
  // expected in alphabetical order, so a new shared attribute has to be added to that string at
  // its sorted place.
  for (const auto& [k, s] : m) names += k + " ";
  EXPECT_EQ(names, "context cpu disk graphics memory nic os tags vcpu vmgroup ");
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
  // complaints themselves.
  EXPECT_EQ(plugin::InternalValidateSchema(m), std::vector<std::string>{});
  EXPECT_TRUE(m.at("vmgroup").ForceNew);
  EXPECT_EQ(m.at("graphics").MaxItems, 1);
  EXPECT_EQ(m.at("os").MaxItems, 1);
  EXPECT_EQ(m.at("vmgroup").MaxItems, 1);
  // NICs and disks are nested blocks: the host lets the cloud fill their computed members.
  EXPECT_TRUE(plugin::IsBlock(m.at("nic")) && plugin::IsBlock(m.at("disk")));
  EXPECT_FALSE(plugin::IsBlock(m.at("os")));
  const plugin::Schema nic_schema = nicSchema();  // keeps the block alive while `nic` is used
  const plugin::SchemaMap& nic = nic_schema.ElemResource->Schema;
  EXPECT_TRUE(nic.at("network_id").Required);
  // Computed without Optional means a configuration cannot set the member: the network's name is
  // only read. `ip` is both, so it may be declared or left for the cloud to fill.
  EXPECT_TRUE(nic.at("network").Computed && !nic.at("network").Optional);
  EXPECT_TRUE(nic.at("ip").Computed && nic.at("ip").Optional);
  const plugin::Schema disk_schema = diskSchema();
  EXPECT_TRUE(disk_schema.ElemResource->Schema.at("disk_id").Computed && !disk_schema.ElemResource->Schema.at("disk_id").Optional);
  // The temporary schema lives until the end of the whole expression, so no named copy is needed
  // here, unlike for `nic`, whose reference is used over several statements.
  EXPECT_EQ(graphicsSchema().ElemResource->Schema.at("keymap").Default, Str("en-us"));
}

struct BuildCase {
  // This becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique in the table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::map<std::string, Value> raw;
  const char* text;
};

class BuilderTable : public ::testing::TestWithParam<BuildCase> {};

// The whole text is compared, so a case also fixes the order of the pairs, the spacing, and which
// pairs must not appear.
TEST_P(BuilderTable, WritesTheDeclaredBlocks) { EXPECT_EQ(Build(GetParam().raw), GetParam().text); }

// Zero and unset must stay apart: an id of 0 is written as "0", while an undeclared attribute such
// as the graphics port gives no pair at all. In NicWithEveryAttribute, `network` and `nic_id` are
// given but do not appear in the text, because they belong to the cloud. Floats are written with
// six decimals, so 0.25 becomes "0.250000".
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderTable,
    ::testing::Values(
        BuildCase{"NicOnNetworkZeroWritesItsNetwork", {{"nic", List({Obj({{"network_id", Int(0)}})})}},
                  "NIC=[\n    NETWORK_ID=\"0\" ]"},
        BuildCase{"DiskOfImageZeroWritesItsImage", {{"disk", List({Obj({{"image_id", Int(0)}})})}},
                  "DISK=[\n    IMAGE_ID=\"0\" ]"},
        BuildCase{"EmptyBootIsStillWritten", {{"os", List({Obj({{"arch", Str("x86_64")}, {"boot", Str("")}})})}},
                  "OS=[\n    ARCH=\"x86_64\",\n    BOOT=\"\" ]"},
        BuildCase{"GraphicsWithoutPortWritesThreePairs",
                  {{"graphics", List({Obj({{"type", Str("VNC")}, {"listen", Str("0.0.0.0")}, {"keymap", Str("en-us")}})})}},
                  "GRAPHICS=[\n    TYPE=\"VNC\",\n    LISTEN=\"0.0.0.0\",\n    KEYMAP=\"en-us\" ]"},
        BuildCase{"NicWithEveryAttribute",
                  {{"nic", List({Obj({{"network_id", Int(9)},
                                      {"ip", Str("10.0.0.9")},
                                      {"mac", Str("02:00:0a:00:00:09")},
                                      {"model", Str("virtio")},
                                      {"physical_device", Str("eth1")},
                                      {"security_groups", List({Int(0), Int(101)})},
                                      {"network", Str("ignored")},
                                      {"nic_id", Int(4)}})})}},
                  "NIC=[\n    NETWORK_ID=\"9\",\n    IP=\"10.0.0.9\",\n    MAC=\"02:00:0a:00:00:09\",\n"
                  "    MODEL=\"virtio\",\n    PHYDEV=\"eth1\",\n    SECURITY_GROUPS=\"0,101\" ]"},
        BuildCase{"SizesAndTags",
                  {{"cpu", Value::Float(0.25)}, {"vcpu", Int(4)}, {"memory", Int(2048)}, {"tags", Texts({{"env", Str("prod")}})}},
                  "CPU=\"0.250000\"\nMEMORY=\"2048\"\nVCPU=\"4\"\nENV=\"prod\""},
        BuildCase{"NothingDeclaredWritesNothing", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Builder, TheWorkedExampleAsAWholeText) {
  // The capture has to exist before Build runs, because the builder logs its counts while it
  // writes; they are checked at the end of the test.
  LogCapture log;
  const std::string text = Build({
      {"nic", List({Obj({{"network_id", Int(3)}, {"model", Str("virtio")}}),
                    Obj({{"network_id", Int(5)}, {"ip", Str("10.0.0.5")}, {"security_groups", List({Int(0), Int(101)})}})})},
      {"disk", List({Obj({{"image_id", Int(7)}, {"size", Int(2048)}})})},
      {"graphics", List({Obj({{"type", Str("VNC")}, {"listen", Str("0.0.0.0")}, {"keymap", Str("en-us")}})})},
      {"os", List({Obj({{"arch", Str("x86_64")}, {"boot", Str("disk0")}})})},
      {"vmgroup", List({Obj({{"vmgroup_id", Int(4)}, {"role", Str("web")}})})},
      {"cpu", Value::Float(0.5)},
      {"memory", Int(512)},
      {"vcpu", Int(2)},
      {"tags", Texts({{"env", Str("prod")}})},
  });
  // The order of the text is the builder's own. The raw map iterates by key, starting with cpu and
  // disk, yet the text starts with the NICs and ends with the sizes and the upper-cased tags.
  // Within one kind of block the list order is kept: network 3 comes before network 5.
  EXPECT_EQ(text,
            "NIC=[\n    NETWORK_ID=\"3\",\n    MODEL=\"virtio\" ]\n"
            "NIC=[\n    NETWORK_ID=\"5\",\n    IP=\"10.0.0.5\",\n    SECURITY_GROUPS=\"0,101\" ]\n"
            "DISK=[\n    IMAGE_ID=\"7\",\n    SIZE=\"2048\" ]\n"
            "GRAPHICS=[\n    TYPE=\"VNC\",\n    LISTEN=\"0.0.0.0\",\n    KEYMAP=\"en-us\" ]\n"
            "OS=[\n    ARCH=\"x86_64\",\n    BOOT=\"disk0\" ]\n"
            "VMGROUP=[\n    VMGROUP_ID=\"4\",\n    ROLE=\"web\" ]\n"
            "CPU=\"0.500000\"\nMEMORY=\"512\"\nVCPU=\"2\"\nENV=\"prod\"");
  EXPECT_EQ(log.lines, "Number of NICs: 2\nNumber of disks: 1\n");
}

// ---- readers ------------------------------------------------------------------

crvapi::schemas::vm::Template FromXML(const std::string& inner) {
  pugi::xml_document doc;
  const std::string xml = "<TEMPLATE>" + inner + "</TEMPLATE>";
  // By default pugixml drops text nodes made only of white space; parse_ws_pcdata keeps them, so a
  // value of blanks would reach the template. The checks are EXPECT and not ASSERT because ASSERT
  // needs a function that returns void.
  EXPECT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  crvapi::schemas::vm::Template tpl;
  EXPECT_TRUE(tpl.UnmarshalXML(doc.child("TEMPLATE")).ok());
  // `doc` ends with this function while the template is handed back, so callers rely on the
  // template holding its own copies of the text.
  return tpl;
}

// The attributes the readers write, one per line, "-" where unset.
std::string Show(const plugin::ResourceAccessor& d, const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    const Value& v = d.Get(k);
    // Only an empty top-level attribute becomes "-". An empty member inside a block is printed
    // with nothing after its colon, as in `keymap:`, which keeps "block absent" apart from "block
    // present, member empty".
    out += k + "=" + (isEmptyValue(v) ? std::string("-") : DefaultForm(v)) + "\n";
  }
  return out;
}

struct ReadCase {
  const char* name;
  const char* xml;
  // All six lines are present in each case, so a case about one block also shows that nothing was
  // written for the others.
  const char* want;  // vmgroup, os, graphics, disk, nic, ip
};

class ReaderTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTable, ReadsTheBlocksBack) {
  // The accessor starts with no values, so whatever Show prints was written by the reader. The
  // machine schema is used because the table also checks the top-level `ip`.
  auto d = plugin::ResourceAccessor::FromRaw(MachineSchema(), {});
  ASSERT_TRUE(flattenTemplate(d, FromXML(GetParam().xml), false).ok());
  EXPECT_EQ(Show(d, {"vmgroup", "os", "graphics", "disk", "nic", "ip"}), GetParam().want);
}

// Missing numbers do not all read alike. An absent id reads as -1, since 0 is a valid id, while an
// absent disk size reads as 0. For example, the disk holding only SIZE 10 gives disk_id:-1,
// image_id:-1 and size:10. A group id that is present but not numeric, "x", reads as 0. Graphics
// needs a type to be read at all, but not a port or a keymap.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTable,
    ::testing::Values(
        ReadCase{"TwoVmGroupVectorsReadAsNone",
                 "<VMGROUP><VMGROUP_ID>1</VMGROUP_ID><ROLE>a</ROLE></VMGROUP>"
                 "<VMGROUP><VMGROUP_ID>2</VMGROUP_ID><ROLE>b</ROLE></VMGROUP>",
                 "vmgroup=-\nos=-\ngraphics=-\ndisk=-\nnic=-\nip=-\n"},
        ReadCase{"OneVmGroupWithANonNumericId",
                 "<VMGROUP><VMGROUP_ID>x</VMGROUP_ID><ROLE>a</ROLE></VMGROUP>",
                 "vmgroup=[map[role:a vmgroup_id:0]]\nos=-\ngraphics=-\ndisk=-\nnic=-\nip=-\n"},
        // a template's adapter has no port yet: the cloud gives one to each machine
        ReadCase{"GraphicsWithoutPortReadsWithAnEmptyPort",
                 "<GRAPHICS><TYPE>VNC</TYPE><LISTEN>0.0.0.0</LISTEN></GRAPHICS><OS><ARCH>x86_64</ARCH></OS>",
                 "vmgroup=-\nos=[map[arch:x86_64 boot:]]\ngraphics=[map[keymap: listen:0.0.0.0 port: type:VNC]]\n"
                 "disk=-\nnic=-\nip=-\n"},
        ReadCase{"GraphicsWithoutTypeReadsAsNone", "<GRAPHICS><KEYMAP>de</KEYMAP></GRAPHICS>",
                 "vmgroup=-\nos=-\ngraphics=-\ndisk=-\nnic=-\nip=-\n"},
        ReadCase{"GraphicsWithPortAndNoKeymap",
                 "<GRAPHICS><TYPE>VNC</TYPE><LISTEN>0.0.0.0</LISTEN><PORT>5901</PORT></GRAPHICS>",
                 "vmgroup=-\nos=-\ngraphics=[map[keymap: listen:0.0.0.0 port:5901 type:VNC]]\ndisk=-\nnic=-\nip=-\n"},
        // a size the template does not give reads as absent, so it is never written back as a size
        ReadCase{"DiskWithoutSizeReadsAbsent",
                 "<DISK><IMAGE_ID>7</IMAGE_ID><TARGET>vda</TARGET><DRIVER>qcow2</DRIVER></DISK><DISK><SIZE>10</SIZE></DISK>",
                 "vmgroup=-\nos=-\ngraphics=-\n"
                 "disk=[map[disk_id:-1 driver:qcow2 image_id:7 size:0 target:vda] map[disk_id:-1 driver: image_id:-1 size:10 target:]]\n"
                 "nic=-\nip=-\n"},
        // a list with a piece that is not a number reads as absent, never as group 0
        ReadCase{"SecurityGroupsReadBackAndTheFirstNicGivesTheAddress",
                 "<NIC><NETWORK_ID>5</NETWORK_ID><NETWORK>lan</NETWORK><IP>10.0.0.5</IP><MAC>m</MAC><NIC_ID>0</NIC_ID>"
                 "<SECURITY_GROUPS>0,101</SECURITY_GROUPS></NIC>"
                 "<NIC><NETWORK_ID>6</NETWORK_ID><IP>10.0.1.6</IP><PHYDEV>eth1</PHYDEV><SECURITY_GROUPS>0,x</SECURITY_GROUPS></NIC>"
                 "<NIC><IP>10.0.2.7</IP></NIC>",
                 "vmgroup=-\nos=-\ngraphics=-\ndisk=-\n"
                 "nic=[map[ip:10.0.0.5 mac:m model: network:lan network_id:5 nic_id:0 physical_device: "
                 "security_groups:[0 101]] "
                 "map[ip:10.0.1.6 mac: model: network: network_id:6 nic_id:-1 physical_device:eth1 "
                 "security_groups:[]] "
                 "map[ip:10.0.2.7 mac: model: network: network_id:-1 nic_id:-1 physical_device: "
                 "security_groups:[]]]\n"
                 "ip=10.0.0.5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A machine's blocks: the NICs the claims name, in the claims' order; the whole set beside.
struct ClaimCase {
  const char* name;
  // Each claim is an id and the value declared for that block. An id of -1 means the block has no
  // id yet; a null value means that nothing was declared to compare the cloud's groups with.
  std::vector<BlockClaim> claims;
  const char* want;  // "nic_id:ip:groups" per claimed NIC
};

class MachineBlockClaimsTable : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(MachineBlockClaimsTable, ReadTheClaimedNicsInTheirOrder) {
  // This is a copy on purpose: the two whole-set attributes added below must not leak into the
  // shared static schema that other tests read.
  plugin::SchemaMap schema = MachineSchema();
  schema["all_nics"] = wholeSetSchema(schema.at("nic"), "every NIC");
  schema["all_disks"] = wholeSetSchema(schema.at("disk"), "every disk");
  auto d = plugin::ResourceAccessor::FromRaw(schema, {});
  const auto tpl = FromXML(
      "<NIC><NIC_ID>0</NIC_ID><IP>10.0.0.1</IP><SECURITY_GROUPS>0</SECURITY_GROUPS></NIC>"
      "<NIC><NIC_ID>3</NIC_ID><IP>10.0.0.4</IP><SECURITY_GROUPS>101,0</SECURITY_GROUPS></NIC>"
      "<NIC><NIC_ID>5</NIC_ID><IP>10.0.0.6</IP></NIC>");
  MachineBlockClaims claims;
  // Only the NIC claims vary between cases. The disk claims are an empty list, and the template
  // below holds no disk.
  claims.nic = GetParam().claims;
  claims.disk = std::vector<BlockClaim>{};
  ASSERT_TRUE(flattenMachineBlocks(d, tpl, claims).ok());
  std::string got;
  for (const Value& n : d.Get("nic").elements()) {
    // Entries are appended in the order the `nic` list holds them, so the text checks the order of
    // the claims as well as the values: claims 5 and 0 must give NIC 5 first, although the
    // template lists NIC 0 first.
    got += std::to_string(n.Attr("nic_id")->AsInt()) + ":" + n.Attr("ip")->AsString() + ":" + DefaultForm(*n.Attr("security_groups")) + " ";
  }
  EXPECT_EQ(got, GetParam().want);
  // The whole set does not depend on the claims: even with none claimed, `nic` is empty and
  // `all_nics` still holds three.
  EXPECT_EQ(d.Get("all_nics").size(), 3u);
  EXPECT_EQ(d.Get("ip"), Str("10.0.0.1"));  // the machine's first NIC, claimed or not
}

const Value kNoGroups;
// Two cases declare this group. NIC 3 has groups 101 and 0, so the declared one is covered and
// only [101] is shown. NIC 0 has only group 0, so the declared one is lacking and the cloud's own
// [0] is shown, which leaves a visible difference.
const Value kGroup101 = List({Int(101)});

// Claims with an id are reserved before those without one are served. With claims -1, 0, -1 the
// first does not take NIC 0, although it is first in the template, because the second claim names
// it; it gets NIC 3, and the last claim gets NIC 5. Id 7 matches no NIC and leaves no entry, not
// an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineBlockClaimsTable,
    ::testing::Values(
        ClaimCase{"ByIdInTheClaimsOrder", {{5, kNoGroups}, {0, kNoGroups}}, "5:10.0.0.6:[] 0:10.0.0.1:[0] "},
        ClaimCase{"AGoneIdReadsAsAbsent", {{7, kNoGroups}, {3, kNoGroups}}, "3:10.0.0.4:[101 0] "},
        ClaimCase{"WithoutAnIdTheNextUnclaimedOne", {{-1, kNoGroups}, {0, kNoGroups}, {-1, kNoGroups}},
                  "3:10.0.0.4:[101 0] 0:10.0.0.1:[0] 5:10.0.0.6:[] "},
        ClaimCase{"DeclaredGroupsTheCloudHoldsWithMore", {{3, Obj({{"security_groups", kGroup101}})}}, "3:10.0.0.4:[101] "},
        ClaimCase{"DeclaredGroupsTheCloudLacks", {{0, Obj({{"security_groups", kGroup101}})}}, "0:10.0.0.1:[0] "},
        ClaimCase{"NoneClaimed", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, WithoutATopLevelAddressTheNicsStillRead) {
  // This schema has no `ip`, so the reader must not fail when there is no top-level attribute to
  // receive the first NIC's address.
  auto d = plugin::ResourceAccessor::FromRaw(TemplateSchema(), {});
  ASSERT_TRUE(flattenTemplate(d, FromXML("<NIC><NETWORK_ID>1</NETWORK_ID><IP>10.0.0.1</IP></NIC>"), false).ok());
  EXPECT_EQ(d.Get("nic").size(), 1u);
}

TEST(Reader, TagsReadOnlyTheConfiguredKeysAndAMissingOneReadsAsAbsent) {
  // ENV occurs twice so that the case shows the last pair winning; CPU and OTHER are there to show
  // that keys the configuration does not name are left out.
  const auto tpl = FromXML("<ENV>old</ENV><CPU>1</CPU><ENV>prod</ENV><OTHER>x</OTHER>");
  auto d = plugin::ResourceAccessor::FromRaw(TemplateSchema(),
                                             {{"tags", Texts({{"env", Str("?")}, {"team", Str("?")}})}});
  ASSERT_TRUE(flattenTemplate(d, tpl, true).ok());
  EXPECT_EQ(DefaultForm(d.Get("tags")), "map[env:prod]");

  // every configured tag gone: an empty map, so that the plan shows them again
  auto gone = plugin::ResourceAccessor::FromRaw(TemplateSchema(), {{"tags", Texts({{"team", Str("a")}})}});
  ASSERT_TRUE(flattenTemplate(gone, tpl, true).ok());
  EXPECT_EQ(DefaultForm(gone.Get("tags")), "map[]");

  // with the tag flag false the tags are not touched
  auto untouched = plugin::ResourceAccessor::FromRaw(TemplateSchema(), {{"tags", Texts({{"team", Str("a")}})}});
  ASSERT_TRUE(flattenTemplate(untouched, tpl, false).ok());
  EXPECT_EQ(DefaultForm(untouched.Get("tags")), "map[team:a]");
}

TEST(Reader, TagKeysThatDifferOnlyInCaseAreRefusedAtValidation) {
  const plugin::Schema tags = tagsSchema();
  // The keys are compared in their upper-cased form, so `env` and `ENV` collide while `team` is
  // not reported. The error lists the original spellings, so the user can find both.
  plugin::ValidateResult r = tags.ValidateFunc(Texts({{"env", Str("a")}, {"ENV", Str("b")}, {"team", Str("c")}}), "tags");
  EXPECT_EQ(r.errors, std::vector<std::string>{
                          "tags: keys \"ENV\" and \"env\" name the same template key ENV; keep one of them"});
  EXPECT_TRUE(tags.ValidateFunc(Texts({{"env", Str("a")}, {"team", Str("c")}}), "tags").errors.empty());

  plugin::SchemaMap m = vmTemplateSchema();
  // The same rule is checked through the whole configuration, which shows that the shared schema
  // carries the validator and that the error points at `tags`.
  auto diags = plugin::ValidateConfig(
      m, Value::Object({{"tags", Texts({{"Env", Str("a")}, {"ENV", Str("b")}})}}, plugin::ImpliedType(m)));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(plugin::PathString(diags[0].path), "tags");
}

TEST(Builder, TheContextIsLoggedWithItsValuesHidden) {
  Value context = Value::Map(plugin::Type::String(), {{"PASSWORD", Value::String("s3cret")},
                                                      {"NETWORK", Value::String("YES")}});
  // Keys remain readable, but each value is masked, even a harmless one such as YES, so the log
  // does not depend on guessing which keys hold secrets.
  EXPECT_EQ(contextForLog(context), "map[NETWORK:*** PASSWORD:***]");
  EXPECT_EQ(contextForLog(Value::Map(plugin::Type::String(), {})), "map[]");
}

TEST(Reader, SizesComeFromTheTemplate) {
  auto d = plugin::ResourceAccessor::FromRaw(MachineSchema(), {{"vcpu", Int(8)}});
  ASSERT_TRUE(flattenVMSizes(d, FromXML("<CPU>0.500000</CPU><MEMORY>768</MEMORY>")).ok());
  // The template has no VCPU, so the 8 already in the state is kept, while cpu and memory are
  // taken from the template.
  EXPECT_EQ(Show(d, {"cpu", "vcpu", "memory"}), "cpu=0.5\nvcpu=8\nmemory=768\n");
}

TEST(Reader, ContextUnderTheConfiguredKeysOrOnImportUnderTheCloudsKeys) {
  const auto tpl = FromXML(
      "<CONTEXT><NETWORK>YES</NETWORK><SSH_PUBLIC_KEY>k</SSH_PUBLIC_KEY><TARGET>hda</TARGET></CONTEXT>");
  // The declared spelling of a key is kept while its value comes from the cloud: network:NO
  // becomes network:YES. GONE is not in the template and drops out. TARGET is in the template but
  // not declared, so it appears only in the import below.
  auto declared = plugin::ResourceAccessor::FromRaw(
      MachineSchema(), {{"context", Texts({{"network", Str("NO")}, {"GONE", Str("x")}, {"ssh_public_key", Str("")}})}});
  ASSERT_TRUE(flattenContext(declared, tpl, false).ok());
  EXPECT_EQ(DefaultForm(declared.Get("context")), "map[network:YES ssh_public_key:k]");

  auto imported = plugin::ResourceAccessor::FromRaw(MachineSchema(), {});
  ASSERT_TRUE(flattenContext(imported, tpl, true).ok());
  EXPECT_EQ(DefaultForm(imported.Get("context")), "map[NETWORK:YES SSH_PUBLIC_KEY:k TARGET:hda]");

  // nothing declared and not an import: the context stays unset
  auto none = plugin::ResourceAccessor::FromRaw(MachineSchema(), {});
  ASSERT_TRUE(flattenContext(none, tpl, false).ok());
  EXPECT_TRUE(isEmptyValue(none.Get("context")));
}

TEST(Reader, WhatTheBuilderWritesReadsBackUnchanged) {
  const std::map<std::string, Value> raw = {
      {"nic", List({Obj({{"network_id", Int(5)}, {"ip", Str("10.0.0.5")}, {"security_groups", List({Int(0), Int(101)})}})})},
      // disk_id is the cloud's: a text the builder wrote holds none, and reads as -1
      {"disk", List({Obj({{"image_id", Int(0)}, {"size", Int(2048)}, {"target", Str("vda")}, {"driver", Str("raw")},
                          {"disk_id", Int(-1)}})})},
      {"os", List({Obj({{"arch", Str("x86_64")}, {"boot", Str("disk0")}})})},
      {"vmgroup", List({Obj({{"vmgroup_id", Int(4)}, {"role", Str("web")}})})},
  };
  auto in = plugin::ResourceAccessor::FromRaw(MachineSchema(), raw);
  crvapi::schemas::vm::Template built;
  generateVMTemplate(in, built);
  // The cloud's XML form of the built text.
  std::string xml;
  for (const crvapi::dynamic::Element& e : built.Elements()) {
    const std::string key(e.Key());
    xml += "<" + key + ">";
    // The cast holds only because `raw` declares nothing but blocks, each written as a vector.
    // Adding cpu, memory or tags to it would put plain pairs among the elements and make the cast
    // invalid.
    for (const crvapi::dynamic::Pair& p : static_cast<const crvapi::dynamic::Vector&>(e).Pairs()) {
      const std::string name(p.Key());
      // Values are pasted in without XML escaping, so those in `raw` must not contain characters
      // such as < or &.
      xml += "<" + name + ">" + p.Value.str() + "</" + name + ">";
    }
    xml += "</" + key + ">";
  }
  auto out = plugin::ResourceAccessor::FromRaw(MachineSchema(), {});
  ASSERT_TRUE(flattenTemplate(out, FromXML(xml), false).ok());
  EXPECT_EQ(DefaultForm(out.Get("disk")), DefaultForm(in.Get("disk")));
  EXPECT_EQ(DefaultForm(out.Get("os")), DefaultForm(in.Get("os")));
  EXPECT_EQ(DefaultForm(out.Get("vmgroup")), DefaultForm(in.Get("vmgroup")));
  // The NIC is checked by parts because the reader also fills members that `raw` leaves out, such
  // as nic_id, so the two forms would not be equal as a whole.
  EXPECT_THAT(DefaultForm(out.Get("nic")), HasSubstr("network_id:5"));
  EXPECT_THAT(DefaultForm(out.Get("nic")), HasSubstr("security_groups:[0 101]"));
}

}  // namespace
}  // namespace corvane
