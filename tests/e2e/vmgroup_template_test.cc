// corvane_virtual_machine_group and corvane_template, resources and data
// sources, under both real hosts (each skipped, with the reason, when it is
// not available) against a corvane-sim that each test starts: create, an empty
// second plan, changes in place and by replacement that reach the simulator's
// records, a machine joining a role, import, the data sources' lookups, destroy.
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/template.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ComputeTemplatesHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options options;
    // A terminated machine is DONE at once, so that it leaves its role before
    // the group is destroyed (in EPILOG it still holds the role).
    options.args = {"--extra-group", "web-team", "--vm-epilog-ms", "0"};
    return options;
  }

  // `terraform apply` with a trace log; the log must not show the host's
  // complaints about values the provider changed or left null.
  void ApplyClean(const std::string& step) {
    const std::string log = logs_.path() + "/trace-" + step + ".log";
    ProcessResult r = Run({"apply", "-auto-approve"}, {{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", log}});
    ASSERT_EQ(r.exit_code, 0) << step << "\n" << r.out << r.err;
    const std::string trace = ReadFile(log);
    EXPECT_THAT(trace, Not(HasSubstr("Provider produced inconsistent"))) << step;
    EXPECT_THAT(trace, Not(HasSubstr("was null, but now"))) << step;
  }

  // The simulator's VM group: "name perms gid | role policy affined anti vms; ... | template".
  std::string VMGroupRecord(const std::string& id) {
    auto g = ctl_.VMGroup(std::stoll(id)).Info(false);
    if (!g.ok()) return "error:" + g.error().message();
    std::string s = g->Name + " " + Perms(*g->Permissions) + " " + std::to_string(g->GID) + " |";
    for (const auto& r : g->Roles) {
      s += " " + r.Name + " " + r.Policy + " [" + r.HostAffined + "] [" + r.HostAntiAffined + "] [" + r.VMs + "];";
    }
    crvapi::dynamic::Template user = g->Template;
    user.Del("CORVANE_CREATE_TOKEN");  // the create's proof, not what the resource manages
    return s + " | " + OneLine(user.String());
  }

  static std::string Perms(const crvapi::schemas::shared::Permissions& p) {
    return std::to_string(p.OwnerU * 4 + p.OwnerM * 2 + p.OwnerA) + std::to_string(p.GroupU * 4 + p.GroupM * 2 + p.GroupA) +
           std::to_string(p.OtherU * 4 + p.OtherM * 2 + p.OtherA);
  }
  static std::string OneLine(std::string s) {
    for (char& c : s) {
      if (c == '\n') c = ' ';
    }
    return s;
  }
  TempDir logs_{"corvane-e2e-logs"};  // the trace logs of ApplyClean
};

std::string VMGroup(const std::string& name, const std::string& web_policy, const std::string& extra) {
  return "resource \"corvane_virtual_machine_group\" \"g\" {\n"
         "  name = \"" + name + "\"\n"
         "  role {\n"
         "    name         = \"web\"\n"
         "    host_affined = [0]\n"
         "    policy       = \"" + web_policy + "\"\n"
         "  }\n"
         "  role {\n"
         "    name              = \"db\"\n"
         "    host_anti_affined = [0, 1]\n"
         "  }\n" + extra +
         "}\n";
}

TEST_P(ComputeTemplatesHostTest, VMGroupLifeCycle) {
  WriteConfig(VMGroup("grp", "AFFINED",
                      "  permissions = \"640\"\n"
                      "  group       = \"web-team\"\n"
                      "  tags        = { env = \"prod\", team = \"a\" }\n"));
  ApplyClean("create");
  const std::string first = StateID("corvane_virtual_machine_group.g");
  EXPECT_EQ(VMGroupRecord(first),
            "grp 640 100 | web AFFINED [0] [] []; db NONE [] [0,1] []; | ENV=\"prod\" TEAM=\"a\"");
  ExpectEmptyPlan("after create");

  // rename, permissions and tags change in place; a removed tag leaves the
  // record; a group taken out of the configuration is not managed: the
  // entity stays in its group
  WriteConfig(VMGroup("grp2", "AFFINED",
                      "  permissions = \"600\"\n"
                      "  tags        = { env = \"dev\" }\n"));
  ApplyClean("update");
  EXPECT_EQ(StateID("corvane_virtual_machine_group.g"), first);
  EXPECT_EQ(VMGroupRecord(first), "grp2 600 100 | web AFFINED [0] [] []; db NONE [] [0,1] []; | ENV=\"dev\"");
  ExpectEmptyPlan("after update");

  // a policy change replaces the group
  WriteConfig(VMGroup("grp2", "ANTI_AFFINED", "  tags = { env = \"dev\" }\n"));
  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("must be replaced"));
  ApplyClean("replace");
  const std::string second = StateID("corvane_virtual_machine_group.g");
  EXPECT_NE(second, first);
  EXPECT_THAT(VMGroupRecord(first), HasSubstr("error:"));
  EXPECT_THAT(VMGroupRecord(second), HasSubstr("web ANTI_AFFINED [0] []"));

  // a machine instantiated into the role "db" shows in its `vms` after a refresh
  auto from = ctl_.Templates().Create("NAME=\"db-machine\"\nMEMORY=\"64\"\nCPU=\"0.1\"\nVMGROUP=[\n  VMGROUP_ID=\"" +
                                      second + "\",\n  ROLE=\"db\" ]");
  ASSERT_TRUE(from.ok()) << from.error().message();
  auto vm = ctl_.Template(from.value()).Instantiate("m1", false, "", false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  r = Run({"refresh"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  nlohmann::json roles = StateValues("corvane_virtual_machine_group.g")["role"];
  ASSERT_EQ(roles.size(), 2u) << roles.dump();
  EXPECT_EQ(roles[1]["name"], "db");
  EXPECT_EQ(roles[1]["vms"], nlohmann::json::array({vm.value()}));
  EXPECT_EQ(roles[1]["host_anti_affined"], nlohmann::json::array({0, 1}));
  EXPECT_EQ(roles[0]["vms"], nlohmann::json::array());
  ExpectEmptyPlan("after the machine joined");

  // the data source finds the group by name and shows its roles and machines;
  // a name that matches nothing fails
  WriteConfig(VMGroup("grp2", "ANTI_AFFINED", "  tags = { env = \"dev\" }\n") +
              "data \"corvane_virtual_machine_group\" \"by_name\" {\n"
              "  name = corvane_virtual_machine_group.g.name\n"
              "}\n");
  ApplyClean("data source");
  nlohmann::json ds = StateValues("data.corvane_virtual_machine_group.by_name");
  ASSERT_TRUE(ds.is_object());
  EXPECT_EQ(ds["id"], second);
  EXPECT_EQ(ds["role"].size(), 2u);
  EXPECT_EQ(ds["role"][1]["vms"], nlohmann::json::array({vm.value()}));
  EXPECT_EQ(ds["role"][0]["policy"], "ANTI_AFFINED");
  EXPECT_EQ(ds["permissions"], "600") << ds.dump();  // carried over from the replaced group's state

  WriteConfig(VMGroup("grp2", "ANTI_AFFINED", "  tags = { env = \"dev\" }\n") +
              "data \"corvane_virtual_machine_group\" \"none\" {\n  name = \"no-such-group\"\n}\n");
  r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(Flatten(r.err), HasSubstr("no virtual machine group matches name \"no-such-group\""));

  // import reads the group's group but no tags (a pair of its template may be
  // anyone's): the declared tag is planned and written again, and nothing changes
  ASSERT_TRUE(ctl_.VM(vm.value()).TerminateHard().ok());
  WriteConfig(VMGroup("grp2", "ANTI_AFFINED", "  group = \"corvaneadmin\"\n  tags = { ENV = \"dev\" }\n"));
  r = Run({"state", "rm", "corvane_virtual_machine_group.g"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"import", "corvane_virtual_machine_group.g", second});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateID("corvane_virtual_machine_group.g"), second);
  EXPECT_EQ(StateValues("corvane_virtual_machine_group.g")["tags"], nullptr);
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  ApplyThenEmptyPlan("the declared tags after import");
  auto after_import = ctl_.VMGroup(std::stoll(second)).Info(false);
  ASSERT_TRUE(after_import.ok());
  EXPECT_THAT(after_import->Template.String(), HasSubstr("ENV=\"dev\""));

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto pool = ctl_.VMGroups().Info();
  ASSERT_TRUE(pool.ok());
  EXPECT_TRUE(pool->VMGroups.empty());
}

TEST_P(ComputeTemplatesHostTest, VMGroupPolicyAndTagKeysAreCheckedAtPlan) {
  WriteConfig(VMGroup("grp", "affined", "  tags = { env = \"a\", ENV = \"b\" }\n"));
  ProcessResult r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0);
  const std::string err = Flatten(r.err);
  EXPECT_THAT(err, HasSubstr("must be one of: NONE,AFFINED,ANTI_AFFINED"));
  EXPECT_THAT(err, HasSubstr("name the same template key"));
}

// A template with every kind of machine attribute, in the VM group "g".
std::string Template(const std::string& name, const std::string& memory, bool second_disk, const std::string& extra) {
  return VMGroup("grp", "AFFINED", "") +
         "resource \"corvane_template\" \"t\" {\n"
         "  name   = \"" + name + "\"\n"
         "  cpu    = 0.5\n"
         "  vcpu   = 2\n"
         "  memory = " + memory + "\n"
         "  context = {\n"
         "    network = \"YES\"\n"
         "    start   = \"echo hi\"\n"
         "  }\n"
         "  disk {\n"
         "    image_id = 0\n"
         "    size     = 1024\n"
         "  }\n" +
         (second_disk ? "  disk {\n    image_id = 1\n    target   = \"vdb\"\n  }\n" : "") +
         "  nic {\n"
         "    network_id = 0\n"
         "    model      = \"virtio\"\n"
         "  }\n"
         "  nic {\n"
         "    network_id      = 1\n"
         "    security_groups = [0]\n"
         "  }\n"
         "  graphics {\n"
         "    type   = \"VNC\"\n"
         "    listen = \"0.0.0.0\"\n"
         "  }\n"
         "  os {\n"
         "    arch = \"x86_64\"\n"
         "    boot = \"disk0\"\n"
         "  }\n"
         "  vmgroup {\n"
         "    vmgroup_id = corvane_virtual_machine_group.g.id\n"
         "    role       = \"web\"\n"
         "  }\n" + extra +
         "}\n";
}

TEST_P(ComputeTemplatesHostTest, TemplateLifeCycle) {
  WriteConfig(Template("tpl", "512", true,
                       "  permissions = \"640\"\n"
                       "  group       = \"web-team\"\n"
                       "  tags        = { env = \"prod\", team = \"a\" }\n"));
  ApplyClean("create");
  const std::string id = StateID("corvane_template.t");
  const std::string group_id = StateID("corvane_virtual_machine_group.g");
  auto record = ctl_.Template(std::stoll(id)).Info(false, false);
  ASSERT_TRUE(record.ok()) << record.error().message();
  EXPECT_EQ(record->Name, "tpl");
  EXPECT_EQ(record->GID, 100);
  EXPECT_EQ(Perms(*record->Permissions), "640");
  std::string text = OneLine(record->Template.String());
  for (const std::string& part :
       {std::string("CONTEXT=[     NETWORK=\"YES\",     START=\"echo hi\" ]"), std::string("CPU=\"0.500000\""),
        std::string("MEMORY=\"512\""), std::string("VCPU=\"2\""), std::string("ENV=\"prod\""),
        std::string("TARGET=\"vdb\""), std::string("MODEL=\"virtio\""), std::string("TYPE=\"VNC\""),
        std::string("ARCH=\"x86_64\""), "VMGROUP_ID=\"" + group_id + "\""}) {
    EXPECT_THAT(text, HasSubstr(part));
  }
  ExpectEmptyPlan("after create");

  // a key the provider does not manage, added in the cloud, stays through the rewrite
  ASSERT_TRUE(ctl_.Template(std::stoll(id)).Update("LOGO=\"logo.png\"", crvapi::UpdateType::Merge).ok());
  // a memory change and a removed disk reach the stored template
  WriteConfig(Template("tpl", "1024", false,
                       "  permissions = \"640\"\n"
                       "  group       = \"web-team\"\n"
                       "  tags        = { env = \"prod\", team = \"a\" }\n"));
  ApplyClean("memory and disk");
  EXPECT_EQ(StateID("corvane_template.t"), id);
  record = ctl_.Template(std::stoll(id)).Info(false, false);
  ASSERT_TRUE(record.ok());
  text = OneLine(record->Template.String());
  EXPECT_THAT(text, HasSubstr("MEMORY=\"1024\""));
  EXPECT_THAT(text, Not(HasSubstr("MEMORY=\"512\"")));
  EXPECT_THAT(text, Not(HasSubstr("vdb")));
  EXPECT_EQ(record->Template.GetDisks().size(), 1u);
  EXPECT_EQ(record->Template.GetNICs().size(), 2u);
  EXPECT_THAT(text, HasSubstr("LOGO=\"logo.png\""));
  EXPECT_THAT(text, HasSubstr("ENV=\"prod\""));
  ExpectEmptyPlan("after the memory change");

  // rename, permissions and tags change in place; a group taken out of the
  // configuration is not managed: the template stays in its group
  WriteConfig(Template("tpl2", "1024", false,
                       "  permissions = \"600\"\n"
                       "  tags        = { env = \"dev\" }\n"));
  ApplyClean("update");
  EXPECT_EQ(StateID("corvane_template.t"), id);
  record = ctl_.Template(std::stoll(id)).Info(false, false);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->Name + " " + Perms(*record->Permissions) + " " + std::to_string(record->GID), "tpl2 600 100");
  text = OneLine(record->Template.String());
  EXPECT_THAT(text, HasSubstr("ENV=\"dev\""));
  EXPECT_THAT(text, Not(HasSubstr("TEAM=")));
  ExpectEmptyPlan("after update");

  // the data source finds the template by name and tags with its machine attributes
  const std::string ds =
      "data \"corvane_template\" \"by_name\" {\n  name = corvane_template.t.name\n"
      "  tags = { env = \"dev\" }\n}\n";
  WriteConfig(Template("tpl2", "1024", false, "  permissions = \"600\"\n  tags = { env = \"dev\" }\n") + ds);
  ApplyClean("data source");
  nlohmann::json v = StateValues("data.corvane_template.by_name");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v["id"], id);
  EXPECT_EQ(v["memory"], 1024);
  EXPECT_EQ(v["cpu"], 0.5);
  EXPECT_EQ(v["disk"].size(), 1u);
  EXPECT_EQ(v["disk"][0]["size"], 1024);
  ASSERT_EQ(v["nic"].size(), 2u);
  EXPECT_EQ(v["nic"][0]["model"], "virtio");
  EXPECT_EQ(v["nic"][1]["network_id"], 1);
  EXPECT_EQ(v["os"][0]["boot"], "disk0");
  EXPECT_EQ(v["graphics"][0]["type"], "VNC");
  EXPECT_EQ(v["vmgroup"][0]["role"], "web");
  EXPECT_EQ(v["permissions"], "600");
  EXPECT_EQ(v["uname"], "admin");
  EXPECT_EQ(v["tags"], nlohmann::json({{"env", "dev"}}));

  WriteConfig(Template("tpl2", "1024", false, "  permissions = \"600\"\n  tags = { env = \"dev\" }\n") +
              "data \"corvane_template\" \"none\" {\n  name = \"no-such-template\"\n}\n");
  ProcessResult r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(Flatten(r.err), HasSubstr("no template matches name \"no-such-template\""));

  // import reads the template's group and context, and no tags: the key
  // added in the cloud (LOGO) stays the cloud's, and a configuration that
  // leaves it out leaves it there
  std::string plain = Template("tpl2", "1024", false,
                               "  permissions = \"600\"\n  group = \"web-team\"\n");
  const size_t from = plain.find("  context = {");
  plain.replace(from, plain.find("  disk {") - from, "  context = { NETWORK = \"YES\", START = \"echo hi\" }\n");
  WriteConfig(plain);
  r = Run({"state", "rm", "corvane_template.t"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"import", "corvane_template.t", id});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateID("corvane_template.t"), id);
  ExpectEmptyPlan("after import");
  ApplyThenEmptyPlan("apply after import");
  auto after_import = ctl_.Template(std::stoll(id)).Info(false, false);
  ASSERT_TRUE(after_import.ok());
  EXPECT_THAT(after_import->Template.String(), HasSubstr("LOGO=\"logo.png\""));
  EXPECT_THAT(after_import->Template.String(), HasSubstr("ENV=\"dev\""));

  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto pool = ctl_.Templates().Info();
  ASSERT_TRUE(pool.ok());
  EXPECT_TRUE(pool->Templates.empty());
}

