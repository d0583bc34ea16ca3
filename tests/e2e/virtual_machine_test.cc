// corvane_virtual_machine under both real hosts (each skipped, with the
// reason, when it is not available) against a corvane-sim that each test
// starts with short machine life cycles. Several machines share one
// configuration so that their waits overlap; every create and delete still
// waits the provider's 10 s before its first poll.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// `root` and every process below it, read from /proc.
std::vector<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold spaces and parentheses
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  }
  return tree;
}

// What a terminal's Ctrl-C does: the signal reaches every process of the
// foreground group, not only the host (the old host's outer process passes it
// on to no one and leaves it to its inner one).
void SignalTree(pid_t root, int sig) {
  for (pid_t p : ProcessTree(root)) kill(p, sig);
}

class VirtualMachineHostTest : public SimHostTest {
 protected:
  // Each test starts the simulator itself, with its own options.
  bool StartsInSetUp() const override { return false; }

  // Starts the simulator (every machine state lasts `lifecycle_ms` unless
  // `extra` says otherwise) and the host.
  void Start(std::vector<std::string> extra = {}) {
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "100"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    SimHostTest::Start(o);
  }

  // Runs with a TRACE log and checks that the host found nothing
  // inconsistent in what the provider answered.
  ProcessResult RunTraced(std::vector<std::string> args) {
    const std::string log = tf_->work_dir() + "/trace.log";
    std::remove(log.c_str());
    ProcessResult r = Run(std::move(args), {{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", log}});
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), Not(HasSubstr("Provider produced inconsistent")));
    EXPECT_THAT(text.str(), Not(HasSubstr("was null, but now")));
    return r;
  }

  crvapi::Result<crvapi::Response> Call(std::string_view method, std::vector<crvapi::Arg> args) {
    return client_->Call(method, std::move(args));
  }

  // One machine of the simulator as "name STATE/LCM perms gid ctx=[...] user=[...]";
  // the context and user template as KEY=value pairs, the ERROR pair left out.
  std::string Machine(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    if (!vm.ok()) return "error:" + vm.error().message();
    auto names = vm->StateString();
    std::string s = vm->Name + " " + names.state + "/" + names.lcm_state + " " +
                    (vm->Permissions ? PermsText(*vm->Permissions) : "-") + " g" + std::to_string(vm->GID);
    s += " ctx=[";
    if (auto ctx = vm->Template.GetVector("CONTEXT"); ctx.ok()) {
      for (const auto& p : ctx.value()->Pairs()) s += std::string(p.Key()) + "=" + p.Value.str() + ",";
    }
    s += "] user=[";
    for (const crvapi::dynamic::Element& e : vm->UserTemplate.Elements()) {
      // (The create token is the provider's own proof of the create.)
      if (e.Kind() != crvapi::dynamic::ElementKind::kPair || e.Key() == "ERROR" || e.Key() == "CORVANE_CREATE_TOKEN") continue;
      s += std::string(e.Key()) + "=" + static_cast<const crvapi::dynamic::Pair&>(e).Value.str() + ",";
    }
    return s + "]";
  }
  std::string State(int64_t id) {
    auto vm = ctl_.VM(id).Info(false);
    if (!vm.ok()) return "error:" + vm.error().message();
    auto names = vm->StateString();
    return names.state + "/" + names.lcm_state;
  }
  static std::string PermsText(const crvapi::schemas::shared::Permissions& p) {
    auto digit = [](int u, int m, int a) { return std::to_string(u * 4 + m * 2 + a); };
    return digit(p.OwnerU, p.OwnerM, p.OwnerA) + digit(p.GroupU, p.GroupM, p.GroupA) + digit(p.OtherU, p.OtherM, p.OtherA);
  }

  // The ID of a resource in the host's state, or -1.
  int64_t StateID(const std::string& address) {
    nlohmann::json v = StateValues(address);
    return v.is_object() ? std::stoll(v.value("id", "-1")) : -1;
  }

  int64_t NewNetwork() {
    auto id = ctl_.VirtualNetworks().Create(
        "NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"192.168.0.10\",SIZE=\"16\"]", -1);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : -1;
  }

};

// A full description, a template with its own context, and a machine on hold:
// create, an empty second plan, updates in place, a memory change that replaces and
// destroy.
TEST_P(VirtualMachineHostTest, LifeCycleOfThreeMachines) {
  Start();
  const std::string net = std::to_string(NewNetwork());
  // Template 0 would read as "no template" (0 is the attribute's unset value).
  ASSERT_TRUE(ctl_.Templates().Create("NAME=\"unused\"\nCPU=\"1\"\nMEMORY=\"64\"").ok());
  auto tpl = ctl_.Templates().Create("NAME=\"base\"\nCPU=\"1\"\nMEMORY=\"256\"\nCONTEXT=[KEEP=\"yes\",NETWORK=\"NO\"]\n"
                                     "NIC=[NETWORK_ID=\"" + net + "\"]");
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();

  auto config = [&](const std::string& full_extra, const std::string& memory, const std::string& tags) {
    return "resource \"corvane_virtual_machine\" \"full\" {\n" + full_extra +
           "  cpu    = 0.5\n  vcpu   = 2\n  memory = " + memory +
           "\n  context = { NETWORK = \"YES\", SET_HOSTNAME = \"full\", NOTE = \"a\\\"b\\\\c]\\nd\" }\n"
           "  nic {\n    network_id = " + net + "\n  }\n"
           "  graphics {\n    type   = \"VNC\"\n    listen = \"0.0.0.0\"\n  }\n"
           "  os {\n    arch = \"x86_64\"\n    boot = \"disk0\"\n  }\n"
           "  tags = " + tags + "\n}\n"
           "resource \"corvane_virtual_machine\" \"tpl\" {\n  template_id = " + std::to_string(*tpl) +
           "\n  context = { NETWORK = \"YES\" }\n}\n"
           "resource \"corvane_virtual_machine\" \"held\" {\n  name = \"held\"\n  cpu = 1\n  memory = 64\n"
           "  pending = true\n}\n";
  };
  // The note holds ", \\, ] and a line feed: it must reach the machine as written
  // and add no pair of its own; so must the tag value.
  WriteConfig(config("  name = \"full\"\n", "128", "{ env = \"prod\" }"));
  ProcessResult r = RunTraced({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const int64_t full = StateID("corvane_virtual_machine.full");
  const int64_t from_tpl = StateID("corvane_virtual_machine.tpl");
  const int64_t held = StateID("corvane_virtual_machine.held");
  EXPECT_EQ(Machine(full), "full ACTIVE/RUNNING 600 g0 ctx=[NETWORK=YES,NOTE=a\"b\\c]\nd,SET_HOSTNAME=full,] user=[ENV=prod,]");
  // the template's context is kept, the declared variable replaces its own
  EXPECT_EQ(Machine(from_tpl), "base-" + std::to_string(from_tpl) + " ACTIVE/RUNNING 600 g0 ctx=[KEEP=yes,NETWORK=YES,] user=[]");
  EXPECT_EQ(Machine(held), "held HOLD/LCM_INIT 600 g0 ctx=[] user=[]");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a second plan must be empty:\n" << r.out << r.err;

  // rename, permissions, group and tags in place
  WriteConfig(config("  name = \"full2\"\n  permissions = \"640\"\n  group = \"users\"\n", "128",
                     "{ env = \"staging\", team = \"a\\\"]\" }"));
  r = RunTraced({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("0 added, 1 changed, 0 destroyed"));
  EXPECT_EQ(Machine(full), "full2 ACTIVE/RUNNING 640 g1 ctx=[NETWORK=YES,NOTE=a\"b\\c]\nd,SET_HOSTNAME=full,] user=[ENV=staging,TEAM=a\"],]");
  // a tag taken out of the configuration leaves the machine
  WriteConfig(config("  name = \"full2\"\n  permissions = \"640\"\n  group = \"users\"\n", "128", "{ team = \"a\\\"]\" }"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Machine(full), "full2 ACTIVE/RUNNING 640 g1 ctx=[NETWORK=YES,NOTE=a\"b\\c]\nd,SET_HOSTNAME=full,] user=[TEAM=a\"],]");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a plan after the update must be empty:\n" << r.out << r.err;

  // the memory changes in place (a resize), and a destroy with the change
  // pending works
  WriteConfig(config("  name = \"full2\"\n  permissions = \"640\"\n  group = \"users\"\n", "256", "{ team = \"a\\\"]\" }"));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_virtual_machine.full will be updated in-place"));
  EXPECT_THAT(Flatten(r.out), Not(HasSubstr("# forces replacement")));

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(State(full), "DONE/LCM_INIT");
  EXPECT_EQ(State(from_tpl), "DONE/LCM_INIT");
  EXPECT_EQ(State(held), "DONE/LCM_INIT");
}

// A machine that fails to boot later is replaced; one terminated behind the
// provider's back drops out of the state and is created again.
// A machine, its image, network, security group and VM group in a
// configuration that names them by literal IDs, as a generated import
// configuration does: nothing orders their deletes, so the host deletes all
// five at once while the machine terminates (its epilog lasts 1.5 s). The
// destroy completes in one run: the image (locked, too), the network and the
// groups wait for the machine to go.
TEST_P(VirtualMachineHostTest, ADestroyWithoutReferencesWaitsForTheMachineToGo) {
  Start({"--vm-epilog-ms", "1500"});
  auto net = ctl_.VirtualNetworks().Create("NAME=\"gen-net\"\nVN_MAD=\"dummy\"\nAR=[TYPE=\"IP4\",IP=\"10.4.0.1\",SIZE=\"8\"]", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  auto img = ctl_.Images().Create("NAME=\"gen-img\"\nPATH=\"/srv/gen.img\"", 1);
  ASSERT_TRUE(img.ok()) << img.error().message();
  for (int i = 0; i < 500; ++i) {
    auto rec = ctl_.Image(*img).Info(false);
    if (rec.ok() && rec->StateRaw == 1) break;  // READY
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a separate process
  }
  ASSERT_TRUE(ctl_.Image(*img).Lock(crvapi::LockLevel::Manage).ok());
  auto sg = ctl_.SecurityGroups().Create("NAME=\"gen-sg\"");
  ASSERT_TRUE(sg.ok()) << sg.error().message();
  auto grp = ctl_.VMGroups().Create("NAME=\"gen-grp\"\nROLE=[NAME=\"web\"]");
  ASSERT_TRUE(grp.ok()) << grp.error().message();
  auto vm = ctl_.VMs().Create("NAME=\"gen-vm\"\nCPU=\"1\"\nMEMORY=\"64\"\nDISK=[IMAGE_ID=\"" + std::to_string(*img) +
                                  "\"]\nNIC=[NETWORK_ID=\"" + std::to_string(*net) + "\",SECURITY_GROUPS=\"" +
                                  std::to_string(*sg) + "\"]\nVMGROUP=[VMGROUP_ID=\"" + std::to_string(*grp) +
                                  "\",ROLE=\"web\"]",
                              false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  WriteConfig("resource \"corvane_virtual_network\" \"net\" {\n  name = \"gen-net\"\n  type = \"dummy\"\n}\n"
              "resource \"corvane_image\" \"img\" {\n  name = \"gen-img\"\n  datastore_id = 1\n  path = \"/srv/gen.img\"\n"
              "  lock = \"MANAGE\"\n}\n"
              "resource \"corvane_security_group\" \"sg\" {\n  name = \"gen-sg\"\n"
              "  rule {\n    protocol  = \"TCP\"\n    rule_type = \"INBOUND\"\n  }\n}\n"
              "resource \"corvane_virtual_machine_group\" \"grp\" {\n  name = \"gen-grp\"\n  role {\n    name = \"web\"\n"
              "  }\n}\n"
              "resource \"corvane_virtual_machine\" \"vm\" {\n  name = \"gen-vm\"\n  cpu = 1\n  memory = 64\n}\n");
  for (const auto& [address, id] : std::vector<std::pair<std::string, int64_t>>{
           {"corvane_virtual_network.net", *net},
           {"corvane_image.img", *img},
           {"corvane_security_group.sg", *sg},
           {"corvane_virtual_machine_group.grp", *grp},
           {"corvane_virtual_machine.vm", *vm}}) {
    ProcessResult r = Run({"import", address, std::to_string(id)});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  ProcessResult r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("5 destroyed"));
  EXPECT_FALSE(ctl_.Image(*img).Info(false).ok());
  EXPECT_FALSE(ctl_.VirtualNetwork(*net).Info(false).ok());
  EXPECT_FALSE(ctl_.SecurityGroup(*sg).Info(false).ok());
  EXPECT_FALSE(ctl_.VMGroup(*grp).Info(false).ok());
}

TEST_P(VirtualMachineHostTest, BootFailureReplacesAndTerminationRecreates) {
  Start();
  WriteConfig("resource \"corvane_virtual_machine\" \"a\" {\n  name = \"a\"\n  cpu = 1\n  memory = 64\n}\n"
              "resource \"corvane_virtual_machine\" \"b\" {\n  name = \"b\"\n  cpu = 1\n  memory = 64\n}\n");
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const int64_t a = StateID("corvane_virtual_machine.a");
  const int64_t b = StateID("corvane_virtual_machine.b");

  ASSERT_TRUE(Call("sim.vm_failure", {a, "boot", "host lost"}).ok());
  ASSERT_TRUE(ctl_.VM(b).TerminateHard().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the simulator's epilog
  ASSERT_EQ(State(a), "ACTIVE/BOOT_FAILURE");
  ASSERT_EQ(State(b), "DONE/LCM_INIT");

  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_virtual_machine.a must be replaced"));
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_virtual_machine.b will be created"));
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const int64_t a2 = StateID("corvane_virtual_machine.a");
  const int64_t b2 = StateID("corvane_virtual_machine.b");
  EXPECT_NE(a2, a);
  EXPECT_NE(b2, b);
  EXPECT_EQ(State(a), "DONE/LCM_INIT");
  EXPECT_EQ(State(a2), "ACTIVE/RUNNING");
  EXPECT_EQ(State(b2), "ACTIVE/RUNNING");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Import reads a machine made outside the host completely; its destroy meets
// an EPILOG_FAILURE and terminates the machine a second time.
TEST_P(VirtualMachineHostTest, ImportReadsAMachineAndDestroyGetsPastAnEpilogFailure) {
  Start();
  auto id = ctl_.VMs().Create(
      "NAME=\"outside\"\nCPU=\"0.5\"\nVCPU=\"1\"\nMEMORY=\"96\"\nCONTEXT=[NETWORK=\"YES\",TOKEN=\"YES\"]\n"
      "GRAPHICS=[TYPE=\"VNC\",LISTEN=\"0.0.0.0\",KEYMAP=\"en-us\"]\nOS=[ARCH=\"x86_64\",BOOT=\"disk0\"]",
      false);
  ASSERT_TRUE(id.ok()) << id.error().message();
  WriteConfig("resource \"corvane_virtual_machine\" \"imp\" {\n  name = \"outside\"\n  group = \"corvaneadmin\"\n"
              "  cpu = 0.5\n  vcpu = 1\n"
              "  memory = 96\n  context = { NETWORK = \"YES\", TOKEN = \"YES\" }\n"
              "  graphics {\n    type   = \"VNC\"\n    listen = \"0.0.0.0\"\n  }\n"
              "  os {\n    arch = \"x86_64\"\n    boot = \"disk0\"\n  }\n}\n");
  ProcessResult r = Run({"import", "corvane_virtual_machine.imp", std::to_string(*id)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("Import successful"));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a configuration with the machine's values must plan no change:\n" << r.out << r.err;

  ASSERT_TRUE(Call("sim.vm_failure", {*id, "epilog"}).ok());
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second epilog
  EXPECT_EQ(State(*id), "DONE/LCM_INIT");
}

// Sizes are required without a template, at plan; a boot failure at create
// fails the apply with the machine's message and keeps it, tainted.
TEST_P(VirtualMachineHostTest, FailuresAtPlanAndAtCreate) {
  Start();
  WriteConfig("resource \"corvane_virtual_machine\" \"bare\" {\n  name = \"bare\"\n}\n");
  ProcessResult r = Run({"plan"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(Flatten(r.err), HasSubstr("cpu is mandatory as template_id is not used"));
  EXPECT_THAT(Flatten(r.err), HasSubstr("memory is mandatory as template_id is not used"));

  ASSERT_TRUE(Call("sim.vm_failure", {int64_t{-1}, "boot", "no bootable disk"}).ok());
  WriteConfig("resource \"corvane_virtual_machine\" \"bad\" {\n  name = \"bad\"\n  cpu = 1\n  memory = 64\n}\n");
  r = Run({"apply", "-auto-approve"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const int64_t bad = StateID("corvane_virtual_machine.bad");
  ASSERT_GE(bad, 0) << "the machine must stay in the state";
  const std::string ids = std::to_string(bad);
  EXPECT_THAT(Flatten(r.err), HasSubstr("Error waiting for virtual machine (" + ids + ") to be in state running: VM ID " +
                                        ids + " entered fail state, error message: Error deploying virtual machine: "
                                        "no bootable disk"));
  EXPECT_EQ(State(bad), "ACTIVE/BOOT_FAILURE");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_virtual_machine.bad is tainted, so must be replaced"));
}

// Ctrl-C while a create waits: the host asks the provider to stop, the wait
// ends at once and the machine is recorded.
TEST_P(VirtualMachineHostTest, InterruptDuringAWaitEndsTheApplyWithTheMachineRecorded) {
  Start({"--vm-pending-ms", "3600000"});  // the machine never leaves PENDING
  WriteConfig("resource \"corvane_virtual_machine\" \"slow\" {\n  name = \"slow\"\n  cpu = 1\n  memory = 64\n}\n");
  ProcessResult init = Run({"validate"});  // the old host initialises here
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;

  Env env = tf_->BaseEnv();
  for (auto& [k, v] : ProviderEnv()) env[k] = v;
  ChildProcess apply;
  ASSERT_TRUE(apply.Start({host_.path, "apply", "-auto-approve", "-no-color"}, env, tf_->work_dir())) << apply.error();
  bool creating = false;
  while (auto line = apply.ReadLine()) {
    if (line->find("corvane_virtual_machine.slow: Creating...") != std::string::npos) {
      creating = true;
      break;
    }
  }
  ASSERT_TRUE(creating) << apply.Stderr();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // inside the wait's first delay
  SignalTree(apply.pid(), SIGINT);
  // A guard, far below the 3-minute wait an uninterrupted create would take.
  std::optional<int> code = apply.Wait(std::chrono::seconds(30));
  if (!code.has_value()) SignalTree(apply.pid(), SIGKILL);  // leave no process holding the output open
  ASSERT_TRUE(code.has_value()) << "the apply did not end after the interrupt";
  const std::string out = Flatten(apply.ReadRest()) + Flatten(apply.Stderr());
  if (!tf_->old_host()) {
    // The old host reports a stopped apply as complete and shows no error.
    EXPECT_NE(*code, 0);
    EXPECT_THAT(out, HasSubstr("interrupted while waiting for state to become 'running'"));
  }

  const int64_t slow = StateID("corvane_virtual_machine.slow");
  ASSERT_GE(slow, 0) << "the machine must be in the state";
  EXPECT_EQ(State(slow), "PENDING/LCM_INIT");
}

INSTANTIATE_TEST_SUITE_P(Hosts, VirtualMachineHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
