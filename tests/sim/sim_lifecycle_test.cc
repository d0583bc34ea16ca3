// Machine and image life cycles. Every transient state lasts 100 s of the
// simulator's clock, and the test moves that clock with "sim.clock", so each
// step is observed exactly once and nothing sleeps.
#include "crvapi/image.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "sim/sim_fixture.h"

namespace corvane_test {
namespace {

// Walks machines and images through their states and checks each state by name, along with the
// error text left behind by failures. The fixture starts a simulator whose life-cycle step is this
// constant, so one Advance(kStep) completes one transient state. A test creates an object through
// the controller, moves the clock and reads the state back. Failures are requested either in the
// object's template or by a control call, and the request has to be in place before the step it
// should spoil.
constexpr int64_t kStep = 100000;

class SimLifecycleTest : public SimFixture {
 protected:
  // Replaces the fixture's default of 0, under which the transient states would pass too quickly
  // to be seen. SetUp reads these flags when it starts the simulator.
  std::vector<std::string> SimArgs() const override { return {"--lifecycle-ms", std::to_string(kStep)}; }

  // A failed creation is recorded with EXPECT and returned as -1, because ASSERT cannot be used in
  // a function that returns a value. The text in extra goes after the last newline of the
  // template, so it can add whole attributes.
  int64_t NewVm(const std::string& extra = "", bool hold = false) {
    auto id = ctl_.VMs().Create("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"128\"\n" + extra, hold);
    EXPECT_TRUE(id.ok()) << Err(id);
    return id.ok() ? *id : -1;
  }
};

TEST_F(SimLifecycleTest, MachineBootsThroughPrologAndBootAndEndsDone) {
  int64_t id = NewVm();
  // The first entry is read before the clock moves, so three steps give four states, at 0, 100,
  // 200 and 300 s.
  std::vector<std::string> seen = {VmState(id)};
  for (int i = 0; i < 3; ++i) {
    Advance(kStep);
    seen.push_back(VmState(id));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"PENDING/LCM_INIT", "ACTIVE/PROLOG", "ACTIVE/BOOT", "ACTIVE/RUNNING"}));
  auto vm = ctl_.VM(id).Info(false);
  ASSERT_TRUE(vm.ok());
  ASSERT_EQ(vm->HistoryRecords.size(), 1u);
  EXPECT_EQ(vm->HistoryRecords[0].Hostname, "host01");
  EXPECT_EQ(vm->DeployID, "crv-" + std::to_string(id));

  ASSERT_TRUE(ctl_.VM(id).TerminateHard().ok());
  // A running machine does not end at once: it spends one more step in EPILOG before it is DONE.
  EXPECT_EQ(VmState(id), "ACTIVE/EPILOG");
  Advance(kStep);
  EXPECT_EQ(VmState(id), "DONE/LCM_INIT");
  EXPECT_EQ(Err(ctl_.VM(id).TerminateHard()),
            "Corvane error [ACTION]: [crv.vm.action] Error performing action \"terminate-hard\" on virtual machine [" +
                std::to_string(id) + "]: This action is not available for state DONE.");
  auto all = ctl_.VMs().Info({-2, -1, -1, -2});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->VMs.size(), 1u);  // a DONE machine stays in the pool
  EXPECT_GT(all->VMs[0].ETime, 0);
}

TEST_F(SimLifecycleTest, MachineOnHoldStaysThereUntilReleased) {
  int64_t id = NewVm("", /*hold=*/true);
  // Ten steps are far more than the three a machine needs to reach RUNNING, so only the hold can
  // be keeping it back.
  Advance(10 * kStep);
  EXPECT_EQ(VmState(id), "HOLD/LCM_INIT");
  ASSERT_TRUE(ctl_.VM(id).Release().ok());
  // Release leads to PENDING and no further until the clock moves, which is why the second release
  // finds a state it cannot act on.
  EXPECT_EQ(VmState(id), "PENDING/LCM_INIT");
  EXPECT_EQ(Err(ctl_.VM(id).Release()),
            "Corvane error [ACTION]: [crv.vm.action] Error performing action \"release\" on virtual machine [" +
                std::to_string(id) + "]: This action is not available for state PENDING.");
}

