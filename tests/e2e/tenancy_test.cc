// corvane_group, corvane_virtual_data_center and their data sources under
// both real hosts (each skipped, with the reason, when it is not available)
// against a corvane-sim that each test starts: one configuration with both
// resources and both data sources through create, an empty second plan, a
// quota change, a rename planned as a replacement, a member taken out of the group, data-center
// member changes counted by the simulator,
// import, and destroy with and without delete_on_destruction. The host's
// TRACE log must hold no inconsistent result and no "was null, but now".
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/client.h"
#include "crvapi/controller.h"
#include "crvapi/group.h"
#include "crvapi/user.h"
#include "crvapi/vdc.h"
#include "crvapi/zone.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A name that the template text must escape: it reads back as written.
const char kVDCName[] = "prod \"eu\" \\ 1";

class TenancyHostTest : public SimHostTest {
 protected:
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "0", "--hosts", "3", "--extra-user", "alice", "--extra-user", "bob"};
    return o;
  }
  // Every run appends to the trace log; the checks read all of it.
  bool TraceEveryRun() const override { return true; }

  int64_t UserID(const std::string& name) {
    auto id = ctl_.Users().ByName(name);
    return id.ok() ? *id : -1;
  }

  // "users [..] admins [..] ds id:images,size net id:leases img id:rvms vm cpu,memory,vms" of a group.
  std::string Group(const std::string& name) {
    auto id = ctl_.Groups().ByName(name);
    if (!id.ok()) return id.error().message();
    auto g = ctl_.Group(*id).Info(false);
    if (!g.ok()) return g.error().message();
    auto ids = [](const std::vector<int64_t>& v) {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
      return s + "]";
    };
    std::string s = "users " + ids(g->Users.ID) + " admins " + ids(g->Admins.ID);
    for (const auto& d : g->Datastore) s += fmt::format(" ds {}:{},{}", d.ID, d.Images, d.Size);
    for (const auto& n : g->Network) s += fmt::format(" net {}:{}", n.ID, n.Leases);
    for (const auto& i : g->Image) s += fmt::format(" img {}:{}", i.ID, i.RVMs);
    if (g->VM) s += fmt::format(" vm {},{},{}", g->VM->CPU, g->VM->Memory, g->VM->VMs);
    return s;
  }

  // "groups [..] zone:kind:id ..." of a virtual data center.
  std::string VDC(const std::string& name) {
    auto id = ctl_.VDCs().ByName(name);
    if (!id.ok()) return id.error().message();
    auto v = ctl_.VDC(*id).Info(false);
    if (!v.ok()) return v.error().message();
    std::string s = "groups";
    for (int64_t g : v->Groups.ID) s += " " + std::to_string(g);
    for (const auto& h : v->Hosts) s += fmt::format(" {}:host:{}", h.ZoneID, h.HostID);
    for (const auto& d : v->Datastores) s += fmt::format(" {}:ds:{}", d.ZoneID, d.DatastoreID);
    return s;
  }

  // How often the simulator has answered `method` so far.
  int Calls(const std::string& method) {
    auto r = client_->Call("sim.calls", {});
    if (!r.ok()) return -1;
    auto j = nlohmann::json::parse(r->Body(), nullptr, false);
    if (j.is_discarded() || !j.contains(method)) return 0;
    return j[method].get<int>();
  }

};

// The configuration: a group with its users, an administrator and quotas of
// every kind; a group that stays in the cloud on destroy; a data center over
// two zones; both data sources by name.
std::string Config(const std::string& users, int64_t alice, int64_t zone, const std::string& group_name, int vms,
                   const std::string& zone0_hosts, const std::string& vdc_groups, bool data_sources,
                   bool network_quota) {
  std::string resources = fmt::format(R"(
resource "corvane_group" "devs" {{
  name                  = "{group_name}"
  template              = "DESCRIPTION=\"team\""
  users                 = [{users}]
  admins                = [{alice}]
  delete_on_destruction = true
  quotas {{
    datastore_quotas {{
      id     = 1
      images = 10
      size   = 1000
    }}
{network_quota}    image_quotas {{
      id          = 7
      running_vms = 2
    }}
    vm_quotas {{
      cpu              = 2.5
      memory           = 4096
      running_cpu      = 1.5
      running_memory   = 2048
      running_vms      = 2
      system_disk_size = 10000
      vms              = {vms}
    }}
  }}
}}

resource "corvane_group" "kept" {{
  name     = "kept"
  template = "DESCRIPTION=\"stays\""
}}

resource "corvane_virtual_data_center" "prod" {{
  name      = "prod \"eu\" \\ 1"
  group_ids = [{vdc_groups}]
  zones {{
    id            = 0
    host_ids      = [{zone0_hosts}]
    datastore_ids = [1]
  }}
  zones {{
    id       = {zone}
    host_ids = [2]
  }}
}}
)",
                     fmt::arg("group_name", group_name), fmt::arg("alice", alice), fmt::arg("users", users),
                     fmt::arg("vms", vms), fmt::arg("zone", zone), fmt::arg("zone0_hosts", zone0_hosts),
                     fmt::arg("vdc_groups", vdc_groups),
                     fmt::arg("network_quota", network_quota ? "    network_quotas {\n      id     = 3\n"
                                                               "      leases = 20\n    }\n"
                                                             : ""));
  if (!data_sources) return resources;
  // Added once the resources exist: the old host reads a data source whose
  // arguments are known at plan time, before the resources are created.
  return resources + R"(
