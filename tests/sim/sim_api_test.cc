// Each entity kind's calls against a running corvane-sim, read back with the
// crvapi controllers and record decoders. Life cycles are immediate here
// (--lifecycle-ms 0); sim_lifecycle_test steps through them.
#include <algorithm>

#include "crvapi/acl.h"
#include "crvapi/cluster.h"
#include "crvapi/group.h"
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
using crvapi::errors::CrvErrCode;

// Tests drive the simulator through the controller ctl_ and compare error text through Err.
// Several of them count on starting from empty pools: the first image or machine of a test must
// get ID 0, and pool sizes are compared exactly. Objects left over from another test would break
// those checks.
class SimApiTest : public SimFixture {};

// --- ACL rules ------------------------------------------------------------------

TEST_F(SimApiTest, AclRuleIsListedWithItsStringFormAndGoneAfterDelete) {
  // The components are hexadecimal, with the ID in the low eight digits and flags above them.
  // 200000064 splits into flag 2 and 0x64, which is 100, so the rule's string form starts with
  // @100. The call passes no zone, yet the record reads back 100000000, shown as #0.
  auto id = ctl_.ACLs().CreateRule("200000064", "9400000000", "3");
  ASSERT_TRUE(id.ok()) << Err(id);
  auto pool = ctl_.ACLs().Info();
  ASSERT_TRUE(pool.ok()) << Err(pool);
  auto it = std::find_if(pool->ACLs.begin(), pool->ACLs.end(), [&](auto& a) { return a.ID == *id; });
  ASSERT_NE(it, pool->ACLs.end());
  EXPECT_EQ(it->User, "200000064");
  EXPECT_EQ(it->Resource, "9400000000");
  EXPECT_EQ(it->Rights, "3");
  EXPECT_EQ(it->Zone, "100000000");
  EXPECT_EQ(it->String, "@100 VM+IMAGE/* USE+MANAGE #0");

  ASSERT_TRUE(ctl_.ACLs().DeleteRule(*id).ok());
  // Deleting the same ID again shows that the rule is gone, and pins the full layout of an error:
  // code in brackets, then the method called, then the message.
  auto again = ctl_.ACLs().DeleteRule(*id);
  EXPECT_EQ(Err(again), "Corvane error [NO_EXISTS]: [crv.acl.delrule] Error getting ACL rule [" + std::to_string(*id) + "].");
  auto after = ctl_.ACLs().Info();
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(std::none_of(after->ACLs.begin(), after->ACLs.end(), [&](auto& a) { return a.ID == *id; }));
}

TEST_F(SimApiTest, AclRuleComponentsAreChecked) {
  struct Case {
    const char* user;
    const char* resource;
    const char* rights;
    const char* why;
  };
  // Each case breaks one component. In 300000005 the leading 3 sets flags 1 and 2 together, where
  // exactly one is allowed. In the resource, 400000000 has a scope flag but no type, 1000000000
  // has a type but no scope, and 80400000000 sets a type bit that is not known.
  for (Case c : {Case{"zz", "9400000000", "3", "the user component \"zz\" is not a hexadecimal number"},
                 Case{"300000005", "9400000000", "3", "the user component must name exactly one of"},
                 Case{"100000005", "400000000", "3", "the resource component names no resource type"},
                 Case{"100000005", "80400000000", "3", "unknown resource type"},
                 Case{"100000005", "1000000000", "3", "the resource component must name exactly one of"},
                 Case{"100000005", "9400000000", "0", "the rights component must combine"},
                 Case{"100000005", "9400000000", "10", "the rights component must combine"}}) {
    auto id = ctl_.ACLs().CreateRule(c.user, c.resource, c.rights);
    ASSERT_FALSE(id.ok()) << c.why;
    // Bad components are reported under the INTERNAL code, so the code alone does not tell which
    // one failed; the text has to be searched for the reason.
    EXPECT_TRUE(id.error().IsCrvCode(CrvErrCode::INTERNAL)) << Err(id);
    EXPECT_NE(Err(id).find(c.why), std::string::npos) << Err(id);
  }
  // Hex digits are accepted in upper and lower case, and this rule is valid: both components name
  // the single ID 0xa, which is 10. Repeating the identical triple must then fail as a duplicate.
  ASSERT_TRUE(ctl_.ACLs().CreateRule("10000000A", "110000000a", "1").ok());
  auto dup = ctl_.ACLs().CreateRule("10000000A", "110000000a", "1");
  EXPECT_NE(Err(dup).find("the same rule exists already"), std::string::npos) << Err(dup);
}

// --- groups and users -----------------------------------------------------------

