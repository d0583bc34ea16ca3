// Every resource type and data source in one configuration under both real
// hosts (each skipped, with the reason, when it is not available) against a
// corvane-sim: the quick start's shape (network, security group, image,
// template, machine, ACL rule) plus groups, a data center, a machine group and
// a reservation, applied, planned again, changed and destroyed with
// TF_LOG=WARN. The host must log no plan it found invalid and no result it
// found unexpected: each such line is a place where what the plan showed is
// not what the provider did.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class ValidPlansHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "0", "--vm-epilog-ms", "0", "--extra-user", "alice"};
    return o;
  }

  // Every run writes the host's warnings (and worse) to one log.
  ProcessResult Warn(std::vector<std::string> args) {
    return Run(std::move(args), {{"TF_LOG", "WARN"}, {"TF_LOG_PATH", log_}});
  }
  // The same at TRACE: every line the host and the provider write.
  ProcessResult Trace(std::vector<std::string> args) {
    return Run(std::move(args), {{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", log_}});
  }

  // The host's complaints about plans and results, one per line: "<address>: <problem>".
  std::string Complaints() const {
    std::ifstream in(log_);
    std::string line, out;
    // A complaint names the resource, then lists the problems as "- .attr: text".
    static const std::regex kWhat("produced (an invalid plan|an unexpected new value) for ([^,]+),");
    std::string current;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, kWhat)) {
        current = m[2].str() + " (" + m[1].str() + ")";
        out += current + "\n";
        continue;
      }
      const size_t dash = line.find_first_not_of(" \t");
      if (!current.empty() && dash != std::string::npos && line.compare(dash, 2, "- ") == 0) {
        out += "  " + line.substr(dash) + "\n";
        continue;
      }
      if (line.find("The following problems") == std::string::npos) current.clear();
    }
    return out;
  }
};

std::string AllTypes(int memory, const std::string& bridge) {
  return R"(
resource "corvane_virtual_network" "private" {
  name        = "vp-private"
  description = "the private network"
  type        = "bridge"
  bridge      = ")" + bridge + R"("
  gateway     = "10.10.0.1"
  dns         = "10.10.0.1"
  ar {
    ar_type = "IP4"
    ip4     = "10.10.0.10"
    size    = 50
  }
}

resource "corvane_virtual_network" "reserved" {
  name             = "vp-reserved"
  reservation_vnet = corvane_virtual_network.private.id
  reservation_size = 4
}

resource "corvane_security_group" "ssh" {
  name        = "vp-ssh"
  description = "SSH in, everything out"
  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
  }
  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}

resource "corvane_image" "os" {
  name         = "vp-debian"
  datastore_id = 1
  path         = "/srv/images/debian-12.qcow2"
  type         = "OS"
  dev_prefix   = "vd"
  timeout      = 5
}

resource "corvane_virtual_machine_group" "g" {
  name = "vp-group"
  role {
    name = "web"
  }
}

resource "corvane_template" "web" {
  name   = "vp-web"
  cpu    = 0.5
  vcpu   = 1
  memory = 512
  context = {
    NETWORK = "YES"
  }
  disk {
    image_id = corvane_image.os.id
  }
  nic {
    network_id      = corvane_virtual_network.private.id
    security_groups = [corvane_security_group.ssh.id]
  }
  graphics {
    type   = "VNC"
    listen = "0.0.0.0"
  }
}

resource "corvane_virtual_machine" "web" {
  name        = "vp-web-01"
  template_id = corvane_template.web.id
  memory      = )" + std::to_string(memory) + R"(
  timeout     = 5
}

resource "corvane_acl" "alice_uses_web" {
  user     = "#1"
  resource = "VM/#${corvane_virtual_machine.web.id}"
  rights   = "USE+MANAGE"
}

resource "corvane_group" "devs" {
  name                  = "vp-devs"
  template              = "DESCRIPTION=\"developers\""
  delete_on_destruction = true
  quotas {
    vm_quotas {
      cpu    = 4
      memory = 8192
      vms    = 4
    }
  }
}

