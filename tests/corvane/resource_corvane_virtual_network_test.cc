// The corvane_virtual_network resource and data source: the text builders,
// the held run, the plan checks, and each operation against a scripted cloud.
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane/fake_caller.h"
#include "corvane/data_corvane_virtual_network.h"
#include "corvane/resource_corvane_virtual_network.h"
#include "plugin/clock.h"
#include "plugin/engine.h"
#include "plugin/validate.h"
#include "plugin/resource_data.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;
using plugin::Value;

// Adds the attribute path when the error has one, so the tests also fix where a message is
// reported.
std::string Show(const plugin::Status& st) {
  if (st.ok()) return "ok";
  std::string s = "error:" + st.error().message;
  if (!st.error().path.empty()) s += " (at " + plugin::PathString(st.error().path) + ")";
  return s;
}
// Lets results with a value be compared in the same way; the value itself is not shown, only "ok".
template <class T>
std::string Show(const plugin::Result<T>& r) {
  return r.ok() ? "ok" : Show(plugin::Status(r.error()));
}

// No type is given, so a block holds just the attributes a case lists. That is how a case can
// leave out ip4 or ar_type altogether.
Value Block(std::map<std::string, Value> attrs) { return Value::Object(std::move(attrs)); }
Value S(const char* s) { return Value::String(s); }

// A network record: two IP4 ranges, the first with two held addresses across
// an octet, and the given template and parent.
std::string Record(const std::string& tpl, const std::string& parent = "") {
  return "<VNET><ID>5</ID><UID>0</UID><GID>1</GID><UNAME>admin</UNAME><GNAME>users</GNAME><NAME>net</NAME>"
         "<PERMISSIONS><OWNER_U>1</OWNER_U><OWNER_M>1</OWNER_M><OWNER_A>0</OWNER_A><GROUP_U>1</GROUP_U>"
         "<GROUP_M>0</GROUP_M><GROUP_A>0</GROUP_A><OTHER_U>0</OTHER_U><OTHER_M>0</OTHER_M><OTHER_A>0</OTHER_A>"
         "</PERMISSIONS><CLUSTERS><ID>0</ID></CLUSTERS><BRIDGE>br0</BRIDGE><PARENT_NETWORK_ID>" +
         parent +
         "</PARENT_NETWORK_ID><VN_MAD>802.1Q</VN_MAD><PHYDEV>eth0</PHYDEV><VLAN_ID>7</VLAN_ID>"
         "<VLAN_ID_AUTOMATIC>1</VLAN_ID_AUTOMATIC><TEMPLATE>" +
         tpl +
         "</TEMPLATE><AR_POOL>"
         "<AR><AR_ID>0</AR_ID><IP>10.0.0.250</IP><MAC>02:00:0a:00:00:fa</MAC><SIZE>10</SIZE><TYPE>IP4</TYPE>"
         "<USED_LEASES>2</USED_LEASES><LEASES><LEASE><IP>10.0.0.255</IP><VM>-1</VM></LEASE>"
         "<LEASE><IP>10.0.1.0</IP><VM>-1</VM></LEASE></LEASES></AR>"
         "<AR><AR_ID>3</AR_ID><IP6>fd00::1</IP6><PREFIX_LENGTH>64</PREFIX_LENGTH><MAC>02:00:00:00:01:00</MAC>"
         "<SIZE>4</SIZE><TYPE>IP6_STATIC</TYPE><USED_LEASES>0</USED_LEASES><LEASES/></AR>"
         "</AR_POOL></VNET>";
}

class VirtualNetworkTest : public ::testing::Test {
 protected:
  // An empty id is the state before a create. Nothing is filled in here, so a test sees exactly
  // the attributes it lists.
  plugin::ResourceAccessor Accessor(std::map<std::string, Value> raw, std::string id = {}) {
    return plugin::ResourceAccessor::FromRaw(def_.Schema, raw, std::move(id));
  }
  // An accessor for an update from `old_attrs` to `new_attrs`.
  plugin::ResourceAccessor Change(std::map<std::string, Value> old_attrs, std::map<std::string, Value> new_attrs) {
    // Both sides get the same ID, because an update works on an existing network; the attributes
    // that differ are then just those the test passes.
    const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
    old_attrs["id"] = S("5");
    new_attrs["id"] = S("5");
    return plugin::ResourceAccessor(def_.Schema, Value::Object(old_attrs, t), Value::Object(new_attrs, t));
  }
  // Scripts `n` successful calls in a row, for steps whose answer only has to be a success. The
  // count must match the calls made up to the next scripted body or error, or that one would
  // answer the wrong call.
  void Ok(int n) {
    for (int i = 0; i < n; ++i) cloud_.caller->AnswerInt(0);
  }
  plugin::Meta Meta() const { return cloud_.controller; }

  plugin::Resource def_ = resourceCorvaneVirtualNetwork();
  testing::FakeCloud cloud_;
};

// ---- builders ---------------------------------------------------------------------

