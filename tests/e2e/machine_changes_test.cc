// corvane_virtual_machine changed in place, and the members of its NICs and
// disks that the cloud fills, under both real hosts (each skipped, with the
// reason, when it is not available) against a corvane-sim whose every change
// is immediate. Every run logs the host's warnings, so that a plan or a result
// the host finds invalid or inconsistent fails the test.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class MachineChangesHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "0"};
    return o;
  }

  ProcessResult Warn(std::vector<std::string> args) {
    return Run(std::move(args), {{"TF_LOG", "WARN"}, {"TF_LOG_PATH", tf_->work_dir() + "/warn.log"}});
  }
  // The host's WARN lines about the provider's plans and results.
  std::string Complaints() const {
    std::string out;
    std::istringstream in(ReadFile(tf_->work_dir() + "/warn.log"));
    static const std::regex kBad("invalid plan|unexpected new value|inconsistent");
    bool in_complaint = false;
    for (std::string line; std::getline(in, line);) {
      const size_t dash = line.find_first_not_of(" \t");
      if (std::regex_search(line, kBad)) {
        out += line + "\n";
        in_complaint = true;
      } else if (in_complaint && dash != std::string::npos && line.compare(dash, 2, "- ") == 0) {
        out += "  " + line.substr(dash) + "\n";  // the problems it lists
      } else if (line.find("The following problems") == std::string::npos) {
        in_complaint = false;
      }
    }
    return out;
  }

  // "STATE/LCM cpu vcpu memory disks=[image:size] nics=[network] ctx=[K=V]" of a machine.
  std::string Machine(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    if (!vm.ok()) return "error:" + vm.error().message();
    auto names = vm->StateString();
    auto get = [&](const char* k) { auto v = vm->Template.Get(k); return v.ok() ? *v : std::string("-"); };
    std::string s = names.state + "/" + names.lcm_state + " " + get("CPU") + " " + get("VCPU") + " " + get("MEMORY") + " disks=";
    for (const auto& d : vm->Template.GetDisks()) s += "[" + *d.Get("IMAGE") + ":" + *d.Get("SIZE") + "]";
    s += " nics=";
    for (const auto& n : vm->Template.GetNICs()) s += "[" + *n.Get("NETWORK") + "]";
    s += " ctx=";
    if (auto ctx = vm->Template.GetVector("CONTEXT"); ctx.ok()) {
      for (const auto& p : ctx.value()->Pairs()) s += std::string(p.Key()) + "=" + p.Value.str() + ";";
    }
    return s;
  }

  std::string Network(const std::string& name, const std::string& first_ip) {
    auto id = ctl_.VirtualNetworks().Create(
        "NAME=\"" + name + "\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"" + first_ip + "\",SIZE=\"16\"]", -1);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? std::to_string(*id) : "-1";
  }
  std::string Image(const std::string& name, int size) {
    auto id = ctl_.Images().Create("NAME=\"" + name + "\"\nTYPE=\"DATABLOCK\"\nSIZE=\"" + std::to_string(size) + "\"", 1);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? std::to_string(*id) : "-1";
  }
};

