// corvane_virtual_machine changed in place, driven through the life-cycle
// engine as the host drives it, against a running corvane-sim: for each change
// the cloud calls in their order, what the cloud holds afterwards, and that the
// next plan is empty; a machine running and one powered off; a failure
// part-way. The waits run on a fake clock, so a timeout costs nothing.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/resource_corvane_virtual_machine.h"
#include "crvapi/image.h"
#include "crvapi/template.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "plugin/clock.h"
#include "plugin/engine.h"
#include "plugin/json.h"
#include "sim/sim_fixture.h"

namespace corvane {
namespace {

using plugin::Value;

// Passes every call on and notes the machine-changing ones, in order.
class Recorder : public crvapi::RPCCaller {
 public:
  explicit Recorder(std::shared_ptr<const crvapi::RPCCaller> next) : next_(std::move(next)) {}
  crvapi::Result<crvapi::Response> Call(std::string_view method, std::vector<crvapi::Arg> args) const override {
    std::string note;
    if (method == "crv.vm.action") note = args[0].str();
    if (method == "crv.vm.detach" || method == "crv.vm.detachnic") note = std::string(method.substr(7)) + "(" + std::to_string(args[1].int_value()) + ")";
    if (method == "crv.vm.disksize") note = "disksize(" + std::to_string(args[1].int_value()) + "," + args[2].str() + ")";
    if (method == "crv.vm.resize" || method == "crv.vm.attach" || method == "crv.vm.attachnic" || method == "crv.vm.updateconf") {
      note = std::string(method.substr(7));
    }
    if (!note.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      calls_ += (calls_.empty() ? "" : " ") + note;
    }
    auto answer = next_->Call(method, std::move(args));
    if (!stop_after_.empty() && note == stop_after_) plugin::RequestStop();  // the host's Stop, right after this call
    return answer;
  }
  void StopAfter(std::string note) { stop_after_ = std::move(note); }
  std::string Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(calls_, "");
  }

