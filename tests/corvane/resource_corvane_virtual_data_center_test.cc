// The corvane_virtual_data_center resource and data source against a
// scripted cloud: the allocation text, the add/remove lists, the zone
// grouping and the calls of each operation.
#include <string>

#include <gtest/gtest.h>

#include "corvane/data_corvane_virtual_data_center.h"
#include "corvane/fake_caller.h"
#include "corvane/ids.h"
#include "corvane/resource_corvane_virtual_data_center.h"
#include "plugin/engine.h"
#include "plugin/resource_data.h"
#include "plugin/validate.h"

namespace corvane {
namespace {

using plugin::Value;
using crvapi::errors::CrvErrCode;

// Runs the data center code against a scripted cloud: answers are queued ahead, the operation
// under test consumes them in order, and the calls it made come back as one text. The encoder
// tests need no cloud and compare printed lists, while the fixture tests build an accessor from
// raw values, run one operation and compare the accessor, the call text or both. A queued answer
// belongs to a call by position, so a change in an operation's call order means reordering the
// answers too. kRecord, data center 4, serves as the cloud's reply in several tests.
std::string Show(const plugin::Status& st) { return st.ok() ? "ok" : "error:" + st.error().message; }

Value Ints(std::vector<int64_t> ids) {
  std::vector<Value> out;
  for (int64_t id : ids) out.push_back(Value::Int(id));
  return Value::List(std::move(out));
}
// Every member list is written, empty when left out, so a block that lacks an attribute has to be
// built with Value::Object directly. The lists come in the order hosts, datastores, clusters,
// networks: Zone(1, {7}, {}, {}, {3}) is zone 1 with host 7 and network 3.
Value Zone(int64_t id, std::vector<int64_t> hosts, std::vector<int64_t> datastores = {},
           std::vector<int64_t> clusters = {}, std::vector<int64_t> vnets = {}) {
  return Value::Object({{"id", Value::Int(id)},
                        {"host_ids", Ints(std::move(hosts))},
                        {"datastore_ids", Ints(std::move(datastores))},
                        {"cluster_ids", Ints(std::move(clusters))},
                        {"vnet_ids", Ints(std::move(vnets))}});
}
// Keeps the vector's order, so comparisons through it also check order. The separator goes before
// each element but the first: {2, 1} gives "[2 1]" and an empty list "[]".
std::string Print(const std::vector<int64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s + "]";
}
// One line per zone in vector order, which makes the order of the zones part of what is compared;
// no zones give an empty string.
std::string Print(const std::vector<vdcZone>& zones) {
  std::string s;
  for (const vdcZone& z : zones) {
    s += "zone " + std::to_string(z.ID) + " hosts " + Print(z.HostIDs) + " ds " + Print(z.DatastoreIDs) +
         " clusters " + Print(z.ClusterIDs) + " vnets " + Print(z.VNetIDs) + "\n";
  }
  return s;
}

// The hosts are deliberately out of order: zone 1 comes before zone 0, and in zone 0 host 2 before
// host 1. Sorting by zone and keeping the cloud's order inside a zone can thus be told apart.
const char kRecord[] =
    "<VDC><ID>4</ID><NAME>prod</NAME><GROUPS><ID>100</ID><ID>101</ID></GROUPS>"
    "<CLUSTERS><CLUSTER><ZONE_ID>0</ZONE_ID><CLUSTER_ID>0</CLUSTER_ID></CLUSTER></CLUSTERS>"
    "<HOSTS><HOST><ZONE_ID>1</ZONE_ID><HOST_ID>7</HOST_ID></HOST><HOST><ZONE_ID>0</ZONE_ID><HOST_ID>2</HOST_ID></HOST>"
    "<HOST><ZONE_ID>0</ZONE_ID><HOST_ID>1</HOST_ID></HOST></HOSTS>"
    "<DATASTORES><DATASTORE><ZONE_ID>0</ZONE_ID><DATASTORE_ID>1</DATASTORE_ID></DATASTORE></DATASTORES>"
    "<VNETS><VNET><ZONE_ID>1</ZONE_ID><VNET_ID>3</VNET_ID></VNET></VNETS><TEMPLATE/></VDC>";

// GoogleTest makes a new fixture for each test, so neither queued answers nor recorded calls carry
// over from one test to the next.
class VDCResourceTest : public ::testing::Test {
 protected:
  // Fills in the name "prod" unless the test gives its own, and an empty ID stands for a data
  // center not created yet.
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    if (!raw.count("name")) raw["name"] = Value::String("prod");
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  // Both sides of an update get ID 4 and, by default, the same name, so they differ just where the
  // test says so.
  Value StateOf(std::map<std::string, Value> raw) { return Accessor(std::move(raw), "4").State(); }
  plugin::Meta Meta() const { return cloud_.controller; }