TEST_F(SimApiTest, GroupWithMembersAdminsTemplateAndQuotas) {
  auto gid = ctl_.Groups().Create("devs");
  ASSERT_TRUE(gid.ok()) << Err(gid);
  // With an empty group list the user lands in group 1, as the last check reads back. Group devs
  // is therefore only a secondary group for carol, which is why it can be deleted later although
  // she is still a member.
  auto uid = ctl_.Users().Create("carol", "pw", "core", {});
  ASSERT_TRUE(uid.ok()) << Err(uid);
  auto g = ctl_.Group(*gid);
  // An administrator must be a member first.
  EXPECT_EQ(Err(g.AddAdmin(*uid)),
            "Corvane error [ACTION]: [crv.group.addadmin] User " + std::to_string(*uid) + " is not a member of group " +
                std::to_string(*gid) + ".");
  // Membership has to come before AddAdmin; the same AddAdmin call was refused just above.
  ASSERT_TRUE(ctl_.User(*uid).AddGroup(*gid).ok());
  ASSERT_TRUE(g.AddAdmin(*uid).ok());
  // Replace writes the whole template, then Merge touches only the key it names. DESCRIPTION must
  // survive and OWNER must become "you", in the original order.
  ASSERT_TRUE(g.Update("DESCRIPTION=\"team\"\nOWNER=\"me\"", UpdateType::Replace).ok());
  ASSERT_TRUE(g.Update("OWNER=\"you\"", UpdateType::Merge).ok());
  // The quota is sent as an XML document here, with usage counters next to the limits. A limit of
  // -1 means the default, and the CPU limit may be fractional.
  ASSERT_TRUE(g.Quota("<Quotas><ID>0</ID><DATASTORE_QUOTA><DATASTORE><ID>1</ID><IMAGES>10</IMAGES><IMAGES_USED>0"
                      "</IMAGES_USED><SIZE>1000</SIZE><SIZE_USED>0</SIZE_USED></DATASTORE></DATASTORE_QUOTA>"
                      "<NETWORK_QUOTA></NETWORK_QUOTA><VM_QUOTA><VM><CPU>2.5</CPU><MEMORY>4096</MEMORY><RUNNING_CPU>-1"
                      "</RUNNING_CPU><RUNNING_MEMORY>-1</RUNNING_MEMORY><RUNNING_MEMORY_USED>0</RUNNING_MEMORY_USED>"
                      "<RUNNING_VMS>-1</RUNNING_VMS><SYSTEM_DISK_SIZE>-1</SYSTEM_DISK_SIZE><VMS>-1</VMS><VMS_USED>0"
                      "</VMS_USED></VM></VM_QUOTA><IMAGE_QUOTA></IMAGE_QUOTA></Quotas>")
                  .ok());
  auto rec = g.Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  EXPECT_EQ(rec->Name, "devs");
  EXPECT_EQ(rec->Users.ID, std::vector<int64_t>{*uid});
  EXPECT_EQ(rec->Admins.ID, std::vector<int64_t>{*uid});
  EXPECT_EQ(rec->Template.String(), "DESCRIPTION=\"team\"\nOWNER=\"you\"");
  ASSERT_EQ(rec->Datastore.size(), 1u);
  EXPECT_EQ(rec->Datastore[0].ID, 1);
  EXPECT_EQ(rec->Datastore[0].Images, 10);
  EXPECT_EQ(rec->Datastore[0].Size, 1000);
  // The VM quota is optional in the record, so its presence is asserted before the fields are
  // read.
  ASSERT_TRUE(rec->VM.has_value());
  EXPECT_FLOAT_EQ(rec->VM->CPU, 2.5f);
  EXPECT_EQ(rec->VM->Memory, 4096);
  EXPECT_EQ(rec->VM->VMs, -1);

  auto byname = ctl_.Groups().ByName("devs");
  ASSERT_TRUE(byname.ok()) << Err(byname);
  EXPECT_EQ(*byname, *gid);
  // Group names are unique, and the refusal says which kind of object holds the name.
  EXPECT_NE(Err(ctl_.Groups().Create("devs")).find("NAME is already taken by GROUP"), std::string::npos);

  // The group still has carol as member and administrator, but secondary members do not block the
  // delete. Primary members do, as SystemGroupsAndPrimaryGroupsCannotBeDeleted shows.
  ASSERT_TRUE(g.Delete().ok());
  EXPECT_EQ(Err(g.Info(false)),
            "Corvane error [NO_EXISTS]: [crv.group.info] Error getting group [" + std::to_string(*gid) + "].");
  auto user = ctl_.User(*uid).Info(false);
  ASSERT_TRUE(user.ok()) << Err(user);
  EXPECT_EQ(user->Groups.ID, std::vector<int64_t>{1});  // the secondary membership ended with the group
}

TEST_F(SimApiTest, GroupQuotaEntriesMergeByIDAndLeaveAtTheDefault) {
  auto gid = ctl_.Groups().Create("quota-merge");
  ASSERT_TRUE(gid.ok()) << Err(gid);
  auto g = ctl_.Group(*gid);
  // Builds one datastore entry with its two limits and no usage counters, unlike the fuller
  // document in the previous test; both forms are accepted.
  auto ds = [](int id, int images, int size) {
    return "<DATASTORE><ID>" + std::to_string(id) + "</ID><IMAGES>" + std::to_string(images) + "</IMAGES><SIZE>" +
           std::to_string(size) + "</SIZE></DATASTORE>";
  };
  // The same network entry goes out with every call, so the network count has to stay at 1
  // whatever happens to the datastores. A merge that added instead of matching by ID would raise
  // it.
  auto quota = [&](const std::string& datastores) {
    return g.Quota("<Quotas><ID>0</ID><DATASTORE_QUOTA>" + datastores +
                   "</DATASTORE_QUOTA><NETWORK_QUOTA><NETWORK><ID>3</ID><LEASES>4</LEASES></NETWORK>"
                   "</NETWORK_QUOTA><IMAGE_QUOTA></IMAGE_QUOTA></Quotas>");
  };
  // Reads the group back and flattens it to one string, each datastore as ID:images,size. Limits
  // of 10 and 100 on datastore 1 give "1:10,100 ", followed by the number of network entries.
  auto datastores = [&] {
    auto rec = g.Info(false);
    std::string s;
    for (const auto& d : rec->Datastore) s += std::to_string(d.ID) + ":" + std::to_string(d.Images) + "," + std::to_string(d.Size) + " ";
    return s + "net " + std::to_string(rec->Network.size());
  };
  ASSERT_TRUE(quota(ds(1, 10, 100) + ds(2, 20, 200)).ok());
  EXPECT_EQ(datastores(), "1:10,100 2:20,200 net 1");
  // an entry not named keeps its limits; one named is replaced
  ASSERT_TRUE(quota(ds(2, 5, 50)).ok());
  EXPECT_EQ(datastores(), "1:10,100 2:5,50 net 1");
  // every limit back at the default: the entry leaves the record
  ASSERT_TRUE(quota(ds(1, -1, -1)).ok());
  // Only datastore 1 was named in the last call, so datastore 2 keeps the 5 and 50 from the call
  // before.
  EXPECT_EQ(datastores(), "2:5,50 net 1");
}

TEST_F(SimApiTest, SystemGroupsAndPrimaryGroupsCannotBeDeleted) {
  // The system group is refused with the ACTION code, the one used when an object exists but the
  // operation is not allowed on it.
  EXPECT_EQ(Err(ctl_.Group(1).Delete()),
            "Corvane error [ACTION]: [crv.group.delete] Group 1 is a system group and cannot be deleted.");
  auto gid = ctl_.Groups().Create("ops");
  ASSERT_TRUE(gid.ok());
  // Here ops is given at creation and becomes bob's primary group. That makes the group count as
  // not empty, in contrast to a membership added later with AddGroup.
  auto uid = ctl_.Users().Create("bob", "pw", "core", {*gid});
  ASSERT_TRUE(uid.ok()) << Err(uid);
  EXPECT_NE(Err(ctl_.Group(*gid).Delete()).find("is not empty"), std::string::npos);
}

