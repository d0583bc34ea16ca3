// Machines, templates, images and VM groups under both real hosts (each
// skipped, with the reason, when it is not available) against a corvane-sim
// whose life cycles are immediate:
//   - import is complete: entities made through the API import by ID (and,
//     under the current host, by `import` blocks with -generate-config-out,
//     whose file validates) and a configuration of their actual values plans
//     no change but for the tags it declares, which an import does not read
//     (a pair may be anyone's): the apply writes them again and changes
//     nothing else;
//   - drift made through the API (a removed key, a removed tag, a group
//     change) shows in the plan, and the apply repairs it; an update leaves
//     the new group's ID and name in the state;
//   - a TRACE log of a create and an update holds no context value;
//   - a template's VM group role changes in place and leaves the machines
//     made from it; image clones carry only the tags they declare, and a
//     renamed source leaves them; values the cloud refuses fail the plan;
//   - data sources report the tags they find, singular and plural;
//   - an imported template's NIC that names its network by name keeps the
//     name through a member edit and when a NIC is declared before it, and
//     NICs and disks keep the keys that no attribute holds;
//   - a machine from template 0 imports with template_id = 0 and is replaced
//     from template 0.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/template.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "crvapi/virtualnetwork.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ComputeImportDriftHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options options;
    options.args = {"--lifecycle-ms", "0", "--extra-group", "web-team"};
    return options;
  }

  int64_t GroupID(const std::string& name) {
    auto id = ctl_.Groups().ByName(name);
    EXPECT_TRUE(id.ok()) << name;
    return id.ok() ? id.value() : -1;
  }

  // Entities made outside the host: an image, a template in "web-team", a
  // machine from it with a context variable of its own, a VM group.
  struct Made {
    int64_t image, tpl, vm, group, net, data;
  };
  Made MakeThroughTheAPI() {
    Made m{};
    auto image = ctl_.Images().Create(
        "NAME=\"disk\"\nPATH=\"/srv/disk.img\"\nTYPE=\"OS\"\nDESCRIPTION=\"base\"\nTARGET=\"vda\"\nENV=\"prod\"", 1);
    EXPECT_TRUE(image.ok()) << image.error().message();
    // (a spare first: template 0 has a test of its own)
    EXPECT_TRUE(ctl_.Templates().Create("NAME=\"spare\"\nCPU=\"1\"\nMEMORY=\"64\"").ok());
    auto net = ctl_.VirtualNetworks().Create("NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"8\"]", -1);
    EXPECT_TRUE(net.ok()) << net.error().message();
    // a NIC and a disk (of an image the test does not import, so that the
    // destroy of the imported one does not wait for the machine's), which the
    // machine made from the template has too
    auto data = ctl_.Images().Create("NAME=\"data\"\nTYPE=\"DATABLOCK\"\nSIZE=\"512\"", 1);
    EXPECT_TRUE(data.ok()) << data.error().message();
    auto tpl = ctl_.Templates().Create(
        "NAME=\"tpl\"\nCPU=\"0.5\"\nMEMORY=\"64\"\nCONTEXT=[NETWORK=\"YES\",SSH_PUBLIC_KEY=\"k\"]\n"
        "OS=[ARCH=\"x86_64\",BOOT=\"\"]\nENV=\"prod\"\nNIC=[NETWORK_ID=\"" + std::to_string(net.value()) +
        "\",MODEL=\"virtio\"]\nDISK=[IMAGE_ID=\"" + std::to_string(data.value()) + "\",SIZE=\"512\"]");
    EXPECT_TRUE(tpl.ok()) << tpl.error().message();
    EXPECT_TRUE(ctl_.Template(tpl.value()).Chown(-1, GroupID("web-team")).ok());
    // the machine's context: the template's, and one variable of its own
    auto vm = ctl_.Template(tpl.value())
                  .Instantiate("vm", false, "CONTEXT=[NETWORK=\"YES\",SSH_PUBLIC_KEY=\"k\",ROLE=\"web\"]", false);
    EXPECT_TRUE(vm.ok()) << vm.error().message();
    auto group = ctl_.VMGroups().Create("NAME=\"grp\"\nROLE=[NAME=\"web\",POLICY=\"AFFINED\"]\nENV=\"prod\"");
    EXPECT_TRUE(group.ok()) << group.error().message();
    m = {image.value(), tpl.value(), vm.value(), group.value(), net.value(), data.value()};
    return m;
  }

  // The configuration of the entities' actual values.
  static std::string ActualValues(const Made& m) {
    return "resource \"corvane_image\" \"i\" {\n"
           "  name         = \"disk\"\n"
           "  datastore_id = 1\n"
           "  path         = \"/srv/disk.img\"\n"
           "  type         = \"OS\"\n"
           "  description  = \"base\"\n"
           "  target       = \"vda\"\n"
           "  group        = \"corvaneadmin\"\n"
           "  tags         = { ENV = \"prod\" }\n"
           "}\n"
           "resource \"corvane_template\" \"t\" {\n"
           "  name    = \"tpl\"\n"
           "  cpu     = 0.5\n"
           "  memory  = 64\n"
           "  group   = \"web-team\"\n"
           "  context = { NETWORK = \"YES\", SSH_PUBLIC_KEY = \"k\" }\n"
           "  os {\n    arch = \"x86_64\"\n    boot = \"\"\n  }\n"
           "  nic {\n    network_id = " + std::to_string(m.net) + "\n    model = \"virtio\"\n  }\n"
           "  disk {\n    image_id = " + std::to_string(m.data) + "\n    size = 512\n  }\n"
           "  tags    = { ENV = \"prod\" }\n"
           "}\n"
           "resource \"corvane_virtual_machine\" \"m\" {\n"
           "  name        = \"vm\"\n"
           "  template_id = " + std::to_string(m.tpl) + "\n"
           "  group       = \"corvaneadmin\"\n"
           "  context     = { ROLE = \"web\" }\n"
           "  nic {\n    network_id = " + std::to_string(m.net) + "\n    model = \"virtio\"\n  }\n"
           "  disk {\n    image_id = " + std::to_string(m.data) + "\n    size = 512\n  }\n"
           "  tags        = { ENV = \"prod\" }\n"
           "}\n"
           "resource \"corvane_virtual_machine_group\" \"g\" {\n"
           "  name  = \"grp\"\n"
           "  group = \"corvaneadmin\"\n"
           "  role {\n    name   = \"web\"\n    policy = \"AFFINED\"\n  }\n"
           "  tags  = { ENV = \"prod\" }\n"
           "}\n";
  }

  static std::string ImportBlocks(const Made& m) {
    auto block = [](const std::string& to, int64_t id) {
      return "import {\n  to = " + to + "\n  id = \"" + std::to_string(id) + "\"\n}\n";
    };
    return block("corvane_image.i", m.image) + block("corvane_template.t", m.tpl) +
           block("corvane_virtual_machine.m", m.vm) + block("corvane_virtual_machine_group.g", m.group);
  }

  void ExpectNoChange(const std::string& step) {
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 0) << step << ": the plan must be empty:\n" << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("forces replacement"))) << step;
  }
};