 private:
  std::shared_ptr<const crvapi::RPCCaller> next_;
  mutable std::mutex mu_;
  mutable std::string calls_;
  std::string stop_after_;
};

struct ChangeCase {
  const char* name;
  const char* before;  // extra attributes of the first configuration (JSON members), $I/$J/$N images and network
  bool powered_off;    // the machine is powered off before the change
  const char* after;   // the changed configuration's extra members
  const char* calls;   // the change calls of the update, in order
  const char* cloud;   // the machine afterwards (Cloud())
  bool held = false;   // the machine is made on hold (pending), and the change releases it
};

class VirtualMachineChangesTest : public corvane_test::SimFixture, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    plugin::SetDefaultClockForTesting(&clock_);
    recorder_ = std::make_shared<Recorder>(client_);
    meta_ = crvapi::Controller(recorder_);
    type_ = plugin::ImpliedType(def_.Schema, true);
    auto net = ctl_.VirtualNetworks().Create("NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"8\"]", -1);
    auto a = ctl_.Images().Create("NAME=\"a\"\nTYPE=\"DATABLOCK\"\nSIZE=\"100\"", 1);
    auto b = ctl_.Images().Create("NAME=\"b\"\nTYPE=\"DATABLOCK\"\nSIZE=\"50\"", 1);
    ASSERT_TRUE(net.ok() && a.ok() && b.ok());
    vars_ = {{"$N", std::to_string(*net)}, {"$I", std::to_string(*a)}, {"$J", std::to_string(*b)}};
  }
  void TearDown() override { plugin::SetDefaultClockForTesting(nullptr); }

  Value Config(const std::string& extra, bool pending = false) const {
    std::string json = R"({"name":"m","cpu":1,"memory":128,"timeout":3,"pending":)" + std::string(pending ? "true" : "false") +
                       std::string(extra.empty() ? "" : ",") + extra + "}";
    for (const auto& [k, v] : vars_) {
      for (size_t at = json.find(k); at != std::string::npos; at = json.find(k)) json.replace(at, k.size(), v);
    }
    auto v = plugin::DecodeJSON(json, type_);
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? *v : Value();
  }

  // Plans and applies `config` over `prior`; the new state, the error text in `err`.
  Value Apply(const Value& prior, const Value& config, std::string* err, plugin::engine::PlanResult* plan_out = nullptr) {
    plugin::engine::PlanResult plan = plugin::engine::PlanResourceChange(def_, prior, config, config, "", meta_);
    EXPECT_FALSE(plugin::HasError(plan.diagnostics)) << plugin::DebugString(plan.diagnostics);
    if (plan_out != nullptr) *plan_out = plan;
    plugin::engine::ApplyResult apply =
        plugin::engine::ApplyResourceChange(def_, prior, plan.planned_state, config, "", meta_);
    *err = plugin::DebugString(apply.diagnostics);
    // As the host holds a provider to its plan: every value the plan knew is
    // what the apply wrote (only a successful apply is held to it).
    if (err->empty()) {
      EXPECT_EQ(Unkept(plan.planned_state, apply.new_state, ""), "");
    }
    return apply.new_state;
  }
  // The paths where `applied` differs from a known part of `planned`.
  static std::string Unkept(const Value& planned, const Value& applied, const std::string& path) {
    if (!planned.IsKnown()) return "";
    if (planned.IsNull() || applied.IsNull() || !applied.IsKnown()) {
      return planned.IsNull() == applied.IsNull() && applied.IsKnown() ? "" : path + " ";
    }
    if (planned.type().kind() == plugin::Type::Kind::kObject) {
      std::string out;
      for (const auto& [k, v] : planned.entries()) {
        const Value* a = applied.Attr(k);
        out += Unkept(v, a != nullptr ? *a : Value(), path + "." + k);
      }
      return out;
    }
    if (planned.type().kind() == plugin::Type::Kind::kList) {
      if (planned.elements().size() != applied.elements().size()) return path + "(count) ";
      std::string out;
      for (size_t i = 0; i < planned.elements().size(); ++i) {
        out += Unkept(planned.elements()[i], applied.elements()[i], path + "[" + std::to_string(i) + "]");
      }
      return out;
    }
    return plugin::EncodeJSON(planned) == plugin::EncodeJSON(applied) ? "" : path + " ";
  }
  Value Refresh(const Value& state) { return plugin::engine::ReadResource(def_, state, "", meta_).new_state; }
  bool PlansNoChange(const Value& state, const Value& config) {
    plugin::engine::PlanResult plan = plugin::engine::PlanResourceChange(def_, state, config, config, "", meta_);
    return !plugin::HasError(plan.diagnostics) && plan.planned_state == state && plan.requires_replace.empty();
  }

  // "STATE/LCM cpu=.. vcpu=.. memory=.. disks=[id:image:size:target] nics=[id:network:ip] context=K=V"
  std::string Cloud(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    if (!vm.ok()) return vm.error().message();
    auto names = vm->StateString();
    auto get = [&](const char* k) { auto v = vm->Template.Get(k); return v.ok() ? *v : std::string("-"); };
    std::string out = names.state + "/" + names.lcm_state + " cpu=" + get("CPU") + " vcpu=" + get("VCPU") + " memory=" + get("MEMORY") + " disks=";
    for (const auto& d : vm->Template.GetDisks()) {
      out += "[" + *d.Get("DISK_ID") + ":" + *d.Get("IMAGE") + ":" + *d.Get("SIZE") + ":" + *d.Get("TARGET") + "]";
    }
    out += " nics=";
    for (const auto& n : vm->Template.GetNICs()) out += "[" + *n.Get("NIC_ID") + ":" + *n.Get("IP") + "]";
    if (auto ctx = vm->Template.GetVector("CONTEXT"); ctx.ok()) {
      out += " context=";
      for (const auto& p : ctx.value()->Pairs()) out += std::string(p.Key()) + "=" + p.Value.str() + ";";
    }
    return out;
  }
  static int64_t Id(const Value& state) { return std::stoll(state.Attr("id")->AsString()); }

  plugin::FakeClock clock_;
  std::shared_ptr<Recorder> recorder_;
  plugin::Meta meta_;
  plugin::Type type_;
  std::map<std::string, std::string> vars_;
  const plugin::Resource def_ = resourceCorvaneVirtualMachine();
};