TEST_F(SimApiTest, GroupPoolListsSeedGroupsAndQuotas) {
  auto pool = ctl_.Groups().Info();
  ASSERT_TRUE(pool.ok()) << Err(pool);
  // Only a lower bound is checked, but the two seed groups must come first and in this order.
  ASSERT_GE(pool->Groups.size(), 2u);
  EXPECT_EQ(pool->Groups[0].Name, "corvaneadmin");
  EXPECT_EQ(pool->Groups[1].Name, "users");
  // The pool carries the quotas in a list of their own, with one entry for each group.
  EXPECT_EQ(pool->Quotas.size(), pool->Groups.size());
}

TEST_F(SimApiTest, UserQuotaCountsUsageAndZoneAnswersItsStatus) {
  // This quota is written in template syntax, not XML as in the group tests. It names only IMAGES,
  // so SIZE has to fall back to its default.
  ASSERT_TRUE(ctl_.User(0).Quota("DATASTORE=[\n    ID=\"1\",\n    IMAGES=\"3\" ]").ok());
  // One image of size 10 in datastore 1 should raise the owner's usage there to 1 image and 10 of
  // size, against the limit of 3 images set above.
  ASSERT_TRUE(ctl_.Images().Create("NAME=\"q\"\nTYPE=\"DATABLOCK\"\nSIZE=\"10\"", 1).ok());
  auto me = ctl_.User(0).Info(false);
  ASSERT_TRUE(me.ok()) << Err(me);
  ASSERT_EQ(me->Datastore.size(), 1u);
  EXPECT_EQ(me->Datastore[0].Images, 3);
  EXPECT_EQ(me->Datastore[0].ImagesUsed, 1);
  EXPECT_EQ(me->Datastore[0].SizeUsed, 10);
  EXPECT_EQ(me->Datastore[0].Size, -1);  // not named: the default limit
  // Although -1 is a legal limit standing for the default, other negative numbers such as -7 are
  // refused.
  EXPECT_NE(Err(ctl_.User(0).Quota("DATASTORE=[ID=\"1\",IMAGES=\"-7\"]")).find("Negative value for IMAGES: -7"),
            std::string::npos);

  auto raft = ctl_.Zones().ServerRaftStatus();
  ASSERT_TRUE(raft.ok()) << Err(raft);
  EXPECT_EQ(raft->StateRaw, 0);
  auto zone = ctl_.Zone(0).Info(false);
  ASSERT_TRUE(zone.ok()) << Err(zone);
  // The seed zone must point at the simulator itself, so the endpoint is compared with the
  // fixture's URL and not with a fixed text.
  EXPECT_EQ(zone->Template.Endpoint(), sim_->url());
}

// --- images -----------------------------------------------------------------------

TEST_F(SimApiTest, ImageCallsChangeTheRecord) {
  // NAME, TYPE and SIZE end up in fields of the record; only the remaining keys, DEV_PREFIX and
  // ENV, stay in its template, as the template check further down shows.
  auto id = ctl_.Images().Create("NAME=\"disk\"\nTYPE=\"DATABLOCK\"\nSIZE=\"100\"\nDEV_PREFIX=\"vd\"\nENV=\"dev\"", 1);
  ASSERT_TRUE(id.ok()) << Err(id);
  auto img = ctl_.Image(*id);
  ASSERT_TRUE(img.Update("ENV=\"prod\"\nDRIVER=\"qcow2\"", UpdateType::Merge).ok());
  ASSERT_TRUE(img.Rename("disk2").ok());
  // The nine flags are three triples of use, manage and admin, for owner, group and others. 1,1,0
  // then 1,0,0 then 0,0,0 reads back as "um-u-----".
  ASSERT_TRUE(img.Chmod({1, 1, 0, 1, 0, 0, 0, 0, 0}).ok());
  // An owner of -1 leaves the owner alone: the record still says admin while the group changes to
  // 1, users.
  ASSERT_TRUE(img.Chown(-1, 1).ok());
  // The type is set by its name but read back as a number in text, "0" for OS.
  ASSERT_TRUE(img.Chtype("OS").ok());
  ASSERT_TRUE(img.Persistent(true).ok());
  // The lock has to come last in this chain, because a locked image refuses changes such as the
  // rename tried below.
  ASSERT_TRUE(img.Lock(LockLevel::Use).ok());
  auto rec = img.Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  EXPECT_EQ(rec->Name, "disk2");
  EXPECT_EQ(rec->UName, "admin");
  EXPECT_EQ(rec->GID, 1);
  EXPECT_EQ(rec->GName, "users");
  EXPECT_EQ(rec->Permissions->String(), "um-u-----");
  EXPECT_EQ(rec->Type, "0");
  EXPECT_EQ(rec->Persistent, 1);
  EXPECT_EQ(rec->Size, 100);
  EXPECT_EQ(rec->DatastoreID, 1);
  EXPECT_EQ(rec->Datastore, "default");
  EXPECT_EQ(*rec->StateString(), "READY");
  ASSERT_TRUE(rec->LockInfos.has_value());
  EXPECT_EQ(rec->LockInfos->Locked, 1);
  // The merge changed ENV and added DRIVER, while DEV_PREFIX, which it did not name, was kept.
  EXPECT_EQ(rec->Template.String(), "DEV_PREFIX=\"vd\"\nENV=\"prod\"\nDRIVER=\"qcow2\"");

  EXPECT_EQ(Err(img.Rename("x")), "Corvane error [LOCKED]: [crv.image.rename] Image [" + std::to_string(*id) +
                                      "] is locked (level USE); the operation is not allowed.");
  // The lock is lifted before cloning, so the clone is tested on its own. The source is persistent
  // at this point, and that does not stop it from being copied.
  ASSERT_TRUE(img.Unlock().ok());
  auto clone = img.Clone("copy", 1);
  ASSERT_TRUE(clone.ok()) << Err(clone);
  auto pool = ctl_.Images().Info();
  ASSERT_TRUE(pool.ok());
  // Exactly two images, the source and its copy, which holds only if the test began with an empty
  // image pool.
  EXPECT_EQ(pool->Images.size(), 2u);
  auto byname = ctl_.Images().ByName("copy", {-2, -1, -1});
  ASSERT_TRUE(byname.ok()) << Err(byname);
  EXPECT_EQ(*byname, *clone);
}