TEST_F(SimLifecycleTest, RequestedBootFailureEndsInBootFailureWithAnErrorPair) {
  int64_t by_template = NewVm("SIM_BOOT_FAILURE=\"disk not found\"");
  int64_t by_control = NewVm();
  ASSERT_TRUE(Call("sim.vm_failure", {by_control, "boot", "no space left"}).ok());
  // The first two steps lead to PROLOG and BOOT as usual, and the third ends in the failure
  // instead of RUNNING.
  Advance(3 * kStep);
  for (auto [id, why] : {std::pair{by_template, "disk not found"}, std::pair{by_control, "no space left"}}) {
    EXPECT_EQ(VmState(id), "ACTIVE/BOOT_FAILURE");
    auto vm = ctl_.VM(id).Info(false);
    ASSERT_TRUE(vm.ok());
    EXPECT_EQ(*vm->UserTemplate.Get("ERROR"), std::string("Error deploying virtual machine: ") + why);
  }
  // A failed machine can still be terminated.
  ASSERT_TRUE(ctl_.VM(by_control).TerminateHard().ok());
  Advance(kStep);
  EXPECT_EQ(VmState(by_control), "DONE/LCM_INIT");
}

TEST_F(SimLifecycleTest, RequestedBootFailureOfARunningMachineHappensAtOnce) {
  int64_t id = NewVm();
  Advance(3 * kStep);
  ASSERT_EQ(VmState(id), "ACTIVE/RUNNING");
  ASSERT_TRUE(Call("sim.vm_failure", {id, "boot", "host lost"}).ok());
  // The clock has not moved since the request: a machine that is past its boot fails immediately.
  EXPECT_EQ(VmState(id), "ACTIVE/BOOT_FAILURE");
  auto vm = ctl_.VM(id).Info(false);
  ASSERT_TRUE(vm.ok());
  EXPECT_EQ(*vm->UserTemplate.Get("ERROR"), "Error deploying virtual machine: host lost");
  Advance(3 * kStep);
  EXPECT_EQ(VmState(id), "ACTIVE/BOOT_FAILURE");  // it stays there until terminated
}

TEST_F(SimLifecycleTest, EpilogFailureNeedsASecondTermination) {
  // The request is made before the machine exists, and -1 hands it to the next one created.
  ASSERT_TRUE(Call("sim.vm_failure", {int64_t{-1}, "epilog"}).ok());  // the next machine
  int64_t id = NewVm();
  // The machine must be RUNNING first, since terminating a PENDING one skips EPILOG and could not
  // fail there.
  Advance(3 * kStep);
  ASSERT_TRUE(ctl_.VM(id).TerminateHard().ok());
  Advance(kStep);
  EXPECT_EQ(VmState(id), "ACTIVE/EPILOG_FAILURE");
  // The request was used up by the first attempt, so this EPILOG completes normally.
  ASSERT_TRUE(ctl_.VM(id).TerminateHard().ok());
  Advance(kStep);
  EXPECT_EQ(VmState(id), "DONE/LCM_INIT");
}

TEST_F(SimLifecycleTest, MachineLeasesAreFreedWhenItIsDone) {
  auto net = ctl_.VirtualNetworks().Create("NAME=\"n\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"192.168.0.10\",SIZE=\"2\"]", -1);
  ASSERT_TRUE(net.ok()) << Err(net);
  int64_t id = NewVm("NIC=[NETWORK_ID=\"" + std::to_string(*net) + "\"]");
  // Reads the network afresh on each call, so the counts before and after the termination are both
  // current.
  auto leases = [&] { return ctl_.VirtualNetwork(*net).Info(false)->ARs.at(0).Leases.size(); };
  EXPECT_EQ(leases(), 1u);
  ASSERT_TRUE(ctl_.VM(id).TerminateHard().ok());  // PENDING machines end at once
  EXPECT_EQ(VmState(id), "DONE/LCM_INIT");
  EXPECT_EQ(leases(), 0u);
}

TEST_F(SimLifecycleTest, ImageIsLockedThenReadyAndDisappearsAfterDelete) {
  auto id = ctl_.Images().Create("NAME=\"i\"\nPATH=\"http://example.invalid/i.qcow2\"", 1);
  ASSERT_TRUE(id.ok()) << Err(id);
  // Gives the state name, or the error text once the image is gone, so the same helper can check
  // both.
  auto state = [&] {
    auto img = ctl_.Image(*id).Info(false);
    if (!img.ok()) return Err(img);
    return *img->StateString();
  };
  EXPECT_EQ(state(), "LOCKED");
  Advance(kStep);
  EXPECT_EQ(state(), "READY");
  ASSERT_TRUE(ctl_.Image(*id).Delete().ok());
  EXPECT_EQ(state(), "DELETE");
  // Until the next step the image can still be read but no longer changed.
  EXPECT_NE(Err(ctl_.Image(*id).Rename("x")).find("is being deleted"), std::string::npos);
  Advance(kStep);
  EXPECT_EQ(state(), "Corvane error [NO_EXISTS]: [crv.image.info] Error getting image [" + std::to_string(*id) + "].");
  auto pool = ctl_.Images().Info();
  ASSERT_TRUE(pool.ok());
  // Unlike a DONE machine, a deleted image leaves the pool.
  EXPECT_TRUE(pool->Images.empty());
}

