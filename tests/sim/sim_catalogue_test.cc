// Every entity operation of the crvapi controllers, called on an ID that does
// not exist: the simulator must know the method and take the client's
// argument list (no XML-RPC fault), and answer NO_EXISTS with the cloud's
// "Error getting" message that the provider's waits look for.
#include <functional>

#include "crvapi/acl.h"
#include "crvapi/cluster.h"
#include "crvapi/datastore.h"
#include "crvapi/group.h"
#include "crvapi/host.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/user.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "crvapi/zone.h"
#include "sim/sim_fixture.h"

namespace corvane_test {
namespace {

using crvapi::LockLevel;
using crvapi::UpdateType;

// Two tests share the client controller ctl_ that SimFixture provides. The first walks a table of
// calls aimed at one missing ID and compares the text of each error. The second lists the pools,
// repeats six of the listings with filter lists of different lengths, and expects success.
// GoogleTest builds a new fixture object for each test, so neither can rely on members set by the
// other.
class SimCatalogueTest : public SimFixture {};

TEST_F(SimCatalogueTest, EveryEntityOperationAnswersNoExistsForAMissingId) {
  // No kind of entity in the table may have this ID in the simulator, or its row would no longer
  // reach the missing-ID answer. The last check in the loop spells the number out as text, so the
  // two must change together.
  const int64_t x = 999;
  // One well-formed value serves all the chmod rows, so that the ID is the only thing wrong with
  // those calls.
  const crvapi::schemas::shared::Permissions p{1, 1, 0, 0, 0, 0, 0, 0, 0};
  // The auto parameter takes whatever result type an operation returns and Err turns it into text.
  // That lets rows with different result types share the one signature
  // std::function<std::string()>.
  auto s = [](const auto& r) { return Err(r); };
  // Going through a const reference means the rows compile only while the controller's accessors,
  // such as Cluster(x) and ACLs(), are const.
  const crvapi::Controller& c = ctl_;
  // Each row pairs a label, used only in failure messages, with a lambda that sends nothing until
  // the loop calls it. The lambdas capture the locals above by reference, so the table must not
  // outlive this function. In most rows 999 selects the entity, while the ACL row passes it as the
  // argument of DeleteRule. Secondary IDs are mostly 0, as in c.VDC(x).AddHost(0, 0), so an error
  // that names the wrong argument shows up as [0] and not [999]. A new operation needs only a new
  // row.
  const std::vector<std::pair<const char*, std::function<std::string()>>> ops = {
      {"acl.delrule", [&] { return s(c.ACLs().DeleteRule(x)); }},
      {"cluster.info", [&] { return s(c.Cluster(x).Info(false)); }},
      {"cluster.addvnet", [&] { return s(c.Cluster(x).AddVnet(0)); }},
      {"cluster.addhost", [&] { return s(c.Cluster(x).AddHost(0)); }},
      {"cluster.adddatastore", [&] { return s(c.Cluster(x).AddDatastore(0)); }},
      {"group.info", [&] { return s(c.Group(x).Info(false)); }},
      {"group.update", [&] { return s(c.Group(x).Update("A=\"1\"", UpdateType::Merge)); }},
      {"group.addadmin", [&] { return s(c.Group(x).AddAdmin(0)); }},
      {"group.quota", [&] { return s(c.Group(x).Quota("<Quotas><ID>0</ID></Quotas>")); }},
      {"group.delete", [&] { return s(c.Group(x).Delete()); }},
      {"user.info", [&] { return s(c.User(x).Info(false)); }},
      {"user.addgroup", [&] { return s(c.User(x).AddGroup(0)); }},
      {"user.quota", [&] { return s(c.User(x).Quota("VM=[VMS=\"1\"]")); }},
      {"image.info", [&] { return s(c.Image(x).Info(false)); }},
      {"image.clone", [&] { return s(c.Image(x).Clone("c", 1)); }},
      {"image.update", [&] { return s(c.Image(x).Update("A=\"1\"", UpdateType::Replace)); }},
      {"image.rename", [&] { return s(c.Image(x).Rename("n")); }},
      {"image.chmod", [&] { return s(c.Image(x).Chmod(p)); }},
      {"image.chown", [&] { return s(c.Image(x).Chown(-1, 0)); }},
      {"image.chtype", [&] { return s(c.Image(x).Chtype("OS")); }},
      {"image.persistent", [&] { return s(c.Image(x).Persistent(true)); }},
      {"image.enable", [&] { return s(c.Image(x).Enable(true)); }},
      {"image.lock", [&] { return s(c.Image(x).Lock(LockLevel::All)); }},
      {"image.unlock", [&] { return s(c.Image(x).Unlock()); }},
      {"image.delete", [&] { return s(c.Image(x).Delete()); }},
      {"secgroup.info", [&] { return s(c.SecurityGroup(x).Info(false)); }},
      {"secgroup.update", [&] { return s(c.SecurityGroup(x).Update("A=\"1\"", UpdateType::Replace)); }},
      {"secgroup.commit", [&] { return s(c.SecurityGroup(x).Commit(true)); }},
      {"secgroup.rename", [&] { return s(c.SecurityGroup(x).Rename("n")); }},
      {"secgroup.chmod", [&] { return s(c.SecurityGroup(x).Chmod(p)); }},
      {"secgroup.chown", [&] { return s(c.SecurityGroup(x).Chown(-1, 0)); }},
      {"secgroup.clone", [&] { return s(c.SecurityGroup(x).Clone("n")); }},
      {"secgroup.delete", [&] { return s(c.SecurityGroup(x).Delete()); }},
      {"template.info", [&] { return s(c.Template(x).Info(true, false)); }},
      {"template.update", [&] { return s(c.Template(x).Update("A=\"1\"", UpdateType::Merge)); }},
      {"template.rename", [&] { return s(c.Template(x).Rename("n")); }},
      {"template.chmod", [&] { return s(c.Template(x).Chmod(p)); }},
      {"template.chown", [&] { return s(c.Template(x).Chown(-1, 0)); }},
      {"template.instantiate", [&] { return s(c.Template(x).Instantiate("vm", false, "", false)); }},
      {"template.clone", [&] { return s(c.Template(x).Clone("n", false)); }},
      {"template.lock", [&] { return s(c.Template(x).Lock(LockLevel::Use)); }},
      {"template.delete", [&] { return s(c.Template(x).Delete()); }},
      {"vdc.info", [&] { return s(c.VDC(x).Info(false)); }},
      {"vdc.rename", [&] { return s(c.VDC(x).Rename("n")); }},
      {"vdc.addgroup", [&] { return s(c.VDC(x).AddGroup(0)); }},
      {"vdc.delgroup", [&] { return s(c.VDC(x).DelGroup(0)); }},
      {"vdc.addcluster", [&] { return s(c.VDC(x).AddCluster(0, 0)); }},
      {"vdc.delcluster", [&] { return s(c.VDC(x).DelCluster(0, 0)); }},
      {"vdc.addhost", [&] { return s(c.VDC(x).AddHost(0, 0)); }},
      {"vdc.delhost", [&] { return s(c.VDC(x).DelHost(0, 0)); }},
      {"vdc.adddatastore", [&] { return s(c.VDC(x).AddDatastore(0, 0)); }},
      {"vdc.deldatastore", [&] { return s(c.VDC(x).DelDatastore(0, 0)); }},
      {"vdc.addvnet", [&] { return s(c.VDC(x).AddVnet(0, 0)); }},
      {"vdc.delvnet", [&] { return s(c.VDC(x).DelVnet(0, 0)); }},
      {"vdc.delete", [&] { return s(c.VDC(x).Delete()); }},
      {"vn.info", [&] { return s(c.VirtualNetwork(x).Info(false)); }},
      {"vn.reserve", [&] { return s(c.VirtualNetwork(x).Reserve("SIZE=1\nNAME=\"r\"")); }},
      {"vn.add_ar", [&] { return s(c.VirtualNetwork(x).AddAR("AR=[TYPE=\"ETHER\",SIZE=\"1\"]")); }},
      {"vn.rm_ar", [&] { return s(c.VirtualNetwork(x).RmAR(0)); }},
      {"vn.update_ar", [&] { return s(c.VirtualNetwork(x).UpdateAR("AR=[AR_ID=\"0\"]")); }},
      {"vn.hold", [&] { return s(c.VirtualNetwork(x).Hold("LEASES=[IP=10.0.0.1]")); }},
      {"vn.release", [&] { return s(c.VirtualNetwork(x).Release("LEASES=[IP=10.0.0.1]")); }},
      {"vn.update", [&] { return s(c.VirtualNetwork(x).Update("A=\"1\"", UpdateType::Merge)); }},
      {"vn.rename", [&] { return s(c.VirtualNetwork(x).Rename("n")); }},
      {"vn.chmod", [&] { return s(c.VirtualNetwork(x).Chmod(p)); }},
      {"vn.chown", [&] { return s(c.VirtualNetwork(x).Chown(-1, 0)); }},
      {"vn.lock", [&] { return s(c.VirtualNetwork(x).Lock(LockLevel::Manage)); }},
      {"vn.delete", [&] { return s(c.VirtualNetwork(x).Delete()); }},
      {"vm.info", [&] { return s(c.VM(x).Info(false)); }},
      {"vm.update", [&] { return s(c.VM(x).Update("A=\"1\"", UpdateType::Merge)); }},
      {"vm.rename", [&] { return s(c.VM(x).Rename("n")); }},
      {"vm.chmod", [&] { return s(c.VM(x).Chmod(p)); }},
      {"vm.chown", [&] { return s(c.VM(x).Chown(-1, 0)); }},
      {"vm.terminate-hard", [&] { return s(c.VM(x).TerminateHard()); }},
      {"vm.lock", [&] { return s(c.VM(x).Lock(LockLevel::Admin)); }},
      {"vmgroup.info", [&] { return s(c.VMGroup(x).Info(false)); }},
      {"vmgroup.update", [&] { return s(c.VMGroup(x).Update("A=\"1\"", UpdateType::Merge)); }},
      {"vmgroup.rename", [&] { return s(c.VMGroup(x).Rename("n")); }},
      {"vmgroup.chmod", [&] { return s(c.VMGroup(x).Chmod(p)); }},
      {"vmgroup.chown", [&] { return s(c.VMGroup(x).Chown(-1, 0)); }},
      {"vmgroup.lock", [&] { return s(c.VMGroup(x).Lock(LockLevel::Use)); }},
      {"vmgroup.delete", [&] { return s(c.VMGroup(x).Delete()); }},
      {"zone.info", [&] { return s(c.Zone(x).Info(false)); }},
      {"host.info", [&] { return s(c.Host(x).Info(false)); }},
      {"host.update", [&] { return s(c.Host(x).Update("A=\"1\"", UpdateType::Merge)); }},
      {"datastore.info", [&] { return s(c.Datastore(x).Info(false)); }},
      {"datastore.update", [&] { return s(c.Datastore(x).Update("A=\"1\"", UpdateType::Merge)); }},
  };
  // The checks below are EXPECT and not ASSERT, so one failing row doesn't hide the rows after it,
  // and each message carries the row's label and the full text received.
  for (const auto& [name, op] : ops) {
    std::string got = op();
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means "starts with" and anything else gives npos. The prefix stops at "[crv." because the
    // rest of the method name differs from row to row. Any other error code fails here.
    EXPECT_EQ(got.rfind("Corvane error [NO_EXISTS]: [crv.", 0), 0u) << name << ": " << got;
    // This is searched for anywhere, since the method name before it has no fixed length.
    EXPECT_NE(got.find("Error getting"), std::string::npos) << name << ": " << got;
    // The brackets keep a longer number such as [1999] from matching, and show that the error
    // names the missing entity rather than a secondary argument such as 0.
    EXPECT_NE(got.find("[999]."), std::string::npos) << name << ": " << got;
  }
}

// For the pools only ok() is checked, so an empty listing passes as well. The security group
// listing at the end is the one whose content is examined.
TEST_F(SimCatalogueTest, EveryPoolAnswersWithItsFilters) {
  EXPECT_TRUE(ctl_.ACLs().Info().ok());
  EXPECT_TRUE(ctl_.Clusters().Info(false).ok());
  EXPECT_TRUE(ctl_.Groups().Info().ok());
  EXPECT_TRUE(ctl_.Users().Info().ok());
  EXPECT_TRUE(ctl_.VDCs().Info().ok());
  EXPECT_TRUE(ctl_.Zones().Info().ok());
  EXPECT_TRUE(ctl_.Hosts().Info().ok());
  EXPECT_TRUE(ctl_.Datastores().Info().ok());
  // The lists hold zero, one or three numbers, so Info must cope with a filter that is shorter
  // than three. Seven filters against six pools make 42 calls. The element type is written out
  // each time because a bare {} inside the outer braces would give the loop no type to deduce.
  for (std::vector<int> f : {std::vector<int>{}, std::vector<int>{-2}, std::vector<int>{-2, -1, -1},
                             std::vector<int>{-3, 0, 10}, std::vector<int>{-1}, std::vector<int>{-4}, std::vector<int>{0}}) {
    EXPECT_TRUE(ctl_.Images().Info(f).ok());
    EXPECT_TRUE(ctl_.SecurityGroups().Info(f).ok());
    EXPECT_TRUE(ctl_.Templates().Info(f).ok());
    EXPECT_TRUE(ctl_.VirtualNetworks().Info(f).ok());
    EXPECT_TRUE(ctl_.VMs().Info(f).ok());
    EXPECT_TRUE(ctl_.VMGroups().Info(f).ok());
  }
  // This test creates no security group, so the one expected here must already be in the simulator
  // when the test starts.
  auto sg = ctl_.SecurityGroups().Info({-2, 0, 0});
  // ASSERT leaves the test on failure, which matters because the next line reads through sg and a
  // failed result has no listing to read.
  ASSERT_TRUE(sg.ok());
  // The size has to be settled before element 0 is read, since indexing an empty vector is
  // undefined behaviour.
  ASSERT_EQ(sg->SecurityGroups.size(), 1u);
  EXPECT_EQ(sg->SecurityGroups[0].Name, "default");
}

}  // namespace
}  // namespace corvane_test
