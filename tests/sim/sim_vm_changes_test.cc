// Machines changed in place: poweroff and resume, resize, disks and NICs
// attached, detached and grown, and the configuration update. Every transient
// state lasts 100 s of the simulator's clock and the test moves that clock
// with "sim.clock", so each state is observed once and nothing sleeps.
#include "crvapi/image.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "sim/sim_fixture.h"

namespace corvane_test {
namespace {

// In milliseconds, the unit of the lifecycle flag. The tests pass the same number to Advance, so
// one Advance(kStep) ends exactly one transient state; if the two drifted apart, the state checks
// would look at the wrong moment.
constexpr int64_t kStep = 100000;

class SimVmChangesTest : public SimFixture {
 protected:
  std::vector<std::string> SimArgs() const override { return {"--lifecycle-ms", std::to_string(kStep)}; }

  // A running machine with one volatile disk and, when `net` is given, one NIC.
  int64_t RunningVm(int64_t net = -1) {
    std::string tpl = "NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"128\"\nDISK=[SIZE=\"100\",TYPE=\"fs\"]\n";
    // Zero counts as a real network ID, so only a negative value means no NIC.
    if (net >= 0) tpl += "NIC=[NETWORK_ID=\"" + std::to_string(net) + "\"]\n";
    auto id = ctl_.VMs().Create(tpl, false);
    EXPECT_TRUE(id.ok()) << Err(id);
    // A new machine needs more than one period to come up; three are enough to reach RUNNING.
    Advance(3 * kStep);
    EXPECT_EQ(VmState(*id), "ACTIVE/RUNNING");
    return id.ok() ? *id : -1;
  }

  // Takes the ordinary route through a running machine and a soft poweroff, which needs one period
  // to finish before the state is POWEROFF.
  int64_t PoweredOffVm() {
    int64_t id = RunningVm();
    EXPECT_EQ(Err(ctl_.VM(id).Poweroff()), "ok");
    Advance(kStep);
    EXPECT_EQ(VmState(id), "POWEROFF/LCM_INIT");
    return id;
  }

  int64_t Network(int size) {
    auto id = ctl_.VirtualNetworks().Create("NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"" +
                                                std::to_string(size) + "\"]",
                                            -1);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The test goes on with -1 after a failure.
    EXPECT_TRUE(id.ok()) << Err(id);
    return id.ok() ? *id : -1;
  }