// One apply changes sizes, adds a disk and a NIC and a context value of a running
// machine, in place; a second takes the added disk and NIC away again.
TEST_P(MachineChangesHostTest, SizesDisksNicsAndContextChangeInPlace) {
  const std::string lan = Network("lan", "10.0.0.10"), dmz = Network("dmz", "10.1.0.10");
  const std::string os = Image("os", 100), data = Image("data", 50);
  auto config = [&](const std::string& sizes, const std::string& role, bool more) {
    return "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"m\"\n" + sizes +
           "  context = { NETWORK = \"YES\", ROLE = \"" + role + "\" }\n"
           "  disk {\n    image_id = " + os + "\n  }\n" +
           (more ? "  disk {\n    image_id = " + data + "\n  }\n" : "") +
           "  nic {\n    network_id = " + lan + "\n  }\n" +
           (more ? "  nic {\n    network_id = " + dmz + "\n  }\n" : "") + "}\n";
  };
  WriteConfig(config("  cpu = 1\n  vcpu = 1\n  memory = 128\n", "web", false));
  ProcessResult r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string id = StateID("corvane_virtual_machine.m");
  ASSERT_NE(id, "<none>");
  const int64_t vm = std::stoll(id);
  EXPECT_EQ(Machine(vm), "ACTIVE/RUNNING 1.000000 1 128 disks=[os:100] nics=[lan] ctx=NETWORK=YES;ROLE=web;");

  WriteConfig(config("  cpu = 2\n  vcpu = 2\n  memory = 256\n", "db", true));
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("corvane_virtual_machine.m will be updated in-place"));
  EXPECT_THAT(r.out, Not(HasSubstr("forces replacement")));
  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateID("corvane_virtual_machine.m"), id);
  EXPECT_EQ(Machine(vm), "ACTIVE/RUNNING 2.000000 2 256 disks=[os:100][data:50] nics=[lan][dmz] ctx=NETWORK=YES;ROLE=db;");
  nlohmann::json values = StateValues("corvane_virtual_machine.m");
  EXPECT_EQ(values["disk"][1]["target"], "vdb");
  EXPECT_EQ(values["nic"][1]["ip"], "10.1.0.10");
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan after the changes must be empty:\n" << r.out << r.err;

  WriteConfig(config("  cpu = 2\n  vcpu = 2\n  memory = 256\n", "db", false));
  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("0 added, 1 changed, 0 destroyed"));
  EXPECT_EQ(StateID("corvane_virtual_machine.m"), id);
  EXPECT_EQ(Machine(vm), "ACTIVE/RUNNING 2.000000 2 256 disks=[os:100] nics=[lan] ctx=NETWORK=YES;ROLE=db;");
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan after the removal must be empty:\n" << r.out << r.err;
  EXPECT_EQ(Complaints(), "");
}

// What the cloud chooses for two NICs is known in the apply that makes them: an
// output and a security group rule get the addresses, and a NIC that declares a
// group the network does not add settles after one apply.
TEST_P(MachineChangesHostTest, AddressesTheCloudChoosesReachOutputsAndRulesInTheSameApply) {
  const std::string lan = Network("lan", "10.0.0.10");
  WriteConfig("resource \"corvane_security_group\" \"app\" {\n  name = \"app\"\n"
              "  rule {\n    protocol = \"TCP\"\n    rule_type = \"INBOUND\"\n    range = \"22\"\n  }\n}\n"
              "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"m\"\n  cpu = 1\n  memory = 64\n"
              "  nic {\n    network_id = " + lan + "\n    security_groups = [corvane_security_group.app.id]\n  }\n"
              "  nic {\n    network_id = " + lan + "\n  }\n}\n"
              "resource \"corvane_security_group\" \"from_m\" {\n  name = \"from-m\"\n"
              "  rule {\n    protocol = \"ALL\"\n    rule_type = \"INBOUND\"\n"
              "    ip = corvane_virtual_machine.m.nic[0].ip\n    size = 1\n  }\n}\n"
              "output \"ip\" {\n  value = corvane_virtual_machine.m.nic[0].ip\n}\n"
              "output \"mac\" {\n  value = corvane_virtual_machine.m.nic[1].mac\n}\n");
  ProcessResult r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // (the old host prints outputs without quotes)
  EXPECT_THAT(r.out, ::testing::ContainsRegex("ip = \"?10\\.0\\.0\\.10\"?\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("mac = \"?02:00:0a:00:00:0b\"?\n"));
  auto sg = ctl_.SecurityGroup(std::stoll(StateID("corvane_security_group.from_m"))).Info(false);
  ASSERT_TRUE(sg.ok()) << sg.error().message();
  EXPECT_THAT(sg->Template.String(), HasSubstr("IP=\"10.0.0.10\""));
  nlohmann::json m = StateValues("corvane_virtual_machine.m");
  EXPECT_EQ(m["nic"][0]["security_groups"].dump(), "[" + StateID("corvane_security_group.app") + "]");
  EXPECT_EQ(m["all_nics"][0]["security_groups"].dump(), "[" + StateID("corvane_security_group.app") + ",0]");
  // A second apply changes nothing, and the plan after it is empty.
  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("0 added, 0 changed, 0 destroyed"));
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan must be empty:\n" << r.out << r.err;
  EXPECT_EQ(Complaints(), "");
}