TEST_P(VirtualMachineChangesTest, ChangesInPlaceWithTheCallsItNeeds) {
  const ChangeCase& c = GetParam();
  std::string err;
  Value state = Apply(Value::Null(type_), Config(c.before, c.held), &err);
  ASSERT_EQ(err, "");
  const int64_t id = Id(state);
  if (c.powered_off) {
    ASSERT_TRUE(ctl_.VM(id).PoweroffHard().ok());
    state = Refresh(state);
  }
  recorder_->Take();

  plugin::engine::PlanResult plan;
  Value changed = Apply(state, Config(c.after), &err, &plan);
  ASSERT_EQ(err, "");
  EXPECT_TRUE(plan.requires_replace.empty());
  EXPECT_EQ(Id(changed), id);
  EXPECT_EQ(recorder_->Take(), c.calls);
  EXPECT_EQ(Cloud(id), c.cloud);
  EXPECT_TRUE(PlansNoChange(Refresh(changed), Config(c.after))) << plugin::EncodeJSON(Refresh(changed));
  // What the apply wrote is what the next refresh reads.
  EXPECT_EQ(plugin::EncodeJSON(changed.Attr("disk") ? *changed.Attr("disk") : Value()),
            plugin::EncodeJSON(*Refresh(changed).Attr("disk")));
}

