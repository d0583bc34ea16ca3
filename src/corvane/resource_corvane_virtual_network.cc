#include "corvane/resource_corvane_virtual_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "corvane/checked_writes.h"
#include "corvane/validators.h"
#include "corvane/common_attributes.h"
#include "corvane/create.h"
#include "corvane/delete_waits.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/ids.h"
#include "corvane/kinds.h"
#include "corvane/tags.h"
#include "corvane/template_declarations.h"
#include "corvane/values.h"
#include "corvane/lookup.h"
#include "corvane/permissions.h"
#include "corvane/private_data.h"
#include "corvane/shared_schemas.h"
#include "crvapi/cluster.h"
#include "crvapi/virtualnetwork.h"
#include "plugin/log.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kARAttr[] = "ar", kAutomaticVLANIDAttr[] = "automatic_vlan_id", kBridgeAttr[] = "bridge",
               kClustersAttr[] = "clusters", kDNSAttr[] = "dns", kGatewayAttr[] = "gateway",
               kGuestMTUAttr[] = "guest_mtu", kHoldSizeAttr[] = "hold_size", kIPHoldAttr[] = "ip_hold",
               kMTUAttr[] = "mtu", kNetworkMaskAttr[] = "network_mask", kPhysicalDeviceAttr[] = "physical_device",
               kReservationSizeAttr[] = "reservation_size", kReservationVNetAttr[] = "reservation_vnet",
               kSecurityGroupsAttr[] = "security_groups", kTypeAttr[] = "type", kVLANIDAttr[] = "vlan_id";

}  // namespace

namespace {
const std::vector<std::string> kDrivers = {"dummy", "bridge", "fw", "ebtables", "802.1Q", "vxlan", "ovswitch"};
const std::vector<std::string> kVlanDrivers = {"802.1Q", "vxlan", "ovswitch"};
const std::vector<std::string> kRangeTypes = {"IP4", "IP6", "IP6_STATIC", "IP4_6", "IP4_6_STATIC", "ETHER"};
// What a reservation conflicts with: the attributes of the new-network form.
const std::vector<std::string> kNewNetworkOnly = {
    kBridgeAttr, kPhysicalDeviceAttr, kARAttr,      kHoldSizeAttr, kIPHoldAttr,  kTypeAttr,       kVLANIDAttr,
    kAutomaticVLANIDAttr, kMTUAttr, kClustersAttr, kDNSAttr,      kGatewayAttr, kNetworkMaskAttr};
constexpr const char* kReservationAttrs[] = {kReservationVNetAttr, kReservationSizeAttr};
const std::vector<std::string> kReservation(std::begin(kReservationAttrs), std::end(kReservationAttrs));
// Attributes that no call changes on an existing network: a change replaces it.
const std::vector<std::string> kFixedAfterCreate = {kTypeAttr,           kBridgeAttr,          kPhysicalDeviceAttr,
                                                    kVLANIDAttr,         kAutomaticVLANIDAttr, kReservationVNetAttr,
                                                    kReservationSizeAttr};

// The attributes kept as keys of the network's template, declared once: the
// schema entry, the create's text, the update and the read all walk this
// list, so that a key written is a key read. The cloud fills each one the
// configuration leaves out (a new network's defaults, a reservation's
// parent's values); `security_groups` is the cloud's choice (its default
// group) when the configuration leaves it out. A reservation cannot set the
// new-network ones.
const std::vector<TemplateKey> kTemplateKeys = {
    {.attr = kMTUAttr, .key = "MTU", .conv = KeyConv::kInt, .presence = Presence::kOptionalComputed,
     .description = "MTU of the vnet (default: 1500). Left out of a new network, 1500; a reservation has its parent's.",
     .conflicts_with = kReservationAttrs},
    {.attr = kGuestMTUAttr, .key = "GUEST_MTU", .conv = KeyConv::kInt, .presence = Presence::kOptionalComputed,
     .description = "MTU of the Guest interface. Must be lower or equal to 'mtu' (default: 1500). Left out of a new "
                    "network, 1500; a reservation has its parent's.",
     .conflicts_with = kReservationAttrs},
    {.attr = kDNSAttr, .key = "DNS", .presence = Presence::kOptionalComputed,
     .description = "DNS IP if necessary. Left out, the network has none.", .conflicts_with = kReservationAttrs},
    {.attr = kGatewayAttr, .key = "GATEWAY", .presence = Presence::kOptionalComputed,
     .description = "Gateway IP if necessary. Left out, the network has none.", .conflicts_with = kReservationAttrs},
    {.attr = kNetworkMaskAttr, .key = "NETWORK_MASK", .presence = Presence::kOptionalComputed,
     .description = "Network Mask. Left out, the network has none.", .conflicts_with = kReservationAttrs},
    {.attr = kDescriptionKey.attr, .key = kDescriptionKey.key, .presence = Presence::kOptionalComputed,
     .description = "Description of the vnet, in Corvane's XML or String format. Left out, the network has none (a "
                    "reservation does not keep its parent's).", .check = kDescriptionKey.check},
    {.attr = kSecurityGroupsAttr, .key = "SECURITY_GROUPS", .conv = KeyConv::kIDs, .absent = WhenAbsent::kCloud,
     .presence = Presence::kOptionalComputed,
     .description = "List of Security Group IDs to be applied to the VNET. Left out of a new network, the default "
                    "group `[0]` (taking the list out sets it back). A reservation that never sets it has the groups "
                    "its parent had when it was made; taken out of a reservation's configuration, the list becomes "
                    "the parent's again, as the parent has it when the apply runs (known after the apply)."},
};
// What a new network holds for a template attribute that its configuration
// leaves out: this value, or (not listed) no such key. A reservation inherits
// its parent's template instead: there absence keeps the cloud's value.
const std::map<std::string, int64_t> kNewNetworkDefaults = {{kMTUAttr, 1500}, {kGuestMTUAttr, 1500}};

// The address-range block, an AR vector per range, declared once for its
// schema (the resource's and the data source's), generateAR and
// generateARMapFromStructs. The members but `ar_type` and `size` belong to
// some range types only (only_for): a range of another type writes no pair
// for them and reads them as no value.
namespace vn = crvapi::schemas::virtualnetwork;
const std::vector<std::string> kIPv4Types = {"IP4", "IP4_6", "IP4_6_STATIC"};
const std::vector<std::string> kIPv6Prefixed = {"IP6", "IP4_6"};
const std::vector<std::string> kIPv6Static = {"IP6_STATIC", "IP4_6_STATIC"};
namespace ar_attr {
constexpr char kARID[] = "ar_id", kSize[] = "size", kARType[] = "ar_type", kMAC[] = "mac",
               kGlobalPrefix[] = "global_prefix", kULAPrefix[] = "ula_prefix", kIP4[] = "ip4", kIP6[] = "ip6",
               kPrefixLength[] = "prefix_length";
}  // namespace ar_attr
const BlockDecl kAR{
    .attr = kARAttr,
    .vector = "AR",
    .fields = {{.attr = ar_attr::kARID, .key = "AR_ID", .conv = KeyConv::kInt, .presence = Presence::kComputed,
                .description = "ID of the address range, as the cloud gave it.",
                .zero_is_a_value = true},  // range 0 is the first range, never "no range"
               {.attr = ar_attr::kSize, .key = "SIZE", .conv = KeyConv::kInt, .presence = Presence::kRequired,
                .description = "Size (in number) of the ip range, at least 1. A change of the size alone resizes the range in place, leases and all.",
                .always = true},
               {.attr = ar_attr::kARType, .key = "TYPE", .presence = Presence::kOptional,
                .description = "Type of the Address Range: IP4, IP6. Default is 'IP4'", .always = true,
                .validate = validateOneOf("Address Range type", kRangeTypes), .default_value = plugin::Value::String("IP4")},
               {.attr = ar_attr::kMAC, .key = "MAC",
                .description = "Start MAC of the range to be allocated (in either letter case: the cloud keeps it in lower case)",
                .any_case = true},
               {.attr = ar_attr::kGlobalPrefix, .key = "GLOBAL_PREFIX", .description = "Global prefix for IP6 or IP4_6",
                .only_for = kIPv6Prefixed, .any_case = true},
               {.attr = ar_attr::kULAPrefix, .key = "ULA_PREFIX", .description = "ULA prefix for IP6 or IP4_6",
                .only_for = kIPv6Prefixed, .any_case = true},
               {.attr = ar_attr::kIP4, .key = "IP",
                .description = "Start IPv4 of the range to be allocated (Required if IP4 or IP4_6; refused at plan for the other types).",
                .always = true, .only_for = kIPv4Types},
               {.attr = ar_attr::kIP6, .key = "IP6",
                .description = "Start IPv6 of the range to be allocated (Required if IP6_STATIC or IP4_6_STATIC)",
                .always = true, .only_for = kIPv6Static, .any_case = true},
               {.attr = ar_attr::kPrefixLength, .key = "PREFIX_LENGTH",
                .description = "Prefix length. Only needed for IP6_STATIC or IP4_6_STATIC", .always = true,
                .only_for = kIPv6Static}},
    // A nested block: the members the cloud fills are computed inside it, so
    // that a member the configuration leaves out is planned from the stored
    // range while the range stays, and known after apply where it is added.
    .description = "Address ranges of the network, in order. Left out, a new network has none; a reservation "
                   "declares none (its addresses are the parent's range it was carved from). Members left out "
                   "(`mac`, `ar_id`, and the start addresses and prefixes of the range's type) take the "
                   "cloud's values, known after the apply. A change of `size` alone resizes the range in "
                   "place; any other change removes the range, and the ranges after it, and adds them again "
                   "with new IDs and cloud-chosen values, which is refused before anything changes while one "
                   "of them has addresses in use, held or reserved (machines and reservations being deleted in "
                   "the same apply are waited for first).",
    .min_items = 1,
    .conflicts_with = kReservation,
    .kind_member = ar_attr::kARType};

std::string BlockText(const plugin::Value& block, const char* attr);
plugin::Schema Attr(plugin::ValueType type, std::string description, bool optional, bool computed);
plugin::Schema NewNetworkAttr(plugin::ValueType type, std::string description, bool computed);
plugin::Schema ARBlock(bool computed_only);
std::vector<int64_t> IntList(const plugin::Value& list);
plugin::Status ReplaceRanges(const crvapi::VirtualNetworkController& vn, const plugin::Value& old_ars,
                             const plugin::Value& new_ars);
size_t FirstReplaced(const plugin::Value& old_ars, const plugin::Value& new_ars, const std::vector<vn::AR>& ranges);
struct RangeHolders;
RangeHolders HoldersOf(const vn::VirtualNetwork& net, size_t first, const std::vector<std::string>& releasing);
plugin::Status WaitForRemovedRanges(const crvapi::Controller& c, const crvapi::VirtualNetworkController& vn,
                                    const plugin::Value& old_ars, const plugin::Value& new_ars,
                                    const std::vector<std::string>& releasing, vn::VirtualNetwork& record);
plugin::Error RangeInUse(const vn::AR& ar, size_t index, size_t used);
std::vector<std::string> OwnHeld(const plugin::ResourceAccessor& d, const vn::VirtualNetwork& net);
size_t OtherLeases(const vn::VirtualNetwork& net, const std::vector<std::string>& own);
std::vector<int64_t> MachineLeases(const vn::VirtualNetwork& net);
void HoldAgain(const crvapi::VirtualNetworkController& vn, const std::vector<std::string>& released);
plugin::Status ChangeClusters(const crvapi::Controller& c, int64_t id, const plugin::Value& old_ids,
                              const plugin::Value& new_ids);
std::vector<std::string> HeldRun(int64_t size, const std::string& first);
std::vector<std::string> HeldAddresses(const vn::VirtualNetwork& net);
plugin::Status flattenHolds(plugin::ResourceAccessor& d, const vn::VirtualNetwork& net, bool imported);
bool IsReservation(const plugin::DiffAccessor& d);
plugin::Error At(std::string key, std::string message);
std::string BlockType(const plugin::Value& block);
plugin::Status CheckRanges(const plugin::Value& ranges);
plugin::Status PlanRanges(plugin::DiffAccessor& d);
plugin::Status PlanReservationGroups(plugin::DiffAccessor& d);
plugin::Status RestoreReservationGroups(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                        crvapi::dynamic::Template& tpl);
bool SameButSize(const plugin::Value& stored, const plugin::Value& planned);
plugin::Error RangeRefused(size_t index, const char* what, const crvapi::Error& err);
plugin::Status CheckHeldRun(const plugin::Value& hold_size, const plugin::Value& ip_hold, const plugin::Value& ranges);
int64_t BlockSize(const plugin::Value& block);
}  // namespace