TEST(VirtualNetworkBuilders, AddressRangeTextPerType) {
  struct Case {
    const char* what;
    Value block;
    const char* text;
  };
  // The type alone decides which members are sent and in what order. The ip4 given to the IP6 and
  // ETHER blocks is left out, while an IP4 block without one still sends an empty IP. A MAC goes
  // right after TYPE, ahead of the addresses.
  const Case cases[] = {
      {"IP4 without ip4 still sends IP", Block({{"ar_type", S("IP4")}, {"size", Value::Int(16)}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"16\",\n    TYPE=\"IP4\",\n    IP=\"\" ]"},
      {"IP4 with a MAC",
       Block({{"ar_type", S("IP4")}, {"size", Value::Int(2)}, {"ip4", S("10.0.0.1")}, {"mac", S("02:00:00:00:00:01")}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"2\",\n    TYPE=\"IP4\",\n    MAC=\"02:00:00:00:00:01\",\n    IP=\"10.0.0.1\" ]"},
      {"IP6 sends the prefixes it has",
       Block({{"ar_type", S("IP6")}, {"size", Value::Int(8)}, {"global_prefix", S("2001:db8::")}, {"ip4", S("10.0.0.1")}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"8\",\n    TYPE=\"IP6\",\n    GLOBAL_PREFIX=\"2001:db8::\" ]"},
      {"IP4_6 the prefixes, then IP",
       Block({{"ar_type", S("IP4_6")}, {"size", Value::Int(8)}, {"ula_prefix", S("fd00::")}, {"ip4", S("10.0.0.1")}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"8\",\n    TYPE=\"IP4_6\",\n    ULA_PREFIX=\"fd00::\",\n    IP=\"10.0.0.1\" ]"},
      {"IP6_STATIC", Block({{"ar_type", S("IP6_STATIC")}, {"size", Value::Int(4)}, {"ip6", S("fd00::1")},
                            {"prefix_length", S("64")}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"4\",\n    TYPE=\"IP6_STATIC\",\n    IP6=\"fd00::1\",\n    PREFIX_LENGTH=\"64\" ]"},
      {"IP4_6_STATIC", Block({{"ar_type", S("IP4_6_STATIC")}, {"size", Value::Int(4)}, {"ip4", S("10.0.0.1")},
                              {"ip6", S("fd00::1")}, {"prefix_length", S("64")}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"4\",\n    TYPE=\"IP4_6_STATIC\",\n    IP=\"10.0.0.1\",\n    IP6=\"fd00::1\",\n"
       "    PREFIX_LENGTH=\"64\" ]"},
      {"ETHER sends no address", Block({{"ar_type", S("ETHER")}, {"size", Value::Int(4)}, {"ip4", S("10.0.0.1")}}),
       "AR=[\n    AR_ID=\"1\",\n    SIZE=\"4\",\n    TYPE=\"ETHER\" ]"},
  };
  // The second argument becomes the AR_ID, hence the 1 in each expected text.
  for (const Case& c : cases) EXPECT_EQ(generateAR(c.block, 1), c.text) << c.what;
}

TEST(VirtualNetworkBuilders, HeldRunsCarryIntoTheHigherOctets) {
  struct Case {
    const char* first;
    int64_t count;
    const char* want;
  };
  const Case cases[] = {
      {"10.0.0.254", 3, "10.0.0.254 10.0.0.255 10.0.1.0"},
      {"10.0.255.255", 2, "10.0.255.255 10.1.0.0"},
      {"255.255.255.254", 2, "255.255.255.254 255.255.255.255"},
      {"255.255.255.254", 3, "error:hold_size 3 from ip_hold 255.255.255.254 would pass 255.255.255.255 (at hold_size)"},
      {"10.0.0", 1, "error:ip_hold \"10.0.0\" is not an IPv4 address: hold_size needs the dotted-decimal address of "
                    "the first held address, such as 10.0.0.10 (at ip_hold)"},
      {"fd00::1", 1, "error:ip_hold \"fd00::1\" is not an IPv4 address: hold_size needs the dotted-decimal address of "
                     "the first held address, such as 10.0.0.10 (at ip_hold)"},
  };
  for (const Case& c : cases) {
    auto run = holdRun(c.first, c.count);
    // The addresses are joined with spaces, so a wrong order, a gap or a surplus address changes
    // the string, and errors can share the same column.
    std::string got;
    if (run.ok()) {
      for (const std::string& ip : *run) got += (got.empty() ? "" : " ") + ip;
    } else {
      got = Show(run);
    }
    EXPECT_EQ(got, c.want) << c.first << " x" << c.count;
  }
  // The address stands without quotes here, unlike the values in the address range text.
  EXPECT_EQ(holdText("10.0.1.0"), "LEASES=[IP=10.0.1.0]");
}

TEST_F(VirtualNetworkTest, AllocationTextByDriver) {
  struct Case {
    std::map<std::string, Value> attrs;
    const char* want;
  };
  // An empty type is sent as "bridge", which needs no VLAN. With automatic_vlan_id set, the given
  // vlan_id 9 is not sent at all. The vxlan case takes its VLAN from vlan_id, and ovswitch with
  // neither of the two is refused at vlan_id.
  const Case cases[] = {
      {{{"name", S("n")}, {"type", S("")}}, "NAME=\"n\"\nVN_MAD=\"bridge\""},
      {{{"name", S("n")}, {"type", S("802.1Q")}, {"automatic_vlan_id", Value::Bool(true)}, {"vlan_id", S("9")}},
       "NAME=\"n\"\nVN_MAD=\"802.1Q\"\nAUTOMATIC_VLAN_ID=\"YES\""},
      {{{"name", S("n")}, {"type", S("vxlan")}, {"vlan_id", S("9")}, {"bridge", S("br1")}, {"physical_device", S("eth1")}},
       "NAME=\"n\"\nVN_MAD=\"vxlan\"\nVLAN_ID=\"9\"\nBRIDGE=\"br1\"\nPHYDEV=\"eth1\""},
      {{{"name", S("n")}, {"type", S("ovswitch")}},
       "error:You must specify a 'vlan_id' or set the flag 'automatic_vlan_id' (at vlan_id)"},
  };
  for (const Case& c : cases) {
    auto text = generateVn(Accessor(c.attrs));
    EXPECT_EQ(text.ok() ? *text : Show(text), c.want);
  }
}

TEST_F(VirtualNetworkTest, FurtherTemplateAndTheMtuCheck) {
  // Equal MTUs pass, since the guest's may reach but not exceed the network's. The tag `env` is
  // written as ENV after the fixed keys.
  auto text = generateVnTemplate(Accessor({{"mtu", Value::Int(1500)}, {"guest_mtu", Value::Int(1500)},
                                           {"dns", S("10.0.0.53")}, {"description", S("d")},
                                           {"tags", Value::Map({{"env", S("x")}})}}));
  EXPECT_EQ(text.ok() ? *text : Show(text),
            "MTU=\"1500\"\nGUEST_MTU=\"1500\"\nDNS=\"10.0.0.53\"\nDESCRIPTION=\"d\"\nENV=\"x\"");
  // A guest MTU of 1500 does not fit into 1400, and the error is put on guest_mtu, not on mtu.
  EXPECT_EQ(Show(generateVnTemplate(Accessor({{"mtu", Value::Int(1400)}, {"guest_mtu", Value::Int(1500)}}))),
            "error:Invalid: Guest MTU (1500) is greater than MTU (1400) (at guest_mtu)");
}

// ---- plan checks ------------------------------------------------------------------

class VirtualNetworkPlanTest : public VirtualNetworkTest {
 protected:
  // Plans `config` over `prior` (empty: a create) and returns the
  // diagnostics, "" when there are none.
  std::string Plan(std::map<std::string, Value> config, std::map<std::string, Value> prior = {}) {
    const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
    Value prior_state = prior.empty() ? Value::Null(t) : Value::Object(prior, t);
    // The proposed state is the prior one with the configuration laid over it. An attribute that
    // the configuration leaves out thus keeps its old value in the proposal, and only the separate
    // configuration argument shows that it was left out.
    std::map<std::string, Value> proposed = prior;
    for (const auto& [k, v] : config) proposed[k] = v;
    // The configuration goes in as a value of its own beside the proposed state, as the checks
    // have to tell a declared value from a carried-over one.
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(
        def_, prior_state, Value::Object(proposed, t), Value::Object(config, t), "", Meta());
    return plugin::DebugString(p.diagnostics);
  }
  // The paths that force a replacement, and the diagnostics.
  std::string Replaced(std::map<std::string, Value> config, std::map<std::string, Value> prior) {
    // Here the configuration itself is the proposed state, so nothing is carried over from
    // `prior`; a test starts from a copy of it and changes single attributes. Diagnostics come
    // first in the result, so an unexpected one breaks the comparison as well.
    const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(
        def_, Value::Object(prior, t), Value::Object(config, t), Value::Object(config, t), "", Meta());
    std::string out = plugin::DebugString(p.diagnostics);
    for (const auto& path : p.requires_replace) out += plugin::PathString(path) + " ";
    return out;
  }
};

TEST_F(VirtualNetworkPlanTest, ChecksThatNeedNoCall) {
  struct Case {
    const char* what;
    std::map<std::string, Value> config;
    const char* want;
  };
  // Each case needs a name, so sharing it keeps the other attributes of a case in view.
  const Value name = S("n");
  const Case cases[] = {
      {"a bridge network", {{"name", name}}, ""},
      {"a VLAN driver without a VLAN", {{"name", name}, {"type", S("802.1Q")}},
       "error: You must specify a 'vlan_id' or set the flag 'automatic_vlan_id' (at vlan_id)\n"},
      {"a VLAN driver with an automatic VLAN", {{"name", name}, {"type", S("802.1Q")}, {"automatic_vlan_id", Value::Bool(true)}},
       ""},
      {"a VLAN not known before apply",
       {{"name", name}, {"type", S("vxlan")}, {"vlan_id", Value::Unknown(plugin::Type::String())}}, ""},
      {"guest MTU above the MTU", {{"name", name}, {"mtu", Value::Int(1400)}},
       "error: Invalid: Guest MTU (1500) is greater than MTU (1400) (at guest_mtu)\n"},
      {"equal MTUs", {{"name", name}, {"mtu", Value::Int(1400)}, {"guest_mtu", Value::Int(1400)}}, ""},
      {"a held run past the last address",
       {{"name", name}, {"hold_size", Value::Int(3)}, {"ip_hold", S("255.255.255.254")}},
       "error: hold_size 3 from ip_hold 255.255.255.254 would pass 255.255.255.255 (at hold_size)\n"},
      {"a held run without its start", {{"name", name}, {"hold_size", Value::Int(1)}},
       "error: ip_hold \"\" is not an IPv4 address: hold_size needs the dotted-decimal address of the first held "
       "address, such as 10.0.0.10 (at ip_hold)\n"},
      {"a reservation of a negative network", {{"name", name}, {"reservation_vnet", Value::Int(-1)}, {"reservation_size", Value::Int(2)}},
       "error: Reservation VNET ID must not be negative! (at reservation_vnet)\n"},
      {"a reservation without a size", {{"name", name}, {"reservation_vnet", Value::Int(7)}},
       "error: Reservation size must be greater than 0! (at reservation_size)\n"},
      {"a reservation", {{"name", name}, {"reservation_vnet", Value::Int(7)}, {"reservation_size", Value::Int(5)}}, ""},
      {"a reservation size without its network", {{"name", name}, {"reservation_size", Value::Int(2)}},
       "error: reservation_size needs reservation_vnet: the ID of the network to reserve from (at reservation_vnet)\n"},
      {"a reservation of network 0 without a size", {{"name", name}, {"reservation_vnet", Value::Int(0)}},
       "error: Reservation size must be greater than 0! (at reservation_size)\n"},
      {"tags that name one key", {{"name", name}, {"tags", Value::Map({{"env", S("a")}, {"ENV", S("b")}})}},
       "error: tags \"ENV\" and \"env\" name the same template key ENV: keep one of them (at tags)\n"},
      {"an ETHER range given an IPv4 start",
       {{"name", name}, {"ar", Value::List({Block({{"ar_type", S("ETHER")}, {"ip4", S("10.9.0.1")}, {"size", Value::Int(4)}})})}},
       "error: ip4 is not part of an ETHER address range (the cloud keeps no such value): take it out, or use an "
       "ar_type that has one: IP4, IP4_6, IP4_6_STATIC (at ar[0].ip4)\n"},
      {"an IP4 range given an IPv6 prefix",
       {{"name", name}, {"ar", Value::List({Block({{"ip4", S("10.9.0.1")}, {"ula_prefix", S("fd00::")}, {"size", Value::Int(4)}})})}},
       "error: ula_prefix is not part of an IP4 address range (the cloud keeps no such value): take it out, or use an "
       "ar_type that has one: IP6, IP4_6 (at ar[0].ula_prefix)\n"},
      {"a range of no address",
       {{"name", name}, {"ar", Value::List({Block({{"ip4", S("10.9.0.1")}, {"size", Value::Int(4)}}),
                                            Block({{"ip4", S("10.8.0.1")}, {"size", Value::Int(0)}})})}},
       "error: ar size 0 is not a number of addresses: a range holds at least 1 (at ar[1].size)\n"},
      {"an ETHER range with a MAC", {{"name", name}, {"ar", Value::List({Block({{"ar_type", S("ETHER")}, {"mac", S("02:00:0A:09:00:01")}, {"size", Value::Int(4)}})})}},
       ""},
      {"a held run in its range", {{"name", name}, {"hold_size", Value::Int(2)}, {"ip_hold", S("10.9.0.3")},
                                   {"ar", Value::List({Block({{"ip4", S("10.9.0.1")}, {"size", Value::Int(4)}})})}},
       ""},
      {"a held run across two adjacent ranges", {{"name", name}, {"hold_size", Value::Int(2)}, {"ip_hold", S("10.9.0.4")},
                                   {"ar", Value::List({Block({{"ip4", S("10.9.0.1")}, {"size", Value::Int(4)}}),
                                                       Block({{"ip4", S("10.9.0.5")}, {"size", Value::Int(4)}})})}},
       ""},
      {"a held run past its range", {{"name", name}, {"hold_size", Value::Int(3)}, {"ip_hold", S("10.9.0.3")},
                                     {"ar", Value::List({Block({{"ip4", S("10.9.0.1")}, {"size", Value::Int(4)}})})}},
       "error: held address 10.9.0.5 of ip_hold 10.9.0.3 and hold_size 3 is in no IPv4 address range of the network: "
       "hold addresses of its ar blocks (at ip_hold)\n"},
      {"a start to hold without a size", {{"name", name}, {"ip_hold", S("10.9.0.3")}},
       "error: hold_size (not set) holds no address: give the number of addresses to hold from ip_hold (at least 1), "
       "or take ip_hold out (at hold_size)\n"},
      {"a held run of no address", {{"name", name}, {"hold_size", Value::Int(0)}, {"ip_hold", S("10.9.0.3")}},
       "error: hold_size 0 holds no address: give the number of addresses to hold from ip_hold (at least 1), or take "
       "ip_hold out (at hold_size)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Plan(c.config), c.want) << c.what;
}

// A description the cloud cannot store as written is refused before any call,
// as every other resource refuses it: it could never read back as written.
TEST_F(VirtualNetworkPlanTest, ADescriptionTheCloudCannotStoreIsRefused) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  // Runs the schema's own validation and no plan, so the refusal depends on neither a prior state
  // nor a cloud.
  const auto refusals = [&](const std::string& description) {
    std::string out;
    for (const auto& d : plugin::ValidateConfig(def_.Schema, Value::Object({{"name", S("n")}, {"description", Value::String(description)}}, t))) {
      out += plugin::PathString(d.path) + ": " + d.summary + "\n";
    }
    return out;
  };
  // Line feed and tab are the two control characters that can be kept.
  EXPECT_EQ(refusals("two lines\n\tand a tab"), "");
  // The literal is split because a hex escape takes in as many hex digits as follow: "\x01b" would
  // be the single character 0x1b and not 0x01 followed by "b".
  EXPECT_EQ(refusals("a\x01" "b"),
            "description: description holds the control character \"\\x01\", which the cloud cannot store as written "
            "(only tab and line feed can be kept)\n");
  // The byte 0xff cannot occur in UTF-8, so the text is refused whatever surrounds it.
  EXPECT_THAT(refusals("bad \xff byte"), ::testing::HasSubstr("description: description holds a byte sequence that is not UTF-8"));
}

// The members of the ranges that the cloud fills, as a plan over two stored
// ranges leaves them ("?" known after apply, "-" no value): a resize keeps
// them, a new start takes them from that range on (the update adds those
// ranges again), a new range has them known after apply, and a member the
// range's type does not carry is planned as no value.
TEST_F(VirtualNetworkPlanTest, TheRangesMembersThatTheCloudFillsArePlannedAsTheUpdateLeavesThem) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  // A stored IP4 range as a read leaves it: the ID and the MAC are filled in, and the members an
  // IP4 range does not carry are null. These must be planned as null again and not as unknown.
  auto stored = [](const char* ip, int64_t size, int64_t id, const char* mac) {
    return Block({{"ar_type", S("IP4")}, {"ip4", S(ip)}, {"size", Value::Int(size)}, {"ar_id", Value::Int(id)},
                  {"mac", S(mac)}, {"ip6", Value()}, {"global_prefix", Value()}, {"ula_prefix", Value()},
                  {"prefix_length", Value()}});
  };
  // The two ranges have the IDs 0 and 1 and MACs of their own, so the result shows which stored
  // range a planned block took its values from.
  const std::map<std::string, Value> prior = {
      {"name", S("n")}, {"id", S("4")}, {"type", S("bridge")}, {"mtu", Value::Int(1500)},
      {"guest_mtu", Value::Int(1500)}, {"security_groups", Value::List({Value::Int(0)})},
      {"clusters", Value::List({Value::Int(0)})},
      {"ar", Value::List({stored("10.0.0.1", 4, 0, "02:00:0a:00:00:01"), stored("10.1.0.1", 4, 1, "02:00:0a:01:00:01")})}};
  // A null pointer leaves the attribute out of the block, which is how a configuration leaves the
  // type to its default or the start address to the cloud.
  auto configured = [](const char* type, const char* ip, int64_t size) {
    std::map<std::string, Value> m{{"size", Value::Int(size)}};
    if (type != nullptr) m["ar_type"] = S(type);
    if (ip != nullptr) m["ip4"] = S(ip);
    return Block(std::move(m));
  };
  // "ar_id/mac/ip4/ula_prefix" of each planned block.
  auto plan = [&](std::vector<Value> blocks) {
    // Only the name and the ranges are configured; the rest of the proposal comes from the prior
    // state, as the later overlay shows.
    std::map<std::string, Value> config = {{"name", S("n")}, {"ar", Value::List(std::move(blocks))}};
    std::map<std::string, Value> proposed = prior;
    for (const auto& [k, v] : config) proposed[k] = v;
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(
        def_, Value::Object(prior, t), Value::Object(proposed, t), Value::Object(config, t), "", Meta());
    // Diagnostics stand in front of the blocks, so a plan that is refused cannot pass for a right
    // one.
    std::string out = plugin::DebugString(p.diagnostics);
    for (const Value& b : plugin::detail::AttrOf(p.planned_state, "ar").elements()) {
      std::string line;
      for (const char* m : {"ar_id", "mac", "ip4", "ula_prefix"}) {
        const Value v = plugin::detail::AttrOf(b, m);
        // Unknown has to be tested before null and both before the value is read, because only a
        // known value that is not null has a number or a text to show.
        line += std::string(line.empty() ? "" : "/") +
                (!v.IsKnown() ? "?" : v.IsNull() ? "-" : v.IsNumber() ? v.NumberText() : v.AsString());
      }
      out += line + " ";
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Value> blocks;
    const char* want;
  };
  // A resize keeps ID and MAC. A new start for the second range makes only that one unknown, but a
  // new start for the first also makes the untouched second one unknown, since the update adds it
  // again. Turning a range into IP4_6 leaves its ula_prefix open, while the IP4 range after it
  // still plans none. A start left out of the configuration keeps the stored 10.0.0.1.
  const Case cases[] = {
      {"unchanged", {configured(nullptr, "10.0.0.1", 4), configured(nullptr, "10.1.0.1", 4)},
       "0/02:00:0a:00:00:01/10.0.0.1/- 1/02:00:0a:01:00:01/10.1.0.1/- "},
      {"a resize", {configured(nullptr, "10.0.0.1", 8), configured(nullptr, "10.1.0.1", 4)},
       "0/02:00:0a:00:00:01/10.0.0.1/- 1/02:00:0a:01:00:01/10.1.0.1/- "},
      {"a new start of the second range", {configured(nullptr, "10.0.0.1", 4), configured(nullptr, "10.2.0.1", 4)},
       "0/02:00:0a:00:00:01/10.0.0.1/- ?/?/10.2.0.1/- "},
      {"a new start of the first range", {configured(nullptr, "10.3.0.1", 4), configured(nullptr, "10.1.0.1", 4)},
       "?/?/10.3.0.1/- ?/?/10.1.0.1/- "},
      {"a range added", {configured(nullptr, "10.0.0.1", 4), configured(nullptr, "10.1.0.1", 4),
                         configured("ETHER", nullptr, 2)},
       "0/02:00:0a:00:00:01/10.0.0.1/- 1/02:00:0a:01:00:01/10.1.0.1/- ?/?/-/- "},
      {"another type", {configured("IP4_6", "10.0.0.1", 4), configured(nullptr, "10.1.0.1", 4)},
       "?/?/10.0.0.1/? ?/?/10.1.0.1/- "},
      {"a start left to the cloud", {configured(nullptr, nullptr, 4), configured(nullptr, "10.1.0.1", 4)},
       "0/02:00:0a:00:00:01/10.0.0.1/- 1/02:00:0a:01:00:01/10.1.0.1/- "},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.blocks), c.want) << c.what;
}

TEST_F(VirtualNetworkPlanTest, AttributesNoCallChangesReplaceAnExistingNetwork) {
  const std::map<std::string, Value> prior = {
      {"name", S("n")},         {"type", S("bridge")},          {"bridge", S("br0")},
      {"mtu", Value::Int(1500)}, {"guest_mtu", Value::Int(1500)}, {"hold_size", Value::Int(2)},
      {"ip_hold", S("10.0.0.1")}, {"clusters", Value::List({Value::Int(0)})}, {"id", S("4")},
      {"ar", Value::List({Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.1")}, {"size", Value::Int(8)}})})}};
  struct Case {
    const char* key;
    Value value;
  };
  // The last two attributes are not in the prior state, so setting one for the first time must
  // replace the network just as a changed value does.
  const Case replacing[] = {{"type", S("dummy")}, {"bridge", S("br1")}, {"physical_device", S("eth1")},
                            {"vlan_id", S("9")}};
  for (const Case& c : replacing) {
    // Each round starts again from the prior state, so exactly one attribute differs and exactly
    // one path may come back.
    std::map<std::string, Value> config = prior;
    config[c.key] = c.value;
    EXPECT_EQ(Replaced(config, prior), std::string(c.key) + " ");
  }
  // What the update writes changes in place: template keys, held addresses
  // and clusters.
  std::map<std::string, Value> config = prior;
  config["mtu"] = Value::Int(9000);
  config["description"] = S("new");
  config["hold_size"] = Value::Int(3);
  config["ip_hold"] = S("10.0.0.2");
  config["clusters"] = Value::List({Value::Int(0), Value::Int(100)});
  // All five changes are planned together; an empty result means neither a replacement nor a
  // diagnostic.
  EXPECT_EQ(Replaced(config, prior), "");
}

TEST_F(VirtualNetworkPlanTest, WhatANewNetworkLeavesOutIsPlannedAway) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  // Most of these values differ from the defaults, so going back to a default can be told from
  // keeping the stored value.
  const std::map<std::string, Value> prior = {
      {"name", S("n")},           {"type", S("bridge")},         {"mtu", Value::Int(9000)},
      {"guest_mtu", Value::Int(1400)}, {"description", S("d")}, {"dns", S("10.0.0.53")},
      {"security_groups", Value::List({Value::Int(0)})},
      {"ar", Value::List({Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.1")}, {"size", Value::Int(4)}})})}};
  // Lays the configuration over the prior values, so the removed attributes are still in the
  // proposal. The plan has to take them out by itself, and only its planned state is returned.
  auto plan = [&](std::map<std::string, Value> config, const std::map<std::string, Value>& from) {
    std::map<std::string, Value> proposed = from;
    for (const auto& [k, v] : config) proposed[k] = v;
    return plugin::engine::PlanResourceChange(def_, Value::Object(from, t), Value::Object(proposed, t),
                                              Value::Object(config, t), "", Meta())
        .planned_state;
  };
  const Value planned = plan({{"name", S("n")}}, prior);
  struct Case {
    const char* key;
    Value want;
  };
  // Attributes with a default go back to it: mtu from 9000 and guest_mtu from 1400, both to 1500.
  // The description and dns have none and become null.
  const Case cases[] = {
      {"type", S("bridge")},          {"mtu", Value::Int(1500)}, {"guest_mtu", Value::Int(1500)},
      {"description", Value::Null(plugin::Type::String())}, {"dns", Value::Null(plugin::Type::String())},
      // the cloud's choice stays
      {"security_groups", Value::List(plugin::Type::Number(), {Value::Int(0)})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin::detail::AttrOf(planned, c.key).DebugString(), c.want.DebugString()) << c.key;
  }
  // The stored range is not in the configuration, so it is planned away and not kept as a value
  // the cloud had chosen.
  EXPECT_EQ(plugin::detail::AttrOf(planned, "ar").size(), 0u);

  // A reservation keeps what it inherited, but a description it does not declare.
  std::map<std::string, Value> reservation = {{"name", S("r")}, {"reservation_vnet", Value::Int(5)},
                                              {"reservation_size", Value::Int(2)}, {"mtu", Value::Int(9000)},
                                              {"description", S("parent's")}};
  const Value kept = plan({{"name", S("r")}, {"reservation_vnet", Value::Int(5)}, {"reservation_size", Value::Int(2)}},
                          reservation);
  // The 9000 came from the parent. Falling back to the default of 1500 here would plan a change
  // that nobody asked for.
  EXPECT_EQ(plugin::detail::AttrOf(kept, "mtu").DebugString(), Value::Int(9000).DebugString());
  // An inherited description differs from an inherited MTU in this: undeclared, it is planned as
  // null.
  EXPECT_EQ(plugin::detail::AttrOf(kept, "description").DebugString(), Value::Null(plugin::Type::String()).DebugString());
}

// A reservation's security_groups: set, the plan marks them in the private
// data as the configuration's; taken out with that mark, they are left to the
// apply (the parent's then); without it, what the reservation holds stays.
TEST_F(VirtualNetworkPlanTest, AReservationsGroupsTakenOutAreLeftToTheApplyOnceTheyWereSet) {
  const plugin::Type t = plugin::ImpliedType(def_.Schema, true);
  const std::map<std::string, Value> base = {{"name", S("r")}, {"reservation_vnet", Value::Int(5)},
                                             {"reservation_size", Value::Int(2)}};
  // The reservation holds the groups 0 and 3, while the configuration that declares any names
  // group 4, so the planned list shows where it came from.
  std::map<std::string, Value> stored = base;
  stored["id"] = S("9");
  stored["security_groups"] = Value::List({Value::Int(0), Value::Int(3)});
  std::map<std::string, Value> declared = base;
  declared["security_groups"] = Value::List({Value::Int(4)});
  // The mark is kept in the private data because the state alone cannot tell a list the
  // configuration set from one the reservation inherited.
  const std::string marked = R"({"reservation_security_groups":true})";
  struct Case {
    const char* what;
    std::map<std::string, Value> config;
    std::string prior_private;
    const char* groups;  // as planned
    std::string planned_private;
  };
  // The third and the fourth row have the same configuration and the same stored groups; only the
  // mark differs. With it the groups become unknown, without it [0,3] stays. The mark outlives the
  // removal in the planned data, where the apply can still see it.
  const Case cases[] = {
      {"declared", declared, "", "[4]", marked},
      {"declared, marked already", declared, marked, "[4]", marked},
      {"taken out after they were declared", base, marked, "(known after apply)", marked},
      {"never declared", base, "", "[0,3]", ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, Value> proposed = stored;
    for (const auto& [k, v] : c.config) proposed[k] = v;
    plugin::engine::PlanResult p = plugin::engine::PlanResourceChange(
        def_, Value::Object(stored, t), Value::Object(proposed, t), Value::Object(c.config, t), c.prior_private, Meta());
    // Stops the whole test, because the planned values of a refused plan would say nothing about
    // the groups.
    ASSERT_EQ(plugin::DebugString(p.diagnostics), "") << c.what;
    const Value groups = plugin::detail::AttrOf(p.planned_state, "security_groups");
    std::string shown = "(known after apply)";
    // The elements may be read only from a known list, so the unknown case keeps the text set
    // above.
    if (groups.IsKnown()) {
      shown = "[";
      for (const Value& g : groups.elements()) shown += (shown.size() > 1 ? "," : "") + std::to_string(g.AsInt());
      shown += "]";
    }
    EXPECT_EQ(shown, c.groups) << c.what;
    EXPECT_EQ(p.planned_private, c.planned_private) << c.what;
  }
}

TEST_F(VirtualNetworkPlanTest, AReservationsStateLeavesOutWhatItInherits) {
  // The parent is network 0, so an ID of zero has to be told apart from the empty element of a
  // network without a parent.
  cloud_.caller->AnswerBody(Record("<MTU>9000</MTU><DNS>10.0.0.53</DNS><DESCRIPTION>own</DESCRIPTION>", "0"));
  auto d = Accessor({{"name", S("part")}}, "9");
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkRead(d, Meta())), "ok");
  // The record has values for these keys, but they are the parent's. Null in the state keeps them
  // from looking like settings of the reservation.
  for (const char* key : {"type", "bridge", "mtu", "dns", "physical_device", "vlan_id"}) {
    EXPECT_TRUE(d.IsNull(key)) << key;
  }
  EXPECT_EQ(d.Get("ar").size(), 0u);
  // The description counts as the reservation's own and is read, unlike the inherited keys.
  EXPECT_EQ(d.GetString("description"), "own");
  EXPECT_EQ(d.GetInt("reservation_vnet"), 0);
  // The size is the sum over the ranges of the record, 10 + 4.
  EXPECT_EQ(d.GetInt("reservation_size"), 14);
}

TEST_F(VirtualNetworkTest, ReadFindsClustersAndTheHeldRun) {
  // The record holds 10.0.0.255 and 10.0.1.0; an import's state has no name yet.
  struct Case {
    const char* what;
    std::map<std::string, Value> state;
    int64_t hold_size;
    const char* ip_hold;
  };
  const Case cases[] = {
      {"an import reads the first run", {}, 2, "10.0.0.255"},
      {"a state run still held stays", {{"name", S("net")}, {"hold_size", Value::Int(1)}, {"ip_hold", S("10.0.1.0")}},
       1, "10.0.1.0"},
      {"a run partly released reads as the part still held",
       {{"name", S("net")}, {"hold_size", Value::Int(3)}, {"ip_hold", S("10.0.0.255")}}, 2, "10.0.0.255"},
      {"a run whose first address is not held reads as none",
       {{"name", S("net")}, {"hold_size", Value::Int(3)}, {"ip_hold", S("10.0.0.250")}}, 0, ""},
      {"holds made by others are not the network's",
       {{"name", S("net")}}, 0, ""},
  };
  for (const Case& c : cases) {
    // A cloud for each case keeps the scripted record of one from answering another.
    testing::FakeCloud cloud;
    cloud.caller->AnswerBody(Record(""));
    auto d = Accessor(c.state, "5");
    EXPECT_EQ(Show(resourceCorvaneVirtualNetworkRead(d, plugin::Meta(cloud.controller))), "ok") << c.what;
    EXPECT_EQ(d.GetInt("hold_size"), c.hold_size) << c.what;
    EXPECT_EQ(d.GetString("ip_hold"), c.ip_hold) << c.what;
    // The clusters come from the record in each case, also where the state has none.
    EXPECT_EQ(d.Get("clusters").size(), 1u) << c.what;
  }
}

// ---- create -----------------------------------------------------------------------

TEST_F(VirtualNetworkTest, CreateAddsTheRangesBeforeTheHoldsAndTracksTheID) {
  // The lookup by name is answered outside the queue, so the first queued answer goes to the
  // allocation.
  cloud_.caller->AnswerAlways("crv.vnpool.info", "<VNET_POOL/>");
  cloud_.caller->AnswerInt(5);  // allocate
  Ok(1 + 2 + 2);                // update, two ranges, two holds
  // The pool read comes just before the further cluster is added, and its answer lists cluster
  // 101.
  cloud_.caller->AnswerBody("<CLUSTER_POOL><CLUSTER><ID>0</ID><NAME>default</NAME></CLUSTER>"
                            "<CLUSTER><ID>101</ID><NAME>b</NAME></CLUSTER></CLUSTER_POOL>");
  Ok(2);  // addvnet, chmod
  cloud_.caller->AnswerBody(Record(""));
  auto d = Accessor({{"name", S("net")},
                     {"type", S("bridge")},
                     {"mtu", Value::Int(1500)},
                     {"guest_mtu", Value::Int(1500)},
                     {"hold_size", Value::Int(2)},
                     {"ip_hold", S("10.0.0.255")},
                     {"clusters", Value::List({Value::Int(100), Value::Int(101)})},
                     {"security_groups", Value::List({Value::Int(0), Value::Int(4)})},
                     {"permissions", S("640")},
                     {"ar", Value::List({Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.250")}, {"size", Value::Int(10)}}),
                                         Block({{"ar_type", S("ETHER")}, {"size", Value::Int(4)}})})}});
  // The scripted IDs and successes line up with the calls only if the create keeps its order, so a
  // changed order may show up here as an error first.
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkCreate(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "5");
  const std::string calls = cloud_.caller->Calls();
  // The first cluster, 100, goes into the allocation itself, so only 101 needs an addvnet. The
  // ranges come before the holds, as an address can be held only once a range contains it. Each
  // AR_ID is the block's position, and the closing read fills the state.
  EXPECT_EQ(calls,
            "crv.vnpool.info(-3, -1, -1)\ncrv.vn.allocate(\"NAME=\"net\"\nVN_MAD=\"bridge\"\nCORVANE_CREATE_TOKEN=\"T\"\", 100)\n"
            "crv.vn.update(5, \"MTU=\"1500\"\nGUEST_MTU=\"1500\"\nSECURITY_GROUPS=\"0,4\"\", 1)\n"
            "crv.vn.add_ar(5, \"AR=[\n    AR_ID=\"0\",\n    SIZE=\"10\",\n    TYPE=\"IP4\",\n    IP=\"10.0.0.250\" ]\")\n"
            "crv.vn.add_ar(5, \"AR=[\n    AR_ID=\"1\",\n    SIZE=\"4\",\n    TYPE=\"ETHER\" ]\")\n"
            "crv.vn.hold(5, \"LEASES=[IP=10.0.0.255]\")\n"
            "crv.vn.hold(5, \"LEASES=[IP=10.0.1.0]\")\n"
            "crv.clusterpool.info(false)\n"
            "crv.cluster.addvnet(101, 5)\n"
            "crv.vn.chmod(5, 1, 1, 0, 1, 0, 0, 0, 0, 0)\n"
            "crv.vn.info(5, false)\n");
}

TEST_F(VirtualNetworkTest, AFailureAfterTheAllocationKeepsTheID) {
  cloud_.caller->AnswerAlways("crv.vnpool.info", "<VNET_POOL/>");
  cloud_.caller->AnswerInt(5);
  // This success is for the template update with the MTUs, so the refusal below meets the first
  // address range.
  Ok(1);
  cloud_.caller->AnswerError(testing::CloudRefusal(crvapi::errors::CrvErrCode::ACTION, "overlaps"));
  auto d = Accessor({{"name", S("net")}, {"mtu", Value::Int(1500)}, {"guest_mtu", Value::Int(1500)},
                     {"ar", Value::List({Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.1")}, {"size", Value::Int(1)}})})}});
  // The message names the ar block by its position, so the user can tell which of several ranges
  // was refused.
  EXPECT_THAT(Show(resourceCorvaneVirtualNetworkCreate(d, Meta())), HasSubstr("address range of ar block 0 could not be added: "));
  // The network was allocated before the failure. Its ID must stay in the state, or the half-built
  // network would be lost to later updates and deletes.
  EXPECT_EQ(d.Id(), "5");
}

TEST_F(VirtualNetworkTest, CreateOfAReservationSendsItsText) {
  cloud_.caller->AnswerAlways("crv.vnpool.info", "<VNET_POOL/>");
  // The reserve call gives the new network's ID, 9, not the parent's 7; the calls after it must
  // use 9.
  cloud_.caller->AnswerInt(9);
  // The parent's description, inherited, is not kept: none is declared.
  cloud_.caller->AnswerAlways("crv.vn.info", Record("<DESCRIPTION>parent's</DESCRIPTION><MTU>1500</MTU>", "7"));
  auto d = Accessor({{"name", S("part")}, {"reservation_vnet", Value::Int(7)}, {"reservation_size", Value::Int(5)}});
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkCreate(d, Meta())), "ok");
  // The reservation is read and its template written back without DESCRIPTION. MTU is in the text
  // because the update replaces the whole template and would drop it otherwise.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vnpool.info(-3, -1, -1)\ncrv.vn.reserve(7, \"SIZE=5\nNAME=\"part\"\nCORVANE_CREATE_TOKEN=\"T\"\")\n"
            "crv.vn.info(9, false)\ncrv.vn.update(9, \"MTU=\"1500\"\", 0)\ncrv.vn.info(9, false)\n");
  // The parent is taken from the record and agrees with the configuration.
  EXPECT_EQ(d.GetInt("reservation_vnet"), 7);
  EXPECT_EQ(d.GetInt("reservation_size"), 14);  // the ranges of the record read back
}

TEST_F(VirtualNetworkTest, AReservationNameIsWrittenAsTheTemplateGrammarRequires) {
  cloud_.caller->AnswerAlways("crv.vnpool.info", "<VNET_POOL/>");
  cloud_.caller->AnswerInt(9);
  cloud_.caller->AnswerAlways("crv.vn.info", Record("", "7"));
  // The name contains the two characters with a meaning inside a quoted template value: the quote
  // would end it, and the backslash would escape what follows.
  auto d = Accessor({{"name", S("a\"b\\c")}, {"reservation_vnet", Value::Int(7)}, {"reservation_size", Value::Int(1)}});
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkCreate(d, Meta())), "ok");
  // Both characters get a backslash in front, so a"b\c is sent as a\"b\\c. Only the start of the
  // calls is compared, as the steps after the reservation are covered elsewhere.
  EXPECT_THAT(cloud_.caller->Calls(), ::testing::StartsWith("crv.vnpool.info(-3, -1, -1)\ncrv.vn.reserve(7, \"SIZE=1\nNAME=\"a\\\"b\\\\c\"\nCORVANE_CREATE_TOKEN=\"T\"\")\n"));
}

TEST_F(VirtualNetworkTest, NetworkZeroCanBeTheParentOfAReservation) {
  cloud_.caller->AnswerAlways("crv.vnpool.info", "<VNET_POOL/>");
  cloud_.caller->AnswerInt(9);
  // The record names parent 0 too, so the reads after the reservation also have to treat it as a
  // reservation.
  cloud_.caller->AnswerAlways("crv.vn.info", Record("", "0"));
  // With reservation_vnet 0 taken for "not set", this would become a plain allocation instead of a
  // reservation.
  auto d = Accessor({{"name", S("part")}, {"reservation_vnet", Value::Int(0)}, {"reservation_size", Value::Int(2)}});
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkCreate(d, Meta())), "ok");
  // The first argument of the reserve call is the parent's ID, here 0.
  EXPECT_THAT(cloud_.caller->Calls(), ::testing::StartsWith("crv.vnpool.info(-3, -1, -1)\ncrv.vn.reserve(0, \"SIZE=2\nNAME=\"part\"\nCORVANE_CREATE_TOKEN=\"T\"\")\n"));
}

// ---- read -------------------------------------------------------------------------

TEST_F(VirtualNetworkTest, ReadWritesTheRangesUnderTheBlockNames) {
  // The group list has an empty entry and the key ENV occurs twice; both must be read without an
  // error.
  cloud_.caller->AnswerBody(Record("<MTU>1450</MTU><GUEST_MTU>1400</GUEST_MTU><DESCRIPTION>d</DESCRIPTION>"
                                   "<SECURITY_GROUPS>0,,5</SECURITY_GROUPS><ENV>a</ENV><ENV>b</ENV>"));
  // `team` is declared but not in the record, so it must not appear in the result, and `env` must
  // take the record's value in place of "x".
  auto d = Accessor({{"name", S("net")}, {"tags", Value::Map({{"env", S("x")}, {"team", S("y")}})}}, "5");
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkRead(d, Meta())), "ok");
  EXPECT_EQ(d.GetInt("mtu"), 1450);
  EXPECT_EQ(d.GetInt("guest_mtu"), 1400);
  EXPECT_EQ(d.GetString("description"), "d");
  // The empty entry between the commas is skipped. Reading it as 0 would list the default group
  // twice.
  EXPECT_EQ(d.Get("security_groups"), Value::List(plugin::Type::Number(), {Value::Int(0), Value::Int(5)}));
  EXPECT_EQ(d.Get("tags"), Value::Map(plugin::Type::String(), {{"env", S("b")}}));  // the last pair wins
  EXPECT_EQ(d.GetString("type"), "802.1Q");
  EXPECT_EQ(d.GetString("vlan_id"), "7");
  EXPECT_TRUE(d.GetBool("automatic_vlan_id"));
  EXPECT_EQ(d.GetString("permissions"), "640");
  EXPECT_EQ(d.GetString("gname"), "users");
  // The ranges keep the order of the record, so index 1 is the one with the cloud's ID 3.
  const std::vector<Value>& ars = d.Get("ar").elements();
  ASSERT_EQ(ars.size(), 2u);
  EXPECT_EQ(*ars[0].Attr("ar_type"), S("IP4"));
  EXPECT_EQ(*ars[0].Attr("ip4"), S("10.0.0.250"));
  EXPECT_EQ(*ars[0].Attr("size"), Value::Int(10));
  EXPECT_EQ(*ars[0].Attr("mac"), S("02:00:0a:00:00:fa"));
  EXPECT_EQ(*ars[1].Attr("ar_type"), S("IP6_STATIC"));
  EXPECT_EQ(*ars[1].Attr("ip6"), S("fd00::1"));
  EXPECT_EQ(*ars[1].Attr("prefix_length"), S("64"));
  // The range has no IP element, and its ip4 reads as an empty string, not as null.
  EXPECT_EQ(*ars[1].Attr("ip4"), S(""));
}

TEST_F(VirtualNetworkTest, AMacInAnotherLetterCaseChangesNoRange) {
  // The cloud keeps 02:00:0a:00:00:fa; an import read it so, the configuration
  // spells it in upper case. The range (with its two held addresses) stays,
  // and the state takes the configuration's spelling.
  const Value stored = Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.250")}, {"mac", S("02:00:0a:00:00:fa")},
                              {"size", Value::Int(10)}});
  const Value upper = Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.250")}, {"mac", S("02:00:0A:00:00:FA")},
                             {"size", Value::Int(10)}});
  // The IPv6 start differs only in letter case as well, so the rule is tested for addresses and
  // not just for MACs.
  const Value ip6 = Block({{"ar_type", S("IP6_STATIC")}, {"ip6", S("FD00::1")}, {"prefix_length", S("64")},
                           {"size", Value::Int(4)}});
  const Value ip6_stored = Block({{"ar_type", S("IP6_STATIC")}, {"ip6", S("fd00::1")}, {"prefix_length", S("64")},
                                  {"size", Value::Int(4)}});
  auto d = Change({{"name", S("net")}, {"ar", Value::List({stored, ip6_stored})}},
                  {{"name", S("net")}, {"ar", Value::List({upper, ip6})}});
  cloud_.caller->AnswerAlways("crv.vn.info", Record(""));
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkUpdate(d, Meta())), "ok");
  // There are only reads. A comparison by letter would see two changed ranges and remove them,
  // which the held addresses in the first one would prevent.
  EXPECT_EQ(cloud_.caller->Calls(), "crv.vn.info(5, false)\ncrv.vn.info(5, false)\ncrv.vn.info(5, false)\n");
  const std::vector<Value>& ars = d.Get("ar").elements();
  ASSERT_EQ(ars.size(), 2u);
  // The state must match the planned value, so the configuration's spelling goes in even though
  // the record has lower case.
  EXPECT_EQ(*ars[0].Attr("mac"), S("02:00:0A:00:00:FA"));
  EXPECT_EQ(*ars[1].Attr("ip6"), S("FD00::1"));
  EXPECT_EQ(*ars[1].Attr("mac"), S("02:00:00:00:01:00"));  // the cloud's, where the plan has none
}

TEST_F(VirtualNetworkTest, DataSourceFindsTheNetworkByNameAndKeepsWhatTheReadFinds) {
  plugin::Resource data = dataCorvaneVirtualNetwork();
  // The pool's record has no security groups, while the network's own has one; the check further
  // down thus shows that the second read fills the state.
  cloud_.caller->AnswerBody("<VNET_POOL>" + Record("<MTU>1500</MTU>") + "</VNET_POOL>");
  cloud_.caller->AnswerBody(Record("<MTU>1500</MTU><SECURITY_GROUPS>0</SECURITY_GROUPS>"));
  auto d = plugin::ResourceAccessor::FromRaw(data.Schema, {{"name", S("net")}});
  EXPECT_EQ(Show(data.Read(d, Meta())), "ok");
  EXPECT_EQ(d.Id(), "5");
  // The name is looked up in the pool first, and the ID found there is then read on its own.
  EXPECT_EQ(cloud_.caller->Calls(), "crv.vnpool.info(-2, -1, -1)\ncrv.vn.info(5, false)\n");
  EXPECT_EQ(d.Get("ar").elements().size(), 2u);
  EXPECT_EQ(d.Get("security_groups").elements().size(), 1u);
  EXPECT_EQ(d.GetString("bridge"), "br0");

  // An empty pool is not a failure of the call, so the data source itself has to report that the
  // name matches nothing.
  cloud_.caller->AnswerBody("<VNET_POOL></VNET_POOL>");
  auto missing = plugin::ResourceAccessor::FromRaw(data.Schema, {{"name", S("none")}});
  EXPECT_EQ(Show(data.Read(missing, Meta())), "error:no virtual network matches name \"none\"");
}

// ---- update -----------------------------------------------------------------------

TEST_F(VirtualNetworkTest, UpdateWritesTheMtuAndReplacesRangesFromTheFirstChange) {
  // This range is the same on both sides and must see no call at all.
  const Value first = Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.250")}, {"size", Value::Int(10)}});
  const Value second = Block({{"ar_type", S("IP6_STATIC")}, {"ip6", S("fd00::1")}, {"prefix_length", S("64")},
                              {"size", Value::Int(4)}});
  // Only the size differs from the second range, 8 against 4; its start, type and prefix stay.
  Value changed = Block({{"ar_type", S("IP6_STATIC")}, {"ip6", S("fd00::1")}, {"prefix_length", S("64")},
                         {"size", Value::Int(8)}});
  auto d = Change({{"name", S("net")}, {"mtu", Value::Int(1500)}, {"guest_mtu", Value::Int(1500)},
                   {"ar", Value::List({first, second})}},
                  {{"name", S("net")}, {"mtu", Value::Int(9000)}, {"guest_mtu", Value::Int(1500)},
                   {"ar", Value::List({first, changed})}});
  // KEEP is set on the network but not in the configuration, so it must survive the replacement of
  // the template.
  cloud_.caller->AnswerAlways("crv.vn.info", Record("<MTU>1500</MTU><GUEST_MTU>1500</GUEST_MTU><KEEP>k</KEEP>"));
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkUpdate(d, Meta())), "ok");
  // The template is replaced from the network's own; a range that differs
  // only in its size is resized in place.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vn.info(5, false)\n"
            "crv.vn.update(5, \"GUEST_MTU=\"1500\"\nKEEP=\"k\"\nMTU=\"9000\"\", 0)\n"
            "crv.vn.info(5, false)\n"
            "crv.vn.update_ar(5, \"AR=[\n    AR_ID=\"3\",\n    SIZE=\"8\" ]\")\n"
            "crv.vn.info(5, false)\n");
}

TEST_F(VirtualNetworkTest, UpdateRemovesTheKeysTakenOutAndChangesHoldsAndClusters) {
  auto d = Change({{"name", S("net")}, {"description", S("old")}, {"dns", S("10.0.0.53")},
                   {"hold_size", Value::Int(1)}, {"ip_hold", S("10.0.0.255")},
                   {"clusters", Value::List({Value::Int(0)})}},
                  {{"name", S("net")}, {"hold_size", Value::Int(2)}, {"ip_hold", S("10.0.1.0")},
                   {"clusters", Value::List({Value::Int(100)})}});
  cloud_.caller->AnswerAlways("crv.vn.info", Record("<DESCRIPTION>old</DESCRIPTION><DNS>10.0.0.53</DNS><KEEP>k</KEEP>"));
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkUpdate(d, Meta())), "ok");
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vn.info(5, false)\n"
            "crv.vn.update(5, \"KEEP=\"k\"\", 0)\n"
            "crv.vn.release(5, \"LEASES=[IP=10.0.0.255]\")\n"
            "crv.vn.hold(5, \"LEASES=[IP=10.0.1.1]\")\n"
            "crv.cluster.addvnet(100, 5)\n"
            "crv.cluster.delvnet(0, 5)\n"
            "crv.vn.info(5, false)\n");
}

// The record with the leases of its range 0 replaced by `leases` (LEASE
// elements; empty: none).
std::string WithLeases(const std::string& leases) {
  std::string r = Record("");
  // This must equal the text in Record to the letter. If it does not, find returns npos and the
  // replace throws std::out_of_range.
  const std::string held = "<USED_LEASES>2</USED_LEASES><LEASES><LEASE><IP>10.0.0.255</IP><VM>-1</VM></LEASE>"
                           "<LEASE><IP>10.0.1.0</IP><VM>-1</VM></LEASE></LEASES>";
  // USED_LEASES says 2 for any list that is not empty, even one with a single lease. The cases
  // that expect "1 of its addresses" thus show that the leases themselves are counted.
  r.replace(r.find(held), held.size(), leases.empty() ? "<USED_LEASES>0</USED_LEASES><LEASES/>"
                                                      : "<USED_LEASES>2</USED_LEASES><LEASES>" + leases + "</LEASES>");
  return r;
}

// Just enough of a machine record for the update to judge whether the machine is on its way out:
// 3/11 is terminating, 3/3 is running.
std::string Machine(int id, int state, int lcm) {
  return "<VM><ID>" + std::to_string(id) + "</ID><NAME>m</NAME><STATE>" + std::to_string(state) +
         "</STATE><LCM_STATE>" + std::to_string(lcm) + "</LCM_STATE></VM>";
}

// The first line of each call that changes something (a range's text
// spans lines).
std::string Changes(const std::string& calls) {
  std::string out;
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    // The "crv." test drops the further lines of a range's text, and the other two drop the reads
    // of networks and machines. Any other kind of call stays in, so an unexpected one is noticed.
    if (line.rfind("crv.", 0) == 0 && line.rfind("crv.vn.info(", 0) != 0 && line.rfind("crv.vm.info(", 0) != 0) {
      out += line + "\n";
    }
  }
  return out;
}

// Removing ranges that hold leases: an address held refuses at once; the
// machines and reservations holding addresses there are waited for (the host
// may be deleting them in the same apply), within the delete's limits, and
// nothing changes before the ranges are free.
TEST_F(VirtualNetworkTest, RemovingRangesWaitsForTheirMachinesAndReservationsOnly) {
  // This fixture sets no clock, so the test brings its own for the waits of the update.
  plugin::FakeClock clock;
  // The previous clock is kept and put back at the end, because this one is a local variable. The
  // loop uses only EXPECT checks for that reason: a failed ASSERT would leave the function before
  // the clock is put back.
  plugin::Clock* previous = plugin::SetDefaultClockForTesting(&clock);
  const Value first = Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.250")}, {"size", Value::Int(10)}});
  const Value second = Block({{"ar_type", S("IP6_STATIC")}, {"ip6", S("fd00::1")}, {"prefix_length", S("64")},
                              {"size", Value::Int(4)}});
  // The new start differs from the first range's and the second range is gone, so both stored
  // ranges have to be removed and one is added.
  const Value moved = Block({{"ar_type", S("IP4")}, {"ip4", S("10.0.0.240")}, {"size", Value::Int(10)}});
  // VM is -1 here as for a held address; the VNET element is what marks the lease as belonging to
  // reservation 9, which is worth waiting for.
  const std::string reserved = "<LEASE><IP>10.0.0.250</IP><VM>-1</VM><VNET>9</VNET></LEASE>"
                               "<LEASE><IP>10.0.0.251</IP><VM>-1</VM><VNET>9</VNET></LEASE>";
  const std::string leased = "<LEASE><IP>10.0.0.250</IP><VM>7</VM></LEASE>";
  const std::string held = Record(""), free = WithLeases("");
  const std::string refused =
      "error:address range 0 (0 in ar) cannot be replaced: 2 of its addresses are in use, held or reserved; "
      "nothing was changed (only its size can change in place)";
  // Both ranges go before the new one comes. Only the first line of the add_ar text is here, as
  // Changes cuts off the rest.
  const std::string replaced = "crv.vn.rm_ar(5, 0)\ncrv.vn.rm_ar(5, 3)\ncrv.vn.add_ar(5, \"AR=[\n";
  const std::string ok = "=0";  // a change call's answer
  // After the check: the replacement's look, two removals, the addition and the read.
  const std::vector<std::string> replace = {free, ok, ok, ok, free};
  // Repeats the answers of one look `n` times and then adds `then`. A look is one record for a
  // reservation, or the network and the machine for a leased address.
  const auto looks = [&](int n, const std::vector<std::string>& look, std::vector<std::string> then) {
    std::vector<std::string> a;
    for (int i = 0; i < n; ++i) a.insert(a.end(), look.begin(), look.end());
    a.insert(a.end(), then.begin(), then.end());
    return a;
  };
  // Appends the second list to a copy of the first, so the shared `replace` list can be used in
  // several cases.
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A reservation gone at the next look costs 100 ms; one that stays is given up after 11 network
  // reads and 11.1 s. A terminating machine may take longer, here 17.1 s, while a running one is
  // refused like the reservation. Plain holds are refused without waiting. The network's own run
  // is released first, and held again if a machine took an address in between.
  const struct {
    const char* name;
    std::map<std::string, Value> holds;  // hold_size/ip_hold of the state (the plan holds none)
    std::vector<std::string> answers;    // in order: network and machine records, change answers
    std::string want, changes;
    plugin::Duration waited;
  } cases[] = {
      {"a reservation deleted within the grace", {},
       join({WithLeases(reserved), WithLeases(reserved), free}, replace), "ok", replaced,
       std::chrono::milliseconds(100)},
      {"a reservation that stays: refused after the grace", {}, looks(11, {WithLeases(reserved)}, {}),
       refused + "\n\nThe update waited for the machines and reservations that use it: reservation 9 still holds "
                 "addresses of it after 10s. (at ar)",
       "", std::chrono::milliseconds(11100)},
      {"addresses held: refused at once", {}, {held}, refused + " (at ar)", "", {}},
      {"the network's own held run, released first", {{"hold_size", Value::Int(2)}, {"ip_hold", S("10.0.0.255")}},
       join({held, ok, ok}, replace), "ok",
       "crv.vn.release(5, \"LEASES=[IP=10.0.0.255]\")\ncrv.vn.release(5, \"LEASES=[IP=10.0.1.0]\")\n" + replaced, {}},
      {"the network's own held run released, then a machine took an address: the run is held again",
       {{"hold_size", Value::Int(2)}, {"ip_hold", S("10.0.0.255")}},
       {held, ok, ok, WithLeases(leased), ok, ok},
       "error:address range 0 (0 in ar) cannot be replaced: 1 of its addresses are in use, held or reserved; "
       "nothing was changed (only its size can change in place) (at ar)",
       "crv.vn.release(5, \"LEASES=[IP=10.0.0.255]\")\ncrv.vn.release(5, \"LEASES=[IP=10.0.1.0]\")\n"
       "crv.vn.hold(5, \"LEASES=[IP=10.0.0.255]\")\ncrv.vn.hold(5, \"LEASES=[IP=10.0.1.0]\")\n",
       {}},
      {"a terminating machine, waited for beyond the grace", {},
       join({WithLeases(leased)}, looks(12, {WithLeases(leased), Machine(7, 3, 11)}, join({free}, replace))), "ok",
       replaced, std::chrono::milliseconds(17100)},
      {"a machine that is not being deleted: refused after the grace", {},
       join({WithLeases(leased)}, looks(10, {WithLeases(leased), Machine(7, 3, 3)}, {})),
       "error:address range 0 (0 in ar) cannot be replaced: 1 of its addresses are in use, held or reserved; "
       "nothing was changed (only its size can change in place)\n\nThe update waited for the machines and "
       "reservations that use it: machine 7 uses it and is not being deleted (ACTIVE/RUNNING). (at ar)",
       "", std::chrono::milliseconds(11100)},
  };
  for (const auto& c : cases) {
    testing::FakeCloud cloud;
    // The clock runs on through all cases, so each case measures its wait from its own start.
    const auto start = clock.Elapsed();
    for (const std::string& a : c.answers) {
      // The marker "=0" stands for the answer of a changing call; any other string is sent as a
      // record.
      if (a == ok) cloud.caller->AnswerInt(0);
      else cloud.caller->AnswerBody(a);
    }
    // Only the state before has the held run. The plan drops it, so the update may release those
    // addresses itself.
    std::map<std::string, Value> before = c.holds, after;
    before["name"] = after["name"] = S("net");
    before["ar"] = Value::List({first, second});
    after["ar"] = Value::List({moved});
    auto d = Change(before, after);
    EXPECT_EQ(Show(resourceCorvaneVirtualNetworkUpdate(d, plugin::Meta(cloud.controller))), c.want) << c.name;
    // The full list of calls is printed on a mismatch, since Changes hides the reads that show how
    // far the wait came.
    EXPECT_EQ(Changes(cloud.caller->Calls()), c.changes) << c.name << "\n" << cloud.caller->Calls();
    EXPECT_EQ(clock.Elapsed() - start, c.waited) << c.name;
  }
  plugin::SetDefaultClockForTesting(previous);
}

// ---- delete -----------------------------------------------------------------------

TEST_F(VirtualNetworkTest, DeleteReleasesTheHeldAddressesItFinds) {
  cloud_.caller->AnswerBody(Record(""));
  auto d = Accessor({{"name", S("net")}, {"hold_size", Value::Int(3)}, {"ip_hold", S("10.0.0.254")}}, "5");
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkDelete(d, Meta())), "ok");
  // The releases come before the delete, which the cloud refuses while addresses are held.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vn.info(5, false)\n"
            "crv.vn.release(5, \"LEASES=[IP=10.0.0.255]\")\n"
            "crv.vn.release(5, \"LEASES=[IP=10.0.1.0]\")\n"
            "crv.vn.delete(5)\n");
}