const char* const kOneDisk = R"("disk":[{"image_id":$I}],"nic":[{"network_id":$N}])";

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualMachineChangesTest,
    ::testing::Values(
        ChangeCase{"SizesOfARunningMachine", kOneDisk, false,
                   R"("cpu":2,"vcpu":2,"memory":256,"disk":[{"image_id":$I}],"nic":[{"network_id":$N}])",
                   "poweroff resize resume", "ACTIVE/RUNNING cpu=2.000000 vcpu=2 memory=256 disks=[0:a:100:vda] nics=[0:10.0.0.1]"},
        ChangeCase{"SizesOfAMachinePoweredOff", kOneDisk, true,
                   R"("memory":256,"disk":[{"image_id":$I}],"nic":[{"network_id":$N}])",
                   "resize", "POWEROFF/LCM_INIT cpu=1.000000 vcpu=- memory=256 disks=[0:a:100:vda] nics=[0:10.0.0.1]"},
        ChangeCase{"ADiskAndANicAdded", kOneDisk, false,
                   R"("disk":[{"image_id":$I},{"image_id":$J}],"nic":[{"network_id":$N},{"network_id":$N}])",
                   "attach attachnic", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks=[0:a:100:vda][1:b:50:vdb] nics=[0:10.0.0.1][1:10.0.0.2]"},
        ChangeCase{"TheFirstOfTwoDisksRemoved", R"("disk":[{"image_id":$I},{"image_id":$J}])", false,
                   R"("disk":[{"image_id":$J}])", "detach(0)", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks=[1:b:50:vdb] nics="},
        ChangeCase{"TheFirstOfTwoAlikeDisksRemoved", R"("disk":[{"image_id":$I},{"image_id":$J},{"image_id":$I}])", false,
                   R"("disk":[{"image_id":$J},{"image_id":$I}])", "detach(0)",
                   "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks=[1:b:50:vdb][2:a:100:vdc] nics="},
        ChangeCase{"ALargerDiskGrows", kOneDisk, false, R"("disk":[{"image_id":$I,"size":300}],"nic":[{"network_id":$N}])",
                   "disksize(0,300)", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks=[0:a:300:vda] nics=[0:10.0.0.1]"},
        ChangeCase{"AnotherImageReplacesThatDiskOnly", R"("disk":[{"image_id":$I},{"image_id":$J}])", true,
                   R"("disk":[{"image_id":$J},{"image_id":$J,"size":80}])", "detach(0) attach",
                   "POWEROFF/LCM_INIT cpu=1.000000 vcpu=- memory=128 disks=[1:b:50:vdb][2:b:80:vda] nics="},
        ChangeCase{"ANicRemoved", R"("nic":[{"network_id":$N},{"network_id":$N}])", false, R"("nic":[{"network_id":$N}])",
                   "detachnic(1)", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks= nics=[0:10.0.0.1]"},
        ChangeCase{"ContextOnTheRunningMachine", R"("context":{"a":"1","b":"2"})", false, R"("context":{"a":"3"})",
                   "updateconf", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks= nics= context=A=3;"},
        ChangeCase{"OsWithAPowerCycle", "", false, R"("os":[{"arch":"x86_64","boot":"disk0"}])",
                   "poweroff updateconf resume", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks= nics="},
        // pending = false releases a machine on hold; what else changes is made once it runs
        ChangeCase{"ReleasedFromHold", "", false, "", "release", "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks= nics=",
                   true},
        ChangeCase{"ReleasedResizedAndGivenADiskAndAContext", "", false,
                   R"("memory":256,"context":{"a":"1"},"disk":[{"image_id":$I}])", "release poweroff resize updateconf attach resume",
                   "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=256 disks=[0:a:100:vda] nics= context=A=1;", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualMachineChangesTest, AGuestThatIgnoresThePoweroffIsPoweredOffHardAfterTheTimeout) {
  std::string err;
  Value state = Apply(Value::Null(type_), Config(""), &err);
  ASSERT_EQ(err, "");
  ASSERT_TRUE(Call("sim.vm_failure", {Id(state), "poweroff", ""}).ok());
  recorder_->Take();
  const auto start = clock_.Elapsed();
  Value changed = Apply(state, Config(R"("memory":512)"), &err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(recorder_->Take(), "poweroff poweroff-hard resize resume");
  EXPECT_GE(clock_.Elapsed() - start, std::chrono::minutes(3));  // the whole timeout was given to the guest
  EXPECT_EQ(Cloud(Id(changed)), "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=512 disks= nics=");
}

TEST_F(VirtualMachineChangesTest, AFailurePartWayLeavesTheStateSayingWhatTheCloudHolds) {
  std::string err;
  Value state = Apply(Value::Null(type_), Config(kOneDisk), &err);
  ASSERT_EQ(err, "");
  const int64_t id = Id(state);
  ASSERT_TRUE(Call("sim.fault", {"crv.vm.attach", "error", int64_t{1}, int64_t{0x800}, "[crv.vm.attach] datastore full"}).ok());
  recorder_->Take();
  const Value wanted = Config(R"("memory":256,"disk":[{"image_id":$I},{"image_id":$J}],"nic":[{"network_id":$N}])");
  Value failed = Apply(state, wanted, &err);
  EXPECT_NE(err.find("disk attach of virtual machine " + std::to_string(id) + " failed: Corvane error [ACTION]: [crv.vm.attach] datastore full"),
            std::string::npos) << err;
  EXPECT_EQ(recorder_->Take(), "poweroff resize attach resume");
  // The resize is done and the machine runs again; the state has the new size and the old disk.
  EXPECT_EQ(failed.Attr("memory")->AsInt(), 256);
  EXPECT_EQ(failed.Attr("disk")->elements().size(), 1u);
  failed = Refresh(failed);
  EXPECT_EQ(Cloud(id), "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=256 disks=[0:a:100:vda] nics=[0:10.0.0.1]");
  // The next apply does what is left: the disk, without another power cycle.
  Value done = Apply(failed, wanted, &err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(recorder_->Take(), "attach");
  EXPECT_TRUE(PlansNoChange(Refresh(done), wanted));
}

// A `pending` known only at apply cannot replace the machine at plan: set to
// true for a machine that runs (the cloud holds only one waiting for a host),
// the apply fails saying how to go on, before any call changed the machine.
TEST_F(VirtualMachineChangesTest, APendingKnownOnlyAtApplyNeverHoldsAStartedMachineSilently) {
  std::string err;
  Value state = Apply(Value::Null(type_), Config(R"("memory":128)"), &err);
  ASSERT_EQ(err, "");
  recorder_->Take();
  auto with_pending = [&](Value pending) {
    std::map<std::string, Value> m = Config(R"("memory":256)").entries();
    m["pending"] = std::move(pending);
    return Value::Object(std::move(m), type_);
  };
  const Value unknown = with_pending(Value::Unknown(plugin::Type::Bool())), held = with_pending(Value::Bool(true));
  plugin::engine::PlanResult plan = plugin::engine::PlanResourceChange(def_, state, unknown, unknown, "", meta_);
  ASSERT_FALSE(plugin::HasError(plan.diagnostics)) << plugin::DebugString(plan.diagnostics);
  // The host puts the value into the plan it applies.
  std::map<std::string, Value> planned = plan.planned_state.entries();
  planned["pending"] = Value::Bool(true);
  plugin::engine::ApplyResult apply = plugin::engine::ApplyResourceChange(
      def_, state, Value::Object(std::move(planned), type_), held, "", meta_);
  EXPECT_NE(plugin::DebugString(apply.diagnostics).find("pending = true needs a new machine (terraform apply -replace=ADDRESS); nothing was changed"),
            std::string::npos) << plugin::DebugString(apply.diagnostics);
  EXPECT_EQ(recorder_->Take(), "");
  EXPECT_EQ(Cloud(Id(state)), "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks= nics=");
}

TEST_F(VirtualMachineChangesTest, MembersTheCloudFillsAreKnownAfterTheFirstApply) {
  std::string err;
  Value state = Apply(Value::Null(type_), Config(R"("disk":[{"image_id":$I}],"nic":[{"network_id":$N},{"network_id":$N}])"), &err);
  ASSERT_EQ(err, "");
  const Value& nic = *state.Attr("nic");
  ASSERT_EQ(nic.elements().size(), 2u);
  EXPECT_EQ(nic.elements()[1].Attr("ip")->AsString(), "10.0.0.2");
  EXPECT_EQ(nic.elements()[1].Attr("nic_id")->AsInt(), 1);
  EXPECT_EQ(nic.elements()[0].Attr("network")->AsString(), "lan");
  EXPECT_EQ(state.Attr("disk")->elements()[0].Attr("target")->AsString(), "vda");
  EXPECT_EQ(state.Attr("disk")->elements()[0].Attr("disk_id")->AsInt(), 0);
  EXPECT_EQ(state.Attr("all_nics")->elements().size(), 2u);
  EXPECT_EQ(state.Attr("ip")->AsString(), "10.0.0.1");
}

TEST_F(VirtualMachineChangesTest, WhatTheTemplateGivesIsInTheWholeSetOnly) {
  auto tpl = ctl_.Templates().Create("NAME=\"base\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"" + vars_["$N"] +
                                     "\"]\nDISK=[IMAGE_ID=\"" + vars_["$I"] + "\"]");
  ASSERT_TRUE(tpl.ok());
  std::string err;
  const Value config = Config(R"("template_id":)" + std::to_string(*tpl));
  Value state = Apply(Value::Null(type_), config, &err);
  ASSERT_EQ(err, "");
  const Value created = state, refreshed = Refresh(state);
  for (const Value* s : {&created, &refreshed}) {
    const char* which = s == &created ? "created" : "refreshed";
    EXPECT_EQ(s->Attr("nic")->elements().size(), 0u) << which;
    EXPECT_EQ(s->Attr("disk")->elements().size(), 0u) << which;
    EXPECT_EQ(s->Attr("all_nics")->elements().size(), 1u) << which;
    EXPECT_EQ(s->Attr("all_disks")->elements().size(), 1u) << which;
    EXPECT_EQ(s->Attr("ip")->AsString(), "10.0.0.1") << which;
  }
  EXPECT_TRUE(PlansNoChange(refreshed, config));
}

// A context variable of a machine from a template: one that overrides the
// template's goes back to the template's value when it is taken out of
// `context`, one the template lacks leaves, and what the template gives and
// the configuration never named stays.
TEST_F(VirtualMachineChangesTest, AContextVariableTakenOutGoesBackToTheTemplatesValue) {
  auto tpl = ctl_.Templates().Create("NAME=\"base\"\nCPU=\"1\"\nMEMORY=\"64\"\nCONTEXT=[NETWORK=\"YES\",ROLE=\"generic\"]");
  ASSERT_TRUE(tpl.ok());
  const std::string from = R"("template_id":)" + std::to_string(*tpl);
  const struct {
    const char* what;
    const char* before;  // the machine's context, JSON
    const char* after;
    const char* context;  // the cloud's afterwards
  } cases[] = {
      {"the override taken out", R"({"ROLE":"web","EXTRA":"1"})", R"({"EXTRA":"1"})", "NETWORK=YES;ROLE=generic;EXTRA=1;"},
      {"every variable taken out", R"({"ROLE":"web","EXTRA":"1"})", "null", "NETWORK=YES;ROLE=generic;"},
      {"an override changed", R"({"ROLE":"web"})", R"({"ROLE":"db"})", "NETWORK=YES;ROLE=db;"},
  };
  for (const auto& c : cases) {
    std::string err;
    Value state = Apply(Value::Null(type_), Config(from + R"(,"context":)" + c.before), &err);
    ASSERT_EQ(err, "") << c.what;
    const Value config = Config(from + R"(,"context":)" + c.after);
    Value changed = Apply(state, config, &err);
    ASSERT_EQ(err, "") << c.what;
    const std::string cloud = Cloud(Id(changed));
    EXPECT_EQ(cloud.substr(cloud.find(" context=") + 9), c.context) << c.what;
    EXPECT_TRUE(PlansNoChange(Refresh(changed), config)) << c.what;
    ASSERT_TRUE(ctl_.VM(Id(changed)).TerminateHard().ok());
  }
}

// The same for a tag: one that overrides the template's goes back to the
// template's value when it is taken out of `tags`; one the template lacks leaves.
TEST_F(VirtualMachineChangesTest, ATagTakenOutGoesBackToTheTemplatesValue) {
  auto tpl = ctl_.Templates().Create("NAME=\"tagged\"\nCPU=\"1\"\nMEMORY=\"64\"\nENV=\"prod\"");
  ASSERT_TRUE(tpl.ok());
  const std::string from = R"("template_id":)" + std::to_string(*tpl);
  std::string err;
  Value state = Apply(Value::Null(type_), Config(from + R"(,"tags":{"env":"dev","team":"a"})"), &err);
  ASSERT_EQ(err, "");
  const Value config = Config(from);
  Value changed = Apply(state, config, &err);
  ASSERT_EQ(err, "");
  auto vm = ctl_.VM(Id(changed)).Info(false);
  ASSERT_TRUE(vm.ok());
  auto env = vm->UserTemplate.GetPairs("ENV");
  ASSERT_EQ(env.size(), 1u) << vm->UserTemplate.String();
  EXPECT_EQ(env.back()->Value, "prod");
  EXPECT_TRUE(vm->UserTemplate.GetPairs("TEAM").empty()) << vm->UserTemplate.String();
  EXPECT_TRUE(PlansNoChange(Refresh(changed), config));
}

// A machine from a template whose configuration declares no NIC, disk or
// console keeps the template's, also where the state held them in `nic`,
// `disk` and `graphics` (as the first release stored them): the update
// detaches nothing, and the state then has them in the whole sets only.
TEST_F(VirtualMachineChangesTest, WhatTheTemplateGaveStaysWhereAnOlderStateHeldItInTheBlocks) {
  auto tpl = ctl_.Templates().Create("NAME=\"base\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"" + vars_["$N"] +
                                     "\"]\nDISK=[IMAGE_ID=\"" + vars_["$I"] + "\"]\nGRAPHICS=[TYPE=\"VNC\",LISTEN=\"0.0.0.0\"]");
  ASSERT_TRUE(tpl.ok());
  std::string err;
  const Value config = Config(R"("template_id":)" + std::to_string(*tpl));
  Value state = Apply(Value::Null(type_), config, &err);
  ASSERT_EQ(err, "");
  // What the first release stored: every NIC, disk and console in the blocks.
  auto vm = ctl_.VM(Id(state)).Info(false);
  ASSERT_TRUE(vm.ok());
  ASSERT_EQ(vm->Template.GetVectors("GRAPHICS").size(), 1u);
  std::map<std::string, Value> old = state.entries();
  old["nic"] = old["all_nics"];
  old["disk"] = old["all_disks"];
  old["graphics"] = plugin::DecodeJSON(R"([{"type":"VNC","listen":"0.0.0.0","keymap":"","port":"5900"}])",
                                       old["graphics"].type()).value();
  Value legacy = Refresh(Value::Object(old, type_));
  EXPECT_EQ(legacy.Attr("nic")->elements().size(), 1u);
  EXPECT_EQ(legacy.Attr("graphics")->elements().size(), 1u);
  recorder_->Take();
  Value updated = Apply(legacy, config, &err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(recorder_->Take(), "");
  EXPECT_EQ(Cloud(Id(state)), "ACTIVE/RUNNING cpu=1.000000 vcpu=- memory=128 disks=[0:a:100:vda] nics=[0:10.0.0.1]");
  vm = ctl_.VM(Id(state)).Info(false);
  ASSERT_TRUE(vm.ok());
  EXPECT_EQ(vm->Template.GetVectors("GRAPHICS").size(), 1u);
  EXPECT_EQ(updated.Attr("nic")->elements().size(), 0u);
  EXPECT_EQ(updated.Attr("graphics")->elements().size(), 0u);
  EXPECT_EQ(updated.Attr("all_nics")->elements().size(), 1u);
  EXPECT_TRUE(PlansNoChange(Refresh(updated), config));
}

// The host's Stop is for the whole process: this test comes last in the file
// (ctest runs each test in a process of its own).
TEST_F(VirtualMachineChangesTest, AStopDuringAChangeEndsItAndTheStateSaysWhatWasDone) {
  std::string err;
  Value state = Apply(Value::Null(type_), Config(kOneDisk), &err);
  ASSERT_EQ(err, "");
  recorder_->Take();
  recorder_->StopAfter("poweroff");
  Value stopped = Apply(state, Config(R"("memory":256,"disk":[{"image_id":$I},{"image_id":$J}],"nic":[{"network_id":$N}])"), &err);
  EXPECT_NE(err.find("interrupted while waiting for state to become 'poweroff'"), std::string::npos) << err;
  EXPECT_EQ(recorder_->Take(), "poweroff resume");  // nothing after the Stop but the machine's restart
  EXPECT_EQ(stopped.Attr("memory")->AsInt(), 128);
  EXPECT_EQ(stopped.Attr("disk")->elements().size(), 1u);
}

}  // namespace
}  // namespace corvane