// A machine created on hold (`pending = true`) has never run, and the cloud
// resizes or reconfigures a machine only while it runs or is powered off: a
// new memory size and context plan a replacement (the apply failed with "it
// changes in place only while RUNNING or POWEROFF"), made on hold again.
TEST_P(MachineChangesHostTest, AMachineOnHoldIsReplacedWithTheNewValues) {
  auto config = [](int memory, const char* role) {
    return "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"held\"\n  cpu = 1\n  memory = " +
           std::to_string(memory) + "\n  pending = true\n  context = { ROLE = \"" + role + "\" }\n}\n";
  };
  WriteConfig(config(64, "web"));
  ProcessResult r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string first = StateID("corvane_virtual_machine.m");
  WriteConfig(config(128, "db"));
  r = Warn({"plan"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("forces replacement"));
  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string second = StateID("corvane_virtual_machine.m");
  EXPECT_NE(second, first);
  auto vm = ctl_.VM(std::stoll(second)).Info(false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  EXPECT_EQ(vm->StateString().state, "HOLD");
  EXPECT_THAT(vm->Template.String(), HasSubstr("MEMORY=\"128\""));
  EXPECT_THAT(vm->Template.String(), HasSubstr("ROLE=\"db\""));
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan must be empty:\n" << r.out << r.err;
  EXPECT_EQ(Complaints(), "");
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// A NIC or disk block taken out of the configuration is the one that leaves the
// machine, also where another block declares the same members: the blocks
// left keep the interfaces and disks they stand for in the configuration's
// order, and a `target` declared on one of two identical disks says which one
// it is.
TEST_P(MachineChangesHostTest, TheBlockTakenOutIsTheOneThatLeaves) {
  const std::string lan = Network("lan", "10.0.0.10"), dmz = Network("dmz", "10.1.0.10");
  const std::string os = Image("os", 100), data = Image("data", 50);
  // "ID:image" of each disk and "ID:network:ip" of each NIC the machine holds.
  auto held = [&](int64_t vm) {
    auto info = ctl_.VM(vm).Info(false);
    if (!info.ok()) return "error:" + info.error().message();
    std::string s = "disks=";
    for (const auto& d : info->Template.GetDisks()) s += "[" + *d.Get("DISK_ID") + ":" + *d.Get("IMAGE") + "]";
    s += " nics=";
    for (const auto& n : info->Template.GetNICs()) {
      s += "[" + *n.Get("NIC_ID") + ":" + *n.Get("NETWORK") + ":" + *n.Get("IP") + "]";
    }
    return s;
  };
  const std::map<std::string, std::string> images = {{"os", os}, {"data", data}},
                                           networks = {{"lan", lan}, {"dmz", dmz}};
  struct Step {
    std::vector<std::string> disks, nics;  // image or "image@target"; network names
    std::string held;                      // what the machine holds after the apply
  };
  const Step steps[] = {
      {{"data", "os", "data"}, {"lan", "dmz", "lan"},
       "disks=[0:data][1:os][2:data] nics=[0:lan:10.0.0.10][1:dmz:10.1.0.10][2:lan:10.0.0.11]"},
      // the first data disk and the first lan NIC taken out
      {{"os", "data"}, {"dmz", "lan"}, "disks=[1:os][2:data] nics=[1:dmz:10.1.0.10][2:lan:10.0.0.11]"},
      {{"os", "data", "data"}, {"dmz", "lan", "lan"},
       "disks=[1:os][2:data][3:data] nics=[1:dmz:10.1.0.10][2:lan:10.0.0.11][3:lan:10.0.0.10]"},
      // of two identical disks, the one left names its target (disk 3's, vda: disk 0's, freed)
      {{"os", "data@vda"}, {"dmz", "lan", "lan"}, "disks=[1:os][3:data] nics=[1:dmz:10.1.0.10][2:lan:10.0.0.11][3:lan:10.0.0.10]"},
  };
  auto config = [&](const Step& s) {
    std::string c = "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"m\"\n  cpu = 1\n  memory = 64\n";
    for (const std::string& d : s.disks) {
      const size_t at = d.find('@');
      c += "  disk {\n    image_id = " + images.at(d.substr(0, at)) + "\n" +
           (at == std::string::npos ? "" : "    target = \"" + d.substr(at + 1) + "\"\n") + "  }\n";
    }
    for (const std::string& n : s.nics) c += "  nic {\n    network_id = " + networks.at(n) + "\n  }\n";
    return c + "}\n";
  };
  std::string id;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    WriteConfig(config(steps[i]));
    ProcessResult r = Warn({"apply", "-auto-approve"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    if (i == 0) id = StateID("corvane_virtual_machine.m");
    EXPECT_THAT(r.out, HasSubstr(", 0 destroyed")) << "the machine is never replaced";
    ASSERT_EQ(StateID("corvane_virtual_machine.m"), id);
    EXPECT_EQ(held(std::stoll(id)), steps[i].held);
    // The state's blocks are the configuration's, in its order.
    nlohmann::json values = StateValues("corvane_virtual_machine.m");
    ASSERT_EQ(values["disk"].size(), steps[i].disks.size());
    for (size_t j = 0; j < steps[i].disks.size(); ++j) {
      EXPECT_EQ(values["disk"][j]["image_id"].dump(), images.at(steps[i].disks[j].substr(0, steps[i].disks[j].find('@'))));
    }
    ASSERT_EQ(values["nic"].size(), steps[i].nics.size());
    for (size_t j = 0; j < steps[i].nics.size(); ++j) {
      EXPECT_EQ(values["nic"][j]["network_id"].dump(), networks.at(steps[i].nics[j]));
    }
    r = Warn({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << "the plan after the apply must be empty:\n" << r.out << r.err;
  }
  EXPECT_EQ(Complaints(), "");
}

// `pending` is what the machine is: set to false, a machine on hold is
// released in place and runs (the apply used to change only the state, and
// the machine stayed on hold); set to true, a machine that runs is replaced by
// one made on hold (the cloud holds only a machine waiting for a host).
TEST_P(MachineChangesHostTest, PendingIsWhatTheMachineIs) {
  struct Case {
    const char* what;
    bool pending_before;
    bool pending_after;
    int memory_after;
    const char* planned;  // what the plan says of the machine
    bool same_machine;
    const char* state_after;
  } cases[] = {
      {"released", true, false, 64, "will be updated in-place", true, "ACTIVE/RUNNING"},
      {"released and resized", true, false, 128, "will be updated in-place", true, "ACTIVE/RUNNING"},
      {"held again", false, true, 64, "must be replaced", false, "HOLD/LCM_INIT"},
  };
  auto config = [](bool pending, int memory) {
    return "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"m\"\n  cpu = 1\n  memory = " +
           std::to_string(memory) + "\n  pending = " + (pending ? "true" : "false") + "\n}\n";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig(config(c.pending_before, 64));
    ProcessResult r = Warn({"apply", "-auto-approve"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string first = StateID("corvane_virtual_machine.m");
    WriteConfig(config(c.pending_after, c.memory_after));
    r = Warn({"plan"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("corvane_virtual_machine.m " + std::string(c.planned)));
    r = Warn({"apply", "-auto-approve"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string second = StateID("corvane_virtual_machine.m");
    EXPECT_EQ(second == first, c.same_machine) << first << " then " << second;
    auto vm = ctl_.VM(std::stoll(second)).Info(false);
    ASSERT_TRUE(vm.ok()) << vm.error().message();
    EXPECT_EQ(vm->StateString().state + "/" + vm->StateString().lcm_state, c.state_after);
    EXPECT_THAT(vm->Template.String(), HasSubstr("MEMORY=\"" + std::to_string(c.memory_after) + "\""));
    nlohmann::json values = StateValues("corvane_virtual_machine.m");
    EXPECT_EQ(values["state"], vm->StateRaw);
    EXPECT_EQ(values["lcmstate"], vm->LCMStateRaw);
    r = Warn({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << "the plan must be empty:\n" << r.out << r.err;
    ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
  }
  // A machine imported on hold reads pending = true: a configuration saying
  // so plans nothing, one leaving pending out releases it.
  auto held = ctl_.VMs().Create("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"64\"", true);
  ASSERT_TRUE(held.ok()) << held.error().message();
  WriteConfig(config(true, 64));
  ProcessResult r = Run({"import", "corvane_virtual_machine.m", std::to_string(*held)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a machine on hold imported with pending = true plans nothing:\n" << r.out << r.err;
  WriteConfig("resource \"corvane_virtual_machine\" \"m\" {\n  name = \"m\"\n  cpu = 1\n  memory = 64\n}\n");
  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("0 added, 1 changed, 0 destroyed"));
  auto vm = ctl_.VM(*held).Info(false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  EXPECT_EQ(vm->StateString().state, "ACTIVE");
  EXPECT_EQ(Complaints(), "");
}

INSTANTIATE_TEST_SUITE_P(Hosts, MachineChangesHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
