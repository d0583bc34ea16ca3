// What the plan says is what the cloud holds, for networks (reservations
// included), security groups, groups, data centers and ACL rules, under both
// real hosts (each skipped, with the reason, when it is not available) against
// a corvane-sim that each test starts: removals from the configuration reach
// the cloud, drift made through the API shows in the plan and is repaired,
// imports (by ID, and by an import block with -generate-config-out under the
// current host) plan no change, a failed commit is retried, and a range with
// leases is resized in place. Each table shares one configuration and one
// apply, so that the runs stay few.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crvapi/acl.h"
#include "crvapi/cluster.h"
#include "crvapi/group.h"
#include "crvapi/securitygroup.h"
#include "crvapi/user.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/zone.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The helpers below read the cloud through ctl_ and not through Terraform's state, and flatten
// each record to one line, so a test compares whole entities with one string. A failed read gives
// back the error's text in place of the line: the comparison then fails and prints the reason.
class PlanMatchesCloudTest : public SimHostTest {
 protected:
  // The tests depend on these options: the hosts are addressed as 0, 1 and 2 (the drift test adds
  // host 2), and alice is looked up by name without a check that she exists.
  corvane_test::SimProcess::Options SimOptions() const override {
    corvane_test::SimProcess::Options o;
    o.args = {"--lifecycle-ms", "0", "--hosts", "3", "--extra-user", "alice"};
    return o;
  }
  // ExpectCleanTrace looks for texts that must be absent, which proves something only when the
  // runs have left a trace to search.
  bool TraceEveryRun() const override { return true; }

  // An address that is not in the state gives -1; any other text has to begin with a number, since
  // std::stoll throws otherwise.
  int64_t ID(const std::string& address) {
    const std::string id = StateID(address);
    return id == "<none>" ? -1 : std::stoll(id);
  }

  // A template as one line: its pairs and vectors sorted (the cloud keeps
  // the order of the last text written, which says nothing here).
  static std::string Line(const crvapi::dynamic::Template& tpl) {
    // Each element's white space is squeezed while it is copied: a run of spaces and newlines
    // becomes one space, and none is kept at the start, at the end, after '[' or before ']'. A
    // rule spread over several lines thus reads RULE=[PROTOCOL="TCP", RULE_TYPE="INBOUND"]. Runs
    // inside quoted values shrink in the same way.
    std::vector<std::string> elements;
    for (const auto& e : tpl.Elements()) {
      if (e.Key() == "CORVANE_CREATE_TOKEN") continue;  // the create's proof, not what the plan manages
      std::string out;
      bool space = false;
      for (char c : e.String()) {
        if (c == '\n' || c == ' ') {
          space = !out.empty();
          continue;
        }
        // The space is written late, when the next visible character is known. That is what lets
        // it be dropped before ']' and at the end of the element.
        if (space && out.back() != '[' && c != ']') out += ' ';
        space = false;
        out += c;
      }
      elements.push_back(out);
    }
    // The sort puts the ICMP rule before the TCP one in the expected texts, in whatever order the
    // rules were written. A test that cares about the order of rules cannot use this line.
    std::sort(elements.begin(), elements.end());
    std::string s;
    for (const std::string& e : elements) s += (s.empty() ? "" : " ") + e;
    return s;
  }
  // The number after "outdated=" counts the machines that do not run the current rules yet. The
  // commit test reads it to tell a pending commit (1) from a finished one (0).
  std::string SecurityGroup(int64_t id) {
    auto g = ctl_.SecurityGroup(id).Info(false);
    if (!g.ok()) return g.error().message();
    return Line(g->Template) + fmt::format(" outdated={}", g->OutdatedVMs.ID.size());
  }
  // "TEMPLATE | size:leases ..." of a network.
  std::string Network(int64_t id) {
    // The bar is written even when the network has no range, so a line ending in "|" proves that
    // every range is gone. Starting a substring with "| " also ties it to the first range.
    auto n = ctl_.VirtualNetwork(id).Info(false);
    if (!n.ok()) return n.error().message();
    std::string s = Line(n->Template) + " |";
    for (const auto& ar : n->ARs) s += fmt::format(" {}:{}", ar.Size, ar.Leases.size());
    return s;
  }
  // The IDs of a network's clusters, "0 100" (as the record lists them).
  std::string Clusters(int64_t id) {
    auto n = ctl_.VirtualNetwork(id).Info(false);
    if (!n.ok()) return n.error().message();
    std::string s;
    for (int64_t c : n->Clusters.ID) s += (s.empty() ? "" : " ") + std::to_string(c);
    return s;
  }
  // "AR_ID:size:leases ..." of a network's ranges.
  std::string Ranges(int64_t id) {
    // Unlike Network, this keeps the range's ID, which tells a resize from a range made again:
    // 0:4:0 turning into 0:8:0 is the same range, 2:8:0 is another one.
    auto n = ctl_.VirtualNetwork(id).Info(false);
    if (!n.ok()) return n.error().message();
    std::string s;
    for (const auto& ar : n->ARs) s += fmt::format("{}{}:{}:{}", s.empty() ? "" : " ", ar.ID, ar.Size, ar.Leases.size());
    return s;
  }
  // A second cluster.
  int64_t Cluster() {
    auto c = ctl_.Clusters().Create("second");
    // GoogleTest's ASSERT macros need a function that returns void, so a failure is recorded with
    // EXPECT and the caller goes on with -1.
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? *c : -1;
  }
  // "users [..] template | quotas" of a group.
  std::string Group(int64_t id) {
    // The count of users includes members whose primary group this is, while the resource's users
    // attribute leaves them out. The VM part is written only when the record has one, so a group
    // that never had quotas ends in "|".
    auto g = ctl_.Group(id).Info(false);
    if (!g.ok()) return g.error().message();
    std::string s = fmt::format("users {} template {} |", g->Users.ID.size(), Line(g->Template));
    for (const auto& d : g->Datastore) s += fmt::format(" ds {}:{},{}", d.ID, d.Images, d.Size);
    if (g->VM) s += fmt::format(" vm {},{}", g->VM->CPU, g->VM->VMs);
    return s;
  }
  // "groups N | zone:kind:id ..." of a data center.
  std::string VDC(int64_t id) {
    // Hosts and datastores stay in the record's order, without a sort, so comparing two of these
    // lines compares the order as well.
    auto v = ctl_.VDC(id).Info(false);
    if (!v.ok()) return v.error().message();
    std::string s = fmt::format("groups {} |", v->Groups.ID.size());
    for (const auto& h : v->Hosts) s += fmt::format(" {}:host:{}", h.ZoneID, h.HostID);
    for (const auto& d : v->Datastores) s += fmt::format(" {}:ds:{}", d.ZoneID, d.DatastoreID);
    return s;
  }