TEST_F(SimApiTest, ImageRegistrationIsChecked) {
  struct Case {
    const char* tpl;
    uint64_t ds;
    const char* want;
  };
  // Each case spoils one thing in a registration. The third has neither PATH nor SOURCE, although
  // a DATABLOCK with a SIZE needs neither, as other tests here show. KERNEL is a known type, but
  // datastore 1 is not a files datastore. The last is not valid template syntax, so it fails in
  // the parser.
  for (Case c : {Case{"NAME=\"a\"\nPATH=\"/x\"", 0, "Datastore 0 is a system datastore"},
                 Case{"NAME=\"a\"\nPATH=\"/x\"", 9, "[crv.image.allocate] Error getting datastore [9]."},
                 Case{"NAME=\"a\"", 1, "Either PATH or SOURCE must be defined"},
                 Case{"PATH=\"/x\"", 1, "Invalid NAME, it cannot be empty."},
                 Case{"NAME=\"a\"\nTYPE=\"FLOPPY\"\nPATH=\"/x\"", 1, "Unknown image TYPE \"FLOPPY\""},
                 Case{"NAME=\"a\"\nTYPE=\"KERNEL\"\nPATH=\"/x\"", 1, "must be registered in a files datastore"},
                 Case{"NAME=\"a\"\nTYPE=\"DATABLOCK\"\nSIZE=\"-4\"", 1, "SIZE must be a positive number"},
                 Case{"NAME=\"a\"\nPATH", 1, "Parse error: syntax error, expecting '=' after PATH"}}) {
    auto id = ctl_.Images().Create(c.tpl, c.ds);
    EXPECT_NE(Err(id).find(c.want), std::string::npos) << c.tpl << " -> " << Err(id);
  }
  // The eight refused registrations must not have used up IDs: this first success gets ID 0, which
  // the message below quotes as "IMAGE 0.". The second attempt differs in PATH, so it is the name
  // alone that clashes.
  ASSERT_TRUE(ctl_.Images().Create("NAME=\"a\"\nPATH=\"/x\"", 1).ok());
  EXPECT_NE(Err(ctl_.Images().Create("NAME=\"a\"\nPATH=\"/y\"", 1)).find("NAME is already taken by IMAGE 0."),
            std::string::npos);
}

TEST_F(SimApiTest, ImageInUseCannotBeDeletedAndPersistentOneIsExclusive) {
  auto id = ctl_.Images().Create("NAME=\"os\"\nPATH=\"/x\"\nPERSISTENT=\"YES\"", 1);
  ASSERT_TRUE(id.ok()) << Err(id);
  // The text is kept in a variable because the same machine is requested twice, the second time
  // only to run into the persistent image.
  std::string vm = "NAME=\"a\"\nCPU=\"1\"\nMEMORY=\"64\"\nDISK=[IMAGE_ID=\"" + std::to_string(*id) + "\"]";
  auto vm_id = ctl_.VMs().Create(vm, false);
  ASSERT_TRUE(vm_id.ok()) << Err(vm_id);
  auto rec = ctl_.Image(*id).Info(false);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(*rec->StateString(), "USED_PERS");
  // The image lists the machines that use it, and this list is what later blocks its deletion.
  EXPECT_EQ(rec->VMs.ID, std::vector<int64_t>{*vm_id});
  EXPECT_NE(Err(ctl_.VMs().Create(vm, false)).find("it is persistent and already in use"), std::string::npos);
  // The count stays at 1, which also shows that the refused second machine left no usage behind.
  EXPECT_NE(Err(ctl_.Image(*id).Delete()).find("it is used by 1 virtual machine(s)"), std::string::npos);
  // Termination must come before the delete, as it gives the image back. Life cycles are immediate
  // here, so no wait is needed between the two calls.
  ASSERT_TRUE(ctl_.VM(*vm_id).TerminateHard().ok());
  EXPECT_TRUE(ctl_.Image(*id).Delete().ok());
  EXPECT_NE(Err(ctl_.Image(*id).Info(false)).find("Error getting image"), std::string::npos);
}

// --- templates and machines -----------------------------------------------------------

TEST_F(SimApiTest, TemplateInstantiatesAMachineWithLeasesDisksAndTags) {
  auto net = ctl_.VirtualNetworks().Create(
      "NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"10\"]", -1);
  ASSERT_TRUE(net.ok()) << Err(net);
  auto img = ctl_.Images().Create("NAME=\"os\"\nPATH=\"/x\"\nSIZE=\"2048\"", 1);
  ASSERT_TRUE(img.ok()) << Err(img);
  auto tpl = ctl_.Templates().Create(
      "NAME=\"web\"\nCPU=\"0.5\"\nMEMORY=\"512\"\nCONTEXT=[\n    NETWORK=\"YES\" ]\nDISK=[\n    IMAGE_ID=\"" +
      std::to_string(*img) + "\" ]\nNIC=[\n    NETWORK_ID=\"" + std::to_string(*net) +
      "\",\n    IP=\"10.0.0.5\" ]\nGRAPHICS=[\n    TYPE=\"VNC\",\n    LISTEN=\"0.0.0.0\" ]");
  ASSERT_TRUE(tpl.ok()) << Err(tpl);
  auto t = ctl_.Template(*tpl).Info(true, false);
  ASSERT_TRUE(t.ok()) << Err(t);
  EXPECT_EQ(t->Name, "web");
  EXPECT_EQ(*t->Template.GetStrFromVec("CONTEXT", "NETWORK"), "YES");

  // With an empty name the machine is called after its template and its own ID, for example web-0.
  // The extra text goes into the user template, apart from the CPU, disk and NIC settings.
  auto vm_id = ctl_.Template(*tpl).Instantiate("", false, "ENV=\"prod\"", false);
  ASSERT_TRUE(vm_id.ok()) << Err(vm_id);
  auto vm = ctl_.VM(*vm_id).Info(false);
  ASSERT_TRUE(vm.ok()) << Err(vm);
  EXPECT_EQ(vm->Name, "web-" + std::to_string(*vm_id));
  // The states can be checked right after the call, because the simulator skips the steps in
  // between when life cycles are immediate.
  EXPECT_EQ(vm->StateRaw, 3);
  EXPECT_EQ(vm->LCMStateRaw, 3);
  EXPECT_EQ(*vm->Template.Get("TEMPLATE_ID"), std::to_string(*tpl));
  EXPECT_EQ(*vm->UserTemplate.Get("ENV"), "prod");
  auto nics = vm->Template.GetNICs();
  ASSERT_EQ(nics.size(), 1u);
  EXPECT_EQ(*nics[0].Get("IP"), "10.0.0.5");
  EXPECT_EQ(*nics[0].Get("MAC"), "02:00:0a:00:00:05");
  EXPECT_EQ(*nics[0].Get("NETWORK"), "lan");
  // Neither the network nor the NIC names a security group, so the default group 0 is filled in.
  EXPECT_EQ(*nics[0].Get("SECURITY_GROUPS"), "0");
  EXPECT_EQ(*nics[0].ID(), 0);
  auto disks = vm->Template.GetDisks();
  ASSERT_EQ(disks.size(), 1u);
  // The size comes from the image record, since the DISK entry gave only an IMAGE_ID. The target
  // is assigned too.
  EXPECT_EQ(*disks[0].Get("SIZE"), "2048");
  EXPECT_EQ(*disks[0].Get("TARGET"), "vda");
  // The port is derived from the machine ID, 5900 plus the ID, so two machines do not share a VNC
  // port.
  EXPECT_EQ(*vm->Template.GetStrFromVec("GRAPHICS", "PORT"), std::to_string(5900 + *vm_id));

  // The address is taken: a second machine asking for it is refused.
  auto second = ctl_.Template(*tpl).Instantiate("two", false, "", false);
  EXPECT_NE(Err(second).find("address 10.0.0.5 is already in use"), std::string::npos) << Err(second);
  auto net_rec = ctl_.VirtualNetwork(*net).Info(false);
  ASSERT_TRUE(net_rec.ok());
  // One lease, not two: the refused second machine must not leave an address taken.
  ASSERT_EQ(net_rec->ARs[0].Leases.size(), 1u);
  EXPECT_EQ(net_rec->ARs[0].Leases[0].VM, *vm_id);

  // This merge works on the user template, the part that took ENV at instantiation. ENV is
  // overwritten and TEAM added.
  ASSERT_TRUE(ctl_.VM(*vm_id).Update("ENV=\"test\"\nTEAM=\"a\"", UpdateType::Merge).ok());
  ASSERT_TRUE(ctl_.VM(*vm_id).Rename("renamed").ok());
  auto after = ctl_.VM(*vm_id).Info(false);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->Name, "renamed");
  EXPECT_EQ(after->UserTemplate.String(), "ENV=\"test\"\nTEAM=\"a\"");

  ASSERT_TRUE(ctl_.Template(*tpl).Rename("web2").ok());
  ASSERT_TRUE(ctl_.Template(*tpl).Update("VCPU=\"2\"", UpdateType::Merge).ok());
  auto by = ctl_.Templates().ByName("web2", {-2, -1, -1});
  ASSERT_TRUE(by.ok()) << Err(by);
  // A template can be deleted while a machine made from it still exists; the machine only records
  // the TEMPLATE_ID.
  ASSERT_TRUE(ctl_.Template(*tpl).Delete().ok());
  EXPECT_EQ(Err(ctl_.Template(*tpl).Info(false, false)),
            "Corvane error [NO_EXISTS]: [crv.template.info] Error getting VM template [" + std::to_string(*tpl) + "].");
}