TEST_F(VirtualNetworkTest, ADeleteTheCloudWouldRefuseReleasesNothing) {
  // 10.0.1.0 is held, but not by this resource's run: the cloud refuses the
  // delete, so 10.0.0.255 must stay held.
  cloud_.caller->AnswerBody(Record(""));
  auto d = Accessor({{"name", S("net")}, {"hold_size", Value::Int(1)}, {"ip_hold", S("10.0.0.255")}}, "5");
  EXPECT_EQ(Show(resourceCorvaneVirtualNetworkDelete(d, Meta())),
            "error:virtual network 5 cannot be deleted: 1 of its addresses are in use by machines, reserved or held "
            "outside this resource; nothing was changed and its own held addresses stay held");
  // A single read is enough to decide, and no release may follow it.
  EXPECT_EQ(cloud_.caller->Calls(), "crv.vn.info(5, false)\n");
}

TEST_F(VirtualNetworkTest, ARefusedDeleteHoldsTheReleasedRunAgain) {
  cloud_.caller->AnswerBody(Record(""));
  // These answer the two releases, so the refusal after them meets the delete itself.
  Ok(2);
  cloud_.caller->AnswerError(testing::CloudRefusal(crvapi::errors::CrvErrCode::ACTION, "1 lease(s) are in use"));
  auto d = Accessor({{"name", S("net")}, {"hold_size", Value::Int(2)}, {"ip_hold", S("10.0.0.255")}}, "5");
  // The cloud's reason has to reach the user even though further calls follow the refused delete.
  EXPECT_THAT(Show(resourceCorvaneVirtualNetworkDelete(d, Meta())), HasSubstr("1 lease(s) are in use"));
  // After the refusal the run is held again, address by address in its own order, so the network
  // ends up as the state describes it.
  EXPECT_EQ(cloud_.caller->Calls(),
            "crv.vn.info(5, false)\n"
            "crv.vn.release(5, \"LEASES=[IP=10.0.0.255]\")\n"
            "crv.vn.release(5, \"LEASES=[IP=10.0.1.0]\")\n"
            "crv.vn.delete(5)\n"
            "crv.vn.hold(5, \"LEASES=[IP=10.0.0.255]\")\n"
            "crv.vn.hold(5, \"LEASES=[IP=10.0.1.0]\")\n");
}

}  // namespace
}  // namespace corvane
