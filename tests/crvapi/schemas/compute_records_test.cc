// Virtual machine, template, image and VM group records from fixture answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crvapi/schemas/image/image.h"
#include "crvapi/schemas/template/template.h"
#include "crvapi/schemas/vm/vm.h"
#include "crvapi/schemas/vmgroup/vmgroup.h"

namespace crvapi::schemas {
namespace {

// The stream is not checked: a file that cannot be opened gives an empty string, which then shows
// up as a decoding error in the test that uses it.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/records/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives "[42,43,57]" for three ids and "[]" for none, so that an empty list stays visible when
// several lists are joined in one comparison.
std::string Ids(const shared::EntitiesID& ids) {
  std::string out;
  for (int64_t id : ids.ID) out += (out.empty() ? "" : ",") + std::to_string(id);
  return "[" + out + "]";
}

TEST(VMRecord, DecodesFixture) {
  auto r = vm::Decode(Fixture("vm.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const vm::VM& v = *r;
  EXPECT_EQ(v.ID, 42);
  EXPECT_EQ(v.UID, 2);
  EXPECT_EQ(v.GID, 1);
  EXPECT_EQ(v.UName + "/" + v.GName + "/" + v.Name + "/" + v.DeployID, "alice/users/web-1/one-42");
  // Asserted before the next line dereferences it, because the permissions are optional in the
  // record.
  ASSERT_TRUE(v.Permissions.has_value());
  EXPECT_EQ(v.Permissions->String(), "um-u-----");
  EXPECT_EQ(v.LastPoll, 1702000100);
  EXPECT_EQ(v.StateRaw, 3);
  EXPECT_EQ(v.LCMStateRaw, 3);
  EXPECT_EQ(v.PrevStateRaw, 3);
  EXPECT_EQ(v.PrevLCMStateRaw, 2);
  EXPECT_EQ(v.STime, 1702000000);
  EXPECT_EQ(v.ETime, 0);
  EXPECT_FALSE(v.LockInfos.has_value());
  // The monitoring data and the user template are free-form, so they are compared through the
  // template's own text form, which also fixes the order of the pairs.
  EXPECT_EQ(v.MonitoringInfos.String(), "CPU=\"1.5\"\nMEMORY=\"524288\"");
  EXPECT_EQ(v.UserTemplate.String(), "ENV=\"prod\"");
  EXPECT_EQ(v.Template.GetDisks().size(), 1u);
  EXPECT_EQ(v.Template.GetNICs().size(), 1u);
  EXPECT_EQ(v.Template.GetCtx("NETWORK").value(), "YES");
  EXPECT_EQ(v.Template.GetMemory().value(), 1024);

  ASSERT_EQ(v.HistoryRecords.size(), 2u);
  const vm::HistoryRecord& h = v.HistoryRecords[0];
  // The fields are joined into one text so that a mismatch prints the whole record. OID, SEQ, HID,
  // the time and UID are integers and need to_string, while RequestID is text and keeps its "-1"
  // as written.
  EXPECT_EQ(std::to_string(h.OID) + " " + std::to_string(h.SEQ) + " " + h.Hostname + " " +
                std::to_string(h.HID) + " " + h.VMMad + " " + h.TMMad + " " +
                std::to_string(h.PETime) + " " + std::to_string(h.UID) + " " + h.RequestID,
            "42 0 node-a 4 kvm ssh 1702000020 -1 -1");
  EXPECT_EQ(v.HistoryRecords[1].Hostname, "node-b");
  EXPECT_EQ(v.HistoryRecords[1].STime, 0);

  EXPECT_EQ(v.Snapshots.AllowOrphans, "NO");
  EXPECT_EQ(v.Snapshots.CurrentBase, 1);
  EXPECT_EQ(v.Snapshots.NextSnapshot, 2);
  ASSERT_EQ(v.Snapshots.Snapshots.size(), 2u);
  EXPECT_EQ(v.Snapshots.Snapshots[0].Name + " " + v.Snapshots.Snapshots[0].Children + " " +
                std::to_string(v.Snapshots.Snapshots[0].Parent),
            "before-upgrade 1 -1");
  EXPECT_EQ(v.Snapshots.Snapshots[1].Size, 512);
}

TEST(VMRecord, PoolKeepsDocumentOrder) {
  // The ids run 3, 1 on purpose: a pool sorted by id or by name would give "ac" instead of "ca".
  auto p = vm::DecodePool(
      "<VM_POOL><VM><ID>3</ID><NAME>c</NAME></VM><VM><ID>1</ID><NAME>a</NAME>"
      "</VM></VM_POOL>");
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p->VMs.size(), 2u);
  EXPECT_EQ(p->VMs[0].Name + p->VMs[1].Name, "ca");
  // A pool without entries is a valid answer and not an error.
  auto empty = vm::DecodePool("<VM_POOL/>");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->VMs.empty());
}

TEST(VMRecord, StateAndLifeCycleState) {
  struct Case {
    int64_t state, lcm;
    const char* want;  // "state lcm | names | error"
  };
  // A bad state ends the check at once: in {7, 3} both results are -1 and both names empty,
  // although 3 is a valid life cycle state. A bad life cycle state leaves the state usable, as in
  // {3, 13}, which gives 3 and -1. Empty names still leave the blank that joins them, hence
  // "ACTIVE  |" with two blanks. The messages end in a line feed that belongs to the expected
  // text.
  const Case cases[] = {
      {3, 3, "3 3 | ACTIVE RUNNING | "},
      {0, 0, "0 0 | INIT LCM_INIT | "},
      {8, 0, "8 0 | POWEROFF LCM_INIT | "},
      {11, 64, "11 64 | CLONINGFAILURE DISK_RESIZE_UNDEPLOYED | "},
      {7, 3, "-1 -1 |   | VM State: this state value is not currently handled: 7\n"},
      {12, 3, "-1 -1 |   | VM State: this state value is not currently handled: 12\n"},
      {-1, 3, "-1 -1 |   | VM State: this state value is not currently handled: -1\n"},
      {3, 13, "3 -1 | ACTIVE  | VM LCMState: this state value is not currently handled: 13\n"},
      {3, 58, "3 -1 | ACTIVE  | VM LCMState: this state value is not currently handled: 58\n"},
      {3, 65, "3 -1 | ACTIVE  | VM LCMState: this state value is not currently handled: 65\n"},
  };
  for (const Case& c : cases) {
    vm::VM v;
    // The raw numbers are set by hand because they are turned into states when State() or
    // StateString() is called. Unknown numbers can therefore sit in a record without an error
    // until then.
    v.StateRaw = c.state;
    v.LCMStateRaw = c.lcm;
    const vm::StateResult s = v.State();
    const vm::StateNames n = v.StateString();
    const std::string err = s.status.ok() ? "" : s.status.error().message();
    const std::string nerr = n.status.ok() ? "" : n.status.error().message();
    // Both methods must report the same message, so one error column in the table serves for both.
    EXPECT_EQ(err, nerr);
    EXPECT_EQ(std::to_string(static_cast<int>(s.state)) + " " +
                  std::to_string(static_cast<int>(s.lcm_state)) + " | " + n.state + " " +
                  n.lcm_state + " | " + err,
              c.want);
  }
}

TEST(VMRecord, StateNamesAndGaps) {
  EXPECT_EQ(vm::String(vm::State::PENDING), "PENDING");
  EXPECT_EQ(vm::String(static_cast<vm::State>(7)), "");
  EXPECT_EQ(vm::String(static_cast<vm::State>(12)), "");
  EXPECT_EQ(vm::String(vm::LCMState::EPILOG_FAILURE), "EPILOG_FAILURE");
  EXPECT_EQ(vm::String(vm::LCMState::DISK_SNAPSHOT_DELETE), "DISK_SNAPSHOT_DELETE");
  // 13, 14 and 58 are holes inside the range, while 65 and -1 lie just outside it.
  for (int gap : {13, 14, 58, 65, -1}) {
    EXPECT_EQ(vm::String(static_cast<vm::LCMState>(gap)), "") << gap;
  }
  int named = 0;
  for (int i = 0; i <= 64; ++i) named += vm::String(static_cast<vm::LCMState>(i)).empty() ? 0 : 1;
  // The range 0 to 64 has 65 values, and without the holes 13, 14 and 58 that leaves 62. A state
  // added or dropped changes this count, and one above 64 needs a larger loop bound as well.
  EXPECT_EQ(named, 62);
}

TEST(TemplateRecord, DecodesFixtureAndPool) {
  const std::string one = Fixture("template.xml");
  auto t = template_::Decode(one);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->ID, 9);
  EXPECT_EQ(t->Name, "debian-12");
  EXPECT_EQ(t->UName, "corvaneadmin");
  EXPECT_EQ(t->RegTime, 1701990000);
  ASSERT_TRUE(t->LockInfos.has_value());
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
  // the commas in the initializer would otherwise split the macro's arguments.
  EXPECT_EQ(*t->LockInfos, (shared::Lock{1, 0, 1702001000, -1}));
  EXPECT_EQ(t->Permissions->String(), "um-------");
  EXPECT_EQ(t->Template.GetCPU().value(), 0.5);
  EXPECT_EQ(t->Template.GetOS("ARCH").value(), "x86_64");