TEST_F(SimApiTest, MachineAllocationChecksItsTemplate) {
  struct Case {
    const char* tpl;
    const char* want;
  };
  // The first three cases lack or spoil a required value. The others are complete but point at a
  // network, image or VM group that does not exist.
  for (Case c : {Case{"NAME=\"a\"\nCPU=\"1\"", "No MEMORY in the template"},
                 Case{"NAME=\"a\"\nMEMORY=\"64\"", "No CPU in the template"},
                 Case{"NAME=\"a\"\nCPU=\"x\"\nMEMORY=\"64\"", "CPU must be a positive number"},
                 Case{"NAME=\"a\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"77\"]", "Error getting virtual network [77]."},
                 Case{"NAME=\"a\"\nCPU=\"1\"\nMEMORY=\"64\"\nDISK=[IMAGE_ID=\"5\"]", "Error getting image [5]."},
                 Case{"NAME=\"a\"\nCPU=\"1\"\nMEMORY=\"64\"\nVMGROUP=[VMGROUP_ID=\"3\",ROLE=\"x\"]", "Error getting VM group [3]."}}) {
    auto id = ctl_.VMs().Create(c.tpl, false);
    ASSERT_FALSE(id.ok()) << c.tpl;
    // A missing network, image or VM group is reported as ALLOCATE here, not as the NO_EXISTS that
    // a direct call on it would give, because it is the allocation that fails.
    EXPECT_TRUE(id.error().IsCrvCode(CrvErrCode::ALLOCATE)) << Err(id);
    EXPECT_NE(Err(id).find(c.want), std::string::npos) << Err(id);
  }
  // A failed allocation uses up no ID.
  auto id = ctl_.VMs().Create("NAME=\"a\"\nCPU=\"1\"\nMEMORY=\"64\"", false);
  ASSERT_TRUE(id.ok()) << Err(id);
  EXPECT_EQ(*id, 0);
}

TEST_F(SimApiTest, MachinePoolFiltersByState) {
  auto a = ctl_.VMs().Create("NAME=\"a\"\nCPU=\"1\"\nMEMORY=\"64\"", false);
  // The true flag leaves b in state 2, and terminating a puts it in state 6, so the pool holds two
  // machines the filters can tell apart.
  auto b = ctl_.VMs().Create("NAME=\"b\"\nCPU=\"1\"\nMEMORY=\"64\"", true);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(ctl_.VM(*a).TerminateHard().ok());
  auto names = [&](std::vector<int> filter) {
    auto pool = ctl_.VMs().Info(filter);
    std::string out;
    for (auto& vm : pool->VMs) out += vm.Name + ":" + std::to_string(vm.StateRaw) + " ";
    return out;
  };
  // The fourth number of the filter picks the state. With -1 machines in state 6 are left out,
  // with -2 both are listed, and a plain 6 selects just that state.
  EXPECT_EQ(names({-2, -1, -1, -1}), "b:2 ");
  EXPECT_EQ(names({-2, -1, -1, -2}), "a:6 b:2 ");
  EXPECT_EQ(names({-2, -1, -1, 6}), "a:6 ");
  // A lookup by name does not find the terminated machine. The message has no "Corvane error"
  // prefix, unlike the errors the simulator answers with.
  EXPECT_EQ(Err(ctl_.VMs().ByName("a", {-2, -1, -1})), "resource not found");
}

// --- networks -------------------------------------------------------------------------