plugin::Resource resourceCorvaneVirtualNetwork() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "A virtual network of the cloud, or a reservation of addresses from one.";
  r.IDDescription = "The virtual network's ID, the decimal text of the cloud's integer ID.";
  // Required
  r.Schema[kNameAttr] = Attr(ValueType::TypeString, "Name of the vnet. Changed in place (rename).", false, false);
  r.Schema[kNameAttr].Required = true;
  // Optional
  r.Schema[kBridgeAttr] = NewNetworkAttr(
      ValueType::TypeString, "Name of the bridge interface to which the vnet should be associated", true);
  r.Schema[kPhysicalDeviceAttr] = NewNetworkAttr(
      ValueType::TypeString, "Name of the physical device to which the vnet should be associated", true);
  r.Schema[kTypeAttr] = NewNetworkAttr(
      ValueType::TypeString,
      "Type of the Virtual Network: dummy, bridge, fw, ebtables, 802.1Q, vxlan, ovswitch. Default is 'bridge' (a reservation has its parent's)", true);
  // "bridge" when a new network leaves it out (the plan checks set that).
  r.Schema[kTypeAttr].ValidateFunc = validateOneOf("Type", kDrivers);
  // A set: the cloud lists a network's clusters by their IDs.
  r.Schema[kClustersAttr] = NewNetworkAttr(
      ValueType::TypeSet, "List of cluster IDs hosting the virtual Network. Left out, the network is in the default cluster `0` (taking the list out moves it back there). A set; changed in place (the network joins the new clusters, then leaves the others).",
      true);
  r.Schema[kClustersAttr].Elem = std::make_shared<plugin::Schema>(plugin::Schema{.Type = ValueType::TypeInt});
  r.Schema[kVLANIDAttr] = NewNetworkAttr(
      ValueType::TypeString,
      "VLAN ID. Only if 'Type' is : 802.1Q, vxlan or ovswich and if 'automatic_vlan_id' is not set", true);
  r.Schema[kVLANIDAttr].ConflictsWith.push_back(kAutomaticVLANIDAttr);
  r.Schema[kAutomaticVLANIDAttr] =
      NewNetworkAttr(ValueType::TypeBool, "If set, let Corvane to attribute VLAN ID", true);
  r.Schema[kAutomaticVLANIDAttr].ConflictsWith.push_back(kVLANIDAttr);
  r.Schema[kARAttr] = ARBlock(false);
  // Left out: no address is held.
  r.Schema[kHoldSizeAttr] = NewNetworkAttr(
      ValueType::TypeInt, "Number of addresses held back from use, from `ip_hold` on (at least 1; every one in an `ar` range). Only this run is the network's own: addresses held outside Terraform are never read as part of it or released.",
      false);
  r.Schema[kIPHoldAttr] = NewNetworkAttr(ValueType::TypeString, "Start IP of the range to be held. `hold_size` and `ip_hold` change in place: the addresses the new run lacks are released, the new ones held; left out, nothing is held.", false);
  r.Schema[kReservationVNetAttr] = Attr(ValueType::TypeInt, "Create a reservation from this VNET ID", true, true);
  r.Schema[kReservationVNetAttr].ConflictsWith = kNewNetworkOnly;
  r.Schema[kReservationSizeAttr] = Attr(ValueType::TypeInt, "Reserve this many IPs from reservation_vnet", true, true);
  r.Schema[kReservationSizeAttr].ConflictsWith = kNewNetworkOnly;
  // The template keys (1500 for mtu and guest_mtu when a new network leaves
  // them out: the plan checks set that).
  addKeySchemas(r.Schema, kTemplateKeys);
  // A tag cannot name a key the network's template keeps for an attribute.
  std::vector<std::string> own_keys = keysOf(kTemplateKeys);
  own_keys.push_back("NAME");
  r.Schema[kTagsAttr] = tagsSchema(own_keys);
  // Computed

  for (const std::string& key : kFixedAfterCreate) {
    // A reservation's driver is its parent's: the custom diff replaces for a type
    // change only where the configuration sets one.
    if (key != kTypeAttr) r.Schema[key].ForceNew = true;
    std::string& text = r.Schema[key].Description;
    text += (text.empty() || text.back() == '.' ? " " : ". ") + std::string("Changing this forces a new network.");
  }
  r.Create = resourceCorvaneVirtualNetworkCreate;
  r.Read = resourceCorvaneVirtualNetworkRead;
  r.Exists = resourceCorvaneVirtualNetworkExists;
  r.ExistsReads = true;  // the existence test is the read
  r.Update = resourceCorvaneVirtualNetworkUpdate;
  r.Delete = resourceCorvaneVirtualNetworkDelete;
  r.CustomizeDiff = resourceCorvaneVirtualNetworkCustomizeDiff;
  r.ImportPassthrough = true;
  addOwnership(r, kVirtualNetworkKind);  // permissions, group, uid, gid, uname, gname
  return r;
}