TEST_P(ComputeImportDriftHostTest, ImportIsComplete) {
  const Made m = MakeThroughTheAPI();
  WriteConfig(ActualValues(m));
  for (const auto& [address, id] : {std::pair{"corvane_image.i", m.image}, {"corvane_template.t", m.tpl},
                                    {"corvane_virtual_machine.m", m.vm}, {"corvane_virtual_machine_group.g", m.group}}) {
    ProcessResult r = Run({"import", address, std::to_string(id)});
    ASSERT_EQ(r.exit_code, 0) << address << "\n" << r.out << r.err;
    EXPECT_EQ(StateValues(address)["tags"], nullptr) << address << ": an import reads no tags";
  }
  {
    ProcessResult r = Run({"plan", "-detailed-exitcode"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("0 to add, 4 to change, 0 to destroy")) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("forces replacement")));
    r = Run({"apply", "-auto-approve"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  ExpectNoChange("after terraform import and the apply of the declared tags");
  // the state can be destroyed as it was imported (the image's wait has its timeout)
  nlohmann::json image = StateValues("corvane_image.i");
  EXPECT_EQ(image["timeout"], 10) << image.dump();
  EXPECT_EQ(image["size"], 256) << image.dump();

  if (GetParam() != "current") return;  // import blocks came with Terraform 1.5
  for (const char* address : {"corvane_image.i", "corvane_template.t", "corvane_virtual_machine.m",
                              "corvane_virtual_machine_group.g"}) {
    ASSERT_EQ(Run({"state", "rm", address}).exit_code, 0) << address;
  }
  WriteConfig(ImportBlocks(m));
  ProcessResult r = Run({"plan", "-generate-config-out=generated.tf"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string generated = ReadFile(tf_->work_dir() + "/generated.tf");
  EXPECT_THAT(generated, HasSubstr("datastore_id")) << generated;
  EXPECT_THAT(generated, Not(HasSubstr("datastore_id = null"))) << generated;
  EXPECT_THAT(generated, Not(HasSubstr("template_id = null"))) << generated;
  // the NICs and disks, without their read-only members
  EXPECT_THAT(generated, HasSubstr("nic {")) << generated;
  EXPECT_THAT(generated, HasSubstr("disk {")) << generated;
  for (const char* read_only : {"nic_id", "disk_id", "network ", "all_nics", "all_disks"}) {
    EXPECT_THAT(generated, Not(HasSubstr(read_only))) << generated;
  }
  r = Run({"validate"});
  ASSERT_EQ(r.exit_code, 0) << "the generated configuration must validate:\n" << generated << r.out << r.err;
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << generated << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("4 imported, 0 added, 0 changed, 0 destroyed"));
  ExpectNoChange("after the import blocks");

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(ctl_.Image(m.image).Info(false).ok()) << "the imported image is destroyed";
}

TEST_P(ComputeImportDriftHostTest, DriftShowsAndTheApplyRepairsIt) {
  const std::string config =
      "resource \"corvane_image\" \"i\" {\n"
      "  name         = \"disk\"\n  datastore_id = 1\n  path = \"/srv/disk.img\"\n"
      "  description  = \"base\"\n  target = \"vda\"\n"
      "  tags         = { env = \"prod\" }\n"
      "}\n"
      "resource \"corvane_template\" \"t\" {\n"
      "  name   = \"tpl\"\n  cpu = 0.5\n  memory = 64\n"
      "  group  = \"web-team\"\n"
      "  nic {\n    network_id = 0\n  }\n"
      "  tags   = { env = \"prod\", team = \"a\" }\n"
      "}\n"
      "resource \"corvane_virtual_machine_group\" \"g\" {\n"
      "  name  = \"grp\"\n  group = \"web-team\"\n"
      "  role {\n    name = \"web\"\n  }\n"
      "}\n";
  WriteConfig(config);
  ApplyThenEmptyPlan("create");
  const int64_t image = std::stoll(StateID("corvane_image.i"));
  const int64_t tpl = std::stoll(StateID("corvane_template.t"));
  const int64_t group = std::stoll(StateID("corvane_virtual_machine_group.g"));

  // behind the host's back: the image loses DESCRIPTION and TARGET, the
  // template a tag, and the VM group moves to another group
  ASSERT_TRUE(ctl_.Image(image).Update("ENV=\"prod\"", crvapi::UpdateType::Replace).ok());
  auto record = ctl_.Template(tpl).Info(false, false);
  ASSERT_TRUE(record.ok());
  crvapi::dynamic::Template stored = record->Template;
  stored.Del("TEAM");
  ASSERT_TRUE(ctl_.Template(tpl).Update(stored.String(), crvapi::UpdateType::Replace).ok());
  ASSERT_TRUE(ctl_.VMGroup(group).Chown(-1, 0).ok());

  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  const std::string plan = Flatten(r.out);
  EXPECT_THAT(plan, HasSubstr("+ description = \"base\""));
  EXPECT_THAT(plan, HasSubstr("+ target = \"vda\""));
  EXPECT_THAT(plan, HasSubstr("+ \"team\" = \"a\""));
  EXPECT_THAT(plan, HasSubstr("~ group = \"corvaneadmin\" -> \"web-team\""));
  EXPECT_THAT(plan, Not(HasSubstr("must be replaced")));
  ApplyThenEmptyPlan("repair");
  auto img = ctl_.Image(image).Info(false);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(crvapi::dynamic::ValueOr(img->Template.GetStr("DESCRIPTION"), std::string("-")), "base");
  EXPECT_EQ(crvapi::dynamic::ValueOr(img->Template.GetStr("TARGET"), std::string("-")), "vda");
  auto t = ctl_.Template(tpl).Info(false, false);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(crvapi::dynamic::ValueOr(t->Template.GetStr("TEAM"), std::string("-")), "a");
  auto g = ctl_.VMGroup(group).Info(false);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->GID, GroupID("web-team"));

  // taking a key out of the configuration removes it; a group change leaves
  // the new group's ID and name in the state at once; a memory change
  // rewrites MEMORY alone (the NIC gains no security group)
  std::string next = config;
  next.replace(next.find("memory = 64"), std::string("memory = 64").size(), "memory = 128");
  next.replace(next.find("  description  = \"base\"\n"), std::string("  description  = \"base\"\n").size(), "");
  next.replace(next.find("  group  = \"web-team\"\n"), std::string("  group  = \"web-team\"\n").size(),
               "  group  = \"corvaneadmin\"\n");
  WriteConfig(next);
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  nlohmann::json state = StateValues("corvane_template.t");
  EXPECT_EQ(state["gname"], "corvaneadmin") << state.dump();
  EXPECT_EQ(state["gid"], 0) << state.dump();
  img = ctl_.Image(image).Info(false);
  ASSERT_TRUE(img.ok());
  EXPECT_FALSE(img->Template.GetStr("DESCRIPTION").ok()) << img->Template.String();
  t = ctl_.Template(tpl).Info(false, false);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(crvapi::dynamic::ValueOr(t->Template.GetStr("MEMORY"), std::string("-")), "128");
  EXPECT_THAT(t->Template.String(), Not(HasSubstr("SECURITY_GROUPS"))) << t->Template.String();
  ExpectNoChange("after the removal");
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

TEST_P(ComputeImportDriftHostTest, NoContextValueInTheTraceLog) {
  const char* kSecrets[] = {"s3cr3t-root-pw", "AAAAC3NzaC1lZDI1NTE5secretkey", "c2VjcmV0LXVzZXItZGF0YQ"};
  auto config = [&](const std::string& tag) {
    return "resource \"corvane_template\" \"t\" {\n"
           "  name    = \"tpl\"\n  cpu = 0.5\n  memory = 64\n"
           "  context = {\n"
           "    ROOT_PASSWORD  = \"" + std::string(kSecrets[0]) + "\"\n"
           "    SSH_PUBLIC_KEY = \"ssh-ed25519 " + std::string(kSecrets[1]) + "\"\n"
           "    USER_DATA      = \"" + std::string(kSecrets[2]) + "\"\n"
           "  }\n"
           "  tags = { env = \"" + tag + "\" }\n"
           "}\n"
           "resource \"corvane_virtual_machine\" \"m\" {\n"
           "  name        = \"m\"\n  template_id = corvane_template.t.id\n"
           "  context     = { ROOT_PASSWORD = \"" + std::string(kSecrets[0]) + "\" }\n"
           "  tags        = { env = \"" + tag + "\" }\n"
           "}\n";
  };
  const Env trace = {{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", log_}};
  WriteConfig(config("a"));
  ProcessResult r = Run({"apply", "-auto-approve"}, trace);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  WriteConfig(config("b"));  // an update of both
  r = Run({"apply", "-auto-approve"}, trace);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string log = TraceLog();
  ASSERT_THAT(log, HasSubstr("Template definitions"));  // the provider's lines are in it
  ASSERT_THAT(log, HasSubstr("VM definition"));
  ASSERT_THAT(log, HasSubstr("ROOT_PASSWORD"));  // keys are logged, values never
  for (const char* secret : kSecrets) EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// A template made over XML-RPC whose NIC names its network by name and whose
// disk holds keys no attribute manages, imported, then one NIC member and
// one disk member edited: the cloud keeps the name and the other keys, and a
// machine made from the template afterwards boots on that network.
TEST_P(ComputeImportDriftHostTest, AMemberEditKeepsTheNetworkNameAndTheKeysNoAttributeHolds) {
  auto net = ctl_.VirtualNetworks().Create("NAME=\"n1\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"4\"]", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  auto image = ctl_.Images().Create("NAME=\"disk\"\nPATH=\"/srv/disk.img\"\nTYPE=\"OS\"", 1);
  ASSERT_TRUE(image.ok()) << image.error().message();
  const std::string img = std::to_string(image.value());
  auto tpl = ctl_.Templates().Create(
      "NAME=\"tplnet\"\nCPU=\"0.5\"\nMEMORY=\"64\"\n"
      "NIC=[NETWORK=\"n1\",NETWORK_UNAME=\"corvaneadmin\",MODEL=\"virtio\"]\n"
      "DISK=[IMAGE_ID=\"" + img + "\",SIZE=\"10\",DEV_PREFIX=\"vd\",CACHE=\"none\"]");
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();
  auto config = [&](const std::string& model, int size, bool machine) {
    return "resource \"corvane_template\" \"t\" {\n"
           "  name = \"tplnet\"\n  cpu = 0.5\n  memory = 64\n  group = \"corvaneadmin\"\n"
           "  nic {\n    network_id = -1\n    model = \"" + model + "\"\n  }\n"
           "  disk {\n    image_id = " + img + "\n    size = " + std::to_string(size) + "\n  }\n"
           "}\n" +
           (machine ? "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"m\"\n"
                      "  template_id = corvane_template.t.id\n}\n"
                    : "");
  };
  WriteConfig(config("virtio", 10, false));
  ProcessResult r = Run({"import", "corvane_template.t", std::to_string(tpl.value())});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectNoChange("after the import");
  EXPECT_EQ(StateValues("corvane_template.t")["nic"][0]["network"], "n1");

  WriteConfig(config("e1000", 20, false));
  ApplyThenEmptyPlan("one NIC member and one disk member edited");
  auto stored = ctl_.Template(tpl.value()).Info(false, false);
  ASSERT_TRUE(stored.ok());
  const std::string text = stored->Template.String();
  auto nics = stored->Template.GetVectors("NIC");
  auto disks = stored->Template.GetVectors("DISK");
  ASSERT_EQ(nics.size(), 1u) << text;
  ASSERT_EQ(disks.size(), 1u) << text;
  auto key = [](const crvapi::dynamic::Vector* v, const char* k) {
    auto pairs = v->GetPairs(k);
    return pairs.empty() ? std::string("<none>") : pairs.back()->Value.str();
  };
  EXPECT_EQ(key(nics[0], "NETWORK"), "n1") << text;
  EXPECT_EQ(key(nics[0], "NETWORK_UNAME"), "corvaneadmin") << text;
  EXPECT_EQ(key(nics[0], "NETWORK_ID"), "<none>") << text;
  EXPECT_EQ(key(nics[0], "MODEL"), "e1000") << text;
  EXPECT_EQ(key(disks[0], "SIZE"), "20") << text;
  EXPECT_EQ(key(disks[0], "DEV_PREFIX"), "vd") << text;
  EXPECT_EQ(key(disks[0], "CACHE"), "none") << text;

  WriteConfig(config("e1000", 20, true));
  ApplyThenEmptyPlan("a machine from the template");
  auto vm = ctl_.VM(std::stoll(StateID("corvane_virtual_machine.m"))).Info(false);
  ASSERT_TRUE(vm.ok());
  auto vm_nics = vm->Template.GetVectors("NIC");
  ASSERT_EQ(vm_nics.size(), 1u) << vm->Template.String();
  EXPECT_EQ(key(vm_nics[0], "NETWORK_ID"), std::to_string(net.value())) << vm->Template.String();
  EXPECT_EQ(StateValues("corvane_virtual_machine.m")["lcmstate"], 3) << "RUNNING";
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// The host pairs NIC blocks by position: a NIC by ID declared before an
// imported one that names its network by name moves that one to the second
// place. The update writes each over the interface it stands for, so the one
// by name keeps its name (it is not written as NETWORK_ID="-1", which no
// machine could use), the plan says what the state then holds (the host logs
// no unexpected value), and a new NIC with network_id = -1 is refused at plan.
TEST_P(ComputeImportDriftHostTest, ANICDeclaredBeforeOneByNameLeavesItItsName) {
  auto net = ctl_.VirtualNetworks().Create("NAME=\"n1\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"4\"]", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  auto tpl = ctl_.Templates().Create(
      "NAME=\"tplnet\"\nCPU=\"0.5\"\nMEMORY=\"64\"\n"
      "NIC=[NETWORK=\"n1\",NETWORK_UNAME=\"corvaneadmin\",MODEL=\"virtio\"]");
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();
  const std::string by_name = "  nic {\n    network_id = -1\n    model = \"e1000\"\n  }\n";
  auto config = [&](const std::string& nics) {
    return "resource \"corvane_template\" \"t\" {\n"
           "  name = \"tplnet\"\n  cpu = 0.5\n  memory = 64\n  group = \"corvaneadmin\"\n" + nics + "}\n";
  };
  WriteConfig(config(by_name));
  ProcessResult r = Run({"import", "corvane_template.t", std::to_string(tpl.value())});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  WriteConfig(config("  nic {\n    network_id = " + std::to_string(net.value()) + "\n  }\n" + by_name));
  const std::string log = tf_->work_dir() + "/apply.log";
  r = Run({"apply", "-auto-approve"}, {{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", log}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string trace = ReadFile(log);
  const size_t complaint = trace.find("produced an unexpected new value");
  EXPECT_EQ(complaint, std::string::npos) << trace.substr(complaint == std::string::npos ? 0 : complaint, 400);
  ExpectEmptyPlan("after the apply");
  auto stored = ctl_.Template(tpl.value()).Info(false, false);
  ASSERT_TRUE(stored.ok());
  auto nics = stored->Template.GetVectors("NIC");
  ASSERT_EQ(nics.size(), 2u) << stored->Template.String();
  auto key = [](const crvapi::dynamic::Vector* v, const char* k) {
    auto pairs = v->GetPairs(k);
    return pairs.empty() ? std::string("<none>") : pairs.back()->Value.str();
  };
  EXPECT_EQ(key(nics[0], "NETWORK_ID"), std::to_string(net.value())) << stored->Template.String();
  EXPECT_EQ(key(nics[1], "NETWORK"), "n1") << stored->Template.String();
  EXPECT_EQ(key(nics[1], "NETWORK_ID"), "<none>") << stored->Template.String();
  EXPECT_EQ(key(nics[1], "MODEL"), "e1000") << stored->Template.String();
  EXPECT_EQ(StateValues("corvane_template.t")["nic"][1]["network"], "n1");

  // a third NIC with -1 stands for no stored interface
  WriteConfig(config("  nic {\n    network_id = " + std::to_string(net.value()) + "\n  }\n" + by_name +
                     "  nic {\n    network_id = -1\n  }\n"));
  r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.err, HasSubstr("network_id = -1 names no network")) << r.err;
  WriteConfig(config("  nic {\n    network_id = " + std::to_string(net.value()) + "\n  }\n" + by_name));
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// A template's NIC or disk taken out of the configuration is the one that
// leaves the stored template, also where another declares the same members:
// of two NICs by network name (both read `network_id = -1`) and two disks of
// one image, the first taken out leaves with its name and keys, and the one
// left keeps its own.
TEST_P(ComputeImportDriftHostTest, TheBlockTakenOutOfATemplateIsTheOneThatLeaves) {
  auto n1 = ctl_.VirtualNetworks().Create("NAME=\"n1\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"4\"]", -1);
  auto n2 = ctl_.VirtualNetworks().Create("NAME=\"n2\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.1.0.1\",SIZE=\"4\"]", -1);
  auto lan = ctl_.VirtualNetworks().Create("NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.2.0.1\",SIZE=\"4\"]", -1);
  auto data = ctl_.Images().Create("NAME=\"data\"\nPATH=\"/srv/data.img\"\nTYPE=\"DATABLOCK\"", 1);
  auto os = ctl_.Images().Create("NAME=\"os\"\nPATH=\"/srv/os.img\"\nTYPE=\"OS\"", 1);
  for (const auto* id : {&n1, &n2, &lan, &data, &os}) ASSERT_TRUE(id->ok()) << id->error().message();
  const std::string lan_id = std::to_string(*lan), data_id = std::to_string(*data), os_id = std::to_string(*os);
  auto tpl = ctl_.Templates().Create(
      "NAME=\"twins\"\nCPU=\"0.5\"\nMEMORY=\"64\"\n"
      "NIC=[NETWORK=\"n1\",NETWORK_UNAME=\"corvaneadmin\"]\n"
      "NIC=[NETWORK_ID=\"" + lan_id + "\"]\n"
      "NIC=[NETWORK=\"n2\",NETWORK_UNAME=\"corvaneadmin\"]\n"
      "DISK=[IMAGE_ID=\"" + data_id + "\",CACHE=\"none\"]\n"
      "DISK=[IMAGE_ID=\"" + os_id + "\"]\n"
      "DISK=[IMAGE_ID=\"" + data_id + "\",CACHE=\"writeback\"]");
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();
  auto config = [&](const std::vector<std::string>& nics, const std::vector<std::string>& disks) {
    std::string c = "resource \"corvane_template\" \"t\" {\n"
                    "  name = \"twins\"\n  cpu = 0.5\n  memory = 64\n  group = \"corvaneadmin\"\n";
    for (const std::string& n : nics) c += "  nic {\n    network_id = " + n + "\n  }\n";
    for (const std::string& d : disks) c += "  disk {\n    image_id = " + d + "\n  }\n";
    return c + "}\n";
  };
  WriteConfig(config({"-1", lan_id, "-1"}, {data_id, os_id, data_id}));
  ProcessResult r = Run({"import", "corvane_template.t", std::to_string(*tpl)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectNoChange("after the import");

  WriteConfig(config({lan_id, "-1"}, {os_id, data_id}));  // the first of each pair taken out
  ApplyThenEmptyPlan("the first NIC by name and the first data disk taken out");
  auto stored = ctl_.Template(*tpl).Info(false, false);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // "KEY=value,..." of each NIC and disk, the keys in the order given
  auto held = [&](const char* vector, std::vector<const char*> keys) {
    std::string out;
    for (const crvapi::dynamic::Vector* v : stored->Template.GetVectors(vector)) {
      out += "[";
      for (const char* k : keys) {
        auto pairs = v->GetPairs(k);
        if (!pairs.empty()) out += std::string(k) + "=" + pairs.back()->Value.str() + ";";
      }
      out += "]";
    }
    return out;
  };
  EXPECT_EQ(held("NIC", {"NETWORK", "NETWORK_ID"}), "[NETWORK_ID=" + lan_id + ";][NETWORK=n2;]")
      << stored->Template.String();
  EXPECT_EQ(held("DISK", {"IMAGE_ID", "CACHE"}), "[IMAGE_ID=" + os_id + ";][IMAGE_ID=" + data_id + ";CACHE=writeback;]")
      << stored->Template.String();
  EXPECT_EQ(StateValues("corvane_template.t")["nic"][1]["network"].dump(), "\"n2\"");
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// Template 0 is a template like any other: a machine made from it imports
// with template_id = 0 (a configuration that says so plans no change, and
// the generated one says so too), and a replacement instantiates template 0
// again, with the keys the template gives (FEATURES).
TEST_P(ComputeImportDriftHostTest, AMachineFromTemplateZeroImportsAndIsReplacedFromIt) {
  auto tpl = ctl_.Templates().Create("NAME=\"zero\"\nCPU=\"1\"\nMEMORY=\"64\"\nFEATURES=[ACPI=\"yes\"]");
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();
  ASSERT_EQ(tpl.value(), 0) << "the simulator's first template";
  auto vm = ctl_.Template(0).Instantiate("m", false, "", false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  const std::string config =
      "resource \"corvane_virtual_machine\" \"m\" {\n"
      "  name        = \"m\"\n  template_id = 0\n  group       = \"corvaneadmin\"\n"
      "}\n";
  if (GetParam() == "current") {  // import blocks came with Terraform 1.5
    WriteConfig("import {\n  to = corvane_virtual_machine.m\n  id = \"" + std::to_string(vm.value()) + "\"\n}\n");
    ProcessResult r = Run({"plan", "-generate-config-out=generated.tf"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string generated = ReadFile(tf_->work_dir() + "/generated.tf");
    EXPECT_THAT(Flatten(generated), HasSubstr("template_id = 0")) << generated;
    std::filesystem::remove(tf_->work_dir() + "/generated.tf");
  }
  WriteConfig(config);
  ProcessResult r = Run({"import", "corvane_virtual_machine.m", std::to_string(vm.value())});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateValues("corvane_virtual_machine.m")["template_id"], 0);
  ExpectNoChange("after the import");

  // a replacement (taint works under both hosts) instantiates template 0 again
  ASSERT_EQ(Run({"taint", "corvane_virtual_machine.m"}).exit_code, 0);
  ApplyThenEmptyPlan("the replacement");
  const std::string id = StateID("corvane_virtual_machine.m");
  ASSERT_NE(id, std::to_string(vm.value()));
  auto made = ctl_.VM(std::stoll(id)).Info(false);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(crvapi::dynamic::ValueOr(made->Template.GetStr("TEMPLATE_ID"), std::string("-")), "0")
      << made->Template.String();
  EXPECT_THAT(made->Template.String(), HasSubstr("FEATURES")) << made->Template.String();
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// A template that two machines are made from changes its VM group role in
// place: the template keeps its ID, and both machines stay.
TEST_P(ComputeImportDriftHostTest, ARoleChangeUpdatesTheTemplateAndLeavesItsMachines) {
  auto config = [](const std::string& role) {
    return "resource \"corvane_virtual_machine_group\" \"g\" {\n"
           "  name = \"grp\"\n"
           "  role {\n    name = \"web\"\n  }\n"
           "  role {\n    name = \"db\"\n  }\n"
           "}\n"
           "resource \"corvane_template\" \"t\" {\n"
           "  name   = \"tpl\"\n  cpu = 0.5\n  memory = 64\n"
           "  vmgroup {\n    vmgroup_id = corvane_virtual_machine_group.g.id\n    role = \"" + role + "\"\n  }\n"
           "}\n"
           "resource \"corvane_virtual_machine\" \"m\" {\n"
           "  count       = 2\n"
           "  name        = \"m${count.index}\"\n"
           "  template_id = corvane_template.t.id\n"
           "}\n";
  };
  WriteConfig(config("web"));
  ApplyThenEmptyPlan("create");
  const std::string tpl = StateID("corvane_template.t");
  const std::string m0 = StateID("corvane_virtual_machine.m[0]"), m1 = StateID("corvane_virtual_machine.m[1]");

  WriteConfig(config("db"));
  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  const std::string plan = Flatten(r.out);
  EXPECT_THAT(plan, HasSubstr("~ role = \"web\" -> \"db\""));
  EXPECT_THAT(plan, Not(HasSubstr("must be replaced")));
  EXPECT_THAT(plan, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  ApplyThenEmptyPlan("the role change");
  EXPECT_EQ(StateID("corvane_template.t"), tpl);
  EXPECT_EQ(StateID("corvane_virtual_machine.m[0]"), m0);
  EXPECT_EQ(StateID("corvane_virtual_machine.m[1]"), m1);
  auto stored = ctl_.Template(std::stoll(tpl)).Info(false, false);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(crvapi::dynamic::ValueOr(stored->Template.GetStrFromVec("VMGROUP", "ROLE"), std::string("-")), "db")
      << stored->Template.String();
  for (const std::string& id : {m0, m1}) EXPECT_TRUE(ctl_.VM(std::stoll(id)).Info(false).ok()) << id;
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// Clones keep of their source's tags only those they declare, so that a
// lookup by tags finds exactly the images that declare them; a renamed
// source leaves its clones as they are.
TEST_P(ComputeImportDriftHostTest, ClonesCarryOnlyTheirOwnTagsAndOutliveARenamedSource) {
  auto config = [](const std::string& base_name) {
    return "resource \"corvane_image\" \"base\" {\n"
           "  name = \"" + base_name + "\"\n  datastore_id = 1\n  path = \"/srv/disk.img\"\n"
           "  tags = { env = \"prod\", team = \"a\" }\n"
           "}\n"
           "resource \"corvane_image\" \"bare\" {\n"
           "  name = \"bare\"\n  datastore_id = 1\n  clone_from_image = corvane_image.base.name\n"
           "}\n"
           "resource \"corvane_image\" \"tagged\" {\n"
           "  name = \"tagged\"\n  datastore_id = 1\n  clone_from_image = corvane_image.base.name\n"
           "  tags = { env = \"prod\" }\n"
           "}\n"
           "data \"corvane_images\" \"prod\" {\n"
           "  tags       = { env = \"prod\" }\n"
           "  depends_on = [corvane_image.bare, corvane_image.tagged]\n"
           "}\n"
           "data \"corvane_images\" \"team\" {\n"
           "  tags       = { team = \"a\" }\n"
           "  depends_on = [corvane_image.bare, corvane_image.tagged]\n"
           "}\n";
  };
  WriteConfig(config("base"));
  ApplyThenEmptyPlan("create");
  const std::string base = StateID("corvane_image.base"), bare = StateID("corvane_image.bare"),
                    tagged = StateID("corvane_image.tagged");
  EXPECT_EQ(StateValues("data.corvane_images.prod")["ids"], nlohmann::json::array({base, tagged}));
  EXPECT_EQ(StateValues("data.corvane_images.team")["ids"], nlohmann::json::array({base}));
  auto copy = ctl_.Image(std::stoll(bare)).Info(false);
  ASSERT_TRUE(copy.ok());
  EXPECT_THAT(copy->Template.String(), Not(HasSubstr("ENV"))) << copy->Template.String();

  // the clones name their source by name: a rename changes them in place, in the state alone
  WriteConfig(config("base2"));
  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), Not(HasSubstr("must be replaced")));
  ApplyThenEmptyPlan("the source's rename");
  EXPECT_EQ(StateID("corvane_image.base"), base);
  EXPECT_EQ(StateID("corvane_image.bare"), bare);
  EXPECT_EQ(StateID("corvane_image.tagged"), tagged);
  EXPECT_EQ(StateValues("corvane_image.bare")["clone_from_image"], "base2");
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

// Values that passed the plan and failed the apply, after the entity was
// made: each is refused at plan, on its attribute, and nothing is made.
TEST_P(ComputeImportDriftHostTest, ValuesTheCloudRefusesAreRefusedAtPlan) {
  const struct {
    const char* what;
    std::string config;
    std::string error;  // the diagnostic
    std::string line;   // the source line the host quotes for its path
  } rows[] = {
      {"a tag key that starts with a digit",
       "resource \"corvane_image\" \"i\" {\n  name = \"i\"\n  datastore_id = 1\n  path = \"/srv/disk.img\"\n"
       "  tags = { \"1env\" = \"x\" }\n}\n",
       "tags: the tag key \"1env\" is not a template key: use letters, digits and _ only, starting with a letter or _",
       "tags = { \"1env\" = \"x\" }"},
      {"a context key that starts with a digit",
       "resource \"corvane_template\" \"t\" {\n  name = \"t\"\n  memory = 64\n  context = { \"9LIVES\" = \"x\" }\n}\n",
       "context: the context variable key \"9LIVES\" is not a template key", "context = { \"9LIVES\" = \"x\" }"},
      {"an empty machine name",
       "resource \"corvane_virtual_machine\" \"m\" {\n  name = \"\"\n  cpu = 1\n  memory = 64\n}\n",
       "name must not be empty: leave name out to let the cloud name the machine", "name = \"\""},
      {"a non-character in a machine tag",
       "resource \"corvane_virtual_machine\" \"m\" {\n  cpu = 1\n  memory = 64\n  tags = { env = \"a\\uFFFEb\" }\n}\n",
       "the value of \"env\" holds the non-character U+FFFE, which the cloud cannot store as written",
       "tags = { env = \"a\\uFFFEb\" }"},
  };
  for (const auto& row : rows) {
    WriteConfig(row.config);
    ProcessResult r = Run({"plan"});
    EXPECT_EQ(r.exit_code, 1) << row.what << "\n" << r.out << r.err;
    const std::string err = Flatten(r.err);
    EXPECT_THAT(err, HasSubstr(row.error)) << row.what;
    EXPECT_THAT(err, HasSubstr(row.line)) << row.what << ": the diagnostic names the attribute";
  }
  auto vms = ctl_.VMs().Info();
  ASSERT_TRUE(vms.ok());
  EXPECT_TRUE(vms->VMs.empty()) << "nothing is made";
}

// Data sources report the tags of what they find in `all_tags` (`tags` is
// the lookup's filter), singular and plural; the template data source's
// context is the template's whole context.
TEST_P(ComputeImportDriftHostTest, DataSourcesReportTheTagsTheyFind) {
  WriteConfig(
      "resource \"corvane_image\" \"i\" {\n"
      "  name = \"disk\"\n  datastore_id = 1\n  path = \"/srv/disk.img\"\n"
      "  tags = { env = \"prod\", team = \"a\" }\n"
      "}\n"
      "resource \"corvane_virtual_machine_group\" \"g\" {\n"
      "  name = \"grp\"\n  role {\n    name = \"web\"\n  }\n  tags = { env = \"prod\" }\n"
      "}\n"
      "resource \"corvane_template\" \"t\" {\n"
      "  name = \"tpl\"\n  cpu = 0.5\n  memory = 64\n"
      "  context = { NETWORK = \"YES\", SSH_PUBLIC_KEY = \"k\" }\n"
      "  tags = { env = \"prod\", team = \"b\" }\n"
      "}\n"
      "resource \"corvane_virtual_machine\" \"m\" {\n"
      "  name = \"vm\"\n  template_id = corvane_template.t.id\n  tags = { env = \"prod\" }\n"
      "}\n"
      "data \"corvane_image\" \"i\" {\n  id = corvane_image.i.id\n}\n"
      "data \"corvane_template\" \"t\" {\n  id = corvane_template.t.id\n}\n"
      "data \"corvane_virtual_machine_group\" \"g\" {\n  tags = { env = \"prod\" }\n  depends_on = [corvane_virtual_machine_group.g]\n}\n"
      "data \"corvane_virtual_machine\" \"m\" {\n  id = corvane_virtual_machine.m.id\n}\n"
      "data \"corvane_images\" \"prod\" {\n  tags = { env = \"prod\" }\n  depends_on = [corvane_image.i]\n}\n"
      "data \"corvane_templates\" \"prod\" {\n  tags = { env = \"prod\" }\n  depends_on = [corvane_template.t]\n}\n"
      "data \"corvane_virtual_machines\" \"prod\" {\n  tags = { env = \"prod\" }\n  depends_on = [corvane_virtual_machine.m]\n}\n"
      "output \"team\" {\n  value = data.corvane_images.prod.images[0].all_tags[\"TEAM\"]\n}\n");
  ApplyThenEmptyPlan("create");
  const nlohmann::json prod_a = {{"ENV", "prod"}, {"TEAM", "a"}}, prod_b = {{"ENV", "prod"}, {"TEAM", "b"}},
                       prod = {{"ENV", "prod"}};
  EXPECT_EQ(StateValues("data.corvane_image.i")["all_tags"], prod_a);
  EXPECT_EQ(StateValues("data.corvane_template.t")["all_tags"], prod_b);
  EXPECT_EQ(StateValues("data.corvane_virtual_machine_group.g")["all_tags"], prod);
  // the machine carries what it declares and what it inherited from its template
  EXPECT_EQ(StateValues("data.corvane_virtual_machine.m")["all_tags"], prod_b);
  EXPECT_EQ(StateValues("data.corvane_images.prod")["images"][0]["all_tags"], prod_a);
  EXPECT_EQ(StateValues("data.corvane_templates.prod")["templates"][0]["all_tags"], prod_b);
  EXPECT_EQ(StateValues("data.corvane_virtual_machines.prod")["virtual_machines"][0]["all_tags"], prod_b);
  EXPECT_EQ(StateValues("data.corvane_template.t")["context"],
            (nlohmann::json{{"NETWORK", "YES"}, {"SSH_PUBLIC_KEY", "k"}}));
  ProcessResult r = Run({"output", "-json", "team"});  // the old host has no -raw
  EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false), "a") << r.out << r.err;
  ASSERT_EQ(Run({"destroy", "-auto-approve"}).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ComputeImportDriftHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