TEST_F(SimApiTest, NetworkRangesHoldsAndReservations) {
  auto id = ctl_.VirtualNetworks().Create(
      "NAME=\"pub\"\nVN_MAD=\"802.1Q\"\nPHYDEV=\"eth0\"\nAUTOMATIC_VLAN_ID=\"YES\"\nMTU=\"1500\"", 0);
  ASSERT_TRUE(id.ok()) << Err(id);
  auto net = ctl_.VirtualNetwork(*id);
  ASSERT_TRUE(net.AddAR("AR=[\n    AR_ID=\"0\",\n    SIZE=\"5\",\n    TYPE=\"IP4\",\n    IP=\"10.0.0.254\" ]").ok());
  EXPECT_NE(Err(net.AddAR("AR=[TYPE=\"IP4\",IP=\"10.0.0.255\",SIZE=\"2\"]")).find("overlaps"), std::string::npos);
  ASSERT_TRUE(net.Hold("LEASES=[IP=10.0.0.254]").ok());
  EXPECT_NE(Err(net.Hold("LEASES=[IP=10.0.0.254]")).find("Address 10.0.0.254 is already in use"), std::string::npos);
  EXPECT_NE(Err(net.Hold("LEASES=[IP=10.9.0.1]")).find("is not in any address range"), std::string::npos);
  auto res = net.Reserve("SIZE=2\nNAME=\"part\"");
  ASSERT_TRUE(res.ok()) << Err(res);

  auto rec = net.Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  EXPECT_EQ(rec->VNMad, "802.1Q");
  EXPECT_EQ(rec->VlanIDAutomatic, "1");
  EXPECT_FALSE(rec->VlanID.empty());
  EXPECT_EQ(rec->ParentNetworkID, "");
  // The network was created in cluster 0 and belongs to it alone.
  EXPECT_EQ(rec->Clusters.ID, std::vector<int64_t>{0});
  EXPECT_EQ(*rec->Template.Get("MTU"), "1500");
  EXPECT_EQ(*rec->Template.Get("SECURITY_GROUPS"), "0");
  ASSERT_EQ(rec->ARs.size(), 1u);
  EXPECT_EQ(rec->ARs[0].ID, "0");
  EXPECT_EQ(rec->ARs[0].IPEnd, "10.0.1.2");
  // One held address plus two reserved ones make 3 used leases.
  EXPECT_EQ(rec->ARs[0].UsedLeases, "3");

  auto part = ctl_.VirtualNetwork(*res).Info(false);
  ASSERT_TRUE(part.ok()) << Err(part);
  // The reservation points back at its parent by network ID and by the ID of the range it was cut
  // from.
  EXPECT_EQ(part->ParentNetworkID, std::to_string(*id));
  ASSERT_EQ(part->ARs.size(), 1u);
  EXPECT_EQ(part->ARs[0].IP, "10.0.0.255");
  EXPECT_EQ(part->ARs[0].Size, 2);
  EXPECT_EQ(part->ARs[0].ParentNetworkARID, "0");

  // Only 2 of the 5 addresses are free, so asking for 5 must fail, and while leases remain neither
  // the range nor the network can be removed.
  EXPECT_NE(Err(net.Reserve("SIZE=5\nNAME=\"big\"")).find("Not enough free addresses"), std::string::npos);
  EXPECT_NE(Err(net.RmAR(0)).find("has 3 used lease(s)"), std::string::npos);
  EXPECT_NE(Err(net.Delete()).find("lease(s) are in use"), std::string::npos);
  // Deleting the reservation gives its two addresses back, and the release after it frees the held
  // one. Both are needed before RmAR can succeed.
  ASSERT_TRUE(ctl_.VirtualNetwork(*res).Delete().ok());
  ASSERT_TRUE(net.Release("LEASES=[IP=10.0.0.254]").ok());
  EXPECT_NE(Err(net.Release("LEASES=[IP=10.0.0.254]")).find("is not on hold"), std::string::npos);
  // The range is matched by AR_ID and grows from 5 to 8; the other keys are not repeated.
  ASSERT_TRUE(net.UpdateAR("AR=[AR_ID=\"0\",SIZE=\"8\"]").ok());
  EXPECT_EQ(ctl_.VirtualNetwork(*id).Info(false)->ARs.at(0).Size, 8);
  ASSERT_TRUE(net.RmAR(0).ok());
  ASSERT_TRUE(net.Update("DESCRIPTION=\"d\"", UpdateType::Merge).ok());
  ASSERT_TRUE(net.Rename("pub2").ok());
  ASSERT_TRUE(net.Delete().ok());
  EXPECT_EQ(Err(net.Info(false)),
            "Corvane error [NO_EXISTS]: [crv.vn.info] Error getting virtual network [" + std::to_string(*id) + "].");
}

TEST_F(SimApiTest, NetworkAllocationIsChecked) {
  struct Case {
    const char* tpl;
    int64_t cluster;
    const char* want;
  };
  for (Case c : {Case{"NAME=\"n\"", -1, "No VN_MAD in the template."},
                 Case{"NAME=\"n\"\nVN_MAD=\"802.1Q\"", -1, "PHYDEV is mandatory for the 802.1Q driver."},
                 Case{"NAME=\"n\"\nVN_MAD=\"bridge\"", 42, "Error getting cluster [42]."},
                 Case{"NAME=\"n\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.300\",SIZE=\"1\"]", -1, "is not an IPv4 address"},
                 Case{"NAME=\"n\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP9\",SIZE=\"1\"]", -1, "Unknown address range TYPE"}}) {
    auto id = ctl_.VirtualNetworks().Create(c.tpl, c.cluster);
    EXPECT_NE(Err(id).find(c.want), std::string::npos) << c.tpl << " -> " << Err(id);
  }
}