  plugin::Resource def_ = resourceCorvaneVirtualDataCenter();
  testing::FakeCloud cloud_;
};

TEST(VDCEncoders, AllocationTextHoldsTheName) {
  plugin::Resource def = resourceCorvaneVirtualDataCenter();
  auto d = plugin::ResourceAccessor::FromRaw(def.Schema, {{"name", Value::String("prod")}});
  EXPECT_EQ(generateVDC(d), "NAME=\"prod\"");
  // a quote or a backslash cannot end the value and add a pair of its own
  auto q = plugin::ResourceAccessor::FromRaw(def.Schema, {{"name", Value::String("a\" CPU=\"64\\")}});
  EXPECT_EQ(generateVDC(q), "NAME=\"a\\\" CPU=\\\"64\\\\\"");
}

TEST(VDCEncoders, AddDelIntList) {
  const struct {
    std::vector<int64_t> new_list, old_list;
    std::string want;
  } cases[] = {
      {{3, 5}, {1, 3}, "add [5] del [1]"},
      {{2}, {}, "add [2] del []"},
      {{2}, {1, 2}, "add [] del [1]"},
      {{1, 2}, {1, 2}, "add [] del []"},
      {{9, 8, 7}, {7, 6, 5}, "add [9 8] del [6 5]"},
      {{}, {}, "add [] del []"},
  };
  // Additions are the new IDs missing from the old list, in the new list's order; removals are the
  // old IDs missing from the new one, in the old order. For {9, 8, 7} against {7, 6, 5} the shared
  // 7 drops out, leaving add [9 8] and del [6 5], unsorted.
  for (const auto& c : cases) {
    // The new list goes first; swapped arguments would turn additions into removals.
    auto [add, del] = getAddDelIntList(c.new_list, c.old_list);
    EXPECT_EQ("add " + Print(add) + " del " + Print(del), c.want);
  }
}

TEST(VDCEncoders, ZonesGroupedFromTheRecord) {
  auto record = crvapi::schemas::vdc::Decode(kRecord);
  ASSERT_TRUE(record.ok()) << record.error().message();
  // Zones come out ascending although the first host listed is in zone 1, and zone 0 keeps its
  // hosts as [2 1], the order of the record.
  EXPECT_EQ(Print(generateZoneMapFromStructs(*record)),
            "zone 0 hosts [2 1] ds [1] clusters [0] vnets []\n"
            "zone 1 hosts [7] ds [] clusters [] vnets [3]\n");
  auto empty = crvapi::schemas::vdc::Decode("<VDC><ID>4</ID><NAME>e</NAME><GROUPS/><CLUSTERS/><HOSTS/>"
                                            "<DATASTORES/><VNETS/></VDC>");
  ASSERT_TRUE(empty.ok());
  // Empty member lists yield no zone at all, not a zone 0 with nothing in it.
  EXPECT_EQ(Print(generateZoneMapFromStructs(*empty)), "");
}

TEST(VDCEncoders, ZonesOfAValueMergeElementsOfOneZone) {
  Value zones = Value::List({Zone(1, {4}), Zone(0, {1, 2}, {7}), Zone(1, {4, 5}, {}, {}, {9})});
  // The two elements of zone 1 become one: hosts {4} and {4, 5} join to [4 5] with 4 kept once,
  // and network 9 comes from the second element alone.
  EXPECT_EQ(Print(zonesFromValue(zones)),
            "zone 0 hosts [1 2] ds [7] clusters [] vnets []\n"
            "zone 1 hosts [4 5] ds [] clusters [] vnets [9]\n");
  // A null value counts as no zones rather than as a failure.
  EXPECT_EQ(Print(zonesFromValue(Value::Null())), "");
}

TEST_F(VDCResourceTest, PlanRefusesTwoBlocksOfOneZone) {
  auto config = [&](Value zones) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema, {{"name", Value::String("prod")}, {"zones", std::move(zones)}})
        .State();
  };
  // a block without `id` is zone 0
  Value twice = Value::List({Zone(0, {1}), Value::Object({{"host_ids", Ints({2})}}), Zone(1, {3})});
  // The first block names zone 0 and the second falls on it by default, so they clash, while zone
  // 1 draws no message. The error is placed at the whole zones attribute, not at one of the
  // blocks.
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(def_.Schema, config(twice))),
            "error: zones: zone 0 is declared in more than one block; declare each zone once, with all its members "
            "(at zones)\n");
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(def_.Schema, config(Value::List({Zone(0, {1}), Zone(1, {3})})))),
            "");
  // a zone without members reads back as none: refused as well
  EXPECT_EQ(plugin::DebugString(plugin::ValidateConfig(def_.Schema, config(Value::List({Value::Object({{"id", Value::Int(2)}})})))),
            "error: zones: the block of zone 2 names no host, datastore, network or cluster (a zone without members is "
            "no part of the data center): give its members or take the block out (at zones)\n");
}