plugin::Schema virtualNetworkARBlock(bool computed_only) { return ARBlock(computed_only); }

const BlockDecl& virtualNetworkRangeDecl() { return kAR; }

plugin::Status resourceCorvaneVirtualNetworkCreate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  // Network 0 is a network like any other: a reservation is told by its size
  // as well as by its parent.
  const int64_t parent_id = d.GetInt(kReservationVNetAttr);
  if (parent_id != 0 || d.GetInt(kReservationSizeAttr) != 0) {
    const int64_t size = d.GetInt(kReservationSizeAttr);
    if (parent_id < 0) return At(kReservationVNetAttr, "Reservation VNET ID must not be negative!");
    if (size < 1) return At(kReservationSizeAttr, "Reservation size must be greater than 0!");
    crvapi::Result<crvapi::dynamic::Pair> name = crvapi::dynamic::MakePair("NAME", d.GetString(kNameAttr));
    if (!name.ok()) return toPluginError(name.error());
    const std::string text = fmt::format("SIZE={}\n{}", size, name->String());
    CreateRequest request = textCreate(kReservationKind, d.GetString(kNameAttr), text,
                                       [&](const std::string& sent) { return c->VirtualNetwork(parent_id).Reserve(sent); });
    request.Identity = reservationIdentity(parent_id, d.GetString(kNameAttr));
    plugin::Result<int64_t> id = createEntity(d, *c, request);
    if (!id.ok()) return id.error();
    plugin::Logf("[DEBUG] New VNET reservation ID: %lld", static_cast<long long>(id.value()));
    // The reservation starts with its parent's template: what the
    // configuration declares (a description, tags) is merged over it, and
    // a description it does not declare is not kept.
    const crvapi::VirtualNetworkController reservation = c->VirtualNetwork(id.value());
    if (d.IsNull(kDescriptionKey.attr)) {
      crvapi::Result<vn::VirtualNetwork> made = reservation.Info(false);
      if (!made.ok()) return toPluginError(made.error());
      crvapi::dynamic::Template tpl = made->Template;
      if (!tpl.GetPairs("DESCRIPTION").empty()) {
        tpl.Del("DESCRIPTION");
        RETURN_IF_ERROR(toPluginStatus(reservation.Update(tpl.String(), crvapi::UpdateType::Replace)));
      }
    }
    ASSIGN_OR_RETURN(std::string further, generateVnTemplate(d));
    if (!further.empty()) RETURN_IF_ERROR(toPluginStatus(reservation.Update(further, crvapi::UpdateType::Merge)));
  } else {
    ASSIGN_OR_RETURN(std::string allocation, generateVn(d));
    // Built before the allocation, so that a failing check leaves nothing behind.
    ASSIGN_OR_RETURN(std::string further, generateVnTemplate(d));
    std::vector<std::string> held;
    if (d.GetInt(kHoldSizeAttr) > 0) {
      ASSIGN_OR_RETURN(held, holdRun(d.GetString(kIPHoldAttr), d.GetInt(kHoldSizeAttr)));
    }
    const std::vector<int64_t> clusters = getVnetClustersValue(d);
    const plugin::Result<int64_t> id = createEntity(d, *c, textCreate(kVirtualNetworkKind, d.GetString(kNameAttr), allocation, [&](const std::string& sent) {
      return c->VirtualNetworks().Create(sent, clusters.front());
    }));
    if (!id.ok()) return id.error();
    const crvapi::VirtualNetworkController vn = c->VirtualNetwork(id.value());
    RETURN_IF_ERROR(toPluginStatus(vn.Update(further, crvapi::UpdateType::Merge)));
    const std::vector<plugin::Value>& blocks = d.Get(kARAttr).elements();
    for (size_t i = 0; i < blocks.size(); ++i) {
      crvapi::Status st = vn.AddAR(generateAR(blocks[i], static_cast<int>(i)));
      if (!st.ok()) return RangeRefused(i, "added", st.error());
    }
    // Held after the ranges are there: a hold needs a range holding the address.
    for (const std::string& ip : held) RETURN_IF_ERROR(toPluginStatus(vn.Hold(holdText(ip))));
    if (clusters.size() > 1) {
      RETURN_IF_ERROR(setVnetClusters(std::vector<int64_t>(clusters.begin() + 1, clusters.end()), *c, id.value()));
    }
  }
  ASSIGN_OR_RETURN(int64_t id, ParseInt64(d.Id()));
  const crvapi::VirtualNetworkController vn = c->VirtualNetwork(id);
  RETURN_IF_ERROR(applyOwnershipOnCreate(d, *c, kVirtualNetworkKind, id));
  return readCreated(d, meta, resourceCorvaneVirtualNetworkRead, kVirtualNetworkKind);
}

plugin::Status resourceCorvaneVirtualNetworkRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto vn = getVirtualNetworkController(d, *c, ReadFilter());
  if (!vn.ok()) return readLookupFailed(d, kVirtualNetworkKind, vn.error());
  auto record = vn->Info(false);
  if (!record.ok()) return readInfoFailed(d, kVirtualNetworkKind, record.error());
  const crvapi::schemas::virtualnetwork::VirtualNetwork& net = record.value();
  // An import's state holds nothing but the ID yet.
  const bool imported = importing(d);
  d.SetId(std::to_string(net.ID));
  RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(net.Name)));
  RETURN_IF_ERROR(readOwnership(d, ownershipOf(net)));
  RETURN_IF_ERROR(d.Set(kBridgeAttr, plugin::Value::String(net.Bridge)));
  RETURN_IF_ERROR(d.Set(kPhysicalDeviceAttr, plugin::Value::String(net.PhyDev)));
  if (!net.VlanID.empty()) RETURN_IF_ERROR(d.Set(kVLANIDAttr, plugin::Value::String(net.VlanID)));
  if (net.VlanIDAutomatic == "1") RETURN_IF_ERROR(d.Set(kAutomaticVLANIDAttr, plugin::Value::Bool(true)));
  RETURN_IF_ERROR(d.Set(kTypeAttr, plugin::Value::String(net.VNMad)));
  if (!net.ParentNetworkID.empty()) {
    ASSIGN_OR_RETURN(int64_t parent, ParseInt64(net.ParentNetworkID));
    RETURN_IF_ERROR(d.Set(kReservationVNetAttr, plugin::Value::Int(parent)));
    // A reservation's size is the sum of its ranges, so that an import reads it.
    int64_t size = 0;
    for (const auto& ar : net.ARs) size += ar.Size;
    RETURN_IF_ERROR(d.Set(kReservationSizeAttr, plugin::Value::Int(size)));
  }
  if (net.ParentNetworkID.empty()) {
    // A reservation is in no cluster and holds no run of its own.
    std::vector<plugin::Value> clusters;
    for (int64_t id : net.Clusters.ID) clusters.push_back(plugin::Value::Int(id));
    RETURN_IF_ERROR(setIfDeclared(d, kClustersAttr, plugin::Value::List(std::move(clusters))));
    RETURN_IF_ERROR(flattenHolds(d, net, imported));
  }
  RETURN_IF_ERROR(flattenVnetTemplate(d, net.Template));
  if (plugin::Status st = d.Set(kARAttr, generateARMapFromStructs(net.ARs, d.Get(kARAttr))); !st.ok()) {
    plugin::Logf("[WARN] Error setting ar for Virtual Network %llx, error: %s", static_cast<unsigned long long>(net.ID),
                 st.error().message.c_str());
  }
  if (!net.ParentNetworkID.empty() && d.schema().count(kReservationSizeAttr) != 0) {
    // The attributes of the new-network form are no arguments of a
    // reservation: what it inherits from its parent stays out of the
    // resource's state, so that neither a plan nor a configuration generated
    // at import sets them. The data source shows them.
    for (const std::string& key : kNewNetworkOnly) RETURN_IF_ERROR(d.Set(key, plugin::Value()));
    RETURN_IF_ERROR(d.Set(kGuestMTUAttr, plugin::Value()));
  }
  return {};
}