TEST_F(SimLifecycleTest, RequestedImageFailureEndsInError) {
  auto id = ctl_.Images().Create("NAME=\"bad\"\nPATH=\"/x\"\nSIM_IMAGE_FAILURE=\"checksum mismatch\"", 1);
  ASSERT_TRUE(id.ok()) << Err(id);
  // Creation itself succeeds; the failure shows only when the copying step ends.
  Advance(kStep);
  auto img = ctl_.Image(*id).Info(false);
  ASSERT_TRUE(img.ok()) << Err(img);
  EXPECT_EQ(*img->StateString(), "ERROR");
  EXPECT_EQ(*img->Template.Get("ERROR"), "Error copying image in the datastore: checksum mismatch");
  EXPECT_NE(Err(ctl_.Image(*id).Clone("c", 1)).find("Cannot clone image [" + std::to_string(*id) + "] in state ERROR."),
            std::string::npos);
  EXPECT_TRUE(ctl_.Image(*id).Delete().ok());
}

TEST_F(SimLifecycleTest, ImageFailureControlReachesNewAndCopyingImages) {
  // Joins the state and the ERROR attribute, with "-" where there is none, so one comparison also
  // shows that a good image carries no error.
  auto state = [&](int64_t id) {
    auto img = ctl_.Image(id).Info(false);
    if (!img.ok()) return Err(img);
    return *img->StateString() + " " + crvapi::dynamic::ValueOr(img->Template.Get("ERROR"), "-");
  };
  // Created before the request below, so that one must pass it by although it is still being
  // copied.
  auto good = ctl_.Images().Create("NAME=\"src\"\nPATH=\"/x\"", 1);
  ASSERT_TRUE(good.ok()) << Err(good);
  ASSERT_TRUE(Call("sim.image_failure", {int64_t{-1}, "no space"}).ok());  // the next new image
  auto bad = ctl_.Images().Create("NAME=\"bad\"\nPATH=\"/x\"", 1);
  ASSERT_TRUE(bad.ok()) << Err(bad);
  auto later = ctl_.Images().Create("NAME=\"later\"\nPATH=\"/x\"", 1);  // one request, one image
  ASSERT_TRUE(later.ok()) << Err(later);
  ASSERT_TRUE(Call("sim.image_failure", {*later, "bad sector"}).ok());  // by ID while still copying
  Advance(kStep);
  EXPECT_EQ(state(*good), "READY -");
  EXPECT_EQ(state(*bad), "ERROR Error copying image in the datastore: no space");
  EXPECT_EQ(state(*later), "ERROR Error copying image in the datastore: bad sector");
  EXPECT_NE(Err(Call("sim.image_failure", {*good, "late"})).find("is no longer being copied"), std::string::npos);

  ASSERT_TRUE(Call("sim.image_failure", {int64_t{-1}, "clone failed"}).ok());  // clones take it too
  auto copy = ctl_.Image(*good).Clone("copy", 1);
  ASSERT_TRUE(copy.ok()) << Err(copy);
  // The clone has taken the request but shows no error until its copying ends.
  EXPECT_EQ(state(*copy), "LOCKED -");
  Advance(kStep);
  EXPECT_EQ(state(*copy), "ERROR Error copying image in the datastore: clone failed");

  ASSERT_TRUE(Call("sim.image_failure", {int64_t{-1}, "never"}).ok());
  // An empty reason withdraws the waiting request, so the image created next becomes READY.
  ASSERT_TRUE(Call("sim.image_failure", {int64_t{-1}, ""}).ok());  // cleared
  auto clean = ctl_.Images().Create("NAME=\"clean\"\nPATH=\"/x\"", 1);
  ASSERT_TRUE(clean.ok()) << Err(clean);
  Advance(kStep);
  EXPECT_EQ(state(*clean), "READY -");
}

}  // namespace
}  // namespace corvane_test