// Names, context variables and tags that hold the template text's own syntax
// (quotes, backslashes, "]", line feeds) reach the simulator as written and
// add no pair of their own.
TEST_P(ComputeTemplatesHostTest, ValuesWithTemplateSyntaxReadBackAsWritten) {
  WriteConfig(
      "resource \"corvane_virtual_machine_group\" \"g\" {\n"
      "  name = \"grp \\\"q\\\" \\\\ ]\"\n"
      "  role {\n    name = \"web\"\n  }\n"
      "  tags = { note = \"a\\\"b\\\\c]\\nNAME=\\\"x\\\"\" }\n"
      "}\n"
      "resource \"corvane_template\" \"t\" {\n"
      "  name    = \"tpl \\\"q\\\" \\\\ ]\"\n"
      "  memory  = 64\n"
      "  context = { note = \"x\\\", EVIL=\\\"1\" }\n"
      "  tags    = { note = \"line1\\nFAKE=\\\"1\\\"\" }\n"
      "}\n");
  ApplyClean("create");
  ExpectEmptyPlan("after create");

  auto group = ctl_.VMGroup(std::stoll(StateID("corvane_virtual_machine_group.g"))).Info(false);
  ASSERT_TRUE(group.ok()) << group.error().message();
  EXPECT_EQ(group->Name, "grp \"q\" \\ ]");
  auto note = group->Template.GetPair("NOTE");
  ASSERT_TRUE(note.ok()) << group->Template.String();
  EXPECT_EQ(note.value()->Value, "a\"b\\c]\nNAME=\"x\"");
  EXPECT_EQ(group->Template.GetPairs("NAME").size(), 0u);

  auto tpl = ctl_.Template(std::stoll(StateID("corvane_template.t"))).Info(false, false);
  ASSERT_TRUE(tpl.ok()) << tpl.error().message();
  EXPECT_EQ(tpl->Name, "tpl \"q\" \\ ]");
  auto ctx = tpl->Template.GetCtx("NOTE");
  ASSERT_TRUE(ctx.ok()) << tpl->Template.String();
  EXPECT_EQ(ctx.value(), "x\", EVIL=\"1");
  EXPECT_FALSE(tpl->Template.GetCtx("EVIL").ok());
  auto tag = tpl->Template.GetPair("NOTE");
  ASSERT_TRUE(tag.ok()) << tpl->Template.String();
  EXPECT_EQ(tag.value()->Value, "line1\nFAKE=\"1\"");
  EXPECT_EQ(tpl->Template.GetPairs("FAKE").size(), 0u);

  Run({"destroy", "-auto-approve"});
}

INSTANTIATE_TEST_SUITE_P(Hosts, ComputeTemplatesHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