plugin::Result<bool> resourceCorvaneVirtualNetworkExists(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  return resourceExists(resourceCorvaneVirtualNetworkRead, d, meta);
}

plugin::Status resourceCorvaneVirtualNetworkUpdate(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto found = getVirtualNetworkController(d, *c);
  if (!found.ok()) return toPluginError(found.error());
  const crvapi::VirtualNetworkController vn = found.value();

  crvapi::Result<vn::VirtualNetwork> record = vn.Info(false);
  if (!record.ok()) return toPluginError(record.error());
  if (d.HasChange(kMTUAttr) || d.HasChange(kGuestMTUAttr)) {
    const int64_t mtu = d.GetInt(kMTUAttr), guest = d.GetInt(kGuestMTUAttr);
    if (mtu > 0 && mtu < guest) {
      return At(kGuestMTUAttr, fmt::format("Invalid: Guest MTU ({}) is greater than MTU ({})", guest, mtu));
    }
  }
  // Held addresses the new run lacks are released before the ranges change,
  // the new ones held once the ranges are there.
  const bool holds_changed = d.HasChange(kHoldSizeAttr) || d.HasChange(kIPHoldAttr);
  std::vector<std::string> old_run, new_run, releasing;
  if (holds_changed) {
    auto [old_size, new_size] = d.GetChange(kHoldSizeAttr);
    auto [old_first, new_first] = d.GetChange(kIPHoldAttr);
    old_run = HeldRun(old_size.AsInt(), old_first.AsString());
    if (new_size.AsInt() > 0) {
      ASSIGN_OR_RETURN(new_run, holdRun(new_first.AsString(), new_size.AsInt()));
    }
    for (const std::string& ip : old_run) {
      if (std::find(new_run.begin(), new_run.end(), ip) == new_run.end()) releasing.push_back(ip);
    }
  }
  if (d.HasChange(kARAttr)) {
    auto [old_ars, new_ars] = d.GetChange(kARAttr);
    RETURN_IF_ERROR(WaitForRemovedRanges(*c, vn, old_ars, new_ars, releasing, record.value()));
  }
  // The template is replaced as a whole, starting from the network's own, so
  // that a key taken out of the configuration leaves the cloud too while
  // every key the configuration does not manage is sent back unchanged.
  crvapi::dynamic::Template tpl = record->Template;
  bool changed = updateTemplateKeys(tpl, d, kTemplateKeys);
  if (!d.IsNull(kReservationVNetAttr) && !d.GetRawChange(kSecurityGroupsAttr).second.IsKnown()) {
    RETURN_IF_ERROR(RestoreReservationGroups(d, *c, tpl));
    changed = true;
  }
  if (d.HasChange(kTagsAttr)) {
    auto [before, after] = d.GetChange(kTagsAttr);
    (void)replaceTags(tpl, before, after);
    changed = true;
  }
  if (changed) RETURN_IF_ERROR(toPluginStatus(vn.Update(tpl.String(), crvapi::UpdateType::Replace)));

  if (d.HasChange(kNameAttr)) {
    RETURN_IF_ERROR(toPluginStatus(vn.Rename(d.GetString(kNameAttr))));
    plugin::Logf("[INFO] Successfully updated name for Vnet\n");
  }
  RETURN_IF_ERROR(applyOwnershipOnUpdate(d, *c, kVirtualNetworkKind, vn.ID));
  std::vector<std::string> released;
  if (holds_changed) {
    const std::vector<std::string> held = HeldAddresses(record.value());
    for (const std::string& ip : releasing) {
      if (std::find(held.begin(), held.end(), ip) == held.end()) continue;  // not held (any more)
      plugin::Status st = toPluginStatus(vn.Release(holdText(ip)));
      if (!st.ok()) {
        HoldAgain(vn, released);
        return st;
      }
      released.push_back(ip);
    }
  }
  if (d.HasChange(kARAttr)) {
    auto [old_ars, new_ars] = d.GetChange(kARAttr);
    // A machine may have taken an address since the check: the update then
    // fails as a whole, and the run it released is held again.
    if (plugin::Status st = ReplaceRanges(vn, old_ars, new_ars); !st.ok()) {
      HoldAgain(vn, released);
      return st;
    }
  }
  if (holds_changed) {
    // Addresses of the new run that are held already (a run the refresh
    // found moved) stay as they are.
    const std::vector<std::string> held = HeldAddresses(record.value());
    for (const std::string& ip : new_run) {
      if (std::find(old_run.begin(), old_run.end(), ip) != old_run.end()) continue;
      if (std::find(held.begin(), held.end(), ip) != held.end()) continue;
      RETURN_IF_ERROR(toPluginStatus(vn.Hold(holdText(ip))));
    }
  }
  if (d.HasChange(kClustersAttr)) {
    auto [old_ids, new_ids] = d.GetChange(kClustersAttr);
    RETURN_IF_ERROR(ChangeClusters(*c, record->ID, old_ids, new_ids));
  }
  // The new ranges' addresses and MACs are the cloud's: read them back.
  return resourceCorvaneVirtualNetworkRead(d, meta);
}

plugin::Status resourceCorvaneVirtualNetworkDelete(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  auto found = getVirtualNetworkController(d, *c);
  if (!found.ok()) return toPluginError(found.error());
  const crvapi::VirtualNetworkController vn = found.value();
  crvapi::Result<vn::VirtualNetwork> record = vn.Info(false);
  if (!record.ok()) return isGone(record.error()) ? plugin::Status() : toPluginError(record.error());
  // Machines that are being deleted with it keep their leases until they are
  // gone: wait for them, then look again.
  if (!MachineLeases(record.value()).empty()) {
    UsersWait users;
    users.Users = [vn]() -> crvapi::Result<std::vector<int64_t>> {
      auto now = vn.Info(false);
      if (!now.ok()) return now.error();
      return MachineLeases(now.value());
    };
    plugin::Status waited = waitForUsersToGo(*c, users);
    if (!waited.ok()) plugin::Logf("[WARN] virtual network %s: %s", d.Id().c_str(), waited.error().message.c_str());
    record = vn.Info(false);
    if (!record.ok()) return isGone(record.error()) ? plugin::Status() : toPluginError(record.error());
  }
  // The cloud deletes no network with a lease: one that is not the network's
  // own held run refuses the delete before a held address is given away.
  const std::vector<std::string> own = OwnHeld(d, record.value());
  if (const size_t others = OtherLeases(record.value(), own); others > 0) {
    return plugin::Error{fmt::format("virtual network {} cannot be deleted: {} of its addresses are in use by machines, "
                                     "reserved or held outside this resource; nothing was changed and its own held "
                                     "addresses stay held",
                                     record->ID, others)};
  }
  std::vector<std::string> released;
  for (const std::string& ip : own) {
    plugin::Status st = toPluginStatus(vn.Release(holdText(ip)));
    if (!st.ok()) {
      HoldAgain(vn, released);
      return st;
    }
    released.push_back(ip);
  }
  crvapi::Status st = vn.Delete();
  if (!st.ok() && !isGone(st.error())) {
    // A machine took an address in the meantime: the run is held again.
    HoldAgain(vn, released);
    return deleteFailed(st);
  }
  plugin::Logf("[INFO] Successfully deleted Vnet\n");
  return {};
}

