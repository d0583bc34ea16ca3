// Network, security group, group, user, VDC, ACL, zone and cluster records
// from fixture answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crvapi/schemas/acl/acl.h"
#include "crvapi/schemas/cluster/cluster.h"
#include "crvapi/schemas/group/group.h"
#include "crvapi/schemas/securitygroup/securitygroup.h"
#include "crvapi/schemas/user/user.h"
#include "crvapi/schemas/vdc/vdc.h"
#include "crvapi/schemas/virtualnetwork/virtualnetwork.h"
#include "crvapi/schemas/zone/zone.h"

namespace crvapi::schemas {
namespace {

// Feeds canned XML to the record decoders and compares the decoded structs with expected values.
// Fixture loads an answer as text, a Decode or DecodePool call turns it into a result, and each
// test asserts that the result is ok before it reads the record. Ids and Print flatten lists and
// quotas into short strings, so one comparison covers values, order and count together. Some pool
// tests wrap a single-record fixture in a pool root instead of loading another file. The tests
// share no state and can run in any order.
std::string Fixture(const std::string& name) {
  // A file that can't be opened raises nothing here: the stream stays empty and the caller gets an
  // empty string. A wrong fixture name or directory therefore shows up only in the assertions of
  // the test.
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/records/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps the order and any duplicates, so {0,100} prints as "[0,100]". An empty list prints as
// "[]", which keeps neighbouring lists apart when several results are joined.
std::string Ids(const shared::EntitiesID& ids) {
  std::string out;
  // An empty `out` marks the first ID, which gets no comma. This works because the brackets are
  // added only after the loop.
  for (int64_t id : ids.ID) out += (out.empty() ? "" : ",") + std::to_string(id);
  return "[" + out + "]";
}

// One line per quota, usages included, so one assertion checks a list.
std::string Print(const shared::QuotasList& q) {
  // The sections come in a fixed order (datastores, networks, VM, images) and most pairs read
  // limit/used: "DS(1 10/2 1000/300)" is datastore 1 with 2 of 10 images and 300 of 1000 size
  // units used. No quotas at all gives an empty string.
  std::string out;
  for (const auto& d : q.Datastore) {
    out += "DS(" + std::to_string(d.ID) + " " + std::to_string(d.Images) + "/" +
           std::to_string(d.ImagesUsed) + " " + std::to_string(d.Size) + "/" +
           std::to_string(d.SizeUsed) + ")";
  }
  for (const auto& n : q.Network) {
    out += "NET(" + std::to_string(n.ID) + " " + std::to_string(n.Leases) + "/" +
           std::to_string(n.LeasesUsed) + ")";
  }
  // An absent VM quota adds nothing, while one full of zeros still prints. Memory shows its limit
  // only, and the running counters are left out, so a test that cares about those must check them
  // itself.
  if (q.VM) {
    out += "VM(" + shared::FormatFloat32(q.VM->CPU) + "/" + shared::FormatFloat32(q.VM->CPUUsed) +
           " " + std::to_string(q.VM->Memory) + " " + std::to_string(q.VM->VMs) + "/" +
           std::to_string(q.VM->VMsUsed) + ")";
  }
  for (const auto& i : q.Image) {
    out += "IMG(" + std::to_string(i.ID) + " " + std::to_string(i.RVMs) + "/" +
           std::to_string(i.RVMsUsed) + ")";
  }
  return out;
}

TEST(VirtualNetworkRecord, DecodesFixture) {
  auto r = virtualnetwork::Decode(Fixture("vnet.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const virtualnetwork::VirtualNetwork& n = *r;
  // The brackets make the empty parent network and VLAN ID visible; without them, two empty
  // strings would be lost among the spaces.
  EXPECT_EQ(std::to_string(n.ID) + " " + n.Name + " " + n.Bridge + " " + n.BridgeType + " " +
                n.VNMad + " " + n.PhyDev + " [" + n.ParentNetworkID + "][" + n.VlanID + "] " +
                n.VlanIDAutomatic,
            "3 private br0 linux bridge eth1 [][] 0");
  EXPECT_EQ(Ids(n.Clusters) + Ids(n.VRouters), "[0,100][]");
  EXPECT_EQ(n.UsedLeases, 2);
  EXPECT_EQ(n.Permissions->String(), "um-u-----");
  EXPECT_FALSE(n.Lock.has_value());
  EXPECT_EQ(n.Template.Get("GATEWAY").value(), "10.0.0.1");
  // Must stay an ASSERT: the code below indexes the ranges, and an EXPECT would carry on past the
  // end of a short list.
  ASSERT_EQ(n.ARs.size(), 2u);
  const virtualnetwork::AR& a = n.ARs[0];
  EXPECT_EQ(a.ID + " " + a.IP + "-" + a.IPEnd + " " + a.MAC + " " + a.Type + " " +
                std::to_string(a.Size) + " " + a.UsedLeases,
            "0 10.0.0.2-10.0.0.101 02:00:0a:00:00:02 IP4 100 2");
  ASSERT_EQ(a.Leases.size(), 2u);
  // The two leases differ in their holder: the first names VM 42 and has VRouter 0, the second has
  // VRouter 8.
  EXPECT_EQ(a.Leases[0].IP + " " + std::to_string(a.Leases[0].VM) + " " +
                std::to_string(a.Leases[0].VRouter),
            "10.0.0.5 42 0");
  EXPECT_EQ(a.Leases[1].MAC + " " + std::to_string(a.Leases[1].VRouter), "02:00:0a:00:00:06 8");
}

// Text keeps a range with ID 0 distinct from one whose ID is empty; a number defaulting to 0 would
// make them equal.
TEST(VirtualNetworkRecord, AddressRangeIDIsText) {
  auto r = virtualnetwork::Decode(Fixture("vnet.xml"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ARs[0].ID, "0");
  EXPECT_EQ(r->ARs[1].ID, "");
  EXPECT_NE(r->ARs[0].ID, r->ARs[1].ID);
  // The fixture is pasted in verbatim as the only child, so it has to begin with its element: XML
  // allows a declaration only at the very start of a document.
  auto pool = virtualnetwork::DecodePool("<VNET_POOL>" + Fixture("vnet.xml") + "</VNET_POOL>");
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->VirtualNetworks.size(), 1u);
}

TEST(SecurityGroupRecord, DecodesFixture) {
  auto r = securitygroup::Decode(Fixture("secgroup.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, 100);
  EXPECT_EQ(r->Name, "web-in");
  // Joined in the order updated, outdated, updating, error, so a VM decoded into the wrong list
  // changes the string.
  EXPECT_EQ(Ids(r->UpdatedVMs) + Ids(r->OutdatedVMs) + Ids(r->UpdatingVMs) + Ids(r->ErrorVMs),
            "[42][][][57]");
  const auto rules = r->Template.GetRules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Get("RANGE").value(), "80,443");
  EXPECT_EQ(r->Template.Get("DESCRIPTION").value(), "HTTP in");
}

TEST(GroupRecord, QuotasUnderGroupAndDefaultsApart) {
  auto r = group::Decode(Fixture("group.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const group::Group& g = *r;
  EXPECT_EQ(g.ID, 100);
  EXPECT_EQ(g.Name, "dev");
  EXPECT_EQ(g.Template.String(), "DESCRIPTION=\"Developers\"");
  EXPECT_EQ(Ids(g.Users) + Ids(g.Admins), "[2,5][]");
  // A limit of -1 comes through unchanged, as datastore 2 shows with "-1/0 -1/0".
  EXPECT_EQ(Print(g),
            "DS(1 10/2 1000/300)DS(2 -1/0 -1/0)NET(3 20/2)VM(2.5/1.5 4096 4/1)IMG(7 3/1)");
  // Print omits the running counters, so they are checked here, once the optional is known to hold
  // a value.
  ASSERT_TRUE(g.VM.has_value());
  EXPECT_EQ(g.VM->RunningMemoryUsed, 1024);
  EXPECT_EQ(g.VM->RunningVMsUsed, 1);
  EXPECT_EQ(g.VM->RunningCPU, -1.0f);
  EXPECT_EQ(Print(g.DefaultGroupQuotas), "VM(-1/0 -1 10/0)IMG(99 5/0)");
}

// USERS is present but empty and ADMINS is missing; both must decode to an empty list, without an
// error.
TEST(GroupRecord, EmptyAndAbsentMemberLists) {
  auto r = group::Decode("<GROUP><ID>1</ID><USERS></USERS></GROUP>");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Users.ID.empty());
  EXPECT_TRUE(r->Admins.ID.empty());
  EXPECT_EQ(Print(*r), "");
  EXPECT_FALSE(r->VM.has_value());
}

TEST(GroupRecord, PoolHoldsShortGroupsQuotasAndDefaults) {
  auto r = group::DecodePool(Fixture("group_pool.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Groups.size(), 2u);
  EXPECT_EQ(r->Groups[0].Name + Ids(r->Groups[0].Users) + " " + r->Groups[1].Name +
                Ids(r->Groups[1].Users) + Ids(r->Groups[1].Admins),
            "corvaneadmin[0,1] dev[2][2]");
  // One quota entry for two groups: positions in the two lists don't correspond, so an entry is
  // tied to its group by ID.
  ASSERT_EQ(r->Quotas.size(), 1u);
  EXPECT_EQ(r->Quotas[0].ID, 100);
  // An empty VM_QUOTA element has no VM child, so no VM quota.
  EXPECT_EQ(Print(r->Quotas[0]), "DS(1 10/2 1000/300)");
  EXPECT_EQ(Print(r->DefaultGroupQuotas), "VM(0/0 0 10/0)");
}

TEST(UserRecord, DecodesFixture) {
  auto r = user::Decode(Fixture("user.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const user::User& u = *r;
  EXPECT_EQ(std::to_string(u.ID) + " " + std::to_string(u.GID) + Ids(u.Groups) + " " + u.GName +
                " " + u.Name + " " + u.AuthDriver + " " + std::to_string(u.Enabled),
            "2 1[1,100] users alice core 1");
  EXPECT_EQ(u.Password, "c0ffee");
  ASSERT_EQ(u.LoginTokens.size(), 2u);
  EXPECT_EQ(u.LoginTokens[1].Token + " " + std::to_string(u.LoginTokens[1].ExpirationTime) + " " +
                std::to_string(u.LoginTokens[1].EGID),
            "t-2 1702019999 100");
  EXPECT_EQ(Print(u), "NET(3 4/1)");
  EXPECT_EQ(Print(u.DefaultUserQuotas), "DS(1 -1/0 -1/0)");
  // The quotas sit beside the users under the pool root, and an empty defaults element must not
  // make the decode fail.
  auto pool = user::DecodePool("<USER_POOL>" + Fixture("user.xml") +
                               "<QUOTAS><ID>2</ID></QUOTAS><DEFAULT_USER_QUOTAS/></USER_POOL>");
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  EXPECT_EQ(pool->Users.size(), 1u);
  EXPECT_EQ(pool->Quotas.size(), 1u);
}

TEST(VDCRecord, MembersKeepDocumentOrder) {
  auto r = vdc::Decode(Fixture("vdc.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, 101);
  EXPECT_EQ(r->Name, "eu-west");
  EXPECT_EQ(Ids(r->Groups), "[100]");
  // Each entry prints its zone before its own ID, so "1:100" is cluster 100 in zone 1. A swapped
  // pair, a changed order or an extra entry breaks the comparison.
  std::string got;
  for (const auto& c : r->Clusters)
    got += std::to_string(c.ZoneID) + ":" + std::to_string(c.ClusterID) + " ";
  for (const auto& h : r->Hosts)
    got += "h" + std::to_string(h.ZoneID) + ":" + std::to_string(h.HostID) + " ";
  for (const auto& d : r->Datastores)
    got += "d" + std::to_string(d.ZoneID) + ":" + std::to_string(d.DatastoreID) + " ";
  for (const auto& v : r->VNets)
    got += "v" + std::to_string(v.ZoneID) + ":" + std::to_string(v.VnetID);
  EXPECT_EQ(got, "0:0 1:100 h0:4 d0:1 v0:3");
  EXPECT_EQ(r->Template.GetStr("DESCRIPTION").value(), "EU west");
}

TEST(ACLRecord, DecodesPool) {
  auto r = acl::DecodePool(Fixture("acl_pool.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->ACLs.size(), 2u);
  const acl::ACL& a = r->ACLs[0];
  // These fields stay text as received. 4294967296 is 2^32, one more than an unsigned 32-bit
  // integer can hold.
  EXPECT_EQ(std::to_string(a.ID) + " " + a.User + " " + a.Resource + " " + a.Rights + " " + a.Zone +
                " " + a.String,
            "0 100000001 1200000000 1 4294967296 @1 IMAGE+TEMPLATE/* USE *");
  EXPECT_EQ(r->ACLs[1].ID, 5);
  // A record with nothing but an ID still decodes.
  auto one = acl::Decode("<ACL><ID>9</ID></ACL>");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->ID, 9);
}

TEST(ZoneRecord, TemplateKeepsOnlyTheEndpoint) {
  auto r = zone::Decode(Fixture("zone.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, 0);
  EXPECT_EQ(r->Name, "OpenZone");
  EXPECT_EQ(r->Template.Endpoint(), "http://localhost:2633/RPC2");
  ASSERT_EQ(r->ServerPool.size(), 2u);
  EXPECT_EQ(std::to_string(r->ServerPool[1].ID) + " " + r->ServerPool[1].Name + " " +
                r->ServerPool[1].Endpoint,
            "1 front-2 http://10.0.0.2:2633/RPC2");
  auto pool = zone::DecodePool("<ZONE_POOL>" + Fixture("zone.xml") + "</ZONE_POOL>");
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->Zones.size(), 1u);
}

TEST(ZoneRecord, ServerRaftStatus) {
  auto r = zone::DecodeServerRaftStatus(Fixture("raft.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(std::to_string(r->ID) + " " + std::to_string(r->Term) + " " +
                std::to_string(r->Votedfor) + " " + std::to_string(r->Commit) + " " +
                std::to_string(r->LogIndex) + " " + std::to_string(r->FedlogIndex),
            "0 12 0 4711 4711 -1");
  // The raw number is turned into a state only when asked for; 3 maps to LEADER.
  EXPECT_EQ(static_cast<int>(r->State().value()), 3);
  EXPECT_EQ(r->StateString().value(), "LEADER");
  // Built by hand, because the error comes from the accessors and not from decoding. 4 is a value
  // they don't handle, and each message names its own accessor and ends in a newline.
  zone::ServerRaftStatus bad;
  bad.StateRaw = 4;
  EXPECT_EQ(bad.State().error().message(),
            "Zone server State: this state value is not currently handled: 4\n");
  EXPECT_EQ(bad.StateString().error().message(),
            "Zone server StateString: this state value is not currently handled: 4\n");
  EXPECT_EQ(zone::String(zone::ServerRaftState::CANDIDATE), "CANDIDATE");
}

TEST(ClusterRecord, DecodesPool) {
  auto r = cluster::DecodePool(Fixture("cluster_pool.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Clusters.size(), 2u);
  const cluster::Cluster& c = r->Clusters[0];
  EXPECT_EQ(std::to_string(c.ID) + " " + c.Name + Ids(c.Hosts) + Ids(c.Datastores) + Ids(c.Vnets),
            "0 default[4,5][0,1,2][3]");
  EXPECT_EQ(c.Template.Get("RESERVED_MEM").value(), "1024");
  // The second cluster has no hosts and must give an empty list.
  EXPECT_EQ(r->Clusters[1].Name + Ids(r->Clusters[1].Hosts), "edge[]");
}

}  // namespace
}  // namespace crvapi::schemas