TEST_F(SimApiTest, ClusterPoolAndAddVnet) {
  auto id = ctl_.VirtualNetworks().Create("NAME=\"n\"\nVN_MAD=\"bridge\"", -1);
  ASSERT_TRUE(id.ok());
  auto cl = ctl_.Clusters().Create("extra");
  ASSERT_TRUE(cl.ok()) << Err(cl);
  ASSERT_TRUE(ctl_.Cluster(*cl).AddVnet(*id).ok());
  auto pool = ctl_.Clusters().Info(false);
  ASSERT_TRUE(pool.ok()) << Err(pool);
  ASSERT_EQ(pool->Clusters.size(), 2u);
  // Cluster 0 is seeded with hosts 0 and 1 and datastores 0 to 2; the new cluster follows it in
  // the list.
  EXPECT_EQ(pool->Clusters[0].Hosts.ID, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(pool->Clusters[0].Datastores.ID, (std::vector<int64_t>{0, 1, 2}));
  auto rec = ctl_.VirtualNetwork(*id).Info(false);
  // A network created with cluster -1 still belongs to cluster 0, and AddVnet adds a cluster
  // without removing it from the first.
  EXPECT_EQ(rec->Clusters.ID, (std::vector<int64_t>{0, *cl}));
  EXPECT_EQ(Err(ctl_.Cluster(*cl).AddVnet(99)), "Corvane error [NO_EXISTS]: [crv.cluster.addvnet] Error getting virtual network [99].");
}

// --- security groups, VM groups, VDCs -------------------------------------------------------

TEST_F(SimApiTest, SecurityGroupRulesAreCheckedAndReplaced) {
  EXPECT_NE(Err(ctl_.SecurityGroups().Create("NAME=\"s\"\nRULE=[PROTOCOL=\"SCTP\",RULE_TYPE=\"inbound\"]"))
                .find("PROTOCOL must be one of"),
            std::string::npos);
  // A group without any rule is valid, so rules can be added by a later update.
  auto id = ctl_.SecurityGroups().Create("NAME=\"s\"\nDESCRIPTION=\"web\"");
  ASSERT_TRUE(id.ok()) << Err(id);
  auto sg = ctl_.SecurityGroup(*id);
  ASSERT_TRUE(sg.Update("RULE=[\n    PROTOCOL=\"TCP\",\n    RULE_TYPE=\"inbound\",\n    RANGE=\"22,80:90\" ]",
                        UpdateType::Merge)
                  .ok());
  // Replace drops both the TCP rule merged in just before and the DESCRIPTION from creation, so
  // the ICMP rule is all that remains.
  ASSERT_TRUE(sg.Update("RULE=[\n    PROTOCOL=\"ICMP\",\n    RULE_TYPE=\"outbound\" ]", UpdateType::Replace).ok());
  // The refused update comes before the record is read, so the check of the template below also
  // proves that it changed nothing.
  EXPECT_NE(Err(sg.Update("RULE=[PROTOCOL=\"ICMP\",RULE_TYPE=\"out\"]", UpdateType::Replace)).find("RULE_TYPE must be"),
            std::string::npos);
  ASSERT_TRUE(sg.Commit(true).ok());
  auto rec = sg.Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  EXPECT_EQ(rec->Template.String(), "RULE=[\n    PROTOCOL=\"ICMP\",\n    RULE_TYPE=\"outbound\" ]");
  auto rules = rec->Template.GetRules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(*rules[0].Get("PROTOCOL"), "ICMP");
  EXPECT_EQ(Err(ctl_.SecurityGroup(0).Delete()),
            "Corvane error [ACTION]: [crv.secgroup.delete] The default security group (ID 0) cannot be deleted.");
  ASSERT_TRUE(sg.Delete().ok());
}

TEST_F(SimApiTest, SecurityGroupUpdateLeavesMachinesOutdatedUntilCommit) {
  auto sg_id = ctl_.SecurityGroups().Create("NAME=\"web\"\nRULE=[PROTOCOL=\"TCP\",RULE_TYPE=\"INBOUND\"]");
  ASSERT_TRUE(sg_id.ok()) << Err(sg_id);
  auto net = ctl_.VirtualNetworks().Create(
      "NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"10\"]", -1);
  ASSERT_TRUE(net.ok()) << Err(net);
  // The NIC names the new group itself, which ties the machine to it and makes it appear in the
  // group's machine lists.
  auto vm = ctl_.VMs().Create("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"" + std::to_string(*net) +
                                  "\",SECURITY_GROUPS=\"" + std::to_string(*sg_id) + "\"]",
                              false);
  ASSERT_TRUE(vm.ok()) << Err(vm);
  auto sg = ctl_.SecurityGroup(*sg_id);
  // Returns the sizes of the two lists as one string, or the error text if the read fails, so that
  // a failed call shows up in the comparison.
  auto machines = [&] {
    auto rec = sg.Info(false);
    if (!rec.ok()) return Err(rec);
    return "updated " + std::to_string(rec->UpdatedVMs.ID.size()) + " outdated " +
           std::to_string(rec->OutdatedVMs.ID.size());
  };
  EXPECT_EQ(machines(), "updated 1 outdated 0");
  // Changing the rules moves the machine from the updated list to the outdated one; it stays there
  // until the commit.
  ASSERT_TRUE(sg.Update("RULE=[PROTOCOL=\"UDP\",RULE_TYPE=\"INBOUND\"]", UpdateType::Replace).ok());
  EXPECT_EQ(machines(), "updated 0 outdated 1");
  ASSERT_TRUE(sg.Update("DESCRIPTION=\"x\"", UpdateType::Merge).ok());  // merge: still outdated
  EXPECT_EQ(machines(), "updated 0 outdated 1");
  ASSERT_TRUE(sg.Commit(true).ok());
  EXPECT_EQ(machines(), "updated 1 outdated 0");
  auto rec = sg.Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  // The merge appended DESCRIPTION and left the replaced rule in place.
  EXPECT_EQ(rec->Template.String(), "RULE=[\n    PROTOCOL=\"UDP\",\n    RULE_TYPE=\"INBOUND\" ]\nDESCRIPTION=\"x\"");
}

TEST_F(SimApiTest, VmGroupRolesListTheMachinesThatUseThem) {
  // The two roles differ on purpose: web has a policy and preferred hosts, while db gives all of
  // these empty to show what is stored then.
  auto id = ctl_.VMGroups().Create(
      "NAME=\"app\"\nROLE=[\n    NAME=\"web\",\n    HOST_AFFINED=\"0,1\",\n    HOST_ANTI_AFFINED=\"\",\n    POLICY=\"AFFINED\" ]\n"
      "ROLE=[\n    NAME=\"db\",\n    HOST_AFFINED=\"\",\n    HOST_ANTI_AFFINED=\"\",\n    POLICY=\"\" ]\nTEAM=\"x\"");
  ASSERT_TRUE(id.ok()) << Err(id);
  std::string vm = "NAME=\"w\"\nCPU=\"1\"\nMEMORY=\"64\"\nVMGROUP=[VMGROUP_ID=\"" + std::to_string(*id) + "\",ROLE=\"web\"]";
  auto v1 = ctl_.VMs().Create(vm, false);
  auto v2 = ctl_.VMs().Create(vm, false);
  ASSERT_TRUE(v1.ok() && v2.ok()) << Err(v1);
  auto rec = ctl_.VMGroup(*id).Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  ASSERT_EQ(rec->Roles.size(), 2u);
  EXPECT_EQ(rec->Roles[0].Name, "web");
  EXPECT_EQ(rec->Roles[0].HostAffined, "0,1");
  EXPECT_EQ(rec->Roles[0].Policy, "AFFINED");
  // The machines of a role are one comma-separated text in the order they were created, for
  // example "0,1".
  EXPECT_EQ(rec->Roles[0].VMs, std::to_string(*v1) + "," + std::to_string(*v2));
  EXPECT_EQ(rec->Roles[1].ID, 1);
  // An empty POLICY is stored as NONE, and a role without machines has an empty list.
  EXPECT_EQ(rec->Roles[1].Policy, "NONE");
  EXPECT_EQ(rec->Roles[1].VMs, "");
  // Name and roles are moved into fields, so only TEAM is left in the template.
  EXPECT_EQ(rec->Template.String(), "TEAM=\"x\"");
  EXPECT_NE(Err(ctl_.VMGroup(*id).Delete()).find("is in use by virtual machines (role web)"), std::string::npos);
  // The first "web" in the text is the role, as the machine is called "w". The replace changes vm
  // in place, so it must not be reused for the valid role afterwards.
  EXPECT_NE(Err(ctl_.VMs().Create(vm.replace(vm.find("web"), 3, "api"), false)).find("role \"api\" does not exist"),
            std::string::npos);
  EXPECT_NE(Err(ctl_.VMGroups().Create("NAME=\"b\"\nROLE=[NAME=\"r\",POLICY=\"SOMETIMES\"]")).find("POLICY must be"),
            std::string::npos);
}

TEST_F(SimApiTest, TemplateUpdatesMergeOrReplaceAndItsMachinesJoinTheirRole) {
  auto group = ctl_.VMGroups().Create("NAME=\"app\"\nROLE=[\n    NAME=\"web\",\n    POLICY=\"\" ]");
  ASSERT_TRUE(group.ok()) << Err(group);
  // This is written with the same line breaks and indentation the record decoder prints, so it can
  // be used both as input and in the exact comparisons below.
  const std::string vmgroup = "VMGROUP=[\n    VMGROUP_ID=\"" + std::to_string(*group) + "\",\n    ROLE=\"web\" ]";
  auto id = ctl_.Templates().Create("NAME=\"t\"\nCPU=\"1\"\nMEMORY=\"64\"\nLOGO=\"a.png\"\n" + vmgroup);
  ASSERT_TRUE(id.ok()) << Err(id);
  auto text = [&] {
    auto t = ctl_.Template(*id).Info(false, false);
    return t.ok() ? t->Template.String() : Err(t);
  };
  ASSERT_TRUE(ctl_.Template(*id).Update("MEMORY=\"128\"", UpdateType::Merge).ok());
  EXPECT_EQ(text(), "CPU=\"1\"\nLOGO=\"a.png\"\n" + vmgroup + "\nMEMORY=\"128\"");  // a merged key moves last
  // The replacement leaves out LOGO, which must therefore vanish, and repeats CPU and VMGROUP to
  // keep them.
  ASSERT_TRUE(ctl_.Template(*id).Update("CPU=\"1\"\nMEMORY=\"256\"\n" + vmgroup, UpdateType::Replace).ok());
  EXPECT_EQ(text(), "CPU=\"1\"\nMEMORY=\"256\"\n" + vmgroup);

  auto vm = ctl_.Template(*id).Instantiate("m", false, "", false);
  ASSERT_TRUE(vm.ok()) << Err(vm);
  auto rec = ctl_.VMGroup(*group).Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  // The machine joins the role through the VMGROUP entry it takes from the template, just as if it
  // had been created directly with it.
  EXPECT_EQ(rec->Roles[0].VMs, std::to_string(*vm));

  // a replace of the group's template keeps its roles
  ASSERT_TRUE(ctl_.VMGroup(*group).Update("ENV=\"x\"", UpdateType::Replace).ok());
  rec = ctl_.VMGroup(*group).Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  EXPECT_EQ(rec->Roles.size(), 1u);
  // The replace affected only the free keys, which is why ENV is now alone while the role is still
  // listed.
  EXPECT_EQ(rec->Template.String(), "ENV=\"x\"");
}

TEST_F(SimApiTest, VdcMembersPerZone) {
  auto id = ctl_.VDCs().Create("NAME=\"vdc1\"\nDESCRIPTION=\"d\"", -1);
  ASSERT_TRUE(id.ok()) << Err(id);
  auto vdc = ctl_.VDC(*id);
  ASSERT_TRUE(vdc.AddGroup(1).ok());
  // Resources are added by zone ID first and then their own ID; groups, as in the call before,
  // need no zone.
  ASSERT_TRUE(vdc.AddCluster(0, 0).ok());
  ASSERT_TRUE(vdc.AddHost(0, 1).ok());
  ASSERT_TRUE(vdc.AddDatastore(0, 1).ok());
  // Adding a member twice is an error, not a silent success.
  EXPECT_EQ(Err(vdc.AddCluster(0, 0)),
            "Corvane error [ACTION]: [crv.vdc.addcluster] The cluster 0 of zone 0 is already in the VDC " +
                std::to_string(*id) + ".");
  // The zone is checked as well as the member: cluster 0 exists, but zone 3 does not, and the
  // error names the zone.
  EXPECT_EQ(Err(vdc.AddCluster(3, 0)), "Corvane error [NO_EXISTS]: [crv.vdc.addcluster] Error getting zone [3].");
  EXPECT_EQ(Err(vdc.DelVnet(0, 4)), "Corvane error [ACTION]: [crv.vdc.delvnet] The virtual network 4 of zone 0 is not in the VDC " +
                                        std::to_string(*id) + ".");
  ASSERT_TRUE(vdc.Rename("vdc2").ok());
  auto rec = vdc.Info(false);
  ASSERT_TRUE(rec.ok()) << Err(rec);
  EXPECT_EQ(rec->Name, "vdc2");
  EXPECT_EQ(rec->Groups.ID, std::vector<int64_t>{1});
  ASSERT_EQ(rec->Clusters.size(), 1u);
  EXPECT_EQ(rec->Clusters[0].ClusterID, 0);
  ASSERT_EQ(rec->Hosts.size(), 1u);
  EXPECT_EQ(rec->Hosts[0].HostID, 1);
  EXPECT_EQ(*rec->Template.GetStr("DESCRIPTION"), "d");
  ASSERT_TRUE(vdc.DelCluster(0, 0).ok());
  // The VDC still holds a group, a host and a datastore at this point, and none of them prevents
  // its deletion.
  ASSERT_TRUE(vdc.Delete().ok());
  EXPECT_NE(Err(vdc.Info(false)).find("Error getting VDC"), std::string::npos);
}

}  // namespace
}  // namespace corvane_test
