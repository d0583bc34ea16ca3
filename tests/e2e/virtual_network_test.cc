// corvane_virtual_network and its data source under both real hosts (each
// skipped, with the reason, when it is not available) against a corvane-sim
// that each test starts: a network with two address ranges and a run of held
// addresses across an octet, a reservation from it, a change of one range, an
// MTU change, a bridge change planned as a replacement, the data source by name,
// import, destroy with the release of the held addresses; and a VLAN driver
// without a VLAN refused at plan before any call; the examples validate.
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crvapi/virtualnetwork.h"
#include "e2e/sim_host_test.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class VirtualNetworkHostTest : public SimHostTest {
 protected:
  // Every run writes a trace log, checked for the host's complaints at the end.
  bool TraceEveryRun() const override { return true; }
  std::string TraceLogPath() const override { return tf_->work_dir() + "/../trace.log"; }

  // A network of the simulator as text: name, bridge, MTU, GUEST_MTU, parent,
  // then one line per range with its leases.
  std::string Network(const std::string& id) {
    auto rec = ctl_.VirtualNetwork(std::stoll(id)).Info(false);
    if (!rec.ok()) return "error:" + rec.error().message();
    auto pair = [&](const char* key) {
      auto p = rec->Template.GetPair(key);
      return p.ok() ? p.value()->Value.str() : std::string("-");
    };
    std::string s = rec->Name + " bridge=" + rec->Bridge + " mtu=" + pair("MTU") + "/" + pair("GUEST_MTU") +
                    " parent=" + (rec->ParentNetworkID.empty() ? "-" : rec->ParentNetworkID) + "\n";
    for (const auto& ar : rec->ARs) {
      s += "  " + ar.Type + " " + ar.IP + " " + std::to_string(ar.Size) + ":";
      for (const auto& l : ar.Leases) s += " " + l.IP;
      s += "\n";
    }
    return s;
  }
  size_t Networks() {
    auto pool = ctl_.VirtualNetworks().Info({-2, -1, -1});
    return pool.ok() ? pool->VirtualNetworks.size() : 999;
  }

};

// The network under test; `range2` is the second range's size, `mtu` the
// MTU pair (empty: the defaults), `bridge` its bridge.
std::string Net(int range2, const std::string& mtu, const std::string& bridge) {
  return "resource \"corvane_virtual_network\" \"net\" {\n"
         "  name            = \"net-a\"\n"
         "  type            = \"bridge\"\n"
         "  bridge          = \"" + bridge + "\"\n"
         "  description     = \"two ranges\"\n"
         "  security_groups = [0]\n"
         "  permissions     = \"640\"\n"
         "  tags            = { env = \"e2e\" }\n"
         "  hold_size       = 4\n"
         "  ip_hold         = \"10.0.0.254\"\n" +
         mtu +
         "  ar {\n"
         "    ip4  = \"10.0.0.250\"\n"
         "    size = 10\n"
         "  }\n"
         "  ar {\n"
         "    ar_type = \"IP4\"\n"
         "    ip4     = \"10.2.0.1\"\n"
         "    size    = " + std::to_string(range2) + "\n"
         "  }\n"
         "}\n";
}

const char kImported[] =
    "resource \"corvane_virtual_network\" \"imp\" {\n"
    "  name            = \"net-imp\"\n"
    "  type            = \"dummy\"\n"
    "  description     = \"say \\\"hi\\\" \\\\ ] done\\nDNS=\\\"1.2.3.4\\\"\"\n"
    "  mtu             = 9000\n"
    "  guest_mtu       = 1500\n"
    "  dns             = \"10.9.0.53\"\n"
    "  gateway         = \"10.9.0.1\"\n"
    "  network_mask    = \"255.255.255.0\"\n"
    "  ar {\n"
    "    ip4  = \"10.9.0.10\"\n"
    "    size = 20\n"
    "  }\n"
    "  ar {\n"
    "    ar_type = \"ETHER\"\n"
    "    mac     = \"02:00:0a:09:01:00\"\n"
    "    size    = 8\n"
    "  }\n"
    "}\n";

const char kReservation[] =
    "resource \"corvane_virtual_network\" \"res\" {\n"
    "  name             = \"res \\\"a\\\" ]\"\n"
    "  reservation_vnet = corvane_virtual_network.net.id\n"
    "  reservation_size = 2\n"
    "}\n";

const char kLookup[] =
    "data \"corvane_virtual_network\" \"byname\" {\n"
    "  name = corvane_virtual_network.net.name\n"
    "}\n";