data "corvane_group" "devs" {
  name = corvane_group.devs.name
}

data "corvane_virtual_data_center" "prod" {
  name = corvane_virtual_data_center.prod.name
}

output "cpu" {
  value = [for q in data.corvane_group.devs.quotas : [for v in q.vm_quotas : v.cpu]]
}

output "zones" {
  value = length(data.corvane_virtual_data_center.prod.zones)
}
)";
}

TEST_P(TenancyHostTest, GroupsDataCentersAndTheirDataSources) {
  const int64_t alice = UserID("alice"), bob = UserID("bob");
  auto zone = ctl_.Zones().Create("NAME=\"second\"\nENDPOINT=\"http://127.0.0.1:1/RPC2\"");
  ASSERT_TRUE(zone.ok()) << zone.error().message();
  bool data_sources = false, network_quota = true;
  std::string users = fmt::format("{}, {}", alice, bob);
  auto config = [&](const std::string& name, int vms, const std::string& hosts, const std::string& groups) {
    WriteConfig(Config(users, alice, *zone, name, vms, hosts, groups, data_sources, network_quota));
  };

  config("devs", 4, "0", "corvane_group.devs.id");
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  data_sources = true;
  config("devs", 4, "0", "corvane_group.devs.id");
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Group("devs"), fmt::format("users [{} {}] admins [{}] ds 1:10,1000 net 3:20 img 7:2 vm 2.5,4096,4", alice,
                                       bob, alice));
  const std::string devs = StateID("corvane_group.devs"), kept = StateID("corvane_group.kept");
  EXPECT_EQ(VDC(kVDCName), fmt::format("groups {} 0:host:0 {}:host:2 0:ds:1", devs, *zone));

  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "a second plan must be empty:\n" << r.out << r.err;

  // the data sources by name; a CPU quota of 2.5 shows 2.5
  r = Run({"output", "-json", "cpu"});
  EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false).dump(), "[[2.5]]") << r.out << r.err;
  r = Run({"output", "-json", "zones"});
  EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false).dump(), "2") << r.out << r.err;

  // a quota change reaches the simulator; the network quota taken out is gone
  network_quota = false;
  config("devs", 8, "0", "corvane_group.devs.id");
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Group("devs"), fmt::format("users [{} {}] admins [{}] ds 1:10,1000 img 7:2 vm 2.5,4096,8", alice, bob,
                                       alice));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // the cloud cannot rename a group: a new name replaces it (the data sources are
  // left out: the old host would read the new name before the group has it)
  data_sources = false;
  config("developers", 8, "0", "corvane_group.devs.id");
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("corvane_group.devs must be replaced"));
  EXPECT_THAT(Flatten(r.out), HasSubstr("# forces replacement"));
  data_sources = true;

  // one host more in zone 0: exactly one add call and no removal; a second
  // group in the data center; a member taken out of the group
  const int adds = Calls("crv.vdc.addhost"), dels = Calls("crv.vdc.delhost");
  users = std::to_string(alice);
  config("devs", 8, "0, 1", "corvane_group.devs.id, corvane_group.kept.id");
  r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Group("devs"), HasSubstr(fmt::format("users [{}] admins [{}]", alice, alice)));
  EXPECT_EQ(Calls("crv.vdc.addhost") - adds, 1);
  EXPECT_EQ(Calls("crv.vdc.delhost") - dels, 0);
  EXPECT_EQ(VDC(kVDCName), fmt::format("groups {} {} 0:host:0 {}:host:2 0:host:1 0:ds:1", devs, kept, *zone));
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // import by ID reads the whole data center back: nothing to change
  const std::string prod = StateID("corvane_virtual_data_center.prod");
  r = Run({"state", "rm", "corvane_virtual_data_center.prod"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"import", "corvane_virtual_data_center.prod", prod});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the imported data center must plan no change:\n" << r.out << r.err;

  // destroy: the group with delete_on_destruction goes, the other stays
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Group("devs"), "resource not found");
  EXPECT_THAT(Group("kept"), HasSubstr("users []"));
  EXPECT_EQ(VDC(kVDCName), "resource not found");

  const std::string log = TraceLog();
  ASSERT_THAT(log, HasSubstr("TRACE"));
  EXPECT_THAT(log, Not(HasSubstr("Provider produced inconsistent")));
  EXPECT_THAT(log, Not(HasSubstr("was null, but now")));
}

INSTANTIATE_TEST_SUITE_P(Hosts, TenancyHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