  // The same record is put in twice, which shows that entries with an equal ID are both kept.
  auto pool = template_::DecodePool("<VMTEMPLATE_POOL>" + one + one + "</VMTEMPLATE_POOL>");
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->Templates.size(), 2u);
}

TEST(ImageRecord, DecodesFixture) {
  auto r = image::Decode(Fixture("image.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const image::Image& i = *r;
  EXPECT_EQ(i.ID, 7);
  EXPECT_EQ(i.Name, "debian-12-disk");
  // The type stays text although it looks like a number, unlike DiskType on the next line.
  EXPECT_EQ(i.Type, "0");
  // Comparing with an optional fails both for another value and for an absent one, so no separate
  // has_value check is needed.
  EXPECT_EQ(i.DiskType, std::optional<int64_t>(0));
  EXPECT_EQ(i.Persistent, std::optional<int64_t>(0));
  EXPECT_EQ(i.DatastoreID, std::optional<int64_t>(1));
  // FsType stands in brackets so that its empty value can be seen in the joined text.
  EXPECT_EQ(i.Source + " " + i.Path + " [" + i.FsType + "] " + i.Datastore,
            "/var/lib/datastores/1/4f0c https://images.example/debian-12.qcow2 [] default");
  EXPECT_EQ(i.Size, 2048);
  EXPECT_EQ(i.StateRaw, 2);
  EXPECT_EQ(i.RunningVMs, 3);
  EXPECT_EQ(i.CloningID, -1);
  EXPECT_EQ(i.TargetSnapshot, -1);
  EXPECT_EQ(Ids(i.VMs) + Ids(i.Clones) + Ids(i.AppClones), "[42,43,57][][]");
  EXPECT_EQ(i.Snapshots.AllowOrphans, "YES");
  EXPECT_TRUE(i.Snapshots.Snapshots.empty());
  EXPECT_FALSE(i.LockInfos.has_value());
  EXPECT_EQ(i.Template.Get("DRIVER").value(), "qcow2");
}

TEST(ImageRecord, AbsentIDListIsEmpty) {
  // The record has no element for the list at all, and the field is still usable as an empty list.
  auto r = image::Decode("<IMAGE><ID>1</ID></IMAGE>");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->VMs.ID.empty());
}

TEST(ImageRecord, State) {
  struct Case {
    int64_t raw;
    const char* want;
  };
  // 10 is the highest state named here and 11 the first beyond it. For a bad value the expected
  // text is both messages joined by "|", each with its final line feed; image state and state name
  // share the same wording.
  const Case cases[] = {
      {0, "0 INIT"},
      {1, "1 READY"},
      {7, "7 DELETE"},
      {10, "10 LOCKED_USED_PERS"},
      {11,
       "Image State: this state value is not currently handled: 11\n|"
       "Image State: this state value is not currently handled: 11\n"},
      {-1,
       "Image State: this state value is not currently handled: -1\n|"
       "Image State: this state value is not currently handled: -1\n"},
  };
  for (const Case& c : cases) {
    image::Image i;
    i.StateRaw = c.raw;
    auto s = i.State();
    auto n = i.StateString();
    // The success of State() alone decides the branch, and n is then read as a value or as an
    // error to match. The two methods must therefore accept exactly the same numbers.
    std::string got = s.ok() ? std::to_string(static_cast<int>(*s)) + " " + *n
                             : s.error().message() + "|" + n.error().message();
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(image::String(image::State::USED_PERS), "USED_PERS");
  EXPECT_EQ(image::String(static_cast<image::State>(11)), "");
}

TEST(VMGroupRecord, DecodesFixture) {
  auto r = vmgroup::Decode(Fixture("vmgroup.xml"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, 3);
  EXPECT_EQ(r->Name, "web-tier");
  EXPECT_EQ(*r->LockInfos, (shared::Lock{2, 2, 1702002000, 17}));
  ASSERT_EQ(r->Roles.size(), 2u);
  const vmgroup::Role& a = r->Roles[0];
  const vmgroup::Role& b = r->Roles[1];
  // In a role the VMs and the host lists are comma-separated text kept as written, not lists of
  // ids as in an image record. Brackets mark the fields expected to be empty.
  EXPECT_EQ(std::to_string(a.ID) + " " + a.Name + " " + a.HostAffined + " [" + a.HostAntiAffined +
                "] " + a.Policy + " " + a.VMs,
            "0 frontend 1,2 [] ANTI_AFFINED 42,43");
  EXPECT_EQ(std::to_string(b.ID) + " " + b.Name + " " + b.HostAntiAffined + " [" + b.VMs + "]",
            "1 backend 3 []");
  // The roles are read into records of their own and do not appear in the template.
  EXPECT_EQ(r->Template.String(), "TEAM=\"web\"");

  auto pool = vmgroup::DecodePool("<VM_GROUP_POOL>" + Fixture("vmgroup.xml") + "</VM_GROUP_POOL>");
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->VMGroups.size(), 1u);
}

}  // namespace
}  // namespace crvapi::schemas