plugin::Status resourceCorvaneVirtualNetworkCustomizeDiff(plugin::DiffAccessor& d, const plugin::Meta&) {
  // Tag keys that differ only in letter case name one template key.
  if (auto [tags, set] = d.Get(kTagsAttr); set) {
    std::map<std::string, std::string> seen;
    for (const auto& [key, value] : tags.entries()) {
      auto [it, fresh] = seen.emplace(crvapi::dynamic::ToUpper(key), key);
      if (!fresh) {
        return At(kTagsAttr, fmt::format("tags {} and {} name the same template key {}: keep one of them",
                                      Quote(it->second), Quote(key), it->first));
      }
    }
  }
  if (!IsReservation(d)) {
    // A new network without a template attribute holds no such key (or the
    // default MTU) and without `ar` blocks no range: taking one out of the
    // configuration takes it out of the cloud. A reservation keeps what it
    // inherited from its parent.
    for (const TemplateKey& k : kTemplateKeys) {
      if (k.absent == WhenAbsent::kCloud || !d.GetRawConfig(k.attr).IsNull()) continue;
      auto fallback = kNewNetworkDefaults.find(k.attr);
      // A network that has no such key (an imported one) keeps having none:
      // the default is what a new network gets, not a write of its own.
      const plugin::Value* stated = d.planned().Attr(k.attr);
      if (fallback != kNewNetworkDefaults.end() && !d.IsCreate() && stated != nullptr && stated->IsNull()) continue;
      RETURN_IF_ERROR(d.SetNew(k.attr, fallback == kNewNetworkDefaults.end() ? plugin::Value()
                                                                             : plugin::Value::Int(fallback->second)));
    }
    if (d.GetRawConfig(kTypeAttr).IsNull()) RETURN_IF_ERROR(d.SetNew(kTypeAttr, plugin::Value::String("bridge")));
    const plugin::Value ranges = d.GetRawConfig(kARAttr);
    // Left out, a network is in the default cluster and has the default
    // security group, as the cloud makes it: taking them out sets them back.
    if (d.GetRawConfig(kSecurityGroupsAttr).IsNull()) {
      RETURN_IF_ERROR(d.SetNew(kSecurityGroupsAttr, plugin::Value::List({plugin::Value::Int(0)})));
    }
    if (d.GetRawConfig(kClustersAttr).IsNull()) {
      RETURN_IF_ERROR(d.SetNew(kClustersAttr, plugin::Value::List({plugin::Value::Int(0)})));
    }
    RETURN_IF_ERROR(CheckRanges(ranges));
    RETURN_IF_ERROR(CheckHeldRun(d.GetRawConfig(kHoldSizeAttr), d.GetRawConfig(kIPHoldAttr), ranges));
    RETURN_IF_ERROR(PlanRanges(d));
  }
  const auto known = [&](const char* key) {
    const plugin::Value* v = d.planned().Attr(key);
    return v != nullptr && v->IsKnown();
  };
  // A reservation left without a description has none: it does not keep
  // the one it inherited from its parent.
  if (IsReservation(d) && d.GetRawConfig(kDescriptionKey.attr).IsNull()) {
    RETURN_IF_ERROR(d.SetNew(kDescriptionKey.attr, plugin::Value()));
  }
  if (IsReservation(d)) RETURN_IF_ERROR(PlanReservationGroups(d));
  const auto given = [&](const char* key) { return known(key) && !d.planned().Attr(key)->IsNull(); };
  if (given(kMTUAttr) && given(kGuestMTUAttr)) {
    const int64_t mtu = d.Get(kMTUAttr).first.AsInt(), guest = d.Get(kGuestMTUAttr).first.AsInt();
    if (mtu < guest) return At(kGuestMTUAttr, fmt::format("Invalid: Guest MTU ({}) is greater than MTU ({})", guest, mtu));
  }
  if (!d.IsCreate()) {
    // A new driver replaces the network (the other attributes that no call changes
    // force the replacement by their schema).
    const plugin::Value* parent = d.planned().Attr(kReservationVNetAttr);
    const bool reservation = parent != nullptr && parent->IsKnown() && !parent->IsNull();
    if (d.HasChange(kTypeAttr) && !(reservation && d.GetRawConfig(kTypeAttr).IsNull())) {  // else kept by the read
      RETURN_IF_ERROR(d.ForceNew(kTypeAttr));
    }
    return {};
  }
  // What a value in the configuration says: set (and known), not set, or not known yet.
  const auto config = [&](const char* key) { return d.GetRawConfig(key); };
  const plugin::Value parent = config(kReservationVNetAttr);
  if (!parent.IsKnown()) return {};
  if (parent.IsNull() && !config(kReservationSizeAttr).IsNull()) {
    return At(kReservationVNetAttr, "reservation_size needs reservation_vnet: the ID of the network to reserve from");
  }
  if (!parent.IsNull()) {
    if (parent.AsInt() < 0) return At(kReservationVNetAttr, "Reservation VNET ID must not be negative!");
    const plugin::Value size = config(kReservationSizeAttr);
    if (size.IsKnown() && (size.IsNull() || size.AsInt() < 1)) {
      return At(kReservationSizeAttr, "Reservation size must be greater than 0!");
    }
    return {};
  }
  const plugin::Value type = d.Get(kTypeAttr).first;
  const plugin::Value vlan = config(kVLANIDAttr), automatic = config(kAutomaticVLANIDAttr);
  if (known(kTypeAttr) && inArray(type.AsString(), kVlanDrivers) >= 0 && vlan.IsKnown() && automatic.IsKnown() &&
      (automatic.IsNull() || !automatic.AsBool()) && (vlan.IsNull() || vlan.AsString().empty())) {
    return At(kVLANIDAttr, "You must specify a 'vlan_id' or set the flag 'automatic_vlan_id'");
  }
  return {};
}

plugin::Result<std::string> generateVn(const plugin::ResourceAccessor& d) {
  crvapi::dynamic::Template tpl;
  std::string driver = d.GetString(kTypeAttr);
  if (driver.empty()) driver = "bridge";
  RETURN_IF_ERROR(toPluginStatus(tpl.AddPair("NAME", d.GetString(kNameAttr))));
  RETURN_IF_ERROR(toPluginStatus(tpl.AddPair("VN_MAD", driver)));
  if (inArray(driver, kVlanDrivers) >= 0) {
    if (d.GetBool(kAutomaticVLANIDAttr)) {
      RETURN_IF_ERROR(toPluginStatus(tpl.AddPair("AUTOMATIC_VLAN_ID", "YES")));
    } else if (auto [vlan, set] = d.GetOk(kVLANIDAttr); set) {
      RETURN_IF_ERROR(toPluginStatus(tpl.AddPair("VLAN_ID", vlan.AsString())));
    } else {
      return At(kVLANIDAttr, "You must specify a 'vlan_id' or set the flag 'automatic_vlan_id'");
    }
  }
  for (const auto& [key, pair] : {std::pair{kBridgeAttr, "BRIDGE"}, std::pair{kPhysicalDeviceAttr, "PHYDEV"}}) {
    if (auto [v, set] = d.GetOk(key); set) RETURN_IF_ERROR(toPluginStatus(tpl.AddPair(pair, v.AsString())));
  }
  std::string text = tpl.String();
  plugin::Logf("[INFO] VNET definition: %s", text.c_str());
  return text;
}

plugin::Result<std::string> generateVnTemplate(const plugin::ResourceAccessor& d) {
  const int64_t mtu = d.GetInt(kMTUAttr), guest = d.GetInt(kGuestMTUAttr);
  if (mtu > 0 && mtu < guest) {
    return At(kGuestMTUAttr, fmt::format("Invalid: Guest MTU ({}) is greater than MTU ({})", guest, mtu));
  }
  crvapi::dynamic::Template tpl;
  addTemplateKeys(tpl, d, kTemplateKeys);
  RETURN_IF_ERROR(addTags(tpl, d.Get(kTagsAttr)));
  std::string text = tpl.String();
  plugin::Logf("[INFO] VNET template: %s", text.c_str());
  return text;
}

std::string generateAR(const plugin::Value& block, int index) {
  crvapi::dynamic::Vector ar(kAR.vector);
  // The range's place, then its members: values of declared kinds (texts and
  // integers) always make pairs.
  (void)ar.AddPair("AR_ID", index);
  writeBlockPairs(ar, kAR, block);
  return ar.String();
}

plugin::Value generateARMapFromStructs(const std::vector<vn::AR>& ars, const plugin::Value& current) {
  // The cloud's ranges as the vectors the declaration reads.
  crvapi::dynamic::Template as_vectors;
  for (const vn::AR& ar : ars) {
    addRecordVector(as_vectors, kAR,
                    {{"AR_ID", ar.ID}, {"SIZE", std::to_string(ar.Size)}, {"TYPE", ar.Type}, {"MAC", ar.MAC},
                     {"GLOBAL_PREFIX", ar.GlobalPrefix}, {"ULA_PREFIX", ar.ULAPrefix}, {"IP", ar.IP},
                     {"IP6", ar.IP6}, {"PREFIX_LENGTH", ar.PrefixLength}});
  }
  // The spelling the state holds stays while it names the cloud's value.
  return keepStatedSpelling(kAR, readBlocks(as_vectors, kAR), current);
}

std::vector<int64_t> getVnetClustersValue(const plugin::ResourceAccessor& d) {
  auto [clusters, set] = d.GetOk(kClustersAttr);
  if (!set) return {-1};
  return IntList(clusters);
}

