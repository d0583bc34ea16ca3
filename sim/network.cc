// Virtual networks (address ranges, leases, holds and reservations) and
// security groups, and the leases that machines take for their NICs.
#include <algorithm>
#include <set>

#include "sim/cloud.h"

namespace sim {
namespace {

std::map<int64_t, Vnet>& Vnets(Db& db) { return db.vnets; }
std::map<int64_t, SecGroup>& SecGroups(Db& db) { return db.secgroups; }
// Descriptors like this one are handed to Find, CheckUniqueName, AddCommonOps and OpUpdate, so
// those shared helpers reach the right table through the accessor and word their messages for the
// kind.
const KindOps<Vnet> kVnet{Vnets, "virtual network", "Virtual network", "NET", true};
const KindOps<SecGroup> kSecGroup{SecGroups, "security group", "Security group", "SECGROUP", true};

// --- addresses ------------------------------------------------------------------

std::optional<uint32_t> ParseIp4(std::string_view s) {
  uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part takes the whole rest of the text, so a fifth part or trailing characters end
    // up in `p` and fail the digit test below.
    size_t end = part < 3 ? s.find('.') : s.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view p = s.substr(0, end);
    // Three digits at most also keeps `v` at 999 or less, so the sum below cannot overflow.
    // Leading zeros are accepted and read as decimal: "010" is 10.
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int v = 0;
    for (char c : p) v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
    out = (out << 8) | static_cast<uint32_t>(v);
    s.remove_prefix(part < 3 ? end + 1 : end);
  }
  return out;
}

// Takes 64 bits so that callers can add an index to an address without wrapping; the masks print
// just the low 32 bits.
std::string Ip4Text(uint64_t v) {
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

std::optional<uint64_t> ParseMac(std::string_view s) {
  // Six pairs of hex digits and five colons make 17 characters, which puts the colons at positions
  // 2, 5, 8, 11 and 14, where i % 3 is 2.
  if (s.size() != 17) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < 17; ++i) {
    char c = s[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

// Writes lower-case, zero-padded pairs. ReleaseNicLease compares MAC addresses as text, so a
// change of format here would stop it from matching MACs already stored in NICs.
std::string MacText(uint64_t v) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (v >> 40) & 255, (v >> 32) & 255, (v >> 24) & 255,
                     (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// Guards the dereferences of ParseIp4(ar.ip) in this code: RangeFrom stores a checked IP for these
// three types and leaves it empty for the others.
bool HasIp4(const AddressRange& ar) { return ar.type == "IP4" || ar.type == "IP4_6" || ar.type == "IP4_6_STATIC"; }

std::string LeaseIp(const AddressRange& ar, int64_t index) {
  if (!HasIp4(ar)) return {};
  return Ip4Text(*ParseIp4(ar.ip) + static_cast<uint64_t>(index));
}
std::string LeaseMac(const AddressRange& ar, int64_t index) {
  // The mask keeps the sum within the 48 bits of a MAC address.
  return MacText((*ParseMac(ar.mac) + static_cast<uint64_t>(index)) & 0xFFFFFFFFFFFFULL);
}

// Linear search, since leases are kept in the order they were taken. The pointer goes stale once
// the range's lease list changes.
const Lease* FindLease(const AddressRange& ar, int64_t index) {
  for (const Lease& l : ar.leases) {
    if (l.index == index) return &l;
  }
  return nullptr;
}

// An address range from an AR vector of a template.
base::Result<AddressRange, std::string> RangeFrom(const TplElem& v, int64_t vnet_id, int64_t ar_id) {
  static const std::set<std::string> kTypes = {"IP4", "IP6", "IP4_6", "IP6_STATIC", "IP4_6_STATIC", "ETHER"};
  AddressRange ar;
  ar.id = ar_id;
  ar.type = Upper(v.Get("TYPE") ? *v.Get("TYPE") : "");
  if (!kTypes.count(ar.type)) {
    return base::MakeUnexpected(fmt::format("Unknown address range TYPE \"{}\": use IP4, IP6, IP4_6, IP6_STATIC, IP4_6_STATIC or ETHER.",
                                            v.Get("TYPE") ? *v.Get("TYPE") : ""));
  }
  auto size = ParseInt(v.Get("SIZE") ? *v.Get("SIZE") : "");
  // The size bound is 1 << 24 = 16777216 and is tested before `size` enters the address sums
  // below.
  if (!size || *size <= 0 || *size > (1 << 24)) {
    return base::MakeUnexpected(std::string("Address range SIZE must be a positive integer of at most 16777216."));
  }
  ar.size = *size;
  if (HasIp4(ar)) {
    std::string ip = v.Get("IP") ? *v.Get("IP") : "";
    auto first = ParseIp4(ip);
    if (!first) return base::MakeUnexpected(fmt::format("Address range IP \"{}\" is not an IPv4 address.", ip));
    if (static_cast<uint64_t>(*first) + static_cast<uint64_t>(ar.size) - 1 > 0xFFFFFFFFULL) {
      return base::MakeUnexpected(std::string("Address range goes past 255.255.255.255."));
    }
    ar.ip = ip;
  }
  if (ar.type == "IP6" || ar.type == "IP4_6") {
    ar.global_prefix = v.Get("GLOBAL_PREFIX") ? *v.Get("GLOBAL_PREFIX") : "";
    ar.ula_prefix = v.Get("ULA_PREFIX") ? *v.Get("ULA_PREFIX") : "";
  }
  if (ar.type == "IP6_STATIC" || ar.type == "IP4_6_STATIC") {
    ar.ip6 = v.Get("IP6") ? *v.Get("IP6") : "";
    ar.prefix_length = v.Get("PREFIX_LENGTH") ? *v.Get("PREFIX_LENGTH") : "";
    if (ar.ip6.empty() || ar.ip6.find(':') == std::string::npos) {
      return base::MakeUnexpected(std::string("Address range needs an IPv6 address in IP6."));
    }
    auto pl = ParseInt(ar.prefix_length);
    // The number is just checked here; the field keeps the text as the request gave it.
    if (!pl || *pl < 1 || *pl > 128) return base::MakeUnexpected(std::string("Address range PREFIX_LENGTH must be 1 to 128."));
  }
  if (const std::string* mac = v.Get("MAC"); mac && !mac->empty()) {
    auto m = ParseMac(*mac);
    if (!m) return base::MakeUnexpected(fmt::format("Address range MAC \"{}\" is not a MAC address.", *mac));
    if (*m + static_cast<uint64_t>(ar.size) - 1 > 0xFFFFFFFFFFFFULL) return base::MakeUnexpected(std::string("Address range goes past the last MAC address."));
    // Formatting the parsed value again stores one spelling, whatever letter case the request
    // used.
    ar.mac = MacText(*m);
  } else if (HasIp4(ar)) {
    ar.mac = MacText((0x0200ULL << 32) | *ParseIp4(ar.ip));
  } else {
    // Without an IPv4 address the MAC comes from the IDs: 02:01, two bytes of network ID, one byte
    // of range ID and a zero byte. Network 3 with range 1 starts at 02:01:00:03:01:00.
    ar.mac = MacText((0x0201ULL << 32) | (static_cast<uint64_t>(vnet_id & 0xFFFF) << 16) |
                     (static_cast<uint64_t>(ar_id & 0xFF) << 8));
  }
  return ar;
}

// Compares IPv4 spans within one network and returns the error text for the first clash; nullopt
// means no clash. Ranges without IPv4 are skipped, and MAC spans are not compared.
std::optional<std::string> Overlap(const Vnet& net, const AddressRange& ar) {
  if (!HasIp4(ar)) return std::nullopt;
  uint64_t a0 = *ParseIp4(ar.ip), a1 = a0 + static_cast<uint64_t>(ar.size);
  for (const AddressRange& o : net.ars) {
    if (!HasIp4(o)) continue;
    uint64_t b0 = *ParseIp4(o.ip), b1 = b0 + static_cast<uint64_t>(o.size);
    if (a0 < b1 && b0 < a1) return fmt::format("The address range overlaps with address range {}.", o.id);
  }
  return std::nullopt;
}

// Counts machine leases, holds and reserved addresses alike, since all three are entries in the
// same lists. VnetDelete relies on this to refuse a network that still has reservations.
size_t UsedLeases(const Vnet& net) {
  size_t n = 0;
  for (const AddressRange& ar : net.ars) n += ar.leases.size();
  return n;
}

void AppendRange(std::string& out, const AddressRange& ar) {
  out += "<AR>";
  ElText(out, "AR_ID", std::to_string(ar.id));
  if (!ar.global_prefix.empty()) ElText(out, "GLOBAL_PREFIX", ar.global_prefix);
  if (HasIp4(ar)) {
    ElText(out, "IP", ar.ip);
    // RangeFrom and VnetUpdateAr keep the size at 1 or more, so size - 1 is a valid last index; a
    // range of one address has the same start and end.
    ElText(out, "IP_END", LeaseIp(ar, ar.size - 1));
  }
  if (!ar.ip6.empty()) {
    ElText(out, "IP6", ar.ip6);
    ElText(out, "PREFIX_LENGTH", ar.prefix_length);
  }
  ElText(out, "MAC", ar.mac);
  ElText(out, "MAC_END", LeaseMac(ar, ar.size - 1));
  ElText(out, "PARENT_NETWORK_AR_ID", ar.parent_ar >= 0 ? std::to_string(ar.parent_ar) : "");
  El(out, "SIZE", ar.size);
  ElText(out, "TYPE", ar.type);
  if (!ar.ula_prefix.empty()) ElText(out, "ULA_PREFIX", ar.ula_prefix);
  ElText(out, "USED_LEASES", std::to_string(ar.leases.size()));
  out += "<LEASES>";
  // Sorts a copy, because the range is const here and its own list keeps the order in which leases
  // were taken.
  std::vector<Lease> sorted = ar.leases;
  std::sort(sorted.begin(), sorted.end(), [](const Lease& a, const Lease& b) { return a.index < b.index; });
  for (const Lease& l : sorted) {
    out += "<LEASE>";
    if (HasIp4(ar)) ElText(out, "IP", LeaseIp(ar, l.index));
    ElText(out, "MAC", LeaseMac(ar, l.index));
    // A lease held for a reservation is shown with VM -1 and names the reserving network in VNET.
    // A plain hold also has VM -1 but no VNET element.
    El(out, "VM", l.vnet >= 0 ? -1 : l.vm);
    if (l.vnet >= 0) El(out, "VNET", l.vnet);
    out += "</LEASE>";
  }
  out += "</LEASES></AR>";
}

std::string RenderVnet(const Cloud& c, const Vnet& n) {
  std::string out = "<VNET>";
  El(out, "ID", n.id);
  AppendOwner(out, c, n);
  ElText(out, "NAME", n.name);
  AppendPerms(out, n.perms);
  // Membership is stored in the clusters and not in the network, so it is collected by looking for
  // this ID in each cluster's list.
  std::vector<int64_t> clusters;
  for (const auto& [cid, cl] : c.db.clusters) {
    if (std::find(cl.vnets.begin(), cl.vnets.end(), n.id) != cl.vnets.end()) clusters.push_back(cid);
  }
  ElIds(out, "CLUSTERS", clusters);
  ElText(out, "BRIDGE", n.bridge);
  ElText(out, "BRIDGE_TYPE", n.bridge_type);
  ElText(out, "PARENT_NETWORK_ID", n.parent >= 0 ? std::to_string(n.parent) : "");
  ElText(out, "VN_MAD", n.vn_mad);
  ElText(out, "PHYDEV", n.phydev);
  ElText(out, "VLAN_ID", n.vlan_id);
  ElText(out, "OUTER_VLAN_ID", n.outer_vlan_id);
  ElText(out, "VLAN_ID_AUTOMATIC", n.vlan_auto ? "1" : "0");
  ElText(out, "OUTER_VLAN_ID_AUTOMATIC", "0");
  El(out, "USED_LEASES", static_cast<int64_t>(UsedLeases(n)));
  ElIds(out, "VROUTERS", {});
  AppendTemplateXml(out, n.tmpl, "TEMPLATE");
  out += "<AR_POOL>";
  for (const AddressRange& ar : n.ars) AppendRange(out, ar);
  out += "</AR_POOL>";
  AppendLock(out, n);
  out += "</VNET>";
  return out;
}

const std::set<std::string> kDrivers = {"dummy",    "bridge",         "fw",      "ebtables", "802.1Q", "vxlan",
                                        "ovswitch", "ovswitch_vxlan", "vcenter", "elastic",  "nodeport"};

// Lowest number from 2 up that no network has as its VLAN_ID, whatever its driver. With 2, 3 and 5
// in use the result is 4. Values are compared as text.
int64_t NextAutoVlan(const Cloud& c) {
  int64_t v = 2;
  std::set<std::string> used;
  for (const auto& [id, n] : c.db.vnets) used.insert(n.vlan_id);
  while (used.count(std::to_string(v))) ++v;
  return v;
}

// Every check runs on a local Vnet, and the database is written in the last steps, so a refused
// request leaves no trace and uses up no network ID.
Reply VnetAllocate(Ctx& ctx) {
  auto parsed = ParseArgTemplate(ctx, ctx.S(0), kAllocate);
  if (!parsed.ok()) return parsed.error();
  Tpl t = std::move(parsed).value();
  Vnet n;
  // The ID is needed early, for the default bridge name and default MACs, but the counter moves on
  // only once nothing can fail any more.
  n.id = ctx.c.db.next.vnet;
  n.name = t.GetOr("NAME");
  if (auto r = CheckName(ctx, n.name, kAllocate)) return *r;
  if (auto r = CheckUniqueName(ctx, kVnet, n.name, ctx.c.CallerId(), -1, kAllocate)) return *r;
  n.vn_mad = t.GetOr("VN_MAD");
  if (n.vn_mad.empty()) return ctx.Fail(kAllocate, "No VN_MAD in the template.");
  if (!kDrivers.count(n.vn_mad)) return ctx.Fail(kAllocate, fmt::format("Unknown VN_MAD \"{}\".", n.vn_mad));
  n.phydev = t.GetOr("PHYDEV");
  bool needs_vlan = n.vn_mad == "802.1Q" || n.vn_mad == "vxlan" || n.vn_mad == "ovswitch_vxlan";
  if (needs_vlan && n.phydev.empty()) {
    return ctx.Fail(kAllocate, fmt::format("PHYDEV is mandatory for the {} driver.", n.vn_mad));
  }
  n.vlan_id = t.GetOr("VLAN_ID");
  bool automatic = Upper(t.GetOr("AUTOMATIC_VLAN_ID")) == "YES";
  if (!n.vlan_id.empty()) {
    auto v = ParseInt(n.vlan_id);
    // VXLAN identifiers are 24 bits wide, hence the larger limit of 16777215 for the two vxlan
    // drivers.
    int64_t max = n.vn_mad == "vxlan" || n.vn_mad == "ovswitch_vxlan" ? 16777215 : 4094;
    if (!v || *v < 0 || *v > max) return ctx.Fail(kAllocate, fmt::format("VLAN_ID must be an integer from 0 to {}.", max));
  } else if (automatic || needs_vlan || n.vn_mad == "ovswitch") {
    // Plain ovswitch without AUTOMATIC_VLAN_ID=YES keeps an empty VLAN_ID, while the drivers that
    // need a VLAN get one picked and flagged as automatic.
    if (automatic || needs_vlan) {
      n.vlan_id = std::to_string(NextAutoVlan(ctx.c));
      n.vlan_auto = true;
    }
  }
  n.bridge = t.GetOr("BRIDGE");
  // The dot separates names built from a VLAN from names built from a network ID: VLAN 5 gives
  // "crvbr.5" and network 5 gives "crvbr5". The VLAN must therefore be settled before this line.
  if (n.bridge.empty()) n.bridge = needs_vlan ? fmt::format("crvbr.{}", n.vlan_id) : fmt::format("crvbr{}", n.id);
  // rfind with position 0 is a prefix test, so ovswitch_vxlan counts as Open vSwitch too.
  n.bridge_type = n.vn_mad.rfind("ovswitch", 0) == 0 ? "openvswitch" : n.vn_mad == "vcenter" ? "vcenter_port_groups" : "linux";
  int64_t cluster = ctx.Has(1) ? ctx.I(1) : -1;
  // A missing or negative cluster ID means cluster 0, which then has to exist like any other.
  if (cluster < 0) cluster = 0;
  if (!ctx.c.db.clusters.count(cluster)) return ctx.NotFound("cluster", cluster);
  for (const TplElem* v : t.Vectors("AR")) {
    auto ar = RangeFrom(*v, n.id, n.next_ar);
    if (!ar.ok()) return ctx.Fail(kAllocate, ar.error());
    // `n` already holds the ranges accepted from this request, so two AR vectors of the same
    // template are also checked against each other.
    if (auto e = Overlap(n, *ar)) return ctx.Fail(kAllocate, *e);
    n.ars.push_back(std::move(ar).value());
    n.next_ar++;
  }
  // Name and ranges now live in fields of their own; copies left in the template would go out of
  // step when those change.
  t.Erase("NAME");
  t.Erase("AR");
  // A network that names no security groups gets group 0, which crv.secgroup.delete refuses to
  // remove. AttachNics passes this list on to every NIC in the network.
  if (!t.Get("SECURITY_GROUPS")) t.Set("SECURITY_GROUPS", "0");
  n.tmpl = std::move(t);
  n.uid = ctx.c.CallerId();
  n.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
  n.regtime = ctx.c.NowSec();
  ctx.c.db.next.vnet++;
  ctx.c.db.clusters[cluster].vnets.push_back(n.id);
  ctx.c.db.vnets[n.id] = std::move(n);
  // `n` has been moved from, so the ID is taken back from the counter that was just advanced.
  return Reply::Int(ctx.c.db.next.vnet - 1);
}

// The single vector `key` of a text argument (AR=[...], LEASES=[...]).
base::Result<TplElem, Reply> OneVector(const Ctx& ctx, const std::string& text, const char* key, int64_t code) {
  auto parsed = ParseArgTemplate(ctx, text, code);
  if (!parsed.ok()) return base::MakeUnexpected(parsed.error());
  auto vs = parsed->Vectors(key);
  if (vs.size() != 1) {
    return base::MakeUnexpected(ctx.Fail(code, fmt::format("The template must hold exactly one {} vector.", key)));
  }
  // Returns a copy, since the pointers from Vectors lead into `parsed`, which ends with this
  // function.
  return *vs[0];
}

Reply VnetAddAr(Ctx& ctx) {
  Vnet* n = Find(ctx, kVnet, ctx.I(0));
  if (!n) return ctx.NotFound("virtual network", ctx.I(0));
  if (auto r = CheckLock(ctx, "Virtual network", *n, kOpManage)) return *r;
  auto v = OneVector(ctx, ctx.S(1), "AR", kAction);
  if (!v.ok()) return v.error();
  auto ar = RangeFrom(*v, n->id, n->next_ar);
  if (!ar.ok()) return ctx.Fail(kAction, ar.error());
  if (auto e = Overlap(*n, *ar)) return ctx.Fail(kAction, *e);
  n->ars.push_back(std::move(ar).value());
  // The counter advances on success and is not lowered when a range is removed, so a range ID is
  // not given out twice within a network.
  n->next_ar++;
  return Reply::Int(n->id);
}

// Frees what a reservation's range holds in its parent network.
void FreeInParent(Cloud& c, const Vnet& child, const AddressRange& ar) {
  auto p = c.db.vnets.find(child.parent);
  if (p == c.db.vnets.end()) return;
  for (AddressRange& pa : p->second.ars) {
    if (pa.id != ar.parent_ar) continue;
    std::erase_if(pa.leases, [&](const Lease& l) {
      // Matches both the owner and the index span, as one reservation network may hold several
      // blocks of the same parent range. With parent_index 20 and size 4, entries 20 to 23 go.
      return l.vnet == child.id && l.index >= ar.parent_index && l.index < ar.parent_index + ar.size;
    });
  }
}

Reply VnetUpdateAr(Ctx& ctx) {
  Vnet* n = Find(ctx, kVnet, ctx.I(0));
  if (!n) return ctx.NotFound("virtual network", ctx.I(0));
  if (auto r = CheckLock(ctx, "Virtual network", *n, kOpManage)) return *r;
  auto v = OneVector(ctx, ctx.S(1), "AR", kAction);
  if (!v.ok()) return v.error();
  auto ar_id = ParseInt(v->Get("AR_ID") ? *v->Get("AR_ID") : "");
  auto it = ar_id ? std::find_if(n->ars.begin(), n->ars.end(), [&](const AddressRange& a) { return a.id == *ar_id; })
                  : n->ars.end();
  // A missing or unreadable AR_ID ends here too, because `it` was set to end() for it.
  if (it == n->ars.end()) return ctx.Fail(kAction, "The address range to update needs the AR_ID of an existing range.");
  // The addresses and the type stay; the size may change while every lease
  // still fits and no other range is overlapped.
  if (const std::string* size = v->Get("SIZE")) {
    auto s = ParseInt(*size);
    if (!s || *s <= 0 || *s > (1 << 24)) return ctx.Fail(kAction, "Address range SIZE must be a positive integer of at most 16777216.");
    for (const Lease& l : it->leases) {
      // Indexes count from 0, so with a lease at index 9 the smallest size accepted is 10. Holds
      // and reserved addresses count as leases here.
      if (l.index >= *s) return ctx.Fail(kAction, "The new SIZE would leave leases outside the address range.");
    }
    // The parent has marked exactly this many addresses for the reservation, and FreeInParent uses
    // the child's size to release them; a different size would break that match.
    if (n->parent >= 0 && *s != it->size) return ctx.Fail(kAction, "The size of a reservation's range cannot change.");
    AddressRange next = *it;
    next.size = *s;
    Vnet others = *n;
    // Overlap compares against all ranges of the network it gets, so the range is taken out of a
    // copy first; otherwise it would clash with its own old span.
    std::erase_if(others.ars, [&](const AddressRange& a) { return a.id == it->id; });
    if (auto e = Overlap(others, next)) return ctx.Fail(kAction, *e);
    it->size = *s;
  }
  return Reply::Int(n->id);
}

// Serves both crv.vn.rm_ar and crv.vn.free_ar. A range with any lease, hold or reserved address
// stays.
Reply VnetRmAr(Ctx& ctx) {
  Vnet* n = Find(ctx, kVnet, ctx.I(0));
  if (!n) return ctx.NotFound("virtual network", ctx.I(0));
  if (auto r = CheckLock(ctx, "Virtual network", *n, kOpManage)) return *r;
  auto it = std::find_if(n->ars.begin(), n->ars.end(), [&](const AddressRange& a) { return a.id == ctx.I(1); });
  if (it == n->ars.end()) {
    return ctx.Fail(kAction, fmt::format("Address range {} does not exist in virtual network [{}].", ctx.I(1), n->id));
  }
  if (!it->leases.empty()) {
    return ctx.Fail(kAction, fmt::format("Address range {} of virtual network [{}] has {} used lease(s).", it->id, n->id,
                                         it->leases.size()));
  }
  // Must run before the erase, since it reads the parent range, start index and size from `*it`.
  if (n->parent >= 0) FreeInParent(ctx.c, *n, *it);
  n->ars.erase(it);
  return Reply::Int(n->id);
}

// Finds the range and index of the address named in a LEASES vector.
base::Result<std::pair<AddressRange*, int64_t>, Reply> Locate(const Ctx& ctx, Vnet& n, const TplElem& v) {
  const std::string* ip = v.Get("IP");
  const std::string* mac = v.Get("MAC");
  std::optional<int64_t> ar_id;
  if (const std::string* a = v.Get("AR_ID")) ar_id = ParseInt(*a);
  std::optional<uint32_t> ip4_opt = ip ? ParseIp4(*ip) : std::nullopt;
  std::optional<uint64_t> mac_opt = mac ? ParseMac(*mac) : std::nullopt;
  const bool has_ip4 = ip4_opt.has_value(), has_mac = mac_opt.has_value();
  const uint64_t ip4v = ip4_opt.value_or(0), macv = mac_opt.value_or(0);
  if (ip && !has_ip4) return base::MakeUnexpected(ctx.Fail(kAction, fmt::format("\"{}\" is not an IPv4 address.", *ip)));
  if (mac && !has_mac) return base::MakeUnexpected(ctx.Fail(kAction, fmt::format("\"{}\" is not a MAC address.", *mac)));
  if (!has_ip4 && !has_mac) return base::MakeUnexpected(ctx.Fail(kAction, "The lease needs an IP or a MAC."));
  for (AddressRange& ar : n.ars) {
    if (ar_id && ar.id != *ar_id) continue;
    // -1 stands for "not in this range", and the loop then tries the next one.
    int64_t index = -1;
    if (has_ip4 && HasIp4(ar)) {
      uint64_t first = *ParseIp4(ar.ip);
      // The comparison must come before the subtraction, as both values are unsigned and an
      // address below `first` would wrap to a huge index.
      if (ip4v >= first && ip4v < first + static_cast<uint64_t>(ar.size)) index = static_cast<int64_t>(ip4v - first);
    } else if (!has_ip4 && has_mac) {
      uint64_t first = *ParseMac(ar.mac);
      if (macv >= first && macv < first + static_cast<uint64_t>(ar.size)) index = static_cast<int64_t>(macv - first);
    }
    if (index >= 0) return std::make_pair(&ar, index);
  }
  return base::MakeUnexpected(ctx.Fail(
      kAction, fmt::format("Address {} is not in any address range of virtual network [{}].", ip ? *ip : *mac, n.id)));
}

// One handler for hold and release, which differ only in the lease state they demand and in the
// change they make.
Reply VnetHold(Ctx& ctx, bool hold) {
  Vnet* n = Find(ctx, kVnet, ctx.I(0));
  if (!n) return ctx.NotFound("virtual network", ctx.I(0));
  if (auto r = CheckLock(ctx, "Virtual network", *n, kOpManage)) return *r;
  auto v = OneVector(ctx, ctx.S(1), "LEASES", kAction);
  if (!v.ok()) return v.error();
  auto where = Locate(ctx, *n, *v);
  if (!where.ok()) return where.error();
  AddressRange* ar = where->first;
  const int64_t index = where->second;
  const Lease* l = FindLease(*ar, index);
  std::string addr = HasIp4(*ar) ? LeaseIp(*ar, index) : LeaseMac(*ar, index);
  if (hold) {
    if (l) return ctx.Fail(kAction, fmt::format("Address {} is already in use in virtual network [{}].", addr, n->id));
    // The fields of a lease tell its kind: vm and vnet both -1 is a hold, a vm ID is a machine's
    // NIC, and a vnet ID is an address given to a reservation.
    ar->leases.push_back({index, -1, -1});
  } else {
    // Releases plain holds only. A machine's lease goes back through ReleaseNicLease, and a
    // reserved address through FreeInParent.
    if (!l || l->vm != -1 || l->vnet != -1) {
      return ctx.Fail(kAction, fmt::format("Address {} is not on hold in virtual network [{}].", addr, n->id));
    }
    std::erase_if(ar->leases, [&](const Lease& x) { return x.index == index; });
  }
  return Reply::Int(n->id);
}

// The first index of `ar` from which `size` addresses are free, from `from`.
std::optional<int64_t> FreeBlock(const AddressRange& ar, int64_t size, std::optional<int64_t> from) {
  std::set<int64_t> used;
  for (const Lease& l : ar.leases) used.insert(l.index);
  int64_t start = from.value_or(0);
  while (start + size <= ar.size) {
    auto clash = used.lower_bound(start);
    if (clash == used.end() || *clash >= start + size) return start;
    if (from) return std::nullopt;
    // No block that covers the clashing index can be free, so the search resumes right after it.
    // With 2 and 5 used in a range of 10 and a size of 3, start goes 0, 3, 6, and 6 is returned.
    start = *clash + 1;
  }
  return std::nullopt;
}

// Carves a contiguous block out of one parent range and makes it a range of a child network,
// either new or named by NETWORK_ID. The parent marks the block with leases that carry the child's
// ID, which is how FreeInParent finds them later.
Reply VnetReserve(Ctx& ctx) {
  Vnet* parent = Find(ctx, kVnet, ctx.I(0));
  if (!parent) return ctx.NotFound("virtual network", ctx.I(0));
  // A reservation asks for the use right on the parent, where the calls that edit ranges or holds
  // ask for manage.
  if (auto r = CheckLock(ctx, "Virtual network", *parent, kOpUse)) return *r;
  auto parsed = ParseArgTemplate(ctx, ctx.S(1), kAction);
  if (!parsed.ok()) return parsed.error();
  const Tpl& t = *parsed;
  auto size = ParseInt(t.GetOr("SIZE"));
  if (!size || *size <= 0) return ctx.Fail(kAction, "The reservation needs a positive SIZE.");
  std::optional<int64_t> ar_id;
  if (const std::string* a = t.Get("AR_ID")) {
    ar_id = ParseInt(*a);
    if (!ar_id) return ctx.Fail(kAction, fmt::format("AR_ID \"{}\" is not an ID.", *a));
  }
  std::optional<uint32_t> want_ip;
  if (const std::string* ip = t.Get("IP")) {
    want_ip = ParseIp4(*ip);
    if (!want_ip) return ctx.Fail(kAction, fmt::format("\"{}\" is not an IPv4 address.", *ip));
  }
  Vnet* target = nullptr;
  if (const std::string* nid = t.Get("NETWORK_ID")) {
    auto id = ParseInt(*nid);
    target = id ? Find(ctx, kVnet, *id) : nullptr;
    if (!target) return ctx.NotFound("virtual network", id.value_or(-1));
    // An existing target must already be a child of this parent, because a network records just
    // one parent and FreeInParent looks there for all of its ranges.
    if (target->parent != parent->id) {
      return ctx.Fail(kAction, fmt::format("Virtual network [{}] is not a reservation of [{}].", target->id, parent->id));
    }
  } else {
    std::string name = t.GetOr("NAME");
    if (auto r = CheckName(ctx, name, kAction)) return *r;
    if (auto r = CheckUniqueName(ctx, kVnet, name, ctx.c.CallerId(), -1, kAction)) return *r;
  }
  AddressRange* from_ar = nullptr;
  int64_t start = -1;
  // The first range that can take the whole block wins; a block is never split over two ranges. A
  // wanted IP limits the search to ranges that contain it and fixes the start index.
  for (AddressRange& ar : parent->ars) {
    if (ar_id && ar.id != *ar_id) continue;
    std::optional<int64_t> from;
    if (want_ip) {
      if (!HasIp4(ar)) continue;
      uint64_t first = *ParseIp4(ar.ip);
      if (*want_ip < first || *want_ip >= first + static_cast<uint64_t>(ar.size)) continue;
      from = static_cast<int64_t>(*want_ip - first);
    }
    if (auto s = FreeBlock(ar, *size, from)) {
      from_ar = &ar;
      start = *s;
      break;
    }
  }
  if (!from_ar) {
    return ctx.Fail(kAction, fmt::format("Not enough free addresses in an address range of virtual network [{}].", parent->id));
  }
  Vnet fresh;
  bool is_new = target == nullptr;
  if (is_new) {
    // All refusals lie above this point, so a failed reservation uses up no network ID.
    fresh.id = ctx.c.db.next.vnet++;
    fresh.name = t.GetOr("NAME");
    fresh.uid = ctx.c.CallerId();
    fresh.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
    fresh.regtime = ctx.c.NowSec();
    fresh.parent = parent->id;
    fresh.vn_mad = parent->vn_mad;
    fresh.bridge = parent->bridge;
    fresh.bridge_type = parent->bridge_type;
    fresh.phydev = parent->phydev;
    fresh.vlan_id = parent->vlan_id;
    fresh.vlan_auto = parent->vlan_auto;
    fresh.tmpl = parent->tmpl;
    // The request's other pairs are the new network's own attributes.
    Tpl own;
    for (const TplElem& e : t.elems) {
      static const std::set<std::string> kReserveKeys = {"SIZE", "AR_ID", "IP", "NETWORK_ID", "NAME", "MAC"};
      if (!kReserveKeys.count(e.key)) own.elems.push_back(e);
    }
    MergeTemplate(fresh.tmpl, own);
    // `target` points at the local `fresh` until the end of the function, which lets both cases
    // share the steps below.
    target = &fresh;
  }
  // Type and prefixes come from the source range through this copy; ID, size, leases, start
  // addresses and parent link are then replaced.
  AddressRange ar = *from_ar;
  ar.id = target->next_ar++;
  ar.size = *size;
  ar.leases.clear();
  if (HasIp4(ar)) ar.ip = LeaseIp(*from_ar, start);
  ar.mac = LeaseMac(*from_ar, start);
  ar.parent_ar = from_ar->id;
  ar.parent_index = start;
  // One entry per address makes FreeBlock, Locate's callers and AttachNics in the parent see the
  // block as taken.
  for (int64_t i = 0; i < *size; ++i) from_ar->leases.push_back({start + i, -1, target->id});
  target->ars.push_back(ar);
  // Read before `fresh` is moved into the table.
  int64_t id = target->id;
  if (is_new) {
    for (auto& [cid, cl] : ctx.c.db.clusters) {
      // A new reservation joins every cluster its parent belongs to.
      if (std::find(cl.vnets.begin(), cl.vnets.end(), parent->id) != cl.vnets.end()) cl.vnets.push_back(id);
    }
    ctx.c.db.vnets[id] = std::move(fresh);
  }
  return Reply::Int(id);
}

Reply VnetDelete(Ctx& ctx) {
  Vnet* n = Find(ctx, kVnet, ctx.I(0));
  if (!n) return ctx.NotFound("virtual network", ctx.I(0));
  if (auto r = CheckLock(ctx, "Virtual network", *n, kOpManage)) return *r;
  if (size_t used = UsedLeases(*n); used > 0) {
    return ctx.Fail(kAction, fmt::format("Cannot delete virtual network [{}]: {} lease(s) are in use, on hold or reserved.",
                                         n->id, used));
  }
  if (n->parent >= 0) {
    // Gives the reserved blocks back to the parent, where they would otherwise stay marked for a
    // network that is gone.
    for (const AddressRange& ar : n->ars) FreeInParent(ctx.c, *n, ar);
  }
  // Clusters and VDCs hold network IDs of their own, so these have to be cleared by hand along
  // with the network.
  for (auto& [cid, cl] : ctx.c.db.clusters) std::erase(cl.vnets, n->id);
  for (auto& [vid, v] : ctx.c.db.vdcs) std::erase_if(v.vnets, [&](const VdcMember& m) { return m.id == n->id; });
  ctx.c.db.vnets.erase(n->id);
  // `n` points at the erased entry by now, so the ID comes from the argument.
  return Reply::Int(ctx.I(0));
}

// --- security groups ---------------------------------------------------------------

std::optional<Reply> CheckRules(const Ctx& ctx, const Tpl& t, int64_t code) {
  static const std::set<std::string> kProtocols = {"TCP", "UDP", "ICMP", "ICMPV6", "IPSEC", "ALL"};
  int index = 0;
  for (const TplElem* r : t.Vectors("RULE")) {
    std::string proto = Upper(r->Get("PROTOCOL") ? *r->Get("PROTOCOL") : "");
    if (!kProtocols.count(proto)) {
      return ctx.Fail(code, fmt::format("RULE {}: PROTOCOL must be one of TCP, UDP, ICMP, ICMPv6, IPSEC, ALL.", index));
    }
    std::string type = Upper(r->Get("RULE_TYPE") ? *r->Get("RULE_TYPE") : "");
    if (type != "INBOUND" && type != "OUTBOUND") {
      return ctx.Fail(code, fmt::format("RULE {}: RULE_TYPE must be inbound or outbound.", index));
    }
    if (const std::string* range = r->Get("RANGE")) {
      if (proto != "TCP" && proto != "UDP") {
        return ctx.Fail(code, fmt::format("RULE {}: RANGE is only allowed for TCP and UDP.", index));
      }
      // Looks at the characters only: digits, colons and commas, as in "22,80:90". Port limits and
      // the order of a range are not tested.
      if (range->empty() || range->find_first_not_of("0123456789:,") != std::string::npos) {
        return ctx.Fail(code, fmt::format("RULE {}: RANGE \"{}\" is not a list of ports and port ranges.", index, *range));
      }
    }
    if (const std::string* ip = r->Get("IP")) {
      // An IPv4 address is parsed in full, while for anything else a colon is enough to count as
      // IPv6.
      if (!ParseIp4(*ip) && ip->find(':') == std::string::npos) {
        return ctx.Fail(code, fmt::format("RULE {}: IP \"{}\" is not an address.", index, *ip));
      }
    }
    if (const std::string* net = r->Get("NETWORK_ID")) {
      auto id = ParseInt(*net);
      if (!id || !ctx.c.db.vnets.count(*id)) return ctx.Fail(code, fmt::format("RULE {}: Error getting virtual network [{}].", index, *net));
    }
    ++index;
  }
  return std::nullopt;
}

std::string RenderSecGroup(const Cloud& c, const SecGroup& g) {
  std::string out = "<SECURITY_GROUP>";
  El(out, "ID", g.id);
  AppendOwner(out, c, g);
  ElText(out, "NAME", g.name);
  AppendPerms(out, g.perms);
  // Machines that use the group are UPDATED once a commit (or their
  // creation) has given them the group's current rules, OUTDATED before.
  std::vector<int64_t> updated, outdated;
  // The list of users is worked out at each call, and g.outdated only sorts them into the two
  // groups, so an outdated ID that no longer uses the group is not shown.
  for (int64_t vm : c.VmsUsingSecGroup(g.id)) {
    bool old = std::find(g.outdated.begin(), g.outdated.end(), vm) != g.outdated.end();
    (old ? outdated : updated).push_back(vm);
  }
  ElIds(out, "UPDATED_VMS", updated);
  ElIds(out, "OUTDATED_VMS", outdated);
  ElIds(out, "UPDATING_VMS", {});
  ElIds(out, "ERROR_VMS", {});
  AppendTemplateXml(out, g.tmpl, "TEMPLATE");
  out += "</SECURITY_GROUP>";
  return out;
}

Reply SecGroupAllocate(Ctx& ctx) {
  auto parsed = ParseArgTemplate(ctx, ctx.S(0), kAllocate);
  if (!parsed.ok()) return parsed.error();
  SecGroup g;
  g.tmpl = std::move(parsed).value();
  g.name = g.tmpl.GetOr("NAME");
  if (auto r = CheckName(ctx, g.name, kAllocate)) return *r;
  if (auto r = CheckUniqueName(ctx, kSecGroup, g.name, ctx.c.CallerId(), -1, kAllocate)) return *r;
  if (auto r = CheckRules(ctx, g.tmpl, kAllocate)) return *r;
  g.tmpl.Erase("NAME");
  // Taken after the last check, so a refused template uses up no ID.
  g.id = ctx.c.db.next.secgroup++;
  g.uid = ctx.c.CallerId();
  g.gid = ctx.c.Caller() ? ctx.c.Caller()->gid : 0;
  g.regtime = ctx.c.NowSec();
  ctx.c.db.secgroups[g.id] = g;
  return Reply::Int(g.id);
}

}  // namespace

// Takes a lease for every NIC of a machine from the `first` on (all of them
// for a new machine, the one attached later) and fills in the NIC's network
// attributes and the next free NIC_ID. Leases are taken only when every NIC
// can have one. `code` is the failure's error code.
std::optional<Reply> AttachNics(Ctx& ctx, Vm& vm, size_t first, int64_t code) {
  struct Planned {
    Vnet* net;
    AddressRange* ar;
    int64_t index;
  };
  std::vector<Planned> plan;
  // An address counts as taken when it is leased or already planned for an earlier NIC of this
  // call. Without the second test two NICs on one network would both get the first free index.
  auto taken = [&](const AddressRange* ar, int64_t index) {
    if (FindLease(*ar, index)) return true;
    for (const Planned& p : plan) {
      if (p.ar == ar && p.index == index) return true;
    }
    return false;
  };
  auto nics = vm.tmpl.Vectors("NIC");
  int64_t next_id = 0;
  // New IDs follow the highest one present, so gaps left by detached NICs stay open: with NICs 0
  // and 2 in place the next is 3.
  for (size_t k = 0; k < first && k < nics.size(); ++k) {
    if (const std::string* id = nics[k]->Get("NIC_ID")) next_id = std::max(next_id, ParseInt(*id).value_or(0) + 1);
  }
  for (size_t k = first; k < nics.size(); ++k) {
    TplElem& nic = *nics[k];
    const int64_t i = next_id++;
    Vnet* net = nullptr;
    if (const std::string* id = nic.Get("NETWORK_ID")) {
      auto nid = ParseInt(*id);
      auto it = nid ? ctx.c.db.vnets.find(*nid) : ctx.c.db.vnets.end();
      if (it == ctx.c.db.vnets.end()) return ctx.Fail(code, fmt::format("NIC {}: Error getting virtual network [{}].", i, *id));
      net = &it->second;
    } else if (const std::string* name = nic.Get("NETWORK")) {
      for (auto& [nid, n] : ctx.c.db.vnets) {
        // The loop does not stop at a match, so if several networks bear the name, the one with
        // the highest ID is used.
        if (n.name == *name) net = &n;
      }
      if (!net) return ctx.Fail(code, fmt::format("NIC {}: virtual network \"{}\" does not exist.", i, *name));
    } else {
      return ctx.Fail(code, fmt::format("NIC {}: NETWORK_ID or NETWORK is required.", i));
    }
    if (auto r = CheckLock(ctx, "Virtual network", *net, kOpUse)) return r;
    Planned p{net, nullptr, -1};
    if (const std::string* ip = nic.Get("IP"); ip && !ip->empty()) {
      // Wraps the IP in a LEASES vector to reuse Locate. Its own error reply is dropped below, as
      // it carries kAction and not the caller's `code`, nor the NIC number.
      TplElem want{"LEASES", true, {}, {{"IP", *ip}}};
      auto where = Locate(ctx, *net, want);
      if (!where.ok()) return ctx.Fail(code, fmt::format("NIC {}: Cannot get IP/MAC lease from virtual network [{}]: "
                                                              "address {} is not in its address ranges.", i, net->id, *ip));
      if (taken(where->first, where->second)) {
        return ctx.Fail(code, fmt::format("NIC {}: Cannot get IP/MAC lease from virtual network [{}]: address {} "
                                               "is already in use.", i, net->id, *ip));
      }
      p.ar = where->first;
      p.index = where->second;
    } else {
      // Takes the lowest free index of the first range that has one. The inner `k` is an address
      // index and hides the NIC counter outside.
      for (AddressRange& ar : net->ars) {
        for (int64_t k = 0; k < ar.size && !p.ar; ++k) {
          if (!taken(&ar, k)) {
            p.ar = &ar;
            p.index = k;
          }
        }
        if (p.ar) break;
      }
      if (!p.ar) {
        return ctx.Fail(code, fmt::format("NIC {}: Cannot get IP/MAC lease from virtual network [{}]: no free "
                                               "address left.", i, net->id));
      }
    }
    // Holds the NIC's own groups first and then the network's, each ID once: a NIC with "5,0" on a
    // network with "0" ends up with 5 and 0.
    std::vector<int64_t> sgs;
    auto add_sgs = [&](const std::string& list) -> std::optional<Reply> {
      size_t pos = 0;
      while (pos < list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        auto id = ParseInt(item);
        if (!id || !ctx.c.db.secgroups.count(*id)) {
          return ctx.Fail(code, fmt::format("NIC {}: Error getting security group [{}].", i, item));
        }
        if (std::find(sgs.begin(), sgs.end(), *id) == sgs.end()) sgs.push_back(*id);
      }
      return std::nullopt;
    };
    if (const std::string* own = nic.Get("SECURITY_GROUPS")) {
      if (auto r = add_sgs(*own)) return r;
    }
    if (auto r = add_sgs(net->tmpl.GetOr("SECURITY_GROUPS"))) return r;
    // From here on `taken` sees this address, so the next NIC in the loop cannot get it.
    plan.push_back(p);
    nic.Set("NIC_ID", std::to_string(i));
    nic.Set("NETWORK", net->name);
    nic.Set("NETWORK_ID", std::to_string(net->id));
    nic.Set("NETWORK_UNAME", ctx.c.UserName(net->uid));
    // AR_ID and MAC are what ReleaseNicLease later uses to find the lease again, so both must stay
    // in the NIC as written here.
    nic.Set("AR_ID", std::to_string(p.ar->id));
    if (HasIp4(*p.ar)) nic.Set("IP", LeaseIp(*p.ar, p.index));
    nic.Set("MAC", LeaseMac(*p.ar, p.index));
    nic.Set("BRIDGE", net->bridge);
    nic.Set("BRIDGE_TYPE", net->bridge_type);
    nic.Set("VN_MAD", net->vn_mad);
    if (!net->phydev.empty()) nic.Set("PHYDEV", net->phydev);
    if (!net->vlan_id.empty()) nic.Set("VLAN_ID", net->vlan_id);
    nic.Set("TARGET", fmt::format("crv-{}-{}", vm.id, i));
    if (!sgs.empty()) nic.Set("SECURITY_GROUPS", JoinIds(sgs));
  }
  // The range pointers in the plan are still valid, because nothing above adds or removes ranges
  // or networks.
  for (const Planned& p : plan) p.ar->leases.push_back({p.index, vm.id, -1});
  return std::nullopt;
}

// Gives back the lease of one NIC of a machine (found by the NIC's range and
// MAC address), as a detach does.
void ReleaseNicLease(Cloud& c, const Vm& vm, const TplElem& nic) {
  auto net = c.db.vnets.find(ParseInt(nic.Get("NETWORK_ID") ? *nic.Get("NETWORK_ID") : "").value_or(-1));
  if (net == c.db.vnets.end()) return;
  const int64_t ar_id = ParseInt(nic.Get("AR_ID") ? *nic.Get("AR_ID") : "").value_or(-1);
  const std::string* mac = nic.Get("MAC");
  for (AddressRange& ar : net->second.ars) {
    if (ar.id != ar_id || !mac) continue;
    // The text comparison works because AttachNics wrote the MAC with the same LeaseMac. The
    // machine ID is tested as well, so another owner's lease is not dropped.
    std::erase_if(ar.leases, [&](const Lease& l) { return l.vm == vm.id && LeaseMac(ar, l.index) == *mac; });
  }
}

void RegisterNetwork(Registry& r) {
  r.Add("crv.vnpool.info", "i:filter flag,i:start ID,i:end ID", false, [](Ctx& c) {
    int64_t who = c.I(0), start = c.I(1), end = c.I(2);
    return Reply::Text(RenderPool(
        c.c.db.vnets, "VNET_POOL", [&](std::string& out, const Vnet& n) { out += RenderVnet(c.c, n); },
        [&](const Vnet& n) { return PassesFilter(c.c, n, who, start, end); }));
  });
  r.Add("crv.vn.info", "i:network ID|b:decrypt", false, [](Ctx& c) {
    Vnet* n = Find(c, kVnet, c.I(0));
    if (!n) return c.NotFound("virtual network", c.I(0));
    return Reply::Text(RenderVnet(c.c, *n));
  });
  r.Add("crv.vn.allocate", "s:template|i:cluster ID", true, VnetAllocate);
  r.Add("crv.vn.reserve", "i:network ID,s:reservation template", true, VnetReserve);
  r.Add("crv.vn.add_ar", "i:network ID,s:address range template", true, VnetAddAr);
  r.Add("crv.vn.rm_ar", "i:network ID,i:address range ID", true, VnetRmAr);
  r.Add("crv.vn.update_ar", "i:network ID,s:address range template", true, VnetUpdateAr);
  // Shares the handler of rm_ar, which itself gives the addresses back to the parent if the
  // network is a reservation.
  r.Add("crv.vn.free_ar", "i:network ID,i:address range ID", true, VnetRmAr);
  r.Add("crv.vn.hold", "i:network ID,s:lease template", true, [](Ctx& c) { return VnetHold(c, true); });
  r.Add("crv.vn.release", "i:network ID,s:lease template", true, [](Ctx& c) { return VnetHold(c, false); });
  r.Add("crv.vn.delete", "i:network ID", true, VnetDelete);
  // The common update is left out because the one registered next has a hook that drops AR from
  // the new template.
  AddCommonOps(r, "crv.vn", kVnet, /*with_update=*/false);
  r.Add("crv.vn.update", "i:network ID,s:template,i:update type", true, [](Ctx& c) {
    // Address ranges change through add_ar and rm_ar only.
    return OpUpdate<Vnet>(c, kVnet, nullptr, [](Ctx&, Vnet&, Tpl& next) -> std::optional<Reply> {
      next.Erase("AR");
      return std::nullopt;
    });
  });

  r.Add("crv.secgrouppool.info", "i:filter flag,i:start ID,i:end ID", false, [](Ctx& c) {
    int64_t who = c.I(0), start = c.I(1), end = c.I(2);
    return Reply::Text(RenderPool(
        c.c.db.secgroups, "SECURITY_GROUP_POOL",
        [&](std::string& out, const SecGroup& g) { out += RenderSecGroup(c.c, g); },
        [&](const SecGroup& g) { return PassesFilter(c.c, g, who, start, end); }));
  });
  r.Add("crv.secgroup.info", "i:security group ID|b:decrypt", false, [](Ctx& c) {
    SecGroup* g = Find(c, kSecGroup, c.I(0));
    if (!g) return c.NotFound("security group", c.I(0));
    return Reply::Text(RenderSecGroup(c.c, *g));
  });
  r.Add("crv.secgroup.allocate", "s:template", true, SecGroupAllocate);
  r.Add("crv.secgroup.commit", "i:security group ID|b:recovery", true, [](Ctx& c) {
    SecGroup* g = Find(c, kSecGroup, c.I(0));
    if (!g) return c.NotFound("security group", c.I(0));
    g->outdated.clear();  // every machine gets the current rules
    return Reply::Int(g->id);
  });
  r.Add("crv.secgroup.clone", "i:security group ID,s:new name", true, [](Ctx& c) {
    SecGroup* src = Find(c, kSecGroup, c.I(0));
    if (!src) return c.NotFound("security group", c.I(0));
    if (auto e = CheckName(c, c.S(1), kAllocate)) return *e;
    if (auto e = CheckUniqueName(c, kSecGroup, c.S(1), c.c.CallerId(), -1, kAllocate)) return *e;
    // Copies the rules along with the rest; identity, owner, permissions and time are then set
    // anew.
    SecGroup g = *src;
    g.id = c.c.db.next.secgroup++;
    g.name = c.S(1);
    // No machine uses the new group yet, so none can be waiting for its rules.
    g.outdated.clear();
    g.uid = c.c.CallerId();
    g.perms = kDefaultPerms;
    g.regtime = c.c.NowSec();
    c.c.db.secgroups[g.id] = g;
    return Reply::Int(g.id);
  });
  r.Add("crv.secgroup.delete", "i:security group ID", true, [](Ctx& c) {
    SecGroup* g = Find(c, kSecGroup, c.I(0));
    if (!g) return c.NotFound("security group", c.I(0));
    if (g->id == 0) return c.Fail(kAction, "The default security group (ID 0) cannot be deleted.");
    // Machines refer to the group by ID, so it can't go while any of them still does.
    if (auto vms = c.c.VmsUsingSecGroup(g->id); !vms.empty()) {
      return c.Fail(kAction, fmt::format("Security group [{}] is in use by virtual machines {}.", g->id, JoinIds(vms)));
    }
    c.c.db.secgroups.erase(g->id);
    return Reply::Int(c.I(0));
  });
  AddCommonOps(r, "crv.secgroup", kSecGroup, /*with_update=*/false, /*with_lock=*/false);
  r.Add("crv.secgroup.update", "i:security group ID,s:template,i:update type", true, [](Ctx& c) {
    return OpUpdate<SecGroup>(c, kSecGroup, nullptr, [](Ctx& ctx, SecGroup& g, Tpl& next) {
      // The rules are checked before the group is marked, so a refused update leaves the outdated
      // list alone.
      auto refused = CheckRules(ctx, next, kInternal);
      // The machines keep their rules until a commit.
      if (!refused) g.outdated = ctx.c.VmsUsingSecGroup(g.id);
      return refused;
    });
  });
}

}  // namespace sim