resource "corvane_virtual_data_center" "prod" {
  name      = "vp-prod"
  group_ids = [corvane_group.devs.id]
  zones {
    id       = 0
    host_ids = [0]
  }
}

data "corvane_virtual_network" "private" {
  name       = corvane_virtual_network.private.name
  depends_on = [corvane_virtual_network.private]
}
data "corvane_security_group" "ssh" {
  name       = corvane_security_group.ssh.name
  depends_on = [corvane_security_group.ssh]
}
data "corvane_image" "os" {
  name       = corvane_image.os.name
  depends_on = [corvane_image.os]
}
data "corvane_template" "web" {
  name       = corvane_template.web.name
  depends_on = [corvane_template.web]
}
data "corvane_virtual_machine_group" "g" {
  name       = corvane_virtual_machine_group.g.name
  depends_on = [corvane_virtual_machine_group.g]
}
data "corvane_group" "devs" {
  name       = corvane_group.devs.name
  depends_on = [corvane_group.devs]
}
data "corvane_virtual_data_center" "prod" {
  name       = corvane_virtual_data_center.prod.name
  depends_on = [corvane_virtual_data_center.prod]
}

output "counts" {
  value = [length(data.corvane_template.web.nic), length(data.corvane_security_group.ssh.rule),
           length(data.corvane_virtual_network.private.ar), length(data.corvane_group.devs.quotas)]
}
)";
}