plugin::Status setVnetClusters(const std::vector<int64_t>& clusters, const crvapi::Controller& c, int64_t id) {
  crvapi::Result<crvapi::schemas::cluster::Pool> pool = c.Clusters().Info(false);
  if (!pool.ok()) return toPluginError(pool.error());
  plugin::Logf("Number of clusters: %d", static_cast<int>(clusters.size()));
  for (int64_t want : clusters) {
    bool found = false;
    for (const auto& cluster : pool->Clusters) {
      if (cluster.ID != want) continue;
      found = true;
      RETURN_IF_ERROR(toPluginStatus(c.Cluster(cluster.ID).AddVnet(id)));
    }
    if (!found) return At(kClustersAttr, fmt::format("cluster {} does not exist: the network was not added to it", want));
  }
  return {};
}

plugin::Status flattenVnetTemplate(plugin::ResourceAccessor& d, const crvapi::dynamic::Template& tpl) {
  RETURN_IF_ERROR(readTemplateKeys(d, tpl, kTemplateKeys));
  return readTags(d, tpl);
}

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  const std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string IPv4Text(uint32_t v) {
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

plugin::Result<std::vector<std::string>> holdRun(std::string_view first, int64_t count) {
  std::optional<uint32_t> start = ParseIPv4(first);
  if (!start) {
    return At(kIPHoldAttr, fmt::format("ip_hold {} is not an IPv4 address: hold_size needs the dotted-decimal "
                                     "address of the first held address, such as 10.0.0.10",
                                     Quote(first)));
  }
  if (count > 0 && static_cast<uint64_t>(*start) + static_cast<uint64_t>(count) - 1 > 0xFFFFFFFFULL) {
    return At(kHoldSizeAttr, fmt::format("hold_size {} from ip_hold {} would pass 255.255.255.255", count, first));
  }
  std::vector<std::string> run;
  for (int64_t i = 0; i < count; ++i) run.push_back(IPv4Text(*start + static_cast<uint32_t>(i)));
  return run;
}

std::string holdText(std::string_view address) { return fmt::format("LEASES=[IP={}]", address); }

namespace {

// A text attribute of a block, empty when the block lacks it or it is null or unknown.
std::string BlockText(const plugin::Value& block, const char* attr) {
  if (!block.IsKnown() || block.IsNull()) return {};
  const plugin::Value* v = block.Attr(attr);
  return v != nullptr && v->IsKnown() && !v->IsNull() ? v->AsString() : std::string();
}

plugin::Schema Attr(plugin::ValueType type, std::string description, bool optional, bool computed) {
  plugin::Schema s;
  s.Type = type;
  s.Optional = optional;
  s.Computed = computed;
  s.Description = std::move(description);
  return s;
}

plugin::Schema NewNetworkAttr(plugin::ValueType type, std::string description, bool computed) {
  plugin::Schema s = Attr(type, std::move(description), true, computed);
  s.ConflictsWith = kReservation;
  return s;
}

// The address-range block; the data source's copy is computed only.
plugin::Schema ARBlock(bool computed_only) {
  if (!computed_only) return blockSchema(kAR);
  return blockResultSchema(kAR, "Address ranges of the network, in order.");
}

std::vector<int64_t> IntList(const plugin::Value& list) {
  std::vector<int64_t> out;
  for (const plugin::Value& e : list.elements()) out.push_back(e.AsInt());
  return out;
}

// Whether a planned `ar` block asks for nothing but another size than the
// stored one: a value the plan leaves to the cloud (null or empty) matches
// whatever the stored block holds, and a MAC or IPv6 value matches in any
// letter case.
bool SameButSize(const plugin::Value& stored, const plugin::Value& planned) {
  for (const BlockField& f : kAR.fields) {
    if (f.conv != KeyConv::kText) continue;  // the size, the cloud's ID
    std::string xs = BlockText(stored, f.attr), ys = BlockText(planned, f.attr);
    if (f.any_case) {
      xs = crvapi::dynamic::ToUpper(xs);
      ys = crvapi::dynamic::ToUpper(ys);
    }
    if (!ys.empty() && xs != ys) return false;
  }
  return true;
}

// Whether a range of type `type` carries the member `attr` of the range
// block (a member that the declaration does not name is carried by every type).
bool Carries(const std::string& type, const std::string& attr) {
  for (const BlockField& f : kAR.fields) {
    if (attr == f.attr) return carries(f, type);
  }
  return true;
}

// Plans the members of the `ar` blocks that the cloud fills and the
// configuration leaves out, as the update will leave them: a block that
// stays the range it was (the same values but perhaps its size, and every
// block before it so) keeps the stored values; from the first block that
// differs on, the update removes the ranges and adds them again, so their
// IDs, MACs and start addresses are known only after the apply. A member the
// range's type does not carry is planned as no value.
plugin::Status PlanRanges(plugin::DiffAccessor& d) {
  const plugin::Value config = d.GetRawConfig(kARAttr);
  const plugin::Value* planned = d.planned().Attr(kARAttr);
  if (planned == nullptr || !planned->IsKnown() || planned->IsNull() || !config.IsKnown() || config.IsNull()) return {};
  const std::vector<plugin::Value>& configured = config.elements();
  std::vector<plugin::Value> out = planned->elements();
  if (out.size() != configured.size()) return {};
  const plugin::Value prior = d.GetPrior(kARAttr);
  const std::vector<plugin::Value> stored =
      prior.IsKnown() && !prior.IsNull() ? prior.elements() : std::vector<plugin::Value>{};
  size_t first = 0;
  while (first < out.size() && first < stored.size() && out[first].IsWhollyKnown() &&
         SameButSize(stored[first], out[first])) {
    ++first;
  }
  static const plugin::Schema kBlocks = ARBlock(false);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!out[i].IsKnown() || out[i].IsNull() || !configured[i].IsKnown() || configured[i].IsNull()) continue;
    const std::string type = BlockType(configured[i]);  // empty while not known
    std::map<std::string, plugin::Value> members = out[i].entries();
    for (const auto& [name, ms] : kBlocks.ElemResource->Schema) {
      if (!ms.Computed) continue;
      const plugin::Value* c = configured[i].Attr(name);
      if (c != nullptr && !c->IsNull()) continue;  // as configured
      const plugin::Type t = plugin::AttributeType(ms);
      const plugin::Value* have = out[i].Attr(name);
      if (!type.empty() && !Carries(type, name)) {
        members[name] = plugin::Value::Null(t);
      } else if (i >= first || have == nullptr || have->IsNull()) {
        // Added again, or a range whose stored value the state lacks.
        members[name] = plugin::Value::Unknown(t);
      }
    }
    out[i] = plugin::Value::Object(std::move(members), out[i].type());
  }
  return d.SetNewComputedMembers(kARAttr, plugin::Value::List(planned->type().element(), std::move(out)));
}

// The mark in a reservation's private data that its configuration has set
// `security_groups` (what a reservation inherits is otherwise the parent's).
constexpr const char* kGroupsManaged = "reservation_security_groups";

// A reservation starts with its parent's security groups. Once its
// configuration has set `security_groups`, taking them out sets them back to
// what a new reservation of the parent gets: the parent's groups when the
// apply runs (the same apply may change the parent's), so the plan leaves
// them to the apply. The private data keeps the mark until the apply has
// set them back; a configuration that never set them leaves what is there.
plugin::Status PlanReservationGroups(plugin::DiffAccessor& d) {
  nlohmann::json mark = privateObject(d.Private());
  if (!d.GetRawConfig(kSecurityGroupsAttr).IsNull()) {
    if (mark.value(kGroupsManaged, false)) return {};
    mark[kGroupsManaged] = true;
    d.SetPrivate(privateText(mark));
    return {};
  }
  if (d.IsCreate() || !mark.value(kGroupsManaged, false)) return {};
  return d.SetNewComputed(kSecurityGroupsAttr);
}

// Writes the parent's SECURITY_GROUPS (none when it has none) over the
// reservation's in `tpl`, and takes the mark of PlanReservationGroups away.
plugin::Status RestoreReservationGroups(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                        crvapi::dynamic::Template& tpl) {
  crvapi::Result<vn::VirtualNetwork> parent = c.VirtualNetwork(d.GetInt(kReservationVNetAttr)).Info(false);
  if (!parent.ok()) {
    return At(kSecurityGroupsAttr, fmt::format("the security groups of parent network {} could not be read: {}",
                                             d.GetInt(kReservationVNetAttr), parent.error().message()));
  }
  tpl.Del("SECURITY_GROUPS");
  const auto pairs = parent->Template.GetPairs("SECURITY_GROUPS");
  if (!pairs.empty()) RETURN_IF_ERROR(toPluginStatus(tpl.AddPair("SECURITY_GROUPS", pairs.back()->Value)));
  nlohmann::json mark = privateObject(d.Private());
  mark.erase(kGroupsManaged);
  d.SetPrivate(privateText(mark));
  return {};
}

