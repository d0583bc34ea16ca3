// Nothing lost when an answer is lost, under the real hosts: every create
// whose answer the simulator drops or cuts short, or that it refuses because
// the entity exists already, ends with the host's state and the store holding
// the same entities, each once; and a simulator killed (SIGKILL) in the middle
// of a large parallel apply and started again from its state file leaves,
// after the next apply, exactly what the configuration declares.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/acl.h"
#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/image.h"
#include "crvapi/group.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "e2e/terraform_harness.h"
#include "sim/sim_process.h"

namespace e2e {
namespace {

// The store's collection of each resource type.
const std::map<std::string, std::string> kStoreKind = {
    {"corvane_acl", "acls"},
    {"corvane_template", "vmtemplates"},
    {"corvane_virtual_machine_group", "vmgroups"},
    {"corvane_virtual_network", "vnets"},
    {"corvane_image", "images"},
    {"corvane_security_group", "secgroups"},
    {"corvane_group", "groups"},
    {"corvane_virtual_data_center", "vdcs"},
    {"corvane_virtual_machine", "vms"},
};

// One create method the provider uses, and a resource whose create calls it.
struct CreateMethod {
  const char* method;
  const char* resource;  // HCL
  // Whether the cloud refuses a second entity like it: names of machines
  // need not be unique, so a machine the host forgot is made again.
  bool refused_twice = true;
};

// Every create method of the provider. A reservation's parent is the network
// of the crv.vn.allocate row.
const CreateMethod kCreateMethods[] = {
    {"crv.acl.addrule",
     "resource \"corvane_acl\" \"rule\" {\n  user = \"#5\"\n  resource = \"IMAGE/*\"\n  rights = \"USE\"\n}\n"},
    {"crv.template.allocate", "resource \"corvane_template\" \"tpl\" {\n  name = \"lost-tpl\"\n  memory = 64\n}\n"},
    {"crv.vmgroup.allocate",
     "resource \"corvane_virtual_machine_group\" \"grp\" {\n  name = \"lost-grp\"\n  role {\n    name = \"web\"\n  }\n}\n"},
    {"crv.vn.allocate",
     "resource \"corvane_virtual_network\" \"net\" {\n  name = \"lost-net\"\n  type = \"dummy\"\n"
     "  ar {\n    ip4  = \"10.7.0.1\"\n    size = 16\n  }\n}\n"},
    {"crv.vn.reserve",
     "resource \"corvane_virtual_network\" \"res\" {\n  name = \"lost-res\"\n"
     "  reservation_vnet = corvane_virtual_network.net.id\n  reservation_size = 2\n}\n"},
    {"crv.image.allocate",
     "resource \"corvane_image\" \"img\" {\n  name = \"lost-img\"\n  datastore_id = 1\n"
     "  path = \"http://example.invalid/lost.qcow2\"\n}\n"},
    {"crv.image.clone",  // the source is made by the test, so that both images wait at once
     "resource \"corvane_image\" \"copy\" {\n  name = \"lost-copy\"\n  datastore_id = 1\n"
     "  clone_from_image = \"lost-base\"\n}\n"},
    {"crv.secgroup.allocate",
     "resource \"corvane_security_group\" \"sg\" {\n  name = \"lost-sg\"\n"
     "  rule {\n    protocol  = \"TCP\"\n    rule_type = \"INBOUND\"\n  }\n}\n"},
    {"crv.vm.allocate",
     "resource \"corvane_virtual_machine\" \"vm\" {\n  name = \"lost-vm\"\n  cpu = 1\n  memory = 64\n}\n", false},
    {"crv.template.instantiate",
     "resource \"corvane_virtual_machine\" \"from_tpl\" {\n  name = \"lost-vm-tpl\"\n"
     "  template_id = @TEMPLATE@\n}\n",  // made by the test: the plan needs the ID
     false},
    {"crv.group.allocate",
     "resource \"corvane_group\" \"team\" {\n  name = \"lost-team\"\n  template = \"DESCRIPTION=\\\"t\\\"\"\n"
     "  users = [1]\n  delete_on_destruction = true\n}\n"},
    {"crv.vdc.allocate",
     "resource \"corvane_virtual_data_center\" \"vdc\" {\n  name = \"lost-vdc\"\n"
     "  group_ids = [corvane_group.team.id]\n  zones {\n    id = 0\n    host_ids = [0]\n  }\n}\n"},
};

class LostAnswerHostTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    host_ = FindHost(GetParam());
    if (host_.path.empty()) GTEST_SKIP() << host_.missing;
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "0", "--extra-user", "lost-user"};  // user 1, a group member
    o.state_file = "state.json";
    sim_ = std::make_unique<corvane_test::SimProcess>(o);
    tf_ = std::make_unique<TerraformHarness>(host_, CORVANE_PROVIDER_DIR);
    on_ = tf_.get();
    const crvapi::Controller ctl(Sim());
    auto base = ctl.Images().Create("NAME=\"lost-base\"\nPATH=\"/srv/base.img\"", 1);
    ASSERT_TRUE(base.ok()) << base.error().message();
    auto tpl = ctl.Templates().Create("NAME=\"lost-base-tpl\"\nCPU=\"1\"\nMEMORY=\"64\"");
    ASSERT_TRUE(tpl.ok()) << tpl.error().message();
    template_id_ = std::to_string(*tpl);
  }

  // The client of the simulator as it runs now (its port changes on restart).
  std::shared_ptr<crvapi::Client> Sim() {
    return crvapi::NewDefaultClient(crvapi::NewConfig(sim_->user(), sim_->password(), sim_->url()));
  }

  void WriteConfig(std::string resources) {
    for (size_t p; (p = resources.find("@TEMPLATE@")) != std::string::npos;) resources.replace(p, 10, template_id_);
    on_->WriteFile("main.tf",
                   "terraform {\n  required_providers {\n    corvane = { source = \"corvane/corvane\" }\n  }\n}\n"
                   "provider \"corvane\" {}\n" +
                       resources);
  }

  ProcessResult Run(std::vector<std::string> args, Env env = {}) { return RunIn(*on_, std::move(args), std::move(env)); }
  // The same in another working folder (a second team's).
  ProcessResult RunIn(TerraformHarness& tf, std::vector<std::string> args, Env env = {}) {
    args.push_back("-no-color");
    env["CORVANE_ENDPOINT"] = sim_->url();
    env["CORVANE_USERNAME"] = sim_->user();
    env["CORVANE_PASSWORD"] = sim_->password();
    return tf.Run(args, env);
  }

  // How often the simulator has been called with each method since it started.
  std::map<std::string, int64_t> Calls() {
    std::map<std::string, int64_t> out;
    auto calls = Sim()->Call("sim.calls", {});
    if (!calls.ok()) return out;
    auto j = nlohmann::json::parse(calls->Body(), nullptr, false);
    if (j.is_object())
      for (const auto& [k, v] : j.items()) out[k] = v.get<int64_t>();
    return out;
  }

  void Inject(const std::string& method, const std::string& kind) {
    auto r = Sim()->Call("sim.fault", {method, kind, int64_t{1}, int64_t{1}, ""});
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  // Every entity of the store as "kind id" (and, for the check that nothing
  // is there twice, each entity's identity: its name, or a rule's numbers).
  struct Store {
    std::set<std::string> entities;
    std::map<std::string, int> identities;
    std::map<std::string, std::string> records;  // "kind id" -> the entity's record as JSON
  };
  Store StoreNow() {
    Store s;
    auto dump = Sim()->Call("sim.dump", {});
    if (!dump.ok()) {
      ADD_FAILURE() << dump.error().message();
      return s;
    }
    auto j = nlohmann::json::parse(dump->Body(), nullptr, false);
    for (const auto& [type, kind] : kStoreKind) {
      if (!j.contains(kind)) continue;
      for (const auto& entry : j[kind]) {
        const auto& e = entry.is_array() ? entry[1] : entry;
        if (kind == "vms" && e.value("state", 0) == 6) continue;  // DONE: a terminated machine's record
        const std::string id = std::to_string(e.value("id", int64_t{-1}));
        s.entities.insert(kind + " " + id);
        s.records[kind + " " + id] = e.dump();
        const std::string identity =
            kind == "acls" ? fmt::format("acls {} {} {}", e.value("user", uint64_t{0}), e.value("resource", uint64_t{0}),
                                         e.value("rights", uint64_t{0}))
                           : kind + " " + e.value("name", std::string());
        s.identities[identity]++;
      }
    }
    return s;
  }

  // The host's resources as "kind id", each once (a second one fails).
  std::set<std::string> StateNow() {
    std::set<std::string> out;
    ProcessResult r = Run({"show", "-json"});
    if (r.exit_code != 0) {
      ADD_FAILURE() << r.out << r.err;
      return out;
    }
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("values")) return out;
    for (const auto& res : j["values"]["root_module"]["resources"]) {
      if (res.value("mode", "") != "managed") continue;
      const std::string e = kStoreKind.at(res.value("type", "")) + " " + res["values"].value("id", "?");
      EXPECT_TRUE(out.insert(e).second) << e << " is in the state twice";
    }
    return out;
  }

  // The host's resources: address -> ID.
  std::map<std::string, std::string> StateIDs() {
    std::map<std::string, std::string> out;
    ProcessResult r = Run({"show", "-json"});
    if (r.exit_code != 0) {
      ADD_FAILURE() << r.out << r.err;
      return out;
    }
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("values")) return out;
    for (const auto& res : j["values"]["root_module"]["resources"])
      if (res.value("mode", "") == "managed") out[res.value("address", "")] = res["values"].value("id", "?");
    return out;
  }

  // The store holds what it held at `before` plus exactly the state's
  // entities, and none of them twice. Returns the state.
  std::set<std::string> ExpectStateIsStore(const Store& before, const std::string& when) {
    const Store now = StoreNow();
    std::set<std::string> added;
    for (const std::string& e : now.entities)
      if (!before.entities.count(e)) added.insert(e);
    std::set<std::string> state = StateNow();
    EXPECT_EQ(state, added) << when;
    for (const auto& [identity, n] : now.identities) EXPECT_EQ(n, 1) << when << ": " << identity << " is there " << n << " times";
    return state;
  }

  // The import remedies that a failed apply's errors name: for each error
  // with "terraform import TYPE.<name> ID", the resource the host names with
  // it ("with ADDRESS," or 'in resource "TYPE" "NAME"') and that ID.
  static std::vector<std::pair<std::string, std::string>> ImportRemedies(const std::string& err) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string flat = Flatten(err);
    for (size_t p = flat.find("Error: "); p != std::string::npos;) {
      const size_t next = flat.find("Error: ", p + 7);
      const std::string block = flat.substr(p, next == std::string::npos ? std::string::npos : next - p);
      p = next;
      const size_t i = block.rfind("terraform import ");
      if (i == std::string::npos) continue;
      const size_t dot = block.find(".<name> ", i);
      if (dot == std::string::npos) continue;
      size_t id_end = dot + 8;
      while (id_end < block.size() && std::isdigit(static_cast<unsigned char>(block[id_end]))) ++id_end;
      const std::string id = block.substr(dot + 8, id_end - dot - 8);
      std::string address;
      if (size_t w = block.find(" with corvane_"); w != std::string::npos) {
        address = block.substr(w + 6, block.find(',', w) - w - 6);
      } else if (size_t r = block.find("in resource \""); r != std::string::npos) {
        const size_t t_end = block.find('"', r + 13), n_begin = block.find('"', t_end + 1) + 1;
        address = block.substr(r + 13, t_end - r - 13) + "." + block.substr(n_begin, block.find('"', n_begin) - n_begin);
      }
      if (!id.empty() && !address.empty()) out.push_back({address, id});
    }
    return out;
  }

  // An apply that, while it fails naming entities to import, takes each
  // one over as its error says (terraform state rm where the state holds the
  // address, then the import) and applies again. `followed` counts the imports.
  ProcessResult ApplyFollowingRemedies(std::vector<std::string> apply, Env env = {}, int* followed = nullptr) {
    return FollowRemedies(Run(apply, env), apply, env, followed);
  }
  ProcessResult FollowRemedies(ProcessResult r, std::vector<std::string> apply, Env env = {}, int* followed = nullptr) {
    for (int round = 0; round < 3 && r.exit_code != 0; ++round) {
      const auto remedies = ImportRemedies(r.err);
      if (remedies.empty()) break;
      const std::map<std::string, std::string> held = StateIDs();
      std::vector<std::string> rm = {"state", "rm"};
      for (const auto& [address, id] : remedies)
        if (held.count(address)) rm.push_back(address);
      if (rm.size() > 2) {
        EXPECT_EQ(Run(rm).exit_code, 0);
      }
      if (tf_->old_host()) {
        for (const auto& [address, id] : remedies) {
          ProcessResult imp = Run({"import", address, id});
          EXPECT_EQ(imp.exit_code, 0) << imp.out << imp.err;
        }
      } else {
        std::string blocks;
        for (const auto& [address, id] : remedies) blocks += "import {\n  to = " + address + "\n  id = \"" + id + "\"\n}\n";
        tf_->WriteFile("imports.tf", blocks);
      }
      if (followed) *followed += static_cast<int>(remedies.size());
      r = Run(apply, env);
      if (!tf_->old_host()) std::remove((tf_->work_dir() + "/imports.tf").c_str());
    }
    return r;
  }

  Host host_;
  std::unique_ptr<corvane_test::SimProcess> sim_;
  std::unique_ptr<TerraformHarness> tf_;
  TerraformHarness* on_ = nullptr;  // the folder Run and the state helpers use
  std::string template_id_;  // of the template the machines are made from
};