  // What the next plan does to the `ar` blocks of `address`, one entry per
  // member: "ar[i].member" for a planned change, "ar[i].member=?" for a value
  // known only after the apply, "ar[i]+" and "ar[i]-" for a block added or
  // taken away. Members planned as they are stored are left out.
  std::string RangeChanges(const std::string& address) {
    // The JSON form of a plan can be shown only from a saved plan file, hence the two runs. The
    // plan is not applied, so a caller can ask what would happen and apply afterwards.
    ProcessResult p = Run({"plan", "-out=ranges.tfplan"});
    if (p.exit_code != 0) return "plan failed: " + p.out + p.err;
    ProcessResult r = Run({"show", "-json", "ranges.tfplan"});
    // Parsing without exceptions turns unreadable output into a discarded value, and the caller
    // then sees the raw output in its failed comparison.
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded()) return "no plan: " + r.out + r.err;
    const nlohmann::json none = nlohmann::json::array();
    for (const auto& rc : j["resource_changes"]) {
      if (rc.value("address", "") != address) continue;
      const nlohmann::json& change = rc["change"];
      // "before" is null for a create and "after" is null for a delete. Taking an empty list for
      // either makes every block count as added or as taken away, without a special case further
      // down.
      const nlohmann::json& before = change["before"].is_object() ? change["before"].value("ar", none) : none;
      const nlohmann::json& after = change["after"].is_object() ? change["after"].value("ar", none) : none;
      const nlohmann::json unknown = change["after_unknown"].is_object() ? change["after_unknown"].value("ar", none) : none;
      std::vector<std::string> out;
      // Blocks are matched by position and not by address or ID. Taking out the first of two
      // blocks would thus show as changed members of ar[0] and as "ar[1]-".
      for (size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
        const std::string at = fmt::format("ar[{}]", i);
        if (i >= after.size()) {
          out.push_back(at + "-");
          continue;
        }
        // No "continue" here: an added block still goes through its members, so that those left to
        // the cloud are listed. A new range without a MAC gives "ar[0]+ ar[0].ar_id=?
        // ar[0].mac=?". Its known members are not listed.
        if (i >= before.size()) out.push_back(at + "+");
        // A value known only after the apply is absent from "after".
        std::set<std::string> members;
        for (const auto& [member, value] : after[i].items()) members.insert(member);
        if (i < unknown.size() && unknown[i].is_object()) {
          for (const auto& [member, value] : unknown[i].items()) members.insert(member);
        }
        // The set yields the names in alphabetical order, which fixes the order of the expected
        // texts: ar_id, ip4, mac.
        for (const std::string& member : members) {
          // Whether a value is unknown is checked before the values are compared. An unknown one
          // is absent from "after" and would otherwise pass for a plain change to null.
          const bool later = i < unknown.size() && unknown[i].is_object() && unknown[i].value(member, false) == true;
          if (later) {
            out.push_back(at + "." + member + "=?");
          } else if (i < before.size() && before[i].value(member, nlohmann::json()) != after[i].value(member, nlohmann::json())) {
            out.push_back(at + "." + member);
          }
        }
      }
      std::string s;
      for (const std::string& e : out) s += (s.empty() ? "" : " ") + e;
      // An empty result means that the resource is in the plan with no difference in its ranges;
      // "no change" below means that the plan does not list the address at all.
      return s;
    }
    return "no change";
  }

  // Terraform can log a mismatch between the plan and the provider's result as a warning and still
  // exit with 0, so exit codes alone do not show it. Tests call this last, when their runs are
  // done.
  void ExpectCleanTrace() {
    const std::string log = TraceLog();
    EXPECT_THAT(log, Not(HasSubstr("Provider produced inconsistent")));
    EXPECT_THAT(log, Not(HasSubstr("was null, but now")));
  }
};

// Every optional attribute and block of the issue, declared.
std::string Full(int64_t alice, int64_t cluster) {
  // The text goes through fmt::format, so literal braces are doubled; kRemoved does not and has
  // single ones. The tests below compare the cloud with these values literally, so a change here
  // must be carried into their expected lines. The network "net" has room for both its users: of 8
  // addresses 2 are held and 2 go to the reservation "res".
  return fmt::format(R"(
resource "corvane_security_group" "sg" {{
  name        = "sg"
  description = "web"
  rule {{
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
    ip        = "10.0.0.0"
    size      = "16"
  }}
  rule {{
    protocol  = "ICMP"
    rule_type = "OUTBOUND"
    icmp_type = "8"
  }}
}}

resource "corvane_virtual_network" "net" {{
  name         = "net"
  description  = "lan"
  dns          = "10.1.0.53"
  gateway      = "10.1.0.254"
  network_mask = "255.255.255.0"
  mtu          = 9000
  guest_mtu    = 1400
  hold_size    = 2
  ip_hold      = "10.1.0.1"
  security_groups = [0, corvane_security_group.sg.id]
  clusters     = [0, {cluster}]
  ar {{
    ip4  = "10.1.0.1"
    size = 8
  }}
}}

resource "corvane_virtual_network" "res" {{
  name             = "res"
  description      = "carved"
  reservation_vnet = corvane_virtual_network.net.id
  reservation_size = 2
}}

resource "corvane_virtual_network" "base" {{
  name        = "base"
  description = "base"
  ar {{
    ip4  = "10.2.0.1"
    size = 4
  }}
}}

resource "corvane_virtual_network" "res2" {{
  name             = "res2"
  description      = "mine"
  reservation_vnet = corvane_virtual_network.base.id
  reservation_size = 2
}}

resource "corvane_group" "g" {{
  name     = "g"
  template = "DESCRIPTION=\"team\""
  users    = [{alice}]
  delete_on_destruction = true
  quotas {{
    datastore_quotas {{
      id     = 1
      images = 2
    }}
    vm_quotas {{
      vms = 3
    }}
  }}
}}

resource "corvane_virtual_data_center" "v" {{
  name      = "v"
  group_ids = [corvane_group.g.id]
  zones {{
    id            = 0
    host_ids      = [0, 1]
    datastore_ids = [1]
  }}
}}
)",
                     fmt::arg("alice", alice), fmt::arg("cluster", cluster));
}

// The same resources with every optional attribute and block taken out.
const char kRemoved[] = R"(
resource "corvane_security_group" "sg" {
  name = "sg"
  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
  }
  rule {
    protocol  = "ICMP"
    rule_type = "OUTBOUND"
  }
}

resource "corvane_virtual_network" "net" {
  name = "net"
}

resource "corvane_virtual_network" "base" {
  name        = "base"
  description = "base"
  ar {
    ip4  = "10.2.0.1"
    size = 4
  }
}

resource "corvane_virtual_network" "res2" {
  name             = "res2"
  reservation_vnet = corvane_virtual_network.base.id
  reservation_size = 2
}

resource "corvane_group" "g" {
  name = "g"
  delete_on_destruction = true
}

resource "corvane_virtual_data_center" "v" {
  name = "v"
  zones {
    id            = 0
    datastore_ids = [1]
  }
}
)";