int64_t BlockSize(const plugin::Value& block) {
  const plugin::Value* size = block.Attr(ar_attr::kSize);
  return size != nullptr && size->IsKnown() && size->IsNumber() ? size->AsInt() : 0;
}

// Blocks that differ only in their size are resized in place
// ("crv.vn.update_ar"), leases and all. From the first block that differs in
// anything else, the ranges are removed and the configured blocks from there
// on added again, so that the ranges keep the order of the blocks; the ranges
// before it stay with their leases. Ranges that hold leases (held addresses,
// machines, reservations) cannot be removed: that is found before anything is
// changed.
plugin::Status ReplaceRanges(const crvapi::VirtualNetworkController& vn, const plugin::Value& old_ars,
                             const plugin::Value& new_ars) {
  const std::vector<plugin::Value>& after = new_ars.elements();
  crvapi::Result<vn::VirtualNetwork> record = vn.Info(false);
  if (!record.ok()) return toPluginError(record.error());
  const auto& ranges = record->ARs;
  const size_t first = FirstReplaced(old_ars, new_ars, ranges);
  for (size_t i = first; i < ranges.size(); ++i) {
    const int64_t used = ranges[i].Leases.size();
    if (used > 0 || (!ranges[i].UsedLeases.empty() && ranges[i].UsedLeases != "0")) {
      return RangeInUse(ranges[i], i, used > 0 ? used : std::atoll(ranges[i].UsedLeases.c_str()));
    }
  }
  for (size_t i = 0; i < first; ++i) {
    if (BlockSize(after[i]) == ranges[i].Size) continue;
    crvapi::dynamic::Vector ar("AR");
    (void)ar.AddPair("AR_ID", ranges[i].ID);
    (void)ar.AddPair("SIZE", BlockSize(after[i]));
    crvapi::Status st = vn.UpdateAR(ar.String());
    if (!st.ok()) return RangeRefused(i, "resized", st.error());
  }
  for (size_t i = first; i < ranges.size(); ++i) {
    ASSIGN_OR_RETURN(int64_t ar_id, ParseInt64(ranges[i].ID));
    RETURN_IF_ERROR(toPluginStatus(vn.RmAR(ar_id)));
  }
  for (size_t i = first; i < after.size(); ++i) {
    crvapi::Status st = vn.AddAR(generateAR(after[i], static_cast<int>(i)));
    if (!st.ok()) return RangeRefused(i, "added", st.error());
  }
  return {};
}

// The first range the update removes: the first whose block changes in
// more than its size (or that the configuration no longer has).
size_t FirstReplaced(const plugin::Value& old_ars, const plugin::Value& new_ars, const std::vector<vn::AR>& ranges) {
  const std::vector<plugin::Value>& before = old_ars.elements();
  const std::vector<plugin::Value>& after = new_ars.elements();
  size_t first = 0;
  while (first < before.size() && first < after.size() && first < ranges.size() &&
         SameButSize(before[first], after[first])) {
    ++first;
  }
  return first;
}

// Who holds addresses of the ranges from `first` on. Machines and
// reservations give theirs back when they are deleted; any other lease (an
// address held, a router's, a count the record gives without its leases)
// stays until someone releases it. `releasing`: the network's own held
// addresses that the update releases before the ranges change.
struct RangeHolders {
  std::vector<int64_t> machines, reservations;
  bool held = false;       // a lease that no delete gives back
  size_t range = 0;        // the first range in use (index in the record's ranges)
  size_t used = 0;         // and how many of its addresses
  bool in_use() const { return used > 0; }
};

