// The per-entity template wrappers and the typed vector records.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "crvapi/schemas/cluster/template.h"
#include "crvapi/schemas/datastore/template.h"
#include "crvapi/schemas/hook/template.h"
#include "crvapi/schemas/host/template.h"
#include "crvapi/schemas/image/template.h"
#include "crvapi/schemas/marketplace/template.h"
#include "crvapi/schemas/securitygroup/template.h"
#include "crvapi/schemas/shared/template_vectors.h"
#include "crvapi/schemas/vdc/template.h"
#include "crvapi/schemas/virtualnetwork/template.h"
#include "crvapi/schemas/virtualrouter/template.h"
#include "crvapi/schemas/vm/template.h"

namespace crvapi::schemas {
namespace {

// Works on anything with ok() and error().message(), so a status and a result share it. A success
// gives "ok" and not the value, which lets one comparison check both the failure and its wording.
template <class R>
std::string Outcome(const R& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

template <class T>
T ReadXML(const char* xml) {
  // The document is destroyed on return while the callers go on reading t, so UnmarshalXML must
  // leave nothing in t that points into it.
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text nodes made only of whitespace, which the default flags drop. EXPECT
  // is used because the ASSERT macros return without a value and do not compile in a function that
  // returns T.
  EXPECT_TRUE(doc.load_string(xml, pugi::parse_default | pugi::parse_ws_pcdata));
  T t;
  EXPECT_TRUE(t.UnmarshalXML(doc.document_element()).ok());
  return t;
}

// The setter has two number formats. Replacing the one existing pair writes the shortest text,
// while adding a new pair writes six fixed decimals: 1e-5 becomes "1e-05" in the first case and
// "0.000010" in the second.
TEST(VMTemplateTest, CPUText) {
  const struct {
    double cpu;
    const char* replaced;  // with one CPU pair present
    const char* appended;  // without one
  } cases[] = {
      {0.5, "0.5", "0.500000"},         {2, "2", "2.000000"},
      {1e6, "1e+06", "1000000.000000"}, {1e-5, "1e-05", "0.000010"},
      {0.1, "0.1", "0.100000"},         {123456.7, "123456.7", "123456.700000"},
  };
  for (const auto& c : cases) {
    vm::Template with;
    (void)with.AddPair("CPU", "1");
    with.CPU(c.cpu);
    EXPECT_EQ(with.String(), std::string("CPU=\"") + c.replaced + "\"") << c.cpu;
    vm::Template without;
    without.CPU(c.cpu);
    EXPECT_EQ(without.String(), std::string("CPU=\"") + c.appended + "\"") << c.cpu;
    // Exact equality holds because no case has more than six decimals, so the fixed format drops
    // no digits.
    EXPECT_EQ(*with.GetCPU(), c.cpu);
  }
  // Several CPU pairs: a further one is appended.
  vm::Template two;
  (void)two.AddPair("CPU", "1");
  (void)two.AddPair("CPU", "2");
  // With two pairs there is no single one to replace, so both stay and the new one takes the
  // six-decimal form of an append.
  two.CPU(0.5);
  EXPECT_EQ(two.String(), "CPU=\"1\"\nCPU=\"2\"\nCPU=\"0.500000\"");
}

TEST(VMTemplateTest, MemoryVCPUAndGetters) {
  vm::Template t;
  t.Memory(512);
  t.VCPU(2);
  // The second call overwrites the value in place, so MEMORY keeps its position before VCPU in the
  // printed text.
  t.Memory(1024);
  t.VCPU(-1);
  EXPECT_EQ(t.String(), "MEMORY=\"1024\"\nVCPU=\"-1\"");
  EXPECT_EQ(*t.GetMemory(), 1024);
  EXPECT_EQ(*t.GetVCPU(), -1);
  EXPECT_EQ(Outcome(t.GetCPU()), "Template GetPair: key CPU not found");
  EXPECT_EQ(dynamic::ValueOr(t.GetCPU(), -1.0), -1.0);
  vm::Template bad;
  (void)bad.AddPair("MEMORY", "lots");
  // A parse failure quotes the offending text but not the key, unlike the lookup failure above.
  EXPECT_EQ(Outcome(bad.GetMemory()), "parsing \"lots\": invalid syntax");
}

TEST(VMTemplateTest, GetDisksFindsOnlyPlainVectors) {
  vm::Template t = ReadXML<vm::Template>(
      "<TEMPLATE><DISK><DISK_ID>0</DISK_ID><SIZE>10</SIZE></DISK><NIC><NIC_ID>4</NIC_ID></NIC>"
      "<DISK><DISK_ID>1</DISK_ID></DISK></TEMPLATE>");
  // AddDisk returns a handle on a vector inside the template, so pairs added through it show up in
  // t.String(). Add also turns the key into upper case, here IMAGE_ID.
  shared::Disk added = t.AddDisk();
  added.Add("image_id", "7");
  shared::NIC nic = t.AddNIC();
  nic.Add("network", "net");

  std::vector<shared::Disk> disks = t.GetDisks();
  // The template prints three DISK vectors at this point, but GetDisks returns only the two read
  // from XML. The one made by AddDisk is left out, as is the added NIC below.
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(*disks[0].ID(), 0);
  EXPECT_EQ(*disks[0].GetI("SIZE"), 10);
  EXPECT_EQ(*disks[1].ID(), 1);
  // The lookup stays within one record: the SIZE of the first disk does not show through the
  // second.
  EXPECT_EQ(Outcome(disks[1].Get("SIZE")), "Template GetPair: key SIZE not found");
  std::vector<shared::NIC> nics = t.GetNICs();
  ASSERT_EQ(nics.size(), 1u);
  EXPECT_EQ(*nics[0].ID(), 4);

  // The records share the template's vectors; added ones print.
  disks[1].Add("size", "20");
  // Vectors of different kinds keep their mixed order, DISK, NIC, DISK, followed by the two added
  // ones. The SIZE of 20 was written through disks[1], a record from GetDisks.
  EXPECT_EQ(t.String(),
            "DISK=[\n    DISK_ID=\"0\",\n    SIZE=\"10\" ]\nNIC=[\n    NIC_ID=\"4\" ]\n"
            "DISK=[\n    DISK_ID=\"1\",\n    SIZE=\"20\" ]\nDISK=[\n    IMAGE_ID=\"7\" ]\n"
            "NIC=[\n    NETWORK=\"net\" ]");
  EXPECT_EQ(Outcome(added.ID()), "Template GetPair: key DISK_ID not found");
}

TEST(VMTemplateTest, ContextAndKeyedVectors) {
  vm::Template t;
  // The template starts empty, so the first pair creates the CONTEXT vector and the next call adds
  // to the same one.
  ASSERT_TRUE(t.AddCtx("network", "YES").ok());
  ASSERT_TRUE(t.AddB64Ctx("start_script", "echo hi\n").ok());
  ASSERT_TRUE(t.AddOS("arch", "x86_64").ok());
  ASSERT_TRUE(t.AddFeature("acpi", "yes").ok());
  ASSERT_TRUE(t.AddIOGraphic("type", "VNC").ok());
  EXPECT_EQ(t.String(),
            "CONTEXT=[\n    NETWORK=\"YES\",\n    START_SCRIPT=\"ZWNobyBoaQo=\" ]\n"
            "OS=[\n    ARCH=\"x86_64\" ]\nFEATURES=[\n    ACPI=\"yes\" ]\nGRAPHICS=[\n    TYPE=\"VNC\" ]");
  // The getter returns the stored base64 text and does not decode it.
  EXPECT_EQ(*t.GetCtx("START_SCRIPT"), "ZWNobyBoaQo=");
  EXPECT_EQ(*t.GetOS("ARCH"), "x86_64");
  EXPECT_EQ(*t.GetFeature("ACPI"), "yes");
  EXPECT_EQ(*t.GetIOGraphic("TYPE"), "VNC");
  // Only adding changes the case of a key. Lookups compare it exactly, so "arch" misses the stored
  // ARCH.
  EXPECT_EQ(Outcome(t.GetOS("arch")), "Template GetPair: key arch not found");
  // With a second CONTEXT the target is ambiguous, so both the adder and the getter fail instead
  // of picking one.
  t.AddVector("CONTEXT");
  EXPECT_EQ(Outcome(t.AddCtx("X", "1")), "Can't add pair to vector: multiple entries with key CONTEXT");
  EXPECT_EQ(Outcome(t.GetCtx("NETWORK")), "Template GetVector: multiple key CONTEXT found");
}

TEST(VMTemplateTest, CPUModel) {
  vm::Template t;
  // Failing to find the vector is wrapped with the method and vector name. A missing pair inside a
  // vector that was found, as with FEATURES below, keeps the plain lookup message.
  EXPECT_EQ(Outcome(t.GetCPUModel("MODEL")),
            "Template.GetCPUModel: vector CPU_MODEL: Template GetVector: key CPU_MODEL not found");
  ASSERT_TRUE(t.CPUModel("host-passthrough").ok());
  ASSERT_TRUE(t.CPUModel("core2duo").ok());  // replaces the vector
  EXPECT_EQ(t.String(), "CPU_MODEL=[\n    MODEL=\"core2duo\" ]");
  EXPECT_EQ(*t.GetCPUModel("MODEL"), "core2duo");
  EXPECT_EQ(Outcome(t.GetCPUModel("FEATURES")), "Template GetPair: key FEATURES not found");
  t.AddVector("CPU_MODEL");
  EXPECT_EQ(Outcome(t.GetCPUModel("MODEL")),
            "Template.GetCPUModel: vector CPU_MODEL: Template GetVector: multiple key CPU_MODEL found");
}

TEST(VMTemplateTest, ShowbackPlacementSchedAction) {
  vm::Template t;
  t.Showback("showback_cost", "1");
  t.Placement("sched_requirements", "ID=1");
  (void)t.AddPair("SHOWBACK_COST", "2");
  // Two SHOWBACK_COST pairs exist by now, with values 1 and 2. Both go and the new pair is added
  // at the end, which is why SCHED_REQUIREMENTS prints first below.
  t.Showback("SHOWBACK_COST", "3");  // Del of the key, then a single pair
  EXPECT_EQ(*t.GetShowback("SHOWBACK_COST"), "3");
  EXPECT_EQ(*t.GetPlacement("SCHED_REQUIREMENTS"), "ID=1");
  EXPECT_EQ(Outcome(t.GetPlacement("SCHED_RANK")), "Template GetPair: key SCHED_RANK not found");

  vm::SchedAction sa = t.AddSchedAction();
  sa.Add("action", "poweroff");
  EXPECT_EQ(*sa.Get("ACTION"), "poweroff");
  EXPECT_EQ(t.String(), "SCHED_REQUIREMENTS=\"ID=1\"\nSHOWBACK_COST=\"3\"\nSCHED_ACTION=[\n    ACTION=\"poweroff\" ]");
  // Like an added disk, the vector made by AddSchedAction is printed but not found by GetVectors.
  EXPECT_TRUE(t.GetVectors("SCHED_ACTION").empty());
}

TEST(TemplateWrappersTest, GetGetIAdd) {
  // The generic lambda is compiled once per wrapper type, so each type passed must offer Add, Get,
  // GetI and String. The kind text tells which one failed.
  auto check = [](auto t, const char* kind) {
    t.Add("name", "x");
    t.Add("count", "12");
    EXPECT_EQ(*t.Get("NAME"), "x") << kind;
    EXPECT_EQ(*t.GetI("COUNT"), 12) << kind;
    EXPECT_EQ(Outcome(t.Get("name")), "Template GetPair: key name not found") << kind;
    EXPECT_EQ(Outcome(t.GetI("NAME")), "parsing \"x\": invalid syntax") << kind;
    EXPECT_EQ(t.String(), "NAME=\"x\"\nCOUNT=\"12\"") << kind;
  };
  check(cluster::Template(), "cluster");
  check(datastore::Template(), "datastore");
  check(hook::Template(), "hook");
  check(host::Template(), "host");
  check(image::Template(), "image");
  check(marketplace::Template(), "marketplace");
  check(securitygroup::Template(), "securitygroup");
  check(virtualnetwork::Template(), "virtualnetwork");
  check(virtualrouter::Template(), "virtualrouter");
  check(vm::Template(), "vm");

  vm::UserTemplate user = ReadXML<vm::UserTemplate>("<USER_TEMPLATE><LABELS>a,b</LABELS></USER_TEMPLATE>");
  EXPECT_EQ(*user.Get("LABELS"), "a,b");
  vdc::Template vdc = ReadXML<vdc::Template>("<TEMPLATE><DESCRIPTION>d</DESCRIPTION></TEMPLATE>");
  EXPECT_EQ(*vdc.GetStr("DESCRIPTION"), "d");
  vm::Monitoring mon = ReadXML<vm::Monitoring>("<MONITORING><CPU>1.5</CPU></MONITORING>");
  EXPECT_EQ(*mon.GetFloat("CPU"), 1.5);
}

// SetType depends on how many TYPE pairs exist: none adds one, a single one is overwritten where
// it stands, and with several the earlier ones stay and another is appended.
TEST(TemplateWrappersTest, SetType) {
  image::Template none;
  none.SetType("OS");
  EXPECT_EQ(none.String(), "TYPE=\"OS\"");
  image::Template one;
  (void)one.AddPair("NAME", "i");
  (void)one.AddPair("TYPE", "CDROM");
  one.SetType("DATABLOCK");
  EXPECT_EQ(one.String(), "NAME=\"i\"\nTYPE=\"DATABLOCK\"");
  datastore::Template two;
  (void)two.AddPair("TYPE", "A");
  (void)two.AddPair("TYPE", "B");
  two.SetType("C");
  EXPECT_EQ(two.String(), "TYPE=\"A\"\nTYPE=\"B\"\nTYPE=\"C\"");
}

TEST(TemplateWrappersTest, RulesAndAddressRanges) {
  securitygroup::Template sg = ReadXML<securitygroup::Template>(
      "<TEMPLATE><RULE><PROTOCOL>TCP</PROTOCOL><RULE_TYPE>inbound</RULE_TYPE></RULE>"
      "<RULE><PROTOCOL>ICMP</PROTOCOL></RULE></TEMPLATE>");
  // Adding before listing shows that GetRules leaves the added rule out: it returns two, though
  // String also prints the UDP one.
  securitygroup::Rule added = sg.AddRule();
  added.Add("protocol", "UDP");
  std::vector<securitygroup::Rule> rules = sg.GetRules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(*rules[0].Get("RULE_TYPE"), "inbound");
  EXPECT_EQ(*rules[1].Get("PROTOCOL"), "ICMP");
  EXPECT_NE(sg.String().find("RULE=[\n    PROTOCOL=\"UDP\" ]"), std::string::npos);

  virtualnetwork::Template vn = ReadXML<virtualnetwork::Template>(
      "<TEMPLATE><AR><AR_ID>0</AR_ID><SIZE>16</SIZE></AR><AR><AR_ID>x</AR_ID></AR></TEMPLATE>");
  virtualnetwork::AddressRange ar = vn.AddAddressRange();
  ar.Add("type", "IP4");
  EXPECT_EQ(*ar.Get("TYPE"), "IP4");
  std::vector<virtualnetwork::AddressRange> ars = vn.GetARs();
  ASSERT_EQ(ars.size(), 2u);
  EXPECT_EQ(*ars[0].ID(), 0);
  EXPECT_EQ(*ars[0].GetI("SIZE"), 16);
  // A range with a bad AR_ID is still listed, and the error comes only when its ID is asked for.
  EXPECT_EQ(Outcome(ars[1].ID()), "parsing \"x\": invalid syntax");

  virtualrouter::Template vr = ReadXML<virtualrouter::Template>(
      "<TEMPLATE><NIC><NIC_ID>2</NIC_ID></NIC></TEMPLATE>");
  shared::NIC nic = vr.AddNIC();
  nic.Add("network_id", "5");
  ASSERT_EQ(vr.GetNICs().size(), 1u);
  EXPECT_EQ(*vr.GetNICs()[0].ID(), 2);
  // The handle from AddNIC stays readable although GetNICs does not list its vector.
  EXPECT_EQ(*nic.GetI("NETWORK_ID"), 5);
}

TEST(TemplateWrappersTest, RecordsOwnAVectorWhenMadeAlone) {
  // A record made without a template has a vector of its own to fill, and it prints under the DISK
  // key like one inside a template.
  shared::Disk disk;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<DISK><DISK_ID>3</DISK_ID></DISK>"));
  ASSERT_TRUE(disk.UnmarshalXML(doc.document_element()).ok());
  EXPECT_EQ(*disk.ID(), 3);
  EXPECT_EQ(disk.String(), "DISK=[\n    DISK_ID=\"3\" ]");
}

}  // namespace
}  // namespace crvapi::schemas