TEST_F(VDCResourceTest, CreateAddsZoneMembersBeforeGroups) {
  // A standing answer for the pool lookup that precedes the allocation; the queue below therefore
  // starts with the reply to allocate, the new ID 4.
  cloud_.caller->AnswerAlways("crv.vdcpool.info", "<VDC_POOL/>");
  cloud_.caller->AnswerInt(4);
  // Four replies for four member calls: one host, one datastore and two groups. The record after
  // them answers the read that ends the create.
  for (int i = 0; i < 4; ++i) cloud_.caller->AnswerInt(4);
  cloud_.caller->AnswerBody(kRecord);
  plugin::Schema zone_set = def_.Schema.at("zones");
  auto d = Accessor({{"zones", Value::List({Value::Object({{"host_ids", Ints({4})}, {"datastore_ids", Ints({7})}})})},
                     {"group_ids", Ints({100, 101})}});
  EXPECT_EQ(Show(resourceCorvaneVirtualDataCenterCreate(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "4");
  // a zone element without `id` is zone 0 (the default)
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vdcpool.info()\ncrv.vdc.allocate(\"NAME=\"prod\"\nCORVANE_CREATE_TOKEN=\"T\"\", -1)\n"
            "crv.vdc.addhost(4, 0, 4)\n"
            "crv.vdc.adddatastore(4, 0, 7)\n"
            "crv.vdc.addgroup(4, 100)\n"
            "crv.vdc.addgroup(4, 101)\n"
            "crv.vdc.info(4, false)\n");
}

TEST_F(VDCResourceTest, CreateFailureKeepsTheID) {
  cloud_.caller->AnswerAlways("crv.vdcpool.info", "<VDC_POOL/>");
  cloud_.caller->AnswerInt(4);
  // The allocation has already succeeded when this refusal reaches the addhost call.
  cloud_.caller->AnswerError(testing::CloudRefusal(CrvErrCode::NO_EXISTS, "Error getting host [4]."));
  auto d = Accessor({{"zones", Value::List({Zone(0, {4})})}});
  EXPECT_EQ(Show(resourceCorvaneVirtualDataCenterCreate(d, Meta())), "error:Corvane error [NO_EXISTS]: Error getting host [4].");
  // Data center 4 exists in the cloud despite the error; with the ID lost, nothing in the state
  // would point to it any more.
  EXPECT_EQ(d.Id(), "4");
}

TEST_F(VDCResourceTest, ReadWritesZonesAndGroupsAsSets) {
  cloud_.caller->AnswerBody(kRecord);
  auto d = Accessor({{"group_ids", Ints({101, 100})}, {"zones", Value::List({Zone(0, {1, 2}, {1}, {0})})}}, "4");
  EXPECT_EQ(Show(resourceCorvaneVirtualDataCenterRead(d, Meta())), "ok");
  // Sets: the cloud's order and the configuration's are the same value.
  EXPECT_EQ(d.Get("group_ids"), Accessor({{"group_ids", Ints({100, 101})}}).Get("group_ids"));
  // Built through the same schema as the value read, so both sides are normalized alike and hosts
  // {1, 2} equal the record's 2, 1. Zone 1 was not in the prior value and is taken over from the
  // record.
  plugin::ResourceAccessor want = Accessor({{"zones", Value::List({Zone(0, {1, 2}, {1}, {0}), Zone(1, {7}, {}, {}, {3})})}});
  EXPECT_EQ(d.Get("zones"), want.Get("zones"));

  // The same accessor is read again while its sets are filled, which shows that empty lists in the
  // record clear them instead of leaving the old members.
  cloud_.caller->AnswerBody("<VDC><ID>4</ID><NAME>prod</NAME><GROUPS/><CLUSTERS/><HOSTS/><DATASTORES/><VNETS/></VDC>");
  EXPECT_EQ(Show(resourceCorvaneVirtualDataCenterRead(d, Meta())), "ok");
  EXPECT_EQ(d.Get("zones").size(), 0u);
  EXPECT_EQ(d.Get("group_ids").size(), 0u);
}

TEST_F(VDCResourceTest, UpdateChangesOnlyWhatChanged) {
  Value prior = StateOf({{"group_ids", Ints({1, 3})},
                         {"zones", Value::List({Zone(0, {1, 2}, {1}), Zone(1, {7}, {}, {}, {3})})}});
  // Against the prior state, group 1 goes and 5 comes, zone 0 gains host 4, zone 1 disappears and
  // zone 2 is new. Group 3, hosts 1 and 2 and datastore 1 are on both sides and must cause no
  // call.
  Value planned = StateOf({{"name", Value::String("prod2")},
                           {"group_ids", Ints({3, 5})},
                           {"zones", Value::List({Zone(0, {1, 2, 4}, {1}), Zone(2, {8})})}});
  plugin::ResourceAccessor d(def_.Schema, prior, planned);
  // Seven replies for the seven changes: a rename, two group calls and four zone member calls. The
  // record that follows answers the closing read.
  for (int i = 0; i < 7; ++i) cloud_.caller->AnswerInt(4);
  cloud_.caller->AnswerBody(kRecord);
  EXPECT_EQ(Show(resourceCorvaneVirtualDataCenterUpdate(d, Meta())), "ok");
  // A dropped zone has no call of its own: zone 1 is taken out member by member, host 7 and then
  // network 3. Zones are handled in ascending order, 0, 1, 2.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vdc.rename(4, \"prod2\")\n"
            "crv.vdc.delgroup(4, 1)\n"
            "crv.vdc.addgroup(4, 5)\n"
            // one host added to zone 0: one call, the members that stay are not touched
            "crv.vdc.addhost(4, 0, 4)\n"
            "crv.vdc.delhost(4, 1, 7)\n"
            "crv.vdc.delvnet(4, 1, 3)\n"
            "crv.vdc.addhost(4, 2, 8)\n"
            "crv.vdc.info(4, false)\n");
}

TEST_F(VDCResourceTest, DefinitionsPassTheFrameworkChecks) {
  plugin::Provider p;
  p.ResourcesMap["corvane_virtual_data_center"] = def_;
  p.DataSourcesMap["corvane_virtual_data_center"] = dataCorvaneVirtualDataCenter();
  EXPECT_EQ(plugin::InternalValidate(p), std::vector<std::string>{});
  EXPECT_TRUE(def_.ImportPassthrough);
}

TEST(VDCDataSourceTest, LooksTheDataCenterUpByNameWithItsMembers) {
  plugin::Resource ds = dataCorvaneVirtualDataCenter();
  testing::FakeCloud cloud;
  // The pool answer serves the search by name; the ID found in it, 4, is then used for the second
  // call.
  cloud.caller->AnswerBody(std::string("<VDC_POOL>") + kRecord + "</VDC_POOL>");
  cloud.caller->AnswerBody(kRecord);
  plugin::engine::DataReadResult r = plugin::engine::ReadDataSource(
      ds, Value::Object({{"name", Value::String("prod")}}, plugin::ImpliedType(ds.Schema, true)), cloud.controller);
  // Stops here on an error, since the checks below dereference attributes of the state.
  ASSERT_FALSE(plugin::HasError(r.diagnostics)) << plugin::DebugString(r.diagnostics);
  EXPECT_EQ(r.state.Attr("id")->AsString(), "4");
  // Groups 100 and 101, and the record's members spread over zones 0 and 1.
  EXPECT_EQ(r.state.Attr("group_ids")->size(), 2u);
  EXPECT_EQ(r.state.Attr("zones")->size(), 2u);
  EXPECT_EQ(cloud.caller->Calls(), "crv.vdcpool.info()\ncrv.vdc.info(4, false)\n");
}

}  // namespace
}  // namespace corvane