TEST_P(VirtualNetworkHostTest, LifeCycle) {
  // Two ranges, four addresses held across the octet: 10.0.0.254 to 10.0.1.1.
  WriteConfig(Net(16, "", "br-a") + kImported);
  ApplyThenEmptyPlan("create");
  const std::string net = StateID("corvane_virtual_network.net");
  EXPECT_EQ(Network(net),
            "net-a bridge=br-a mtu=1500/1500 parent=-\n"
            "  IP4 10.0.0.250 10: 10.0.0.254 10.0.0.255 10.0.1.0 10.0.1.1\n"
            "  IP4 10.2.0.1 16:\n");

  // One range changes, a reservation is carved from the network, and the
  // data source finds it by name.
  WriteConfig(Net(32, "", "br-a") + kImported + kReservation + kLookup);
  ApplyThenEmptyPlan("range change and reservation");
  EXPECT_EQ(Network(net),
            "net-a bridge=br-a mtu=1500/1500 parent=-\n"
            "  IP4 10.0.0.250 10: 10.0.0.250 10.0.0.251 10.0.0.254 10.0.0.255 10.0.1.0 10.0.1.1\n"
            "  IP4 10.2.0.1 32:\n");
  const std::string res = StateID("corvane_virtual_network.res");
  EXPECT_EQ(Network(res), "res \"a\" ] bridge=br-a mtu=1500/1500 parent=" + net + "\n  IP4 10.0.0.250 2:\n");
  nlohmann::json found = StateValues("data.corvane_virtual_network.byname");
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(found.value("id", ""), net);
  EXPECT_EQ(found.value("description", ""), "two ranges");
  EXPECT_EQ(found.value("bridge", ""), "br-a");
  EXPECT_EQ(found["ar"].size(), 2u);
  EXPECT_EQ(found["security_groups"], nlohmann::json::array({0}));

  // The MTU values are written to the network.
  WriteConfig(Net(32, "  mtu = 1450\n  guest_mtu = 1400\n", "br-a") + kImported + kReservation + kLookup);
  ApplyThenEmptyPlan("mtu change");
  EXPECT_THAT(Network(net), HasSubstr("mtu=1450/1400"));

  // No call changes the bridge: the change replaces the network.
  WriteConfig(Net(32, "  mtu = 1450\n  guest_mtu = 1400\n", "br-b") + kImported + kReservation + kLookup);
  ProcessResult r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_THAT(Flatten(r.out), HasSubstr("must be replaced"));
  EXPECT_THAT(Flatten(r.out), HasSubstr("# forces replacement"));
  WriteConfig(Net(32, "  mtu = 1450\n  guest_mtu = 1400\n", "br-a") + kImported + kReservation + kLookup);

  // Values with quotes, backslashes, brackets and line breaks read back as
  // written and add no pairs of their own.
  auto imported = ctl_.VirtualNetwork(std::stoll(StateID("corvane_virtual_network.imp"))).Info(false);
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(crvapi::dynamic::ValueOr(imported->Template.GetStr("DESCRIPTION"), "-"), "say \"hi\" \\ ] done\nDNS=\"1.2.3.4\"");
  EXPECT_EQ(crvapi::dynamic::ValueOr(imported->Template.GetStr("DNS"), "-"), "10.9.0.53");

  // Import reads everything the configurations declare, for a network and for
  // a reservation (tags are read for the keys the state names, so the imported
  // network declares none here).
  for (const char* name : {"imp", "res"}) {
    const std::string address = std::string("corvane_virtual_network.") + name;
    const std::string id = StateID(address);
    r = Run({"state", "rm", address});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Run({"import", address, id});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  r = Run({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "the plan after import must be empty:\n" << r.out << r.err;

  // Destroy releases the held addresses, then deletes every network.
  r = Run({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Networks(), 0u);

  const std::string trace = TraceLog();
  EXPECT_THAT(trace, HasSubstr("corvane_virtual_network"));
  EXPECT_THAT(trace, Not(HasSubstr("Provider produced inconsistent")));
  EXPECT_THAT(trace, Not(HasSubstr("was null, but now")));
}

TEST_P(VirtualNetworkHostTest, AVlanDriverWithoutAVlanIsRefusedAtPlan) {
  WriteConfig(
      "resource \"corvane_virtual_network\" \"vlan\" {\n"
      "  name            = \"vlan-a\"\n"
      "  type            = \"802.1Q\"\n"
      "  physical_device = \"eth0\"\n"
      "  ar {\n"
      "    ip4  = \"10.5.0.1\"\n"
      "    size = 4\n"
      "  }\n"
      "}\n");
  ProcessResult r = Run({"apply", "-auto-approve"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(Flatten(r.err), HasSubstr("You must specify a 'vlan_id' or set the flag 'automatic_vlan_id'"));
  EXPECT_EQ(Networks(), 0u);
}

TEST_P(VirtualNetworkHostTest, ExamplesValidate) {
  for (const char* example : {"/examples/resources/corvane_virtual_network/resource.tf",
                              "/examples/data-sources/corvane_virtual_network/data-source.tf"}) {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + example);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty()) << example;
    // The examples declare their provider themselves.
    tf_->WriteFile("main.tf", text.str());
    ProcessResult r = Run({"validate"});
    EXPECT_EQ(r.exit_code, 0) << example << "\n" << r.out << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, VirtualNetworkHostTest, ::testing::ValuesIn(HostKinds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace e2e