// Both configurations use the same resource addresses, so the second apply has to change the
// existing entities and not make new ones. The cloud is read after each apply, because an empty
// plan alone would also come from a provider that forgets an attribute without clearing it.
TEST_P(PlanMatchesCloudTest, RemovalReachesTheCloud) {
  const int64_t cluster = Cluster();
  WriteConfig(Full(ctl_.Users().ByName("alice").value(), cluster));
  ApplyThenEmptyPlan("create");
  // The IDs are taken once, after the create, and used again after the removal. If a resource were
  // replaced when it should be updated, its case below would still read the old ID and fail.
  const int64_t sg = ID("corvane_security_group.sg"), net = ID("corvane_virtual_network.net"),
                res = ID("corvane_virtual_network.res"), res2 = ID("corvane_virtual_network.res2"),
                g = ID("corvane_group.g"), v = ID("corvane_virtual_data_center.v");
  // A reservation gets its description and keeps the MTU values it inherits.
  EXPECT_EQ(Network(res), fmt::format("DESCRIPTION=\"carved\" DNS=\"10.1.0.53\" GATEWAY=\"10.1.0.254\" GUEST_MTU=\"1400\" "
                                      "MTU=\"9000\" NETWORK_MASK=\"255.255.255.0\" SECURITY_GROUPS=\"0,{}\" VN_MAD=\"bridge\" | 2:0",
                                      sg));
  // The parent "base" sets neither DNS nor MTU, so this reservation has no DNS pair and shows 1500
  // for both MTU values, where "res" above shows its parent's 9000 and 1400.
  EXPECT_EQ(Network(res2), "DESCRIPTION=\"mine\" GUEST_MTU=\"1500\" MTU=\"1500\" SECURITY_GROUPS=\"0\" VN_MAD=\"bridge\" | 2:0");
  EXPECT_EQ(Clusters(net), fmt::format("0 {}", cluster));

  // The reservation "res" is gone from this configuration because its parent loses every range,
  // while "res2" stays on an unchanged parent to show a description being cleared. The data
  // center's zone keeps its datastore, since a zone block that names no member is refused at plan.
  WriteConfig(kRemoved);
  ApplyThenEmptyPlan("removal");
  struct Case {
    const char* what;
    // A function and not a string, so that the cloud is read when the loop runs.
    std::function<std::string()> cloud;
    std::string want;
  };
  // Taken out does not always mean absent. The MTU pairs go back to 1500, the security groups to 0
  // and the clusters to 0, while DNS, gateway, mask and description disappear. For the group, the
  // datastore entry is gone but the VM quotas remain with -1 in both fields. The two spaces after
  // "template" come from an empty template.
  const Case cases[] = {
      {"rule attributes and description", [&] { return SecurityGroup(sg); },
       "RULE=[PROTOCOL=\"ICMP\", RULE_TYPE=\"OUTBOUND\"] RULE=[PROTOCOL=\"TCP\", RULE_TYPE=\"INBOUND\"] outdated=0"},
      {"network keys, security groups, holds and every range", [&] { return Network(net); },
       "GUEST_MTU=\"1500\" MTU=\"1500\" SECURITY_GROUPS=\"0\" VN_MAD=\"bridge\" |"},
      {"network clusters: back to the default one", [&] { return Clusters(net); }, "0"},
      {"a reservation's description", [&] { return Network(res2); },
       "GUEST_MTU=\"1500\" MTU=\"1500\" SECURITY_GROUPS=\"0\" VN_MAD=\"bridge\" | 2:0"},
      {"template, users and quotas", [&] { return Group(g); }, "users 0 template  | vm -1,-1"},
      {"group_ids and host_ids", [&] { return VDC(v); }, "groups 0 | 0:ds:1"},
  };
  // EXPECT and not ASSERT, so that one run reports every attribute that was left behind.
  for (const Case& c : cases) EXPECT_EQ(c.cloud(), c.want) << c.what;

  // The destroy is part of the test so that its trace is checked too. It has to remove "res2"
  // before "base" and to cope with entities whose optional parts are already cleared.
  ProcessResult r = Run({"destroy", "-auto-approve"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectCleanTrace();
}

// The drifts are all made first, then shown by one plan and repaired by one apply. They touch four
// different entities, so none hides another.
TEST_P(PlanMatchesCloudTest, DriftShowsAndIsRepaired) {
  WriteConfig(Full(ctl_.Users().ByName("alice").value(), Cluster()));
  ApplyThenEmptyPlan("create");
  const int64_t sg = ID("corvane_security_group.sg"), net = ID("corvane_virtual_network.net"),
                g = ID("corvane_group.g"), v = ID("corvane_virtual_data_center.v");
  // These lines, read right after a clean create, are the expected result of the repair, so a
  // repair that restores the drifted value but loses another one also fails.
  const std::string sg_before = SecurityGroup(sg), net_before = Network(net), g_before = Group(g),
                    v_before = VDC(v);
  struct Case {
    const char* what;
    std::function<crvapi::Status()> drift;
    // A piece of the plan as the host prints it. Quotes inside a string value carry a backslash
    // there, hence the triple escapes in the template's case.
    const char* plan_shows;
    std::function<std::string()> cloud;
    std::string repaired;
  };
  const Case cases[] = {
      {"a RANGE on the ICMP rule",
       [&] {
         return ctl_.SecurityGroup(sg).Update(
             "RULE=[PROTOCOL=\"TCP\",RULE_TYPE=\"INBOUND\",RANGE=\"22\",IP=\"10.0.0.0\",SIZE=\"16\"]\n"
             "RULE=[PROTOCOL=\"ICMP\",RULE_TYPE=\"OUTBOUND\",ICMP_TYPE=\"8\",IP=\"10.9.9.9\"]\nDESCRIPTION=\"web\"",
             crvapi::UpdateType::Replace);
       },
       "- ip = \"10.9.9.9\"", [&] { return SecurityGroup(sg); }, sg_before},
      {"a network's DNS and description",
       [&] {
         // Three things drift at once: DNS has another value, and since Replace drops what the
         // text leaves out, the description and the declared security group are gone. The other
         // keys are repeated as they were. The plan is searched for the description, and the
         // comparison after the repair covers all three.
         return ctl_.VirtualNetwork(net).Update("VN_MAD=\"bridge\"\nDNS=\"8.8.8.8\"\nMTU=\"9000\"\nGUEST_MTU=\"1400\"\nGATEWAY=\"10.1.0.254\"\n"
                                                "NETWORK_MASK=\"255.255.255.0\"\nSECURITY_GROUPS=\"0\"",
                                                crvapi::UpdateType::Replace);
       },
       "+ description = \"lan\"", [&] { return Network(net); }, net_before},
      {"a group's template",
       [&] { return ctl_.Group(g).Update("DESCRIPTION=\"hacked\"", crvapi::UpdateType::Replace); },
       "DESCRIPTION=\\\"hacked\\\"", [&] { return Group(g); }, g_before},
      {"a host added to the data center", [&] { return ctl_.VDC(v).AddHost(0, 2); }, "- 2,",
       [&] { return VDC(v); }, v_before},
  };
  for (const Case& c : cases) {
    crvapi::Status st = c.drift();
    // A drift that was not made would turn the later checks into noise, so the test stops here.
    ASSERT_TRUE(st.ok()) << c.what << ": " << st.error().message();
  }
  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  // With -detailed-exitcode, 0 means no change, 1 an error and 2 a plan with changes. Expecting 2
  // tells a plan that shows the drift from one that failed.
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  // The pieces have single spaces where the host pads its columns, so they are searched in the
  // flattened output. The raw output is printed on failure.
  for (const Case& c : cases) EXPECT_THAT(Flatten(r.out), HasSubstr(c.plan_shows)) << c.what << "\n" << r.out;
  ApplyThenEmptyPlan("repair");
  for (const Case& c : cases) EXPECT_EQ(c.cloud(), c.repaired) << c.what;
  ExpectCleanTrace();
}

// Entities made through the API, and the configuration that declares their
// actual values.
struct Imported {
  std::string address;
  std::string id;
};

// The entities are made through the API alone, then described twice: by import blocks with a
// generated configuration, and by a written one. Only the second part puts them into the state, so
// the first leaves nothing behind that could stop the import commands.
TEST_P(PlanMatchesCloudTest, ImportsPlanNoChange) {
  const int64_t alice = ctl_.Users().ByName("alice").value();
  auto sg = ctl_.SecurityGroups().Create("NAME=\"isg\"");
  ASSERT_TRUE(sg.ok()) << sg.error().message();
  // The cloud gets the TCP rule first, the configuration below declares the ICMP rule first. The
  // order of rules must not plan a change.
  ASSERT_TRUE(ctl_.SecurityGroup(*sg)
                  .Update("RULE=[PROTOCOL=\"TCP\",RULE_TYPE=\"INBOUND\",RANGE=\"22\"]\n"
                          "RULE=[PROTOCOL=\"ICMP\",RULE_TYPE=\"OUTBOUND\"]\nDESCRIPTION=\"imported\"",
                          crvapi::UpdateType::Merge)
                  .ok());
  auto net = ctl_.VirtualNetworks().Create("NAME=\"inet\"\nVN_MAD=\"bridge\"\nBRIDGE=\"br9\"", 0);
  ASSERT_TRUE(net.ok()) << net.error().message();
  const crvapi::VirtualNetworkController vn = ctl_.VirtualNetwork(*net);
  // The configuration below declares neither the MTU values nor the driver. Both are in the cloud,
  // and leaving them out must not plan a change.
  ASSERT_TRUE(vn.Update("MTU=\"1500\"\nGUEST_MTU=\"1500\"\nDESCRIPTION=\"imported\"", crvapi::UpdateType::Merge).ok());
  ASSERT_TRUE(vn.AddAR("AR=[AR_ID=\"0\",TYPE=\"IP4\",IP=\"10.7.0.1\",SIZE=\"8\"]").ok());
  ASSERT_TRUE(vn.Hold("LEASES=[IP=10.7.0.2]").ok());
  ASSERT_TRUE(vn.Hold("LEASES=[IP=10.7.0.3]").ok());
  // The reservation comes after the parent's update on purpose. Nothing here gives it a
  // description, yet the configuration declares "imported" for it: it takes the parent's.
  auto res = vn.Reserve("SIZE=2\nNAME=\"ires\"");
  ASSERT_TRUE(res.ok()) << res.error().message();
  auto g = ctl_.Groups().Create("ig");
  ASSERT_TRUE(g.ok()) << g.error().message();
  // The configuration writes this same pair with spaces around the equals sign, which must not
  // count as a change.
  ASSERT_TRUE(ctl_.Group(*g).Update("DESCRIPTION=\"imported\"", crvapi::UpdateType::Replace).ok());
  ASSERT_TRUE(ctl_.User(alice).AddGroup(*g).ok());
  ASSERT_TRUE(ctl_.Group(*g).Quota("VM=[VMS=\"4\"]").ok());
  auto v = ctl_.VDCs().Create("NAME=\"iv\"", -1);
  ASSERT_TRUE(v.ok()) << v.error().message();
  // Members listed in another order than the configuration's.
  ASSERT_TRUE(ctl_.VDC(*v).AddHost(0, 2).ok());
  ASSERT_TRUE(ctl_.VDC(*v).AddHost(0, 0).ok());
  ASSERT_TRUE(ctl_.VDC(*v).AddGroup(*g).ok());
  auto acl = ctl_.ACLs().CreateRule("10000000A", "1400000000", "3");
  ASSERT_TRUE(acl.ok()) << acl.error().message();
  // Both ways of importing run over this one list. Its length is also written in the plan summary
  // expected below ("6 to import"), so an added entity needs that text changed and a resource
  // block in the written configuration.
  const std::vector<Imported> imported = {
      {"corvane_security_group.isg", std::to_string(*sg)},  {"corvane_virtual_network.inet", std::to_string(*net)},
      {"corvane_virtual_network.ires", std::to_string(*res)}, {"corvane_group.ig", std::to_string(*g)},
      {"corvane_virtual_data_center.iv", std::to_string(*v)}, {"corvane_acl.iacl", std::to_string(*acl)},
  };

  // The old host is left out of this part, and goes straight to the import by ID.
  if (!tf_->old_host()) {
    // An import block with a generated configuration: it validates, and its
    // plan imports without a change.
    std::string blocks;
    for (const Imported& i : imported) blocks += fmt::format("import {{\n  to = {}\n  id = \"{}\"\n}}\n", i.address, i.id);
    WriteConfig(blocks);
    // This run writes generated.tf into the work directory. The runs after it read that file as
    // part of the configuration, next to the import blocks.
    ProcessResult r = Run({"plan", "-generate-config-out=generated.tf"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Run({"validate"});
    EXPECT_EQ(r.exit_code, 0) << "the generated configuration must validate:\n"
                              << ReadFile(tf_->work_dir() + "/generated.tf") << r.out << r.err;
    // A second plan without the flag is what tests the generated text: anything in it that differs
    // from the cloud would show as "to change" or "to add". The plan is not applied, so the state
    // stays empty.
    r = Run({"plan"});
    EXPECT_THAT(Flatten(r.out), HasSubstr("Plan: 6 to import, 0 to add, 0 to change, 0 to destroy."))
        << ReadFile(tf_->work_dir() + "/generated.tf") << r.out << r.err;
    // The next configuration declares the same addresses, and Terraform refuses a resource that is
    // declared twice in one directory.
    std::remove((tf_->work_dir() + "/generated.tf").c_str());
  }

  // By ID, with a configuration of the entities' actual values.
  WriteConfig(fmt::format(R"(
resource "corvane_security_group" "isg" {{
  name        = "isg"
  description = "imported"
  rule {{
    protocol  = "ICMP"
    rule_type = "OUTBOUND"
  }}
  rule {{
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
  }}
}}
resource "corvane_virtual_network" "inet" {{
  name        = "inet"
  bridge      = "br9"
  description = "imported"
  clusters    = [0]
  hold_size   = 2
  ip_hold     = "10.7.0.2"
  ar {{
    ip4  = "10.7.0.1"
    size = 8
  }}
}}
resource "corvane_virtual_network" "ires" {{
  name             = "ires"
  description      = "imported"
  reservation_vnet = {net}
  reservation_size = 2
}}
resource "corvane_group" "ig" {{
  name     = "ig"
  template = "DESCRIPTION = \"imported\""
  users    = [{alice}]
  quotas {{
    vm_quotas {{
      vms = 4
    }}
  }}
}}
resource "corvane_virtual_data_center" "iv" {{
  name      = "iv"
  group_ids = [{g}]
  zones {{
    host_ids = [0, 2]
  }}
}}
resource "corvane_acl" "iacl" {{
  user     = "#10"
  resource = "VM/*"
  rights   = "USE+MANAGE"
}}
)",
                          fmt::arg("net", *net), fmt::arg("alice", alice), fmt::arg("g", *g)));
  // The import command needs the resource block to exist already, which is why the configuration
  // is written first. A failed import stops the test, since the plan would then offer to create
  // that entity.
  for (const Imported& i : imported) {
    ProcessResult r = Run({"import", i.address, i.id});
    ASSERT_EQ(r.exit_code, 0) << i.address << "\n" << r.out << r.err;
  }
  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  // Exit code 0 under -detailed-exitcode says that the plan is empty, for all six entities at
  // once.
  EXPECT_EQ(r.exit_code, 0) << "the imported entities must plan no change:\n" << r.out << r.err;
  ExpectCleanTrace();
}

// A rule for every zone keeps its zone through an import and a replacement;
// left out of the configuration, the plan says that the cloud chooses the new
// rule's zone. The same rule for one zone is another rule.
TEST_P(PlanMatchesCloudTest, AnACLRuleKeepsItsZone) {
  // The last argument is the zone component: 400000000 is what the configuration and the state
  // call "*", and 100000000 further down is zone 0.
  auto all = ctl_.ACLs().CreateRule("100000001", "100400000000", "1", "400000000");
  ASSERT_TRUE(all.ok()) << all.error().message();
  // The zone comes in as a whole attribute line, or as an empty text that declares none. The extra
  // resources are passed as an argument and not as part of the format, so their braces stay
  // single.
  auto config = [&](const std::string& rights, const std::string& zone, const std::string& extra) {
    WriteConfig(fmt::format(R"(
resource "corvane_acl" "all" {{
  user     = "#1"
  resource = "DATASTORE/*"
  rights   = "{rights}"
  {zone}
}}
{extra}
)",
                            fmt::arg("rights", rights), fmt::arg("zone", zone), fmt::arg("extra", extra)));
  };
  // The zone is read from the pool of rules in the cloud's own notation, so a provider that writes
  // "*" into its state but makes a rule for one zone is found out.
  const auto zone_of = [&](int64_t id) {
    auto pool = ctl_.ACLs().Info();
    if (!pool.ok()) return pool.error().message();
    for (const auto& a : pool->ACLs) {
      if (a.ID == id) return a.Zone;
    }
    return std::string("<none>");
  };
  config("USE", "", "");
  ProcessResult r = Run({"import", "corvane_acl.all", std::to_string(*all)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The configuration declares no zone, so the "*" in the state can come only from the cloud, and
  // the empty plan after it shows that an undeclared zone is not taken for a change.
  EXPECT_EQ(StateValues("corvane_acl.all").value("zone", ""), "*");
  ExpectEmptyPlan("the import");

  config("USE+MANAGE", "", "");
  r = Run({"plan"});
  // The cloud has one zone: the plan names it, and says that the new rule
  // leaves the other zones.
  EXPECT_THAT(Flatten(r.out), HasSubstr("zone = \"*\" -> \"0\"")) << r.out;
  // The plan above was not applied, so the same change of rights is still open. This time the zone
  // is declared and has to survive it.
  config("USE+MANAGE", "zone = \"*\"", "");
  ApplyThenEmptyPlan("a rights change");
  // New rights mean a new rule with a new ID. That is why the zone is at risk here: it has to be
  // sent again when the rule is made.
  EXPECT_NE(ID("corvane_acl.all"), *all);
  EXPECT_EQ(zone_of(ID("corvane_acl.all")), "400000000");

  // The same components in zone 0, and a rule left to the cloud: two more rules.
  config("USE+MANAGE", "zone = \"*\"", R"(
resource "corvane_acl" "zero" {
  user     = "#1"
  resource = "DATASTORE/*"
  rights   = "USE+MANAGE"
  zone     = "0"
}
resource "corvane_acl" "local" {
  user     = "#2"
  resource = "DATASTORE/*"
  rights   = "USE"
}
)");
  ApplyThenEmptyPlan("rules in one zone");
  EXPECT_EQ(zone_of(ID("corvane_acl.zero")), "100000000");
  EXPECT_EQ(zone_of(ID("corvane_acl.local")), "100000000");
  // The configuration leaves this zone out, and the state holds the one the cloud chose, in the
  // configuration's notation.
  EXPECT_EQ(StateValues("corvane_acl.local").value("zone", ""), "0");

  // With a second zone the plan cannot tell the cloud's own: the apply does.
  ASSERT_TRUE(ctl_.Zones().Create("NAME=\"second\"\nENDPOINT=\"http://127.0.0.1:1/RPC2\"").ok());
  // "zero" and "local" are not in this configuration any more, so the next apply also removes them
  // while it makes "later".
  config("USE+MANAGE", "zone = \"*\"", R"(
resource "corvane_acl" "later" {
  user     = "#3"
  resource = "DATASTORE/*"
  rights   = "USE"
}
)");
  r = Run({"plan"});
  EXPECT_THAT(Flatten(r.out), HasSubstr("zone = (known after apply)")) << r.out;
  ApplyThenEmptyPlan("a rule in a cloud of two zones");
  // The rule still lands in zone 0 and not in the second zone; just the plan was unable to say so
  // beforehand.
  EXPECT_EQ(zone_of(ID("corvane_acl.later")), "100000000");
  ExpectCleanTrace();
}

// Network 0 is a network like any other: a reservation from it imports with
// reservation_vnet = 0, plans no change, and can be replaced.
TEST_P(PlanMatchesCloudTest, AReservationOfNetworkZeroImportsAndIsReplaced) {
  auto zero = ctl_.VirtualNetworks().Create("NAME=\"zero\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.8.0.1\",SIZE=\"8\"]", -1);
  ASSERT_TRUE(zero.ok()) << zero.error().message();
  // The rest of the test writes 0 literally, so it stops here if the new cloud numbers its first
  // network otherwise. Zero is the point of the test: it is a real ID that is easily mistaken for
  // a value that is not set.
  ASSERT_EQ(*zero, 0);
  auto res = ctl_.VirtualNetwork(0).Reserve("SIZE=2\nNAME=\"r0\"");
  ASSERT_TRUE(res.ok()) << res.error().message();
  WriteConfig(R"(
resource "corvane_virtual_network" "r0" {
  name             = "r0"
  reservation_vnet = 0
  reservation_size = 2
}
)");
  ProcessResult r = Run({"import", "corvane_virtual_network.r0", std::to_string(*res)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Compared as the number 0, so a null or absent attribute fails.
  EXPECT_EQ(StateValues("corvane_virtual_network.r0")["reservation_vnet"], 0);
  ExpectEmptyPlan("the import");
  // The old host has no -replace option. Tainting the resource and applying forces the same
  // replacement in two runs.
  if (tf_->old_host()) {
    r = Run({"taint", "corvane_virtual_network.r0"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Run({"apply", "-auto-approve"});
  } else {
    r = Run({"apply", "-auto-approve", "-replace=corvane_virtual_network.r0"});
  }
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectEmptyPlan("the replacement");
  EXPECT_NE(ID("corvane_virtual_network.r0"), *res);
  auto made = ctl_.VirtualNetwork(ID("corvane_virtual_network.r0")).Info(false);
  ASSERT_TRUE(made.ok()) << made.error().message();
  // The new reservation is checked at the cloud too: with the parent's ID lost, the replacement
  // could have made a plain network under the same name.
  EXPECT_EQ(made->ParentNetworkID, "0");
  EXPECT_EQ(StateValues("corvane_virtual_network.r0")["reservation_vnet"], 0);
  EXPECT_THAT(TraceLog(), Not(HasSubstr("produced an invalid plan")));
  ExpectCleanTrace();
}

// Configurations the cloud cannot keep as written are refused at plan, with
// the attribute and the reason, before anything is made.
TEST_P(PlanMatchesCloudTest, WhatCannotSettleIsRefusedAtPlan) {
  struct Case {
    const char* what;
    const char* resource;
    // A piece of the error that names the value and the reason, so a case cannot pass on some
    // other failure such as a syntax error.
    const char* refusal;
  };
  const Case cases[] = {
      {"two quota entries of one datastore", R"(
resource "corvane_group" "g" {
  name = "g"
  quotas {
    datastore_quotas {
      id     = 1
      images = 2
    }
    datastore_quotas {
      id   = 1
      size = 10
    }
  }
})", "datastore 1 has more than one entry"},
      {"a quota entry with its id alone", R"(
resource "corvane_group" "g" {
  name = "g"
  quotas {
    network_quotas {
      id = 0
    }
  }
})", "the entry of network 0 sets no limit"},
      {"an administrator who is no member", R"(
resource "corvane_group" "g" {
  name   = "g"
  admins = [0]
})", "admins: user 0 is not a member of the group"},
      {"a zone without members", R"(
resource "corvane_virtual_data_center" "v" {
  name = "v"
  zones {
    id = 0
  }
})", "the block of zone 0 names no host"},
      {"ip_hold without hold_size", R"(
resource "corvane_virtual_network" "n" {
  name    = "n"
  ip_hold = "10.1.0.1"
  ar {
    ip4  = "10.1.0.1"
    size = 4
  }
})", "hold_size (not set) holds no address"},
      {"hold_size 0", R"(
resource "corvane_virtual_network" "n" {
  name      = "n"
  hold_size = 0
  ip_hold   = "10.1.0.1"
  ar {
    ip4  = "10.1.0.1"
    size = 4
  }
})", "hold_size 0 holds no address"},
      {"a held run outside every range", R"(
resource "corvane_virtual_network" "n" {
  name      = "n"
  hold_size = 2
  ip_hold   = "10.2.0.1"
  ar {
    ip4  = "10.1.0.1"
    size = 4
  }
})", "held address 10.2.0.1 of ip_hold 10.2.0.1 and hold_size 2 is in no IPv4 address range"},
      {"a range of no address", R"(
resource "corvane_virtual_network" "n" {
  name = "n"
  ar {
    ip4  = "10.1.0.1"
    size = 0
  }
})", "ar size 0 is not a number of addresses"},
      {"an ICMP rule with ports", R"(
resource "corvane_security_group" "s" {
  name = "s"
  rule {
    protocol  = "ICMP"
    rule_type = "INBOUND"
    range     = "22"
  }
})", "range \"22\" is only allowed for TCP and UDP rules"},
      {"a rule's ip as a CIDR text", R"(
resource "corvane_security_group" "s" {
  name = "s"
  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    ip        = "10.0.0.0/24"
  }
})", "ip \"10.0.0.0/24\" is not one IPv4 or IPv6 address"},
  };
  // Each configuration replaces the one before it and is only planned, so the cases do not depend
  // on each other and the state stays empty.
  for (const Case& c : cases) {
    WriteConfig(c.resource);
    ProcessResult r = Run({"plan"});
    EXPECT_NE(r.exit_code, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_THAT(Flatten(r.err), HasSubstr(c.refusal)) << c.what << "\n" << r.err;
  }
  // Nothing was made.
  EXPECT_EQ(ctl_.Groups().ByName("g").ok(), false);
  EXPECT_EQ(ctl_.VirtualNetworks().ByName("n").ok(), false);
}

// A member whose primary group is the group (made so outside Terraform) is
// read apart: other changes of the group apply, and it stays a member.
TEST_P(PlanMatchesCloudTest, AGroupWithAForeignPrimaryMemberAppliesOtherChanges) {
  const int64_t alice = ctl_.Users().ByName("alice").value();
  // Without alice the list is written as users = [], declared and empty, which is not the same as
  // leaving the attribute out.
  auto config = [&](const std::string& description, bool with_alice) {
    WriteConfig(fmt::format(R"(
resource "corvane_group" "g" {{
  name     = "g"
  template = "DESCRIPTION=\"{description}\""
  users    = [{users}]
  delete_on_destruction = true
}}
)",
                            fmt::arg("description", description),
                            fmt::arg("users", with_alice ? std::to_string(alice) : std::string())));
  };
  config("one", true);
  ApplyThenEmptyPlan("create");
  const int64_t g = ID("corvane_group.g");
  auto bob = ctl_.Users().Create("bob", "secret-bob", "core", {g});
  ASSERT_TRUE(bob.ok()) << bob.error().message();
  // The configuration does not name the new member. The plan must not offer to take him out,
  // though the group's record now counts him.
  ExpectEmptyPlan("a user made with the group as its primary group");
  config("two", true);
  ApplyThenEmptyPlan("a template change");
  // The description stays at "two", so the removal of alice is the one change in this apply.
  config("two", false);
  ApplyThenEmptyPlan("alice taken out");
  // One user is left, and the state below shows which: the primary member is listed in
  // primary_users, and users is empty as declared.
  EXPECT_EQ(Group(g), "users 1 template DESCRIPTION=\"two\" |");
  const nlohmann::json state = StateValues("corvane_group.g");
  EXPECT_EQ(state["primary_users"], nlohmann::json::array({*bob})) << state.dump();
  EXPECT_EQ(state["users"], nlohmann::json::array()) << state.dump();
  ExpectCleanTrace();
}

// An import of a network without MTU values, declared as it is, plans no
// change: the apply would write nothing.
TEST_P(PlanMatchesCloudTest, AnImportDeclaredAsItIsWritesNothing) {
  auto net = ctl_.VirtualNetworks().Create("NAME=\"bare\"\nVN_MAD=\"bridge\"", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  // Taken before the import and compared after the plan, to show that neither of them writes to
  // the network.
  const std::string before = Network(*net);
  WriteConfig(R"(
resource "corvane_virtual_network" "bare" {
  name = "bare"
}
)");
  ProcessResult r = Run({"import", "corvane_virtual_network.bare", std::to_string(*net)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectEmptyPlan("the import");
  EXPECT_EQ(Network(*net), before);
  // This checks the test's own ground: the network really had no MTU pair. A network made from the
  // same configuration gets MTU values of 1500, so the import has to accept a record that lacks
  // them.
  EXPECT_THAT(before, Not(HasSubstr("MTU")));
}

// Data sources filter by id, name and tags only: a zone is found by its
// tags, and what the network data source reads is never a filter.
TEST_P(PlanMatchesCloudTest, DataSourcesFilterByIdNameAndTags) {
  // The pair TEAM in the cloud's template is what the lower-case tag "team" below has to match.
  auto zone = ctl_.Zones().Create("NAME=\"edge\"\nENDPOINT=\"http://edge.invalid:2633/RPC2\"\nTEAM=\"edge\"");
  ASSERT_TRUE(zone.ok()) << zone.error().message();
  auto net = ctl_.VirtualNetworks().Create("NAME=\"dsnet\"\nVN_MAD=\"bridge\"\nMTU=\"1500\"", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  // Both configurations share these lookups, so the second differs from one that works by the mtu
  // argument alone.
  const std::string lookups = R"(
data "corvane_zone" "edge" {
  tags = { team = "edge" }
}
output "zone" {
  value = "${data.corvane_zone.edge.id} ${data.corvane_zone.edge.endpoint}"
}
)";
  WriteConfig(lookups + R"(
data "corvane_virtual_network" "n" {
  name = "dsnet"
}
output "mtu" {
  value = data.corvane_virtual_network.n.mtu
}
)");
  ProcessResult r = Run({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"output", "-json"});
  const nlohmann::json out = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(out["zone"]["value"], fmt::format("{} http://edge.invalid:2633/RPC2", *zone)) << r.out;
  // The JSON output keeps types, so this also says that mtu is a number and not a text.
  EXPECT_EQ(out["mtu"]["value"], 1500) << r.out;

  // The same attribute that was just read as a result is now given as an argument. The plan has to
  // refuse it and name it, where ignoring it would return a network whose MTU is 1500 and not
  // 9000.
  WriteConfig(lookups + R"(
data "corvane_virtual_network" "n" {
  name = "dsnet"
  mtu  = 9000
}
)");
  r = Run({"plan"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Flatten(r.err), HasSubstr("mtu")) << r.err;
}

// A security group's import takes no pair of its template for a tag: keys
// the configuration does not name stay in the cloud after the next apply.
TEST_P(PlanMatchesCloudTest, ASecurityGroupImportKeepsKeysItDoesNotName) {
  // TEAM is named by the configuration's tags and EXTRA by nothing. The first must be overwritten
  // and the second left alone.
  auto sg = ctl_.SecurityGroups().Create(
      "NAME=\"kept\"\nTEAM=\"front\"\nEXTRA=\"keep\"\nRULE=[PROTOCOL=\"ICMP\",RULE_TYPE=\"OUTBOUND\"]");
  ASSERT_TRUE(sg.ok()) << sg.error().message();
  WriteConfig(R"(
resource "corvane_security_group" "kept" {
  name = "kept"
  tags = { team = "back" }
  rule {
    protocol  = "ICMP"
    rule_type = "OUTBOUND"
  }
}
)");
  ProcessResult r = Run({"import", "corvane_security_group.kept", std::to_string(*sg)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Run({"plan"});
  // If the import took EXTRA for a tag, the plan would show it being removed, since the
  // configuration does not list it.
  EXPECT_THAT(Flatten(r.out), Not(HasSubstr("EXTRA"))) << r.out;
  ApplyThenEmptyPlan("the import's first apply");
  // There is one TEAM pair with the new value: the tag "team" replaced the existing key and did
  // not add a second one.
  EXPECT_EQ(SecurityGroup(*sg), "EXTRA=\"keep\" RULE=[PROTOCOL=\"ICMP\", RULE_TYPE=\"OUTBOUND\"] TEAM=\"back\" outdated=0");
  ExpectCleanTrace();
}

// A commit that fails (or that commit = false held back) stays pending until
// one succeeds.
TEST_P(PlanMatchesCloudTest, ACommitIsRetriedUntilItSucceeds) {
  // fmt writes a bool as true or false, which is also how the configuration language spells it.
  auto config = [&](const std::string& range, bool commit) {
    WriteConfig(fmt::format(R"(
resource "corvane_security_group" "sg" {{
  name   = "sg"
  commit = {commit}
  rule {{
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "{range}"
  }}
}}
)",
                            fmt::arg("range", range), fmt::arg("commit", commit)));
  };
  config("22", true);
  ApplyThenEmptyPlan("create");
  const int64_t sg = ID("corvane_security_group.sg");
  auto net = ctl_.VirtualNetworks().Create("NAME=\"lan\"\nVN_MAD=\"bridge\"\nAR=[TYPE=\"IP4\",IP=\"10.0.0.1\",SIZE=\"4\"]", -1);
  ASSERT_TRUE(net.ok()) << net.error().message();
  // The machine's network card uses the security group. Without a machine no change of rules could
  // leave anything outdated, and a commit would have nothing to do.
  auto vm = ctl_.VMs().Create(fmt::format("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"{}\",SECURITY_GROUPS=\"{}\"]",
                                          *net, sg),
                              false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();

  // The simulator is told to fail the commit call, not the update. The apply below therefore fails
  // halfway: the cloud has the new rules, and the machine is still on the old ones.
  ASSERT_TRUE(client_->Call("sim.fault", {"crv.secgroup.commit", "error", int64_t{1}, int64_t{1}, ""}).ok());
  config("22,80", true);
  ProcessResult r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(SecurityGroup(sg), HasSubstr("outdated=1"));
  // The resource's rules are already in the cloud, so the pending commit has to show through
  // outdated_vms. Without that the plan would be empty and the machine would stay behind
  // unnoticed.
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << "the failed commit must be proposed again:\n" << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("outdated_vms"));
  ApplyThenEmptyPlan("the commit retried");
  EXPECT_THAT(SecurityGroup(sg), HasSubstr("outdated=0"));

  // Held back with commit = false, committed once commit is true again.
  config("22,443", false);
  // With commit = false an outdated machine is the wanted state, so the plan after the apply must
  // be empty although one machine is pending.
  ApplyThenEmptyPlan("commit = false");
  EXPECT_THAT(SecurityGroup(sg), HasSubstr("outdated=1"));
  // The rules are the same as before and only the flag changes, which alone has to bring about the
  // commit.
  config("22,443", true);
  ApplyThenEmptyPlan("commit = true");
  EXPECT_THAT(SecurityGroup(sg), HasSubstr("outdated=0"));

  ASSERT_TRUE(ctl_.VM(*vm).TerminateHard().ok());
  ExpectCleanTrace();
}

// The network holds six of the first range's eight addresses, so removing that range and adding it
// again would put those leases at stake. The second range has none and serves to show that it is
// left alone.
TEST_P(PlanMatchesCloudTest, ARangeWithLeasesIsResizedInPlace) {
  auto config = [&](int size) {
    WriteConfig(fmt::format(R"(
resource "corvane_virtual_network" "net" {{
  name      = "net"
  hold_size = 6
  ip_hold   = "10.3.0.1"
  ar {{
    ip4  = "10.3.0.1"
    size = {size}
  }}
  ar {{
    ip4  = "10.4.0.1"
    size = 4
  }}
}}
)",
                            fmt::arg("size", size)));
  };
  config(8);
  ApplyThenEmptyPlan("create");
  const int64_t net = ID("corvane_virtual_network.net");
  EXPECT_THAT(Network(net), HasSubstr("| 8:6 4:0"));
  config(16);
  // The result must be exactly this one entry. An "ar[0].ar_id=?" would mean a new range in place
  // of a larger one, and any ar[1] entry a change to the other range.
  EXPECT_EQ(RangeChanges("corvane_virtual_network.net"), "ar[0].size");
  ProcessResult r = Run({"plan"});
  EXPECT_THAT(Flatten(r.out), HasSubstr("updated in-place")) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("size = 8 -> 16")) << r.out;
  ApplyThenEmptyPlan("resize");
  // Six leases are still there in a range of sixteen, so the holds came through the resize.
  EXPECT_THAT(Network(net), HasSubstr("| 16:6 4:0"));
  ExpectCleanTrace();
}

// Each plan of address ranges says what the apply does to them, and the
// state after the apply holds what the cloud filled in: a create leaves the
// IDs and MACs to the cloud, a resize changes the size alone, a new start
// adds that range and the ones after it again (new IDs and MACs), and a
// block added at the end leaves the others as they are.
TEST_P(PlanMatchesCloudTest, AddressRangePlansSayWhatTheApplyDoes) {
  // Each entry is the body of one ar block. The text is put together by concatenation and not by
  // fmt, so its braces are single.
  auto config = [&](const std::vector<std::string>& ranges) {
    std::string blocks;
    for (const std::string& r : ranges) blocks += "  ar {\n    " + r + "\n  }\n";
    WriteConfig("resource \"corvane_virtual_network\" \"net\" {\n  name = \"net\"\n" + blocks + "}\n");
  };
  struct Step {
    const char* what;
    std::vector<std::string> ranges;
    const char* plan;    // RangeChanges
    const char* ranges_after;  // the cloud's AR_ID:size:leases
  };
  // Each step starts from the cloud the step before it left, so the order matters. The IDs show
  // it: changing the first range's start makes both ranges again, and 0 and 1 become 2 and 3,
  // although the second block's text did not change. The range added later gets 4, and taking it
  // out leaves 2 and 3 as they were.
  const Step steps[] = {
      {"a create", {"ip4 = \"10.7.0.1\"\n    size = 4", "ip4 = \"10.8.0.1\"\n    size = 4"},
       "ar[0]+ ar[0].ar_id=? ar[0].mac=? ar[1]+ ar[1].ar_id=? ar[1].mac=?", "0:4:0 1:4:0"},
      {"a resize", {"ip4 = \"10.7.0.1\"\n    size = 8", "ip4 = \"10.8.0.1\"\n    size = 4"}, "ar[0].size",
       "0:8:0 1:4:0"},
      {"a new start of the first range",
       {"ip4 = \"10.7.1.1\"\n    size = 8", "ip4 = \"10.8.0.1\"\n    size = 4"},
       "ar[0].ar_id=? ar[0].ip4 ar[0].mac=? ar[1].ar_id=? ar[1].mac=?", "2:8:0 3:4:0"},
      {"a range added at the end",
       {"ip4 = \"10.7.1.1\"\n    size = 8", "ip4 = \"10.8.0.1\"\n    size = 4",
        "ar_type = \"ETHER\"\n    size = 2"},
       "ar[2]+ ar[2].ar_id=? ar[2].mac=?", "2:8:0 3:4:0 4:2:0"},
      {"the last range taken out", {"ip4 = \"10.7.1.1\"\n    size = 8", "ip4 = \"10.8.0.1\"\n    size = 4"},
       "ar[2]-", "2:8:0 3:4:0"},
  };
  for (const Step& step : steps) {
    config(step.ranges);
    // The plan is read before the apply. Afterwards there would be no difference left to describe.
    EXPECT_EQ(RangeChanges("corvane_virtual_network.net"), step.plan) << step.what;
    ApplyThenEmptyPlan(step.what);
    const int64_t net = ID("corvane_virtual_network.net");
    EXPECT_EQ(Ranges(net), step.ranges_after) << step.what;
    // The state the apply wrote holds the cloud's IDs and MACs already.
    auto record = ctl_.VirtualNetwork(net).Info(false);
    ASSERT_TRUE(record.ok()) << step.what;
    const nlohmann::json state = StateValues("corvane_virtual_network.net");
    ASSERT_TRUE(state.is_object()) << step.what;
    std::string cloud, stated;
    for (const auto& ar : record->ARs) cloud += fmt::format(" {}/{}", ar.ID, ar.MAC);
    // IDs and MACs are joined in the order of the blocks and compared with the cloud's order, so
    // values attached to the wrong block fail as well. A MAC missing from the state is written as
    // "null" and shows up in the comparison.
    for (const auto& block : state["ar"]) {
      stated += fmt::format(" {}/{}", block["ar_id"].dump(), block["mac"].is_string() ? block["mac"].get<std::string>() : "null");
    }
    EXPECT_EQ(stated, cloud) << step.what;
  }
  ExpectCleanTrace();
}

// A reservation's security_groups taken out of its configuration go back to
// what a new reservation of the parent gets: the parent's groups when the
// apply runs, also where the same apply changes the parent's. A reservation
// that never set them keeps what it got when it was made.
TEST_P(PlanMatchesCloudTest, AReservationsSecurityGroupsTakenOutAreTheParentsAgain) {
  // The parent's groups come in as a list, the reservation's as a whole attribute line, or as an
  // empty text when it declares none.
  auto config = [&](const std::string& parent_groups, const std::string& own_groups) {
    WriteConfig(fmt::format(R"(
resource "corvane_security_group" "a" {{
  name = "a"
  rule {{
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }}
}}
resource "corvane_security_group" "b" {{
  name = "b"
  rule {{
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }}
}}
resource "corvane_virtual_network" "parent" {{
  name            = "parent"
  security_groups = {parent}
  ar {{
    ip4  = "10.11.0.1"
    size = 8
  }}
}}
resource "corvane_virtual_network" "res" {{
  name             = "res"
  reservation_vnet = corvane_virtual_network.parent.id
  reservation_size = 2
  {own}
}}
resource "corvane_virtual_network" "inherits" {{
  name             = "inherits"
  reservation_vnet = corvane_virtual_network.parent.id
  reservation_size = 2
}}
)",
                            fmt::arg("parent", parent_groups), fmt::arg("own", own_groups)));
  };
  // These are references for the configuration, where the order of the applies follows from them.
  // The sa and sb below are the IDs themselves, known after the first apply, and serve for the
  // expected texts.
  const std::string a = "corvane_security_group.a.id", b = "corvane_security_group.b.id";
  config("[0]", "security_groups = [0, " + a + "]");
  ApplyThenEmptyPlan("create");
  const std::string sa = std::to_string(ID("corvane_security_group.a")), sb = std::to_string(ID("corvane_security_group.b"));
  // If the template has several such pairs, the last one counts. "none" tells a missing pair from
  // an empty value.
  auto groups = [&](const char* address) {
    auto n = ctl_.VirtualNetwork(ID(address)).Info(false);
    if (!n.ok()) return n.error().message();
    auto pairs = n->Template.GetPairs("SECURITY_GROUPS");
    return pairs.empty() ? std::string("none") : pairs.back()->Value.str();
  };
  EXPECT_EQ(groups("corvane_virtual_network.res"), "0," + sa);
  struct Step {
    const char* what;
    std::string parent, own;
    std::string res, inherits;  // the reservations' SECURITY_GROUPS after the apply
  };
  // In the third step the parent goes from 0 to "0," + sa in the same apply, and the reservation
  // must get the new value, not the one the parent had at plan. In the last step nothing was taken
  // out, so the reservation keeps sa while the parent moves to b. "inherits" stays at 0
  // throughout, the parent's value when it was made.
  const Step steps[] = {
      {"taken out", "[0]", "", "0", "0"},
      {"set again", "[0]", "security_groups = [" + b + "]", sb, "0"},
      {"taken out while the parent's change", "[0, " + a + "]", "", "0," + sa, "0"},
      {"the parent's changed again", "[0, " + b + "]", "", "0," + sa, "0"},
  };
  for (const Step& step : steps) {
    config(step.parent, step.own);
    ProcessResult plan = Run({"plan", "-detailed-exitcode"});
    // Each step has to plan a change. For the first one this is what shows that taking the
    // attribute out is noticed at all.
    EXPECT_EQ(plan.exit_code, 2) << step.what << "\n" << plan.out << plan.err;
    ApplyThenEmptyPlan(step.what);
    EXPECT_EQ(groups("corvane_virtual_network.res"), step.res) << step.what;
    EXPECT_EQ(groups("corvane_virtual_network.inherits"), step.inherits) << step.what;
    const nlohmann::json state = StateValues("corvane_virtual_network.res");
    ASSERT_TRUE(state.is_object()) << step.what;
    // The state's list is joined in the cloud's own form, numbers with commas and no spaces, so
    // one expected text serves for both.
    std::string stated;
    for (const auto& g : state["security_groups"]) stated += (stated.empty() ? "" : ",") + g.dump();
    EXPECT_EQ(stated, step.res) << step.what;
  }
  ExpectCleanTrace();
}

// A MAC in upper case (the cloud keeps it in lower case) and an ETHER range
// settle after one apply; later changes leave the ranges, and the lease in
// each, where they are. A value an ETHER range cannot keep is refused at plan.
TEST_P(PlanMatchesCloudTest, RangesSettleWhateverTheMacsLetterCase) {
  // The extra line goes into the ETHER block, where the refused cases put an attribute that such a
  // range cannot hold.
  auto config = [&](const std::string& description, const std::string& ether_extra) {
    WriteConfig(fmt::format(R"(
resource "corvane_virtual_network" "net" {{
  name        = "net"
  description = "{description}"
  ar {{
    ip4  = "10.9.0.1"
    mac  = "02:00:0A:09:00:01"
    size = 4
  }}
  ar {{
    ar_type = "ETHER"
    mac     = "02:00:0B:0C:0D:0A"
    size    = 4
    {extra}
  }}
}}
)",
                            fmt::arg("description", description), fmt::arg("extra", ether_extra)));
  };
  config("one", "");
  ApplyThenEmptyPlan("create");
  const int64_t net = ID("corvane_virtual_network.net");
  auto vm = ctl_.VMs().Create(fmt::format("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"{}\"]", net), false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  // The machine takes its lease in the first range. This hold, by MAC, is the second address of
  // the ETHER range, which starts at 02:00:0B:0C:0D:0A, so each range ends up with one lease.
  ASSERT_TRUE(ctl_.VirtualNetwork(net).Hold("LEASES=[MAC=02:00:0b:0c:0d:0b]").ok());
  EXPECT_EQ(Ranges(net), "0:4:1 1:4:1");
  ExpectEmptyPlan("a lease in each range");

  config("two", "");
  ApplyThenEmptyPlan("an unrelated change");
  // Had the difference in letter case counted as a change, the ranges would have been made again
  // under new IDs, or refused because of their leases.
  EXPECT_EQ(Ranges(net), "0:4:1 1:4:1");

  struct Case {
    const char* what;
    const char* extra;
    const char* refusal;
  };
  const Case refused[] = {
      {"an IPv4 start", "ip4 = \"10.9.1.1\"", "ip4 is not part of an ETHER address range"},
      {"an IPv6 prefix", "global_prefix = \"2001:db8::\"", "global_prefix is not part of an ETHER address range"},
  };
  for (const Case& c : refused) {
    // The description is the one already applied, so the extra attribute is the only thing this
    // plan could object to.
    config("two", c.extra);
    ProcessResult r = Run({"plan"});
    EXPECT_NE(r.exit_code, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_THAT(Flatten(r.err), HasSubstr(c.refusal)) << c.what << "\n" << r.err;
  }
  EXPECT_EQ(Ranges(net), "0:4:1 1:4:1");
  ASSERT_TRUE(ctl_.VM(*vm).TerminateHard().ok());
  ExpectCleanTrace();
}

// Held addresses are the network's own run and nobody else's: holds made
// through the API survive an unrelated change, and a destroy or a
// replacement that the cloud refuses (a machine on the network) leaves every
// held address held.
TEST_P(PlanMatchesCloudTest, HeldAddressesAreNeverGivenAway) {
  // The type is a parameter because changing it forces a replacement, which the second refused
  // case needs. The description serves as the unrelated change.
  auto config = [&](const std::string& type, const std::string& description) {
    WriteConfig(fmt::format(R"(
resource "corvane_virtual_network" "held" {{
  name        = "held"
  type        = "{type}"
  description = "{description}"
  hold_size   = 2
  ip_hold     = "10.5.0.1"
  ar {{
    ip4  = "10.5.0.1"
    size = 8
  }}
}}
resource "corvane_virtual_network" "bare" {{
  name        = "bare"
  description = "{description}"
  ar {{
    ip4  = "10.6.0.1"
    size = 8
  }}
}}
)",
                            fmt::arg("type", type), fmt::arg("description", description)));
  };
  config("bridge", "one");
  ApplyThenEmptyPlan("create");
  const int64_t held = ID("corvane_virtual_network.held"), bare = ID("corvane_virtual_network.bare");
  for (const auto& [net, ip] : {std::pair{held, "10.5.0.7"}, std::pair{held, "10.5.0.8"}, std::pair{bare, "10.6.0.1"},
                                std::pair{bare, "10.6.0.2"}}) {
    ASSERT_TRUE(ctl_.VirtualNetwork(net).Hold(fmt::format("LEASES=[IP={}]", ip)).ok()) << ip;
  }
  ExpectEmptyPlan("holds made through the API");
  config("bridge", "two");
  ApplyThenEmptyPlan("an unrelated change");
  // Four leases: the two of the network's own run and the two made through the API.
  EXPECT_EQ(Ranges(held), "0:8:4");
  EXPECT_EQ(Ranges(bare), "0:8:2");

  auto vm = ctl_.VMs().Create(fmt::format("NAME=\"m\"\nCPU=\"1\"\nMEMORY=\"64\"\nNIC=[NETWORK_ID=\"{}\"]", held), false);
  ASSERT_TRUE(vm.ok()) << vm.error().message();
  EXPECT_EQ(Ranges(held), "0:8:5");
  struct Case {
    const char* what;
    std::vector<std::string> run;
    std::function<void()> configure;
  };
  // The destroy leaves the configuration as it is; the replacement changes the type, so that the
  // apply has to delete the network first.
  const Case cases[] = {
      {"a refused destroy", {"destroy", "-auto-approve"}, [] {}},
      {"a refused replacement", {"apply", "-auto-approve"}, [&] { config("dummy", "two"); }},
  };
  for (const Case& c : cases) {
    c.configure();
    ProcessResult r = Run(c.run);
    EXPECT_NE(r.exit_code, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_THAT(Flatten(r.err), HasSubstr("cannot be deleted")) << c.what << "\n" << r.err;
    // A provider that released its own two holds before asking for the delete, and did not take
    // them again after the refusal, would leave three leases here.
    EXPECT_EQ(Ranges(held), "0:8:5") << c.what;
    auto record = ctl_.VirtualNetwork(held).Info(false);
    ASSERT_TRUE(record.ok()) << c.what;
    std::string leases;
    for (const auto& l : record->ARs[0].Leases) leases += fmt::format(" {}:{}", l.IP, l.VM);
    // Addresses and owners are compared, not just the count: -1 marks a held address and the
    // machine's ID its lease. An address released and then held again elsewhere would keep the
    // count but fail here.
    EXPECT_EQ(leases, " 10.5.0.1:-1 10.5.0.2:-1 10.5.0.3:" + std::to_string(*vm) + " 10.5.0.7:-1 10.5.0.8:-1") << c.what;
  }
  // After both refusals the state still points at the same network, so the next apply goes on
  // managing it.
  EXPECT_EQ(ID("corvane_virtual_network.held"), held);
  ASSERT_TRUE(ctl_.VM(*vm).TerminateHard().ok());
  ExpectCleanTrace();
}

// The host's kind becomes the end of each test's name. GoogleTest needs these endings to be unique
// and made of letters, digits and underscores, so a new kind has to be named accordingly.
INSTANTIATE_TEST_SUITE_P(Hosts, PlanMatchesCloudTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