RangeHolders HoldersOf(const vn::VirtualNetwork& net, size_t first, const std::vector<std::string>& releasing) {
  RangeHolders h;
  const auto add = [](std::vector<int64_t>& ids, int64_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (size_t i = first; i < net.ARs.size(); ++i) {
    const vn::AR& ar = net.ARs[i];
    size_t used = 0;
    for (const vn::Lease& lease : ar.Leases) {
      const bool plain_hold = lease.VM == -1 && lease.VNet <= 0 && lease.VRouter <= 0;
      if (plain_hold && std::find(releasing.begin(), releasing.end(), lease.IP) != releasing.end()) continue;
      ++used;
      if (lease.VRouter > 0 || plain_hold) h.held = true;
      else if (lease.VNet > 0) add(h.reservations, lease.VNet);
      else if (lease.VM >= 0) add(h.machines, lease.VM);
      else h.held = true;
    }
    if (ar.Leases.empty() && !ar.UsedLeases.empty() && ar.UsedLeases != "0") {
      h.held = true;
      used = static_cast<size_t>(std::max<long long>(1, std::atoll(ar.UsedLeases.c_str())));
    }
    if (used > 0 && !h.in_use()) {
      h.range = i;
      h.used = used;
    }
  }
  return h;
}

// The refusal of a range change that would remove range `index` while
// `used` of its addresses are taken.
plugin::Error RangeInUse(const vn::AR& ar, size_t index, size_t used) {
  return At(kARAttr, fmt::format("address range {} ({} in ar) cannot be replaced: {} of its addresses are in use, "
                                 "held or reserved; nothing was changed (only its size can change in place)",
                                 ar.ID, index, used));
}

// Before an update changes anything, the ranges it removes must be free.
// An address held there refuses at once. Machines and reservations that
// hold addresses there may be on their way out in this same apply (a host
// that does not order their delete before this update): the update waits
// for them as a delete waits for the machines that use what it deletes
// (while they terminate, a short grace for one that is not and for a
// reservation), re-reading the network, then goes on or refuses, saying why
// the wait ended. `record` is left as the last read found the network.
plugin::Status WaitForRemovedRanges(const crvapi::Controller& c, const crvapi::VirtualNetworkController& vn,
                                    const plugin::Value& old_ars, const plugin::Value& new_ars,
                                    const std::vector<std::string>& releasing, vn::VirtualNetwork& record) {
  RangeHolders holders = HoldersOf(record, FirstReplaced(old_ars, new_ars, record.ARs), releasing);
  if (!holders.in_use()) return {};
  plugin::Status waited;
  if (!holders.held) {
    UsersWait users;
    // A held address that appears ends the wait: the check below refuses.
    users.Users = [&]() -> crvapi::Result<std::vector<int64_t>> {
      auto now = vn.Info(false);
      if (!now.ok()) return now.error();
      record = std::move(now).value();
      holders = HoldersOf(record, FirstReplaced(old_ars, new_ars, record.ARs), releasing);
      return holders.held ? std::vector<int64_t>{} : holders.machines;
    };
    users.Reservations = [&] { return holders.held ? std::vector<int64_t>{} : holders.reservations; };
    waited = waitForUsersToGo(c, users);
  }
  if (!holders.in_use()) return {};
  plugin::Error refused = RangeInUse(record.ARs[holders.range], holders.range, holders.used);
  if (!waited.ok()) {
    refused.message += fmt::format("\n\nThe update waited for the machines and reservations that use it: {}.",
                                   waited.error().message);
  }
  return refused;
}

// The held run that the state names; none when it names none or a run that
// is not one (the read never stores such a run).
std::vector<std::string> HeldRun(int64_t size, const std::string& first) {
  if (size <= 0) return {};
  auto run = holdRun(first, size);
  return run.ok() ? run.value() : std::vector<std::string>{};
}

// The addresses the network holds back: leases of no machine, network or
// router.
std::vector<std::string> HeldAddresses(const vn::VirtualNetwork& net) {
  std::vector<std::string> held;
  for (const auto& ar : net.ARs) {
    for (const auto& lease : ar.Leases) {
      if (lease.VM == -1 && lease.VNet <= 0 && lease.VRouter <= 0 && !lease.IP.empty()) held.push_back(lease.IP);
    }
  }
  return held;
}

// `hold_size` and `ip_hold` from the held addresses. The state's run is the
// network's own: it reads back as the part of it, from its first address,
// that the network still holds (none when that address is not held), so that
// the plan shows what was released behind Terraform's back. Addresses held by
// others are never taken for the network's run, except by an import, which
// reads the first run of consecutive held addresses (or none).
plugin::Status flattenHolds(plugin::ResourceAccessor& d, const vn::VirtualNetwork& net, bool imported) {
  const std::vector<std::string> held = HeldAddresses(net);
  const auto is_held = [&](const std::string& ip) { return std::find(held.begin(), held.end(), ip) != held.end(); };
  if (!imported) {
    const std::vector<std::string> stated = HeldRun(d.GetInt(kHoldSizeAttr), d.GetString(kIPHoldAttr));
    size_t n = 0;
    while (n < stated.size() && is_held(stated[n])) ++n;
    if (n == stated.size()) return {};
    RETURN_IF_ERROR(d.Set(kHoldSizeAttr, n == 0 ? plugin::Value() : plugin::Value::Int(static_cast<int64_t>(n))));
    if (n == 0) RETURN_IF_ERROR(d.Set(kIPHoldAttr, plugin::Value()));
    return {};
  }
  std::vector<uint32_t> numbers;
  for (const std::string& ip : held) {
    if (std::optional<uint32_t> n = ParseIPv4(ip)) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.empty()) return {};
  size_t n = 1;
  while (n < numbers.size() && numbers[n] == numbers[0] + n) ++n;
  RETURN_IF_ERROR(d.Set(kHoldSizeAttr, plugin::Value::Int(static_cast<int64_t>(n))));
  RETURN_IF_ERROR(d.Set(kIPHoldAttr, plugin::Value::String(IPv4Text(numbers[0]))));
  return {};
}

// Adds the network to the clusters it joins before it leaves the others, so
// that it is always in one.
plugin::Status ChangeClusters(const crvapi::Controller& c, int64_t id, const plugin::Value& old_ids,
                              const plugin::Value& new_ids) {
  const std::vector<int64_t> before = IntList(old_ids), after = IntList(new_ids);
  auto [add, del] = getAddDelIntList(after, before);
  for (int64_t cluster : add) RETURN_IF_ERROR(toPluginStatus(c.Cluster(cluster).AddVnet(id)));
  for (int64_t cluster : del) RETURN_IF_ERROR(toPluginStatus(c.Cluster(cluster).DelVnet(id)));
  return {};
}

// Whether the plan is for a reservation: its configuration names a parent
// (or a size), or the state has one.
bool IsReservation(const plugin::DiffAccessor& d) {
  if (!d.GetRawConfig(kReservationVNetAttr).IsNull() || !d.GetRawConfig(kReservationSizeAttr).IsNull()) return true;
  if (d.IsCreate()) return false;
  const plugin::Value* parent = d.planned().Attr(kReservationVNetAttr);
  return parent != nullptr && parent->IsKnown() && !parent->IsNull();
}

// The addresses of the state's held run that the network holds.
std::vector<std::string> OwnHeld(const plugin::ResourceAccessor& d, const vn::VirtualNetwork& net) {
  const std::vector<std::string> held = HeldAddresses(net);
  std::vector<std::string> own;
  for (const std::string& ip : HeldRun(d.GetInt(kHoldSizeAttr), d.GetString(kIPHoldAttr))) {
    if (std::find(held.begin(), held.end(), ip) != held.end()) own.push_back(ip);
  }
  return own;
}

// How many leases of the network are not the network's own held run: the
// addresses of machines and reservations, and those held by others.
size_t OtherLeases(const vn::VirtualNetwork& net, const std::vector<std::string>& own) {
  size_t n = 0;
  for (const auto& ar : net.ARs) {
    for (const auto& lease : ar.Leases) {
      const bool held = lease.VM == -1 && lease.VNet <= 0 && lease.VRouter <= 0;
      if (!held || std::find(own.begin(), own.end(), lease.IP) == own.end()) ++n;
    }
  }
  return n;
}

// The cloud's refusal of the range of block `index`, on the block's path.
plugin::Error RangeRefused(size_t index, const char* what, const crvapi::Error& err) {
  return plugin::Error{fmt::format("address range of ar block {} could not be {}: {}", index, what, err.message()),
                       {plugin::PathStep::Attr(kARAttr), plugin::PathStep::Index(static_cast<int64_t>(index))}};
}

// The machines that hold leases of the network, each once.
std::vector<int64_t> MachineLeases(const vn::VirtualNetwork& net) {
  std::vector<int64_t> out;
  for (const auto& ar : net.ARs)
    for (const auto& lease : ar.Leases)
      if (lease.VM >= 0 && std::find(out.begin(), out.end(), lease.VM) == out.end()) out.push_back(lease.VM);
  return out;
}

// Holds back what a delete released before it failed; what cannot be held
// again is logged (a machine may have taken it).
void HoldAgain(const crvapi::VirtualNetworkController& vn, const std::vector<std::string>& released) {
  for (const std::string& ip : released) {
    crvapi::Status st = vn.Hold(holdText(ip));
    if (!st.ok()) plugin::Logf("[WARN] held address %s could not be held again: %s", ip.c_str(), st.error().message().c_str());
  }
}

plugin::Error At(std::string key, std::string message) {
  return plugin::Error{std::move(message), {plugin::PathStep::Attr(std::move(key))}};
}

plugin::Error AtRange(size_t index, const char* attr, std::string message) {
  return plugin::Error{std::move(message),
                       {plugin::PathStep::Attr(kARAttr), plugin::PathStep::Index(static_cast<int64_t>(index)),
                        plugin::PathStep::Attr(attr)}};
}

// The range type a configured block asks for: IP4 when it names none, empty
// while it is not known.
std::string BlockType(const plugin::Value& block) {
  const plugin::Value* type = block.Attr(ar_attr::kARType);
  if (type == nullptr || type->IsNull()) return "IP4";
  return type->IsKnown() ? type->AsString() : std::string();
}

// What the cloud would drop or refuse in the configured ranges: a value that
// the range's type does not carry (the cloud keeps no such key, so the plan
// would never settle), and a size below 1.
plugin::Status CheckRanges(const plugin::Value& ranges) {
  const std::vector<plugin::Value>& blocks = ranges.elements();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const plugin::Value& block = blocks[i];
    if (const plugin::Value* size = block.Attr(ar_attr::kSize); size != nullptr && size->IsNumber() && size->AsInt() < 1) {
      return AtRange(i, ar_attr::kSize, fmt::format("ar size {} is not a number of addresses: a range holds at least 1",
                                            size->NumberText()));
    }
    const std::string type = BlockType(block);
    if (type.empty()) continue;
    for (const BlockField& f : kAR.fields) {
      if (carries(f, type) || BlockText(block, f.attr).empty()) continue;
      return AtRange(i, f.attr, fmt::format("{} is not part of an {} address range (the cloud keeps no such value): "
                                            "take it out, or use an ar_type that has one: {}",
                                            f.attr, type, joinTexts(f.only_for, ", ")));
    }
  }
  return {};
}

// The held run as the configuration gives it: `ip_hold` needs a `hold_size`
// of at least 1 and `hold_size` an `ip_hold`, and every held address lies in
// one of the configured IPv4 ranges (the cloud holds no address outside them).
plugin::Status CheckHeldRun(const plugin::Value& hold_size, const plugin::Value& ip_hold, const plugin::Value& ranges) {
  if (!hold_size.IsKnown() || !ip_hold.IsKnown()) return {};
  if (hold_size.IsNull() && ip_hold.IsNull()) return {};
  if (hold_size.IsNull() || hold_size.AsInt() < 1) {
    return At(kHoldSizeAttr, fmt::format("hold_size {} holds no address: give the number of addresses to hold from "
                                       "ip_hold (at least 1), or take ip_hold out",
                                       hold_size.IsNull() ? std::string("(not set)") : hold_size.NumberText()));
  }
  ASSIGN_OR_RETURN(std::vector<std::string> run,
                   holdRun(ip_hold.IsNull() ? "" : ip_hold.AsString(), hold_size.AsInt()));
  if (!ranges.IsWhollyKnown()) return {};
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [first, end) of each IPv4 range
  for (const plugin::Value& block : ranges.elements()) {
    const std::string type = BlockType(block);
    if (inArray(type, kIPv4Types) < 0) continue;
    std::optional<uint32_t> first = ParseIPv4(BlockText(block, "ip4"));
    if (!first) continue;
    spans.emplace_back(*first, static_cast<uint64_t>(*first) + static_cast<uint64_t>(std::max<int64_t>(BlockSize(block), 0)));
  }
  for (const std::string& ip : run) {
    const uint64_t n = *ParseIPv4(ip);
    const bool inside = std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return n >= s.first && n < s.second; });
    if (!inside) {
      return At(kIPHoldAttr, fmt::format("held address {} of ip_hold {} and hold_size {} is in no IPv4 address range of "
                                       "the network: hold addresses of its ar blocks",
                                       ip, ip_hold.AsString(), hold_size.NumberText()));
    }
  }
  return {};
}

}  // namespace

const std::vector<TemplateKey>& virtualNetworkTemplateKeys() { return kTemplateKeys; }

}  // namespace corvane