std::string AllCreates(bool only_refused_twice = false) {
  std::string hcl;
  for (const CreateMethod& m : kCreateMethods)
    if (m.refused_twice || !only_refused_twice) hcl += m.resource;
  return hcl;
}

TEST_P(LostAnswerHostTest, ACreateWhoseAnswerIsLostAdoptsWhatItMade) {
  const Store seed = StoreNow();
  WriteConfig(AllCreates());
  for (const char* kind : {"drop", "truncated"}) {
    SCOPED_TRACE(kind);
    // Each create method loses the answer of its first call, which the
    // simulator carries out.
    for (const CreateMethod& m : kCreateMethods) Inject(m.method, kind);
    const std::map<std::string, int64_t> calls_before = Calls();
    // The calls that carry no text (a rule, a group, a clone) cannot prove
    // what they made: their errors name it, and the import takes it over.
    int followed = 0;
    ProcessResult r = ApplyFollowingRemedies({"apply", "-auto-approve"}, {}, &followed);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(followed, 3) << "the rule, the group and the clone";
    // Each create went out once: neither resent by the transport nor made
    // again by the provider.
    std::map<std::string, int64_t> calls = Calls();
    for (const CreateMethod& m : kCreateMethods) {
      const auto was = calls_before.find(m.method);
      EXPECT_EQ(calls[m.method] - (was == calls_before.end() ? 0 : was->second), 1) << m.method;
    }
    ExpectStateIsStore(seed, "after the applies");
    r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << "nothing left to do:\n" << r.out << r.err;
    r = Run({"destroy", "-auto-approve"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(StoreNow().entities, seed.entities);
  }
}

// A call that the cloud did not carry out, whose answer is lost (drop and
// truncated, value 0), next to an entity of the same name (the same rule)
// made before through the API: the create takes nothing; the next apply
// finds that nothing was made and creates, which the cloud refuses as a
// duplicate naming the older entity. Neither apply changes it.
TEST_P(LostAnswerHostTest, ALostAnswerNextToAnOlderNamesakeTakesNothing) {
  const crvapi::Controller ctl(Sim());
  auto tpl = ctl.Templates().Create("NAME=\"lost-tpl\"\nMEMORY=\"32\"");
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();
  auto rule = ctl.ACLs().CreateRule("100000005", "8400000000", "1");  // #5 IMAGE/* USE
  ASSERT_TRUE(rule.ok()) << rule.error().message();
  const Store made = StoreNow();
  WriteConfig(std::string(kCreateMethods[0].resource) + kCreateMethods[1].resource);
  for (const char* kind : {"drop", "truncated"}) {
    SCOPED_TRACE(kind);
    for (const char* method : {"crv.acl.addrule", "crv.template.allocate"}) {
      auto r = Sim()->Call("sim.fault", {method, kind, int64_t{1}, int64_t{0}, ""});
      ASSERT_TRUE(r.ok()) << r.error().message();
    }
    ProcessResult r = Run({"apply", "-auto-approve"});
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    for (const auto& [address, id] : StateIDs()) EXPECT_EQ(id, "pending-create") << address;
    r = Run({"apply", "-auto-approve"});
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    const std::string err = Flatten(r.err);
    EXPECT_NE(err.find("terraform import corvane_template.<name> " + std::to_string(*tpl) + "."), std::string::npos) << err;
    EXPECT_NE(err.find("terraform import corvane_acl.<name> " + std::to_string(*rule) + "."), std::string::npos) << err;
    EXPECT_TRUE(StateIDs().empty());
    EXPECT_EQ(StoreNow().records, made.records);
  }
}

// The cloud dies while it carries out each create method in turn (the crash
// fault: the change is in its state file, the answer never leaves); started
// again from that file on the same port, the next apply finds what the call
// made: in the end each entity is once in the state and once in the cloud,
// the plan is empty, and destroy leaves the store as it was. One method per
// round, each round adding the method's resource to the configuration.
TEST_P(LostAnswerHostTest, ACloudThatCrashesMidCreateLosesNothing) {
  const Store seed = StoreNow();
  std::string hcl;
  for (const CreateMethod& m : kCreateMethods) {
    SCOPED_TRACE(m.method);
    hcl += m.resource;
    WriteConfig(hcl);
    auto f = Sim()->Call("sim.fault", {m.method, "crash", int64_t{1}, int64_t{0}, ""});
    ASSERT_TRUE(f.ok()) << f.error().message();
    ProcessResult r = Run({"apply", "-auto-approve"});
    // A create that an earlier round's crash left unproved (a group the data
    // center needs) is refused, naming the entity: take it over, as the error
    // says, before the create that crashes.
    if (Sim()->Call("sim.calls", {}).ok()) r = FollowRemedies(r, {"apply", "-auto-approve"});
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    const int status = sim_->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the crash fault ended the simulator: " << status;
    sim_->Restart(/*same_port=*/true);
  }
  ProcessResult r = ApplyFollowingRemedies({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectStateIsStore(seed, "after the apply that completed");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "nothing left to do:\n" << r.out << r.err;
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StoreNow().entities, seed.entities);
}

// A machine that the cloud makes after the provider gave up on the call
// (a delay longer than stall_timeout) is found by the next apply, which
// replaces it, the state holding one machine in the end.
TEST_P(LostAnswerHostTest, AMachineMadeAfterTheStallTimeoutEndsInTheStateOnce) {
  WriteConfig("resource \"corvane_virtual_machine\" \"vm\" {\n  name = \"slow-vm\"\n  cpu = 1\n  memory = 64\n}\n");
  auto f = Sim()->Call("sim.fault", {"crv.vm.allocate", "delay", int64_t{1}, int64_t{3000}, ""});
  ASSERT_TRUE(f.ok()) << f.error().message();
  ProcessResult r = Run({"apply", "-auto-approve"}, {{"CORVANE_STALL_TIMEOUT", "1"}});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateIDs()["corvane_virtual_machine.vm"], "pending-create");
  // The simulator makes the machine once its delay is over.
  auto live = [&] {
    std::vector<std::string> out;
    for (const auto& [e, record] : StoreNow().records)
      if (e.rfind("vms ", 0) == 0) out.push_back(e);
    return out;
  };
  for (int i = 0; i < 1000 && live().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(live().size(), 1u);
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> now = live();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(StateIDs(), (std::map<std::string, std::string>{{"corvane_virtual_machine.vm", now[0].substr(4)}}));
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(live().empty());
}

// The host forgets what the first apply made; the next apply's creates are
// refused as duplicates: each fails naming the existing entity's ID and the
// import, nothing of the entities changes, and destroy leaves them. (The
// reservation and the data center depend on refused creates and are not
// attempted; the pairs below cover them.)
TEST_P(LostAnswerHostTest, ACreateRefusedAsADuplicateTakesNothing) {
  WriteConfig(AllCreates(/*only_refused_twice=*/true));
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::map<std::string, std::string> ids;  // address -> ID
  for (const auto& [address, id] : StateIDs()) ids[address] = id;
  const Store made = StoreNow();
  r = Run({"state", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> rm = {"state", "rm"};
  for (size_t b = 0, e; b < r.out.size(); b = e + 1) {
    e = r.out.find('\n', b);
    if (e == std::string::npos) e = r.out.size();
    if (e > b) rm.push_back(r.out.substr(b, e - b));
  }
  r = Run(rm);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string err = Flatten(r.err);
  for (const auto& [address, id] : ids) {
    const std::string type = address.substr(0, address.find('.'));
    if (address == "corvane_virtual_network.res" || type == "corvane_virtual_data_center") continue;
    EXPECT_NE(err.find("terraform import " + type + ".<name> " + id + "."), std::string::npos)
        << address << " " << id << ":\n" << err;
  }
  EXPECT_TRUE(StateIDs().empty());
  EXPECT_EQ(StoreNow().records, made.records) << "the refused creates changed nothing";
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StoreNow().records, made.records) << "destroy deleted nothing of what the state does not hold";
}

// Two resources of one configuration with one name (one rule): one is
// created, the other refused, for every kind whose names the cloud keeps
// apart; destroy then leaves the store as it was.
TEST_P(LostAnswerHostTest, OfTwoResourcesWithOneNameOneIsCreatedAndOneRefused) {
  const Store seed = StoreNow();
  std::string hcl =
      "resource \"corvane_virtual_network\" \"parent\" {\n  name = \"twin-parent\"\n  type = \"dummy\"\n"
      "  ar {\n    ip4  = \"10.9.0.1\"\n    size = 16\n  }\n}\n"
      "resource \"corvane_group\" \"members\" {\n  name = \"twin-members\"\n  template = \"DESCRIPTION=\\\"t\\\"\"\n"
      "  delete_on_destruction = true\n}\n";
  const std::vector<std::pair<std::string, std::string>> twins = {
      {"corvane_acl", "  user = \"#7\"\n  resource = \"IMAGE/*\"\n  rights = \"USE\"\n"},
      {"corvane_template", "  name = \"twin-tpl\"\n  memory = 64\n"},
      {"corvane_virtual_machine_group", "  name = \"twin-grp\"\n  role {\n    name = \"web\"\n  }\n"},
      {"corvane_virtual_network", "  name = \"twin-res\"\n  reservation_vnet = corvane_virtual_network.parent.id\n"
                                  "  reservation_size = 1\n"},
      {"corvane_image", "  name = \"twin-img\"\n  datastore_id = 1\n  path = \"http://example.invalid/t.qcow2\"\n"},
      {"corvane_security_group",
       "  name = \"twin-sg\"\n  rule {\n    protocol  = \"TCP\"\n    rule_type = \"INBOUND\"\n  }\n"},
      {"corvane_group", "  name = \"twin-team\"\n  template = \"DESCRIPTION=\\\"t\\\"\"\n  delete_on_destruction = true\n"},
      {"corvane_virtual_data_center", "  name = \"twin-vdc\"\n  group_ids = [corvane_group.members.id]\n"},
  };
  int n = 0;
  std::vector<std::pair<std::string, std::string>> pairs;  // the two addresses of each
  for (const auto& [type, body] : twins) {
    const std::string a = "twin" + std::to_string(n) + "a", b = "twin" + std::to_string(n) + "b";
    ++n;
    hcl += "resource \"" + type + "\" \"" + a + "\" {\n" + body + "}\n";
    hcl += "resource \"" + type + "\" \"" + b + "\" {\n" + body + "}\n";
    pairs.push_back({type + "." + a, type + "." + b});
  }
  WriteConfig(hcl);
  ProcessResult r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string err = Flatten(r.err);
  const std::map<std::string, std::string> state = StateIDs();
  for (const auto& [a, b] : pairs) {
    const bool has_a = state.count(a) > 0, has_b = state.count(b) > 0;
    EXPECT_NE(has_a, has_b) << a << " and " << b << ": one is created";
    const std::string id = has_a ? state.at(a) : has_b ? state.at(b) : "?";
    EXPECT_NE(err.find("made in this apply, has this " + std::string(a.rfind("corvane_acl", 0) == 0 ? "rule" : "name") +
                       ": "),
              std::string::npos)
        << a << ": the other one is refused as this configuration's twin:\n" << err;
    EXPECT_NE(err.find("(ID " + id + "). It was left as it is and stays with that resource."), std::string::npos)
        << a << ": the refusal names ID " << id << ":\n" << err;
  }
  ExpectStateIsStore(seed, "after the apply");
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StoreNow().entities, seed.entities);
}

// A replacement under create_before_destroy whose new entity would have the
// old one's name (or be the same rule) is refused with the remedy; the old
// entity stays in the cloud and in the state.
TEST_P(LostAnswerHostTest, AReplacementBeforeDestroyNeverTakesTheOldEntity) {
  WriteConfig(
      "resource \"corvane_virtual_machine_group\" \"grp\" {\n  name = \"cbd-grp\"\n  role {\n    name = \"web\"\n"
      "  }\n  lifecycle {\n    create_before_destroy = true\n  }\n}\n"
      "resource \"corvane_acl\" \"rule\" {\n  user = \"#8\"\n  resource = \"IMAGE/*\"\n  rights = \"USE\"\n"
      "  lifecycle {\n    create_before_destroy = true\n  }\n}\n");
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::map<std::string, std::string> before = StateIDs();
  const Store made = StoreNow();
  for (const char* address : {"corvane_virtual_machine_group.grp", "corvane_acl.rule"}) {
    r = Run({"taint", address});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string err = Flatten(r.err);
  // The group carries its create's token: some state holds it.
  EXPECT_NE(err.find("The virtual machine group \"cbd-grp\" exists already (ID " +
                     before.at("corvane_virtual_machine_group.grp") +
                     ") and this create did not make it: it was left as it is. It carries the token of a create of "
                     "this provider, so a Terraform state holds it: the state of this configuration (the virtual "
                     "machine group this create replaces under create_before_destroy, or another resource of it) or "
                     "of another configuration on this account. Give this resource a name of its own (under "
                     "create_before_destroy, one that the old one does not hold)."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(ID " + before.at("corvane_acl.rule") +
                     ") and this create did not make it: it was left as it is. Where another resource of this "
                     "configuration holds it, keep the rule in one resource only (under create_before_destroy, a rule "
                     "cannot exist twice: let the old one be destroyed first, create_before_destroy = false)."),
            std::string::npos)
      << err;
  EXPECT_EQ(StateIDs(), before);
  EXPECT_EQ(StoreNow().records, made.records);
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A name the cloud would refuse after the entity is made is refused at plan,
// on the attribute, before any call: a tab, a line break, 129 characters.
TEST_P(LostAnswerHostTest, NamesTheCloudWouldRefuseAreRefusedAtPlan) {
  WriteConfig("resource \"corvane_template\" \"tab\" {\n  name = \"a\\tb\"\n  memory = 64\n}\n"
              "resource \"corvane_virtual_network\" \"lf\" {\n  name = \"a\\nb\"\n  type = \"dummy\"\n}\n"
              "resource \"corvane_virtual_machine_group\" \"long\" {\n  name = \"" + std::string(129, 'g') +
              "\"\n  role {\n    name = \"web\"\n  }\n}\n");
  const std::map<std::string, int64_t> before = Calls();
  ProcessResult r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string err = Flatten(r.err);
  for (const char* why : {"name must not hold a tab", "name must not hold a line break",
                          "name is 129 characters long; the cloud takes at most 128"})
    EXPECT_NE(err.find(why), std::string::npos) << why << ":\n" << err;
  EXPECT_EQ(Calls(), before) << "nothing reached the cloud";
}

// 500 rules and a mix of the other types (images, whose creates and deletes
// each wait ten seconds before their first poll, only in the table above),
// applied at -parallelism=50 while
// the simulator is killed after a random number of rule creates; started
// again from its state file (on a new port: the endpoint is rewritten), the
// next apply completes, the state is the store, and destroy leaves the store
// as it was. A few rounds with different kill moments, within a time budget.
TEST_P(LostAnswerHostTest, ACloudKilledDuringAParallelApplyLosesNothing) {
  constexpr int kRules = 500;
  constexpr int kRounds = 3;
  constexpr auto kBudget = std::chrono::seconds(75);  // no further round starts after this
  // A minute and a half per host: the old host's run would double the
  // suite's longest test for no behaviour of its own (the short tests above
  // run under both hosts).
  if (tf_->old_host()) GTEST_SKIP() << "the long run is made under the current host only";
  const auto start = std::chrono::steady_clock::now();
  WriteConfig("resource \"corvane_acl\" \"r\" {\n  count = " + std::to_string(kRules) +
              "\n  user = \"#${count.index + 1000}\"\n  resource = \"VM+IMAGE/*\"\n  rights = \"USE\"\n}\n"
              "resource \"corvane_template\" \"t\" {\n  count = 10\n  name = \"kill-tpl-${count.index}\"\n"
              "  memory = 64\n}\n"
              "resource \"corvane_virtual_machine_group\" \"g\" {\n  count = 10\n  name = \"kill-grp-${count.index}\"\n"
              "  role {\n    name = \"web\"\n  }\n}\n"
              "resource \"corvane_virtual_network\" \"n\" {\n  count = 5\n  name = \"kill-net-${count.index}\"\n"
              "  type = \"dummy\"\n  ar {\n    ip4  = \"10.8.${count.index}.1\"\n    size = 32\n  }\n}\n"
              "resource \"corvane_virtual_network\" \"res\" {\n  count = 5\n  name = \"kill-res-${count.index}\"\n"
              "  reservation_vnet = corvane_virtual_network.n[count.index].id\n  reservation_size = 2\n}\n"
              "resource \"corvane_group\" \"team\" {\n  count = 5\n  name = \"kill-team-${count.index}\"\n"
              "  template = \"DESCRIPTION=\\\"t\\\"\"\n  users = [1]\n  delete_on_destruction = true\n}\n"
              "resource \"corvane_virtual_data_center\" \"vdc\" {\n  count = 2\n  name = \"kill-vdc-${count.index}\"\n"
              "  group_ids = [corvane_group.team[count.index].id]\n}\n"
              "resource \"corvane_security_group\" \"sg\" {\n  count = 5\n  name = \"kill-sg-${count.index}\"\n"
              "  rule {\n    protocol  = \"TCP\"\n    rule_type = \"INBOUND\"\n  }\n}\n");
  const Store seed = StoreNow();
  std::mt19937 random(std::random_device{}());
  int rounds = 0;
  for (; rounds < kRounds && (rounds == 0 || std::chrono::steady_clock::now() - start < kBudget); ++rounds) {
    // The kill moment: after this many rule creates reached the simulator.
    const int64_t kill_after = std::uniform_int_distribution<int64_t>(1, kRules - 50)(random);
    SCOPED_TRACE("round " + std::to_string(rounds) + ", killed after " + std::to_string(kill_after) + " rule creates");
    const auto round_start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    ProcessResult interrupted;
    std::thread apply([&] {
      interrupted = Run({"apply", "-auto-approve", "-parallelism=50"});
      done = true;
    });
    const int64_t baseline = Calls()["crv.acl.addrule"];
    int64_t seen = 0;
    while (!done && seen < kill_after) {
      seen = Calls()["crv.acl.addrule"] - baseline;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a separate process
    }
    const bool killed = !done;
    if (killed) ::kill(sim_->pid(), SIGKILL);
    apply.join();
    ASSERT_TRUE(killed) << "the apply ended before the kill moment:\n" << interrupted.out << interrupted.err;
    EXPECT_NE(interrupted.exit_code, 0) << "an apply against a killed cloud must fail";
    sim_->Restart();  // from the state file, on a new port

    int imported = 0;
    ProcessResult r = ApplyFollowingRemedies({"apply", "-auto-approve", "-parallelism=50"}, {{"TF_LOG", "WARN"}}, &imported);
    ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0)
                              << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
    EXPECT_EQ(ExpectStateIsStore(seed, "after the apply that completed").size(), static_cast<size_t>(kRules + 42));
    size_t adopted = 0;
    for (size_t p = 0; (p = r.err.find("; adopting ", p)) != std::string::npos; ++p) ++adopted;
    r = Run({"destroy", "-auto-approve", "-parallelism=50"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(StoreNow().entities, seed.entities);
    std::cout << "[ round " << rounds << " ] " << GetParam() << " host: killed after " << kill_after
              << " rule creates (" << seen << " seen), " << adopted << " adopted, " << imported
              << " imported, round took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - round_start).count()
              << " ms\n";
  }
  std::cout << "[ rounds ] " << rounds << " in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

// One create method in the window after a lost answer: the resource, and
// the namesake (the identical rule) that another writer of the account makes
// through the API meanwhile.
struct WindowRow {
  const char* method;
  const char* store;     // the store's collection
  const char* resource;  // HCL; @PARENT@ and @TEMPLATE@ stand for the IDs the test made
  std::function<crvapi::Result<int64_t>(const crvapi::Controller&, int64_t parent, int64_t tpl, int64_t base)> theirs;
  bool refused;  // the cloud refuses a second entity of that identity
};

const std::vector<WindowRow>& WindowRows() {
  using C = crvapi::Controller;
  static const std::vector<WindowRow> rows = {
      {"crv.acl.addrule", "acls",
       "resource \"corvane_acl\" \"rule\" {\n  user = \"#6\"\n  resource = \"IMAGE/*\"\n  rights = \"USE\"\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) { return c.ACLs().CreateRule("100000006", "8400000000", "1"); }, true},
      {"crv.template.allocate", "vmtemplates",
       "resource \"corvane_template\" \"tpl\" {\n  name = \"win-tpl\"\n  memory = 64\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) { return c.Templates().Create("NAME=\"win-tpl\"\nMEMORY=\"32\""); },
       true},
      {"crv.vmgroup.allocate", "vmgroups",
       "resource \"corvane_virtual_machine_group\" \"grp\" {\n  name = \"win-grp\"\n  role {\n    name = \"web\"\n  }\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) { return c.VMGroups().Create("NAME=\"win-grp\"\nROLE=[NAME=\"db\"]"); },
       true},
      {"crv.vn.allocate", "vnets",
       "resource \"corvane_virtual_network\" \"net\" {\n  name = \"win-net\"\n  type = \"dummy\"\n"
       "  ar {\n    ip4  = \"10.5.0.1\"\n    size = 16\n  }\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) {
         return c.VirtualNetworks().Create("NAME=\"win-net\"\nVN_MAD=\"dummy\"", -1);
       },
       true},
      {"crv.vn.reserve", "vnets",
       "resource \"corvane_virtual_network\" \"res\" {\n  name = \"win-res\"\n  reservation_vnet = @PARENT@\n"
       "  reservation_size = 2\n}\n",
       [](const C& c, int64_t parent, int64_t, int64_t) {
         return c.VirtualNetwork(parent).Reserve("SIZE=1\nNAME=\"win-res\"");
       },
       true},
      {"crv.image.allocate", "images",
       "resource \"corvane_image\" \"img\" {\n  name = \"win-img\"\n  datastore_id = 1\n"
       "  path = \"http://example.invalid/win.qcow2\"\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) {
         return c.Images().Create("NAME=\"win-img\"\nPATH=\"/srv/theirs.img\"", 1);
       },
       true},
      {"crv.image.clone", "images",
       "resource \"corvane_image\" \"copy\" {\n  name = \"win-copy\"\n  datastore_id = 1\n"
       "  clone_from_image = \"lost-base\"\n}\n",
       [](const C& c, int64_t, int64_t, int64_t base) { return c.Image(base).Clone("win-copy", 1); }, true},
      {"crv.secgroup.allocate", "secgroups",
       "resource \"corvane_security_group\" \"sg\" {\n  name = \"win-sg\"\n"
       "  rule {\n    protocol  = \"TCP\"\n    rule_type = \"INBOUND\"\n  }\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) { return c.SecurityGroups().Create("NAME=\"win-sg\""); }, true},
      {"crv.vm.allocate", "vms",
       "resource \"corvane_virtual_machine\" \"vm\" {\n  name = \"win-vm\"\n  cpu = 1\n  memory = 64\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) {
         return c.VMs().Create("NAME=\"win-vm\"\nCPU=\"1\"\nMEMORY=\"64\"", false);
       },
       false},
      {"crv.template.instantiate", "vms",
       "resource \"corvane_virtual_machine\" \"from_tpl\" {\n  name = \"win-vm-tpl\"\n  template_id = @TEMPLATE@\n}\n",
       [](const C& c, int64_t, int64_t tpl, int64_t) { return c.Template(tpl).Instantiate("win-vm-tpl", false, "", false); },
       false},
      {"crv.group.allocate", "groups",
       "resource \"corvane_group\" \"team\" {\n  name = \"win-team\"\n  delete_on_destruction = true\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) { return c.Groups().Create("win-team"); }, true},
      {"crv.vdc.allocate", "vdcs", "resource \"corvane_virtual_data_center\" \"vdc\" {\n  name = \"win-vdc\"\n}\n",
       [](const C& c, int64_t, int64_t, int64_t) { return c.VDCs().Create("NAME=\"win-vdc\"", -1); }, true},
  };
  return rows;
}

class LostAnswerWindowTest : public LostAnswerHostTest {
 protected:
  void SetUp() override {
    LostAnswerHostTest::SetUp();
    if (IsSkipped()) return;
    const crvapi::Controller ctl(Sim());
    auto parent = ctl.VirtualNetworks().Create(
        "NAME=\"win-parent\"\nVN_MAD=\"dummy\"\nAR=[TYPE=\"IP4\",IP=\"10.6.0.1\",SIZE=\"16\"]", -1);
    ASSERT_TRUE(parent.ok()) << parent.error().message();
    parent_ = *parent;
    auto base = ctl.Images().ByName("lost-base");
    ASSERT_TRUE(base.ok()) << base.error().message();
    base_ = *base;
    std::string hcl;
    for (const WindowRow& w : WindowRows()) hcl += w.resource;
    for (size_t p; (p = hcl.find("@PARENT@")) != std::string::npos;) hcl.replace(p, 8, std::to_string(parent_));
    hcl_ = hcl;
    WriteConfig(hcl);
  }

  // Another writer's namesake of one row, as "store id".
  std::string MakeTheirs(const WindowRow& w) {
    const crvapi::Controller ctl(Sim());
    auto id = w.theirs(ctl, parent_, std::stoll(template_id_), base_);
    EXPECT_TRUE(id.ok()) << w.method << ": " << id.error().message();
    return std::string(w.store) + " " + (id.ok() ? std::to_string(*id) : "?");
  }
  std::vector<std::string> MakeTheirs() {
    std::vector<std::string> out;
    for (const WindowRow& w : WindowRows()) out.push_back(MakeTheirs(w));
    return out;
  }

  // The second apply and the destroy after the window, and what they did to
  // the other writer's entities: printed as runs, taken, deleted.
  void ExpectTheirsLeftAlone(const std::vector<std::string>& theirs, const char* variant) {
    const Store before = StoreNow();
    ProcessResult r = Run({"apply", "-auto-approve"});
    const std::string err = Flatten(r.err);
    std::set<std::string> taken, deleted;
    auto count = [&](const char* when) {
      const std::set<std::string> state = StateNow();
      const Store now = StoreNow();
      for (size_t i = 0; i < theirs.size(); ++i) {
        const WindowRow& w = WindowRows()[i];
        if (state.count(theirs[i])) {
          taken.insert(theirs[i]);
          ADD_FAILURE() << w.method << " " << when << ": the other writer's " << theirs[i] << " is in our state";
        }
        auto was = before.records.find(theirs[i]);
        auto is = now.records.find(theirs[i]);
        if (is == now.records.end()) {
          deleted.insert(theirs[i]);
          ADD_FAILURE() << w.method << " " << when << ": the other writer's " << theirs[i] << " was deleted";
        } else if (was != before.records.end()) {
          EXPECT_EQ(is->second, was->second) << w.method << " " << when << ": the other writer's entity changed";
        }
      }
    };
    count("after the apply");
    EXPECT_NE(r.exit_code, 0) << "the refused creates fail:\n" << r.out << r.err;
    for (size_t i = 0; i < theirs.size(); ++i) {
      const WindowRow& w = WindowRows()[i];
      if (!w.refused) continue;
      const std::string id = theirs[i].substr(theirs[i].find(' ') + 1);
      EXPECT_NE(err.find(".<name> " + id + "."), std::string::npos)
          << w.method << ": the apply's error names the other writer's ID " << id << ":\n" << err;
    }
    r = Run({"destroy", "-auto-approve"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    count("after the destroy");
    std::cout << "[ window ] " << variant << ", " << GetParam() << " host: " << theirs.size() << " runs, "
              << taken.size() << " taken, " << deleted.size() << " deleted\n";
  }

  int64_t parent_ = -1;  // the reservation's parent network
  int64_t base_ = -1;    // the image the clone is made from
  std::string hcl_;      // the configuration's resources
};

// Our create's answer is lost and the call not carried out; another writer
// then makes a namesake of each. Theirs is never taken, changed or deleted
// by our apply or destroy, and the apply's error names each one the cloud
// refuses ours for.
TEST_P(LostAnswerWindowTest, ANamesakeMadeAfterALostAnswerIsNeverTaken) {
  for (const WindowRow& w : WindowRows()) {
    auto f = Sim()->Call("sim.fault", {w.method, "drop", int64_t{1}, int64_t{0}, ""});
    ASSERT_TRUE(f.ok()) << f.error().message();
  }
  ProcessResult r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  ExpectTheirsLeftAlone(MakeTheirs(), "not carried out");
}

// Every create stalls past stall_timeout; another writer makes the
// namesakes while the provider looks for what its calls made, and our calls
// are carried out after that (the cloud refuses them where it keeps names
// apart; a machine is made). Theirs is never taken, changed or deleted.
TEST_P(LostAnswerWindowTest, ANamesakeMadeDuringAStallIsNeverTaken) {
  for (const WindowRow& w : WindowRows()) {
    auto f = Sim()->Call("sim.fault", {w.method, "delay", int64_t{1}, int64_t{6000}, ""});
    ASSERT_TRUE(f.ok()) << f.error().message();
  }
  const std::map<std::string, int64_t> calls_before = Calls();
  ProcessResult first;
  std::atomic<bool> applied{false};
  std::thread apply([&] {
    first = Run({"apply", "-auto-approve", "-parallelism=20"}, {{"CORVANE_STALL_TIMEOUT", "2"}});
    applied = true;
  });
  // Each create has reached the cloud, which holds it: its namesake is made
  // now, before the call is carried out.
  std::vector<std::string> theirs(WindowRows().size());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t made = 0; made < theirs.size() && !applied && std::chrono::steady_clock::now() < give_up;) {
    std::map<std::string, int64_t> now = Calls();
    for (size_t i = 0; i < theirs.size(); ++i) {
      const WindowRow& w = WindowRows()[i];
      if (!theirs[i].empty() || now[w.method] <= (calls_before.count(w.method) ? calls_before.at(w.method) : 0)) continue;
      theirs[i] = MakeTheirs(w);
      ++made;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a separate process
  }
  apply.join();
  // A create that never reached the cloud (a busy machine made the listing
  // before it stall too) still meets its namesake in the next apply.
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (!theirs[i].empty()) continue;
    std::cout << "[ note ] " << WindowRows()[i].method << " did not reach the cloud in the first apply\n";
    theirs[i] = MakeTheirs(WindowRows()[i]);
  }
  EXPECT_NE(first.exit_code, 0) << first.out << first.err;
  // Our delayed calls are carried out (or refused) by now.
  for (int i = 0; i < 2000; ++i) {
    auto n = Sim()->Call("sim.inflight", {});
    if (n.ok() && n->BodyInt() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a separate process
  }
  ExpectTheirsLeftAlone(theirs, "stalled past stall_timeout");
}

// Two teams apply the same configuration at once from two folders against
// one account, while every create method loses its first answer (the call
// carried out) and its second (not carried out). Whatever each side takes,
// no entity is in both states, and each side's destroy leaves the other's
// entities. A few rounds; the figures are printed.
TEST_P(LostAnswerWindowTest, TwoTeamsApplyingOneConfigurationNeverShareAnEntity) {
  constexpr int kRounds = 2;
  TerraformHarness other(host_, CORVANE_PROVIDER_DIR);
  on_ = &other;
  WriteConfig(hcl_);
  on_ = tf_.get();
  int runs = 0, shared = 0, deleted = 0, orphans = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Store seed = StoreNow();
    for (const WindowRow& w : WindowRows()) {
      for (int64_t carried_out : {1, 0}) {
        auto f = Sim()->Call("sim.fault", {w.method, "drop", int64_t{1}, carried_out, ""});
        ASSERT_TRUE(f.ok()) << f.error().message();
      }
    }
    // Each side applies twice (the second apply resolves what the first left
    // pending); the two sides run at once.
    auto side = [&](TerraformHarness& tf) {
      for (int i = 0; i < 2; ++i) RunIn(tf, {"apply", "-auto-approve", "-parallelism=20"});
    };
    std::thread a([&] { side(*tf_); });
    std::thread b([&] { side(other); });
    a.join();
    b.join();
    ++runs;
    // (A placeholder left by a lost answer holds no entity yet.)
    auto entities = [&] {
      std::set<std::string> out;
      for (const std::string& e : StateNow())
        if (e.find("pending-create") == std::string::npos) out.insert(e);
      return out;
    };
    const std::set<std::string> ours = entities();
    on_ = &other;
    const std::set<std::string> theirs = entities();
    on_ = tf_.get();
    for (const std::string& e : ours) {
      if (theirs.count(e)) {
        ++shared;
        ADD_FAILURE() << e << " is in both states";
      }
    }
    // Our destroy leaves theirs; then theirs.
    ProcessResult r = Run({"destroy", "-auto-approve"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    Store now = StoreNow();
    for (const std::string& e : theirs) {
      if (!now.entities.count(e)) {
        ++deleted;
        ADD_FAILURE() << "our destroy deleted their " << e;
      }
    }
    on_ = &other;
    r = Run({"destroy", "-auto-approve"});
    on_ = tf_.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // What the calls made that neither side could prove (a rule, a group, a
    // clone after a lost answer) is in no state: counted, then cleared for
    // the next round.
    now = StoreNow();
    const crvapi::Controller ctl(Sim());
    for (const std::string& e : now.entities) {
      if (seed.entities.count(e)) continue;
      ++orphans;
      const std::string kind = e.substr(0, e.find(' '));
      const int64_t id = std::stoll(e.substr(e.find(' ') + 1));
      crvapi::Status st = kind == "acls"     ? ctl.ACLs().DeleteRule(id)
                          : kind == "groups" ? ctl.Group(id).Delete()
                          : kind == "images" ? ctl.Image(id).Delete()
                                             : crvapi::Status(crvapi::Error::Plain("unexpected " + e));
      EXPECT_TRUE(st.ok()) << e << " is in no state: " << st.error().message();
    }
    for (int i = 0; i < 500 && StoreNow().entities != seed.entities; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // an image's delete takes a moment
  }
  std::cout << "[ race ] " << GetParam() << " host: " << runs << " runs, " << shared << " in both states, " << deleted
            << " deleted by the other side's destroy, " << orphans << " left in no state\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, LostAnswerWindowTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Hosts, LostAnswerHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