  // "id:target:size" per disk, or "id:ip:mac" per NIC.
  std::string Disks(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    // The error text takes the place of the list, so a failed call shows its reason in the
    // caller's EXPECT_EQ.
    if (!vm.ok()) return Err(vm);
    std::string out;
    for (const auto& d : vm->Template.GetDisks()) {
      out += (out.empty() ? "" : " ") + *d.Get("DISK_ID") + ":" + *d.Get("TARGET") + ":" + *d.Get("SIZE");
    }
    return out;
  }
  std::string Nics(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    if (!vm.ok()) return Err(vm);
    std::string out;
    for (const auto& n : vm->Template.GetNICs()) {
      out += (out.empty() ? "" : " ") + *n.Get("NIC_ID") + ":" + *n.Get("IP");
    }
    return out;
  }
};

TEST_F(SimVmChangesTest, PoweroffResizeAndResumePassThroughTheirStates) {
  const int64_t id = RunningVm();
  const std::string vm = "virtual machine [" + std::to_string(id) + "]";
  EXPECT_EQ(Err(ctl_.VM(id).Resize("CPU=\"2\"\nMEMORY=\"256\"", false)),
            "Corvane error [ACTION]: [crv.vm.resize] Error performing action \"resize\" on " + vm +
                ": This action is not available for state ACTIVE.");
  ASSERT_EQ(Err(ctl_.VM(id).Poweroff()), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/SHUTDOWN_POWEROFF");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "POWEROFF/LCM_INIT");
  EXPECT_EQ(Err(ctl_.VM(id).Resize("CPU=\"2\"\nVCPU=\"4\"\nMEMORY=\"0\"", false)),
            "Corvane error [ACTION]: [crv.vm.resize] MEMORY must be a positive integer, got \"0\".");
  ASSERT_EQ(Err(ctl_.VM(id).Resize("CPU=\"2\"\nVCPU=\"4\"\nMEMORY=\"256\"", true)), "ok");
  auto rec = ctl_.VM(id).Info(false);
  ASSERT_TRUE(rec.ok());
  // RunningVm sets no VCPU, so this also shows that a resize adds the attribute and not just
  // changes CPU and MEMORY.
  EXPECT_EQ(*rec->Template.Get("CPU") + " " + *rec->Template.Get("VCPU") + " " + *rec->Template.Get("MEMORY"), "2 4 256");
  ASSERT_EQ(Err(ctl_.VM(id).Resume()), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/BOOT_POWEROFF");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "ACTIVE/RUNNING");
}

TEST_F(SimVmChangesTest, AGuestThatIgnoresPoweroffRunsAgainUntilAHardPoweroff) {
  const int64_t id = RunningVm();
  // Makes the guest ignore the request: the machine still enters SHUTDOWN_POWEROFF, but when the
  // period ends it falls back to RUNNING instead of reaching POWEROFF.
  ASSERT_TRUE(Call("sim.vm_failure", {id, "poweroff", ""}).ok());
  ASSERT_EQ(Err(ctl_.VM(id).Poweroff()), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/SHUTDOWN_POWEROFF");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "ACTIVE/RUNNING");
  ASSERT_EQ(Err(ctl_.VM(id).Poweroff()), "ok");
  ASSERT_EQ(Err(ctl_.VM(id).PoweroffHard()), "ok");  // also while shutting down
  // There is no Advance before this check: a hard poweroff takes effect within the call and cuts
  // the pending shutdown short.
  EXPECT_EQ(VmState(id), "POWEROFF/LCM_INIT");
}

TEST_F(SimVmChangesTest, DisksAttachDetachAndGrowOnARunningMachine) {
  const int64_t id = RunningVm();
  auto img = ctl_.Images().Create("NAME=\"data\"\nTYPE=\"DATABLOCK\"\nSIZE=\"50\"", 1);
  ASSERT_TRUE(img.ok()) << Err(img);
  Advance(kStep);  // the image is READY
  ASSERT_EQ(Err(ctl_.VM(id).DiskAttach("DISK=[IMAGE_ID=\"" + std::to_string(*img) + "\"]")), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/HOTPLUG");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "ACTIVE/RUNNING");
  // The attach named no size, so the 50 comes from the image.
  EXPECT_EQ(Disks(id), "0:vda:100 1:vdb:50");

  // Removing the first disk and not the newest frees vda while ID 0 is already used up, which lets
  // the next attach tell the two numbering rules apart.
  ASSERT_EQ(Err(ctl_.VM(id).DiskDetach(0)), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/HOTPLUG");
  Advance(kStep);
  ASSERT_EQ(Err(ctl_.VM(id).DiskAttach("DISK=[SIZE=\"10\",TYPE=\"fs\"]")), "ok");
  Advance(kStep);
  EXPECT_EQ(Disks(id), "1:vdb:50 2:vda:10");  // IDs are never handed out twice; the free target is

  // The argument is the new total size, not an increment: disk 1 goes from 50 to 80.
  ASSERT_EQ(Err(ctl_.VM(id).DiskResize(1, 80)), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/DISK_RESIZE");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "ACTIVE/RUNNING");
  EXPECT_EQ(Disks(id), "1:vdb:80 2:vda:10");
}

// Each change has its own transient state for a powered-off machine, distinct from the HOTPLUG and
// DISK_RESIZE of a running one, and each ends in POWEROFF, never in RUNNING.
TEST_F(SimVmChangesTest, APoweredOffMachineStaysOffThroughItsChanges) {
  const int64_t id = PoweredOffVm();
  ASSERT_EQ(Err(ctl_.VM(id).DiskAttach("DISK=[SIZE=\"10\",TYPE=\"fs\"]")), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/HOTPLUG_PROLOG_POWEROFF");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "POWEROFF/LCM_INIT");
  ASSERT_EQ(Err(ctl_.VM(id).DiskResize(1, 20)), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/DISK_RESIZE_POWEROFF");
  Advance(kStep);
  ASSERT_EQ(Err(ctl_.VM(id).DiskDetach(1)), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/HOTPLUG_EPILOG_POWEROFF");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "POWEROFF/LCM_INIT");
  EXPECT_EQ(Disks(id), "0:vda:100");
}

TEST_F(SimVmChangesTest, NicsTakeAndGiveBackTheirLeases) {
  // Two addresses are just enough for the NIC the machine starts with and one attached NIC, so the
  // third request must find the network exhausted.
  const int64_t net = Network(2);
  const int64_t id = RunningVm(net);
  ASSERT_EQ(Err(ctl_.VM(id).NICAttach("NIC=[NETWORK_ID=\"" + std::to_string(net) + "\"]")), "ok");
  EXPECT_EQ(VmState(id), "ACTIVE/HOTPLUG_NIC");
  Advance(kStep);
  EXPECT_EQ(Nics(id), "0:10.0.0.1 1:10.0.0.2");
  EXPECT_EQ(Err(ctl_.VM(id).NICAttach("NIC=[NETWORK_ID=\"" + std::to_string(net) + "\"]")),
            "Corvane error [ACTION]: [crv.vm.attachnic] NIC 2: Cannot get IP/MAC lease from virtual network [" +
                std::to_string(net) + "]: no free address left.");
  EXPECT_EQ(Nics(id), "0:10.0.0.1 1:10.0.0.2");  // the refused NIC left nothing behind
  ASSERT_EQ(Err(ctl_.VM(id).NICDetach(0)), "ok");
  Advance(kStep);
  ASSERT_EQ(Err(ctl_.VM(id).NICAttach("NIC=[NETWORK_ID=\"" + std::to_string(net) + "\"]")), "ok");
  Advance(kStep);
  EXPECT_EQ(Nics(id), "1:10.0.0.2 2:10.0.0.1");
}

struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and use only
  // characters that GoogleTest accepts there.
  const char* name;
  // Receives the controller when the test runs, since the cases are built at registration, before
  // any fixture or machine exists.
  std::function<crvapi::Status(const crvapi::VMController&)> call;
  const char* want;  // after "Corvane error [...]: [method] "
};

// Adds only the parameter interface, because the fixture already brings the GoogleTest base class;
// TestWithParam would bring it in a second time.
class SimVmRefusals : public SimVmChangesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SimVmRefusals, NameWhatIsWrong) {
  // Several expected texts contain the machine's ID as 0, so this must stay the first machine
  // created in the simulator.
  const int64_t id = RunningVm();
  const crvapi::Status st = GetParam().call(ctl_.VM(id));
  ASSERT_FALSE(st.ok());
  std::string text = st.error().message();
  // Cuts off the category, which `want` leaves out. In "Corvane error [ACTION]: [crv.vm.detach] VM
  // 0..." the first ": [" is at 22, so the text kept starts at 24, with "[crv.vm.detach]".
  text = text.substr(text.find(": [") + 2);
  EXPECT_EQ(text, GetParam().want);
  // A refused call must not start a transient state either.
  EXPECT_EQ(VmState(id), "ACTIVE/RUNNING");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimVmRefusals,
    ::testing::Values(
        RefusalCase{"UnknownDisk", [](const crvapi::VMController& v) { return v.DiskDetach(7); }, "[crv.vm.detach] VM 0: disk 7 does not exist."},
        RefusalCase{"SmallerDisk", [](const crvapi::VMController& v) { return v.DiskResize(0, 50); },
                    "[crv.vm.disksize] New disk size (50 MB) has to be greater than the actual size (100 MB)."},
        RefusalCase{"MissingImage", [](const crvapi::VMController& v) { return v.DiskAttach("DISK=[IMAGE_ID=\"42\"]"); },
                    "[crv.vm.attach] DISK 1: Error getting image [42]."},
        RefusalCase{"UnknownNic", [](const crvapi::VMController& v) { return v.NICDetach(3); }, "[crv.vm.detachnic] VM 0: NIC 3 does not exist."},
        RefusalCase{"MissingNetwork", [](const crvapi::VMController& v) { return v.NICAttach("NIC=[NETWORK_ID=\"9\"]"); },
                    "[crv.vm.attachnic] NIC 0: Error getting virtual network [9]."},
        RefusalCase{"OsWhileRunning", [](const crvapi::VMController& v) { return v.UpdateConf("OS=[ARCH=\"x86_64\"]", crvapi::UpdateType::Merge); },
                    "[crv.vm.updateconf] Error performing action \"updateconf\" on virtual machine [0]: This action is not available for state ACTIVE."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimVmChangesTest, UpdateConfChangesTheContextWhileRunningAndTheRestWhenOff) {
  const int64_t id = RunningVm();
  ASSERT_EQ(Err(ctl_.VM(id).UpdateConf("CONTEXT=[A=\"1\",B=\"2\"]", crvapi::UpdateType::Replace)), "ok");
  ASSERT_EQ(Err(ctl_.VM(id).UpdateConf("CONTEXT=[B=\"3\"]\nMEMORY=\"9\"", crvapi::UpdateType::Merge)), "ok");
  auto rec = ctl_.VM(id).Info(false);
  ASSERT_TRUE(rec.ok());
  // The merge overwrote B and kept A from the earlier call, hence "1" followed by "3".
  EXPECT_EQ(*rec->Template.GetStrFromVec("CONTEXT", "A") + *rec->Template.GetStrFromVec("CONTEXT", "B"), "13");
  EXPECT_EQ(*rec->Template.Get("MEMORY"), "128");  // not a section of the configuration
  EXPECT_EQ(VmState(id), "ACTIVE/RUNNING");

  // The OS section is refused while the machine is ACTIVE, so it has to be off first; the hard
  // variant needs no Advance.
  ASSERT_EQ(Err(ctl_.VM(id).PoweroffHard()), "ok");
  ASSERT_EQ(Err(ctl_.VM(id).UpdateConf("OS=[ARCH=\"x86_64\",BOOT=\"disk0\"]\nGRAPHICS=[TYPE=\"VNC\",LISTEN=\"0.0.0.0\"]",
                                       crvapi::UpdateType::Replace)),
            "ok");
  rec = ctl_.VM(id).Info(false);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(*rec->Template.GetStrFromVec("OS", "BOOT"), "disk0");
  // The update gave no PORT; the simulator fills it in from the machine's ID, so machine 0 gets
  // 5900.
  EXPECT_EQ(*rec->Template.GetStrFromVec("GRAPHICS", "PORT"), std::to_string(5900 + id));
  // An empty section removes it.
  ASSERT_EQ(Err(ctl_.VM(id).UpdateConf("GRAPHICS=[ ]", crvapi::UpdateType::Replace)), "ok");
  rec = ctl_.VM(id).Info(false);
  ASSERT_TRUE(rec.ok());
  EXPECT_TRUE(rec->Template.GetVectors("GRAPHICS").empty());
  // Replace works section by section: OS wasn't named in the last update and keeps its value.
  EXPECT_EQ(*rec->Template.GetStrFromVec("OS", "BOOT"), "disk0");
}

TEST_F(SimVmChangesTest, FaultsReachTheChangeCalls) {
  const int64_t id = RunningVm();
  ASSERT_TRUE(Call("sim.fault", {"crv.vm.attach", "error", int64_t{1}, int64_t{2048}, "datastore full"}).ok());
  // The injected text arrives as given, without the "[crv.vm.attach]" prefix that the simulator's
  // own refusals carry.
  EXPECT_EQ(Err(ctl_.VM(id).DiskAttach("DISK=[SIZE=\"10\",TYPE=\"fs\"]")), "Corvane error [ACTION]: datastore full");
  // The faulted call changed nothing, so the disk list is still the one from creation.
  EXPECT_EQ(Disks(id), "0:vda:100");
}

}  // namespace
}  // namespace corvane_test