TEST_P(ValidPlansHostTest, EveryTypeAppliesPlansAndDestroysWithoutComplaints) {
  WriteConfig(AllTypes(512, "br0"));
  ProcessResult r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The deferred reads planned their nested results unknown: known after this one apply.
  EXPECT_THAT(r.out, HasSubstr("counts = [\n  1,\n  2,\n  1,\n  1,\n]"));
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the second plan must be empty:\n" << r.out << r.err;
  EXPECT_EQ(Complaints(), "") << "create";

  // The machine's memory changes in place; a change no call makes replaces the
  // network; an apply that also asks for the machine's replacement works with
  // these changes pending.
  WriteConfig(AllTypes(768, "br1"));
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  const std::string plan = Flatten(r.out);
  EXPECT_THAT(plan, HasSubstr("corvane_virtual_machine.web will be updated in-place"));
  EXPECT_THAT(plan, HasSubstr("corvane_virtual_network.private must be replaced"));
  EXPECT_THAT(plan, HasSubstr("~ memory = 512 -> 768 name"));
  EXPECT_THAT(plan, HasSubstr("~ bridge = \"br0\" -> \"br1\" # forces replacement"));
  // Only the causes are marked: the bridge change, and what the network's
  // replacement makes unknown in the reservation; not the ids, nor the other
  // values known after apply.
  EXPECT_THAT(plan, HasSubstr("~ reservation_vnet = 0 -> (known after apply) # forces replacement"));
  size_t marks = 0;
  for (size_t at = plan.find("# forces replacement"); at != std::string::npos;
       at = plan.find("# forces replacement", at + 1)) {
    ++marks;
  }
  EXPECT_EQ(marks, 2u) << plan;
  if (host_.old) {  // no -replace before 0.15.2: taint
    r = Warn({"taint", "corvane_virtual_machine.web"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Warn({"apply", "-auto-approve"});
  } else {
    r = Warn({"apply", "-auto-approve", "-replace=corvane_virtual_machine.web"});
  }
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Warn({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan after the replacements must be empty:\n" << r.out << r.err;
  EXPECT_EQ(Complaints(), "") << "create and replacements";

  // A destroy with such changes pending.
  WriteConfig(AllTypes(1024, "br2"));
  r = Warn({"destroy", "-auto-approve"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Complaints(), "") << "create, replacements and destroy";
}

// A template moved to another group plans its gid and gname unknown, so that a
// security group whose description names the template's group gets the new name in the
// same apply (a plan that kept the old gname would be refused by the host), and the
// next plan is empty.
TEST_P(ValidPlansHostTest, AGroupChangeReachesWhatUsesTheGroupNameInTheSameApply) {
  auto config = [](const std::string& group) {
    return R"(
resource "corvane_group" "team" {
  name                  = "vp-team"
  delete_on_destruction = true
}

resource "corvane_template" "t" {
  name   = "vp-moved"
  cpu    = 0.5
  memory = 128
)" + group + R"(}

resource "corvane_security_group" "dep" {
  name        = "vp-dep"
  description = "owned by ${corvane_template.t.gname}"
  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}
)";
  };
  WriteConfig(config(""));
  ProcessResult r = Trace({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string first = StateValues("corvane_security_group.dep").value("description", "");
  WriteConfig(config("  group  = corvane_group.team.name\n"));
  r = Trace({"plan"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("~ gname = \"corvaneadmin\" -> (known after apply)"));
  r = Trace({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(first, "owned by corvaneadmin");
  EXPECT_EQ(StateValues("corvane_security_group.dep").value("description", ""), "owned by vp-team");
  EXPECT_EQ(StateValues("corvane_template.t").value("gname", ""), "vp-team");
  ExpectEmptyPlan("after the group change");
  EXPECT_EQ(Complaints(), "") << "in the TRACE log";
}

// ignore_changes holds an attribute at its stored value while the update changes what
// it is computed from (a template's text, when its cpu changes): the plan keeps the
// stored text, the apply's result keeps it too (the host holds the result to the plan),
// and the next plan is empty.
TEST_P(ValidPlansHostTest, IgnoreChangesHoldsWhatTheUpdateChanges) {
  auto config = [](const char* cpu) {
    return std::string(R"(
resource "corvane_template" "t" {
  name   = "vp-ignored"
  cpu    = )") + cpu + R"(
  memory = 128
  lifecycle {
    ignore_changes = [template]
  }
}
)";
  };
  WriteConfig(config("0.5"));
  ProcessResult r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  WriteConfig(config("1"));
  r = Warn({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(StateValues("corvane_template.t").value("cpu", 0.0), 1.0);
  ExpectEmptyPlan("after the change under ignore_changes");
  EXPECT_EQ(Complaints(), "");
}

// The default provider's endpoint and username come from a resource that a second,
// aliased provider block creates: they are known only after apply. The plan fails
// naming both settings and calls no other endpoint (the environment names one that
// refuses every connection).
TEST_P(ValidPlansHostTest, SettingsKnownOnlyAfterApplyNameTheSetting) {
  tf_->WriteFile("main.tf", R"(
terraform {
  required_providers {
    corvane = { source = "corvane/corvane" }
  }
}

provider "corvane" {
  alias    = "known"
  endpoint = ")" + sim_->url() + R"("
  username = ")" + sim_->user() + R"("
  password = ")" + sim_->password() + R"("
}

resource "corvane_security_group" "source" {
  provider = corvane.known
  name     = "vp-source"
  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}

provider "corvane" {
  endpoint = ")" + sim_->url() + R"(${replace(corvane_security_group.source.uname, "/.*/", "")}"
  username = corvane_security_group.source.uname
}

data "corvane_group" "users" {
  name = "users"
}
)");
  ProcessResult r = Run({"plan"}, {{"CORVANE_ENDPOINT", "http://127.0.0.1:1/RPC2"}, {"CORVANE_USERNAME", "nobody"}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string err = Flatten(r.err);
  EXPECT_THAT(err, HasSubstr("the provider settings \"endpoint\" and \"username\" are not known until apply"));
  EXPECT_THAT(err, HasSubstr("does not fall back to CORVANE_ENDPOINT and CORVANE_USERNAME"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("127.0.0.1:1")));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ValidPlansHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
