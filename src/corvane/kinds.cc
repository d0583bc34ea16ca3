/*
 * Describes each kind of cloud entity as one constant record of texts and functions, so that
 * shared code can list, look up, or change the owner and permissions of an entity without knowing
 * its pool. The functions are mostly templates over the controller's member functions, with
 * hand-written ones where a pool takes another filter or names are not enough as identity. There
 * are two separate paths: List gives the candidates of the lost-answer search, each with an
 * identity and a create token, and Candidates gives those of a lookup, with tags and registration
 * time. kindByKey finds a record through allKinds.
 */
#include "corvane/kinds.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "corvane/controllers.h"
#include "corvane/data_corvane_virtual_machine.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_image.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "corvane/shared_schemas.h"
#include "crvapi/acl.h"
#include "crvapi/group.h"
#include "crvapi/image.h"
#include "crvapi/securitygroup.h"
#include "crvapi/template.h"
#include "crvapi/vdc.h"
#include "crvapi/virtualnetwork.h"
#include "crvapi/vm.h"
#include "crvapi/vmgroup.h"

namespace corvane {

namespace {

using crvapi::schemas::shared::Permissions;

// ---- Listings for the lost-answer search ------------------------------------------

// The pool filter of the provider user's own entities, from ID `after` + 1 on
// (start and end -1: no bound).
std::vector<int> OwnFrom(int64_t after) {
  // With `after` 41 the filter is -3, 42, -1; a negative `after` sets no lower bound. The filter
  // holds int values, so a start beyond 32 bits is cut to INT32_MAX; Candidates then still drops
  // the IDs that are not above `after`.
  return {-3, after < 0 ? -1 : static_cast<int>(std::min<int64_t>(after + 1, INT32_MAX)), -1};
}

// The token of a record: in the template that keeps the user's keys.
template <class Record>
std::string RecordToken(const Record& r) {
  // Chosen at compile time by the record's fields. Where there is a UserTemplate it is asked
  // first, and Template only when that holds no token.
  if constexpr (requires { r.UserTemplate; }) {
    std::string t = createTokenOf(r.UserTemplate);
    return t.empty() ? createTokenOf(r.Template) : t;
  } else if constexpr (requires { r.Template.GetStrs(kCreateTokenKey); }) {
    return createTokenOf(r.Template);
  } else {
    // A record type without a template that GetStrs can search has no token, so its candidates can
    // be told apart by identity and ID only.
    return {};
  }
}

// Turns pool records into search candidates, keeping the pool's order. The test on the ID is
// needed even after OwnFrom, because the group, data center and ACL pools are read whole and the
// filter's start may have been cut. `identity` must build the same text as the one the search
// compares with.
template <class Records, class Identity>
std::vector<Candidate> Candidates(const Records& records, int64_t after, Identity identity) {
  std::vector<Candidate> out;
  for (const auto& r : records)
    if (r.ID > after) out.push_back({r.ID, identity(r), RecordToken(r)});
  return out;
}

const auto kByName = [](const auto& r) { return r.Name; };

// A listing of the user's own entities that the cloud cuts to the IDs above `after`.
template <auto Pools, auto Field>
crvapi::Result<std::vector<Candidate>> OwnListing(const crvapi::Controller& c, int64_t after) {
  // `Pools` is the Controller member function that gives the pool's controller, and `Field` below
  // is the member of the pool that holds its records. A kind whose pool fits this pattern needs no
  // listing of its own.
  auto pool = (c.*Pools)().Info(OwnFrom(after));
  if (!pool.ok()) return pool.error();
  return Candidates((*pool).*Field, after, kByName);
}

crvapi::Result<std::vector<Candidate>> VMListing(const crvapi::Controller& c, int64_t after) {
  // Machines need their own listing because their pool takes a fourth number, the state, after the
  // three of OwnFrom.
  std::vector<int> filter = OwnFrom(after);
  filter.push_back(-1);  // every state but DONE
  auto pool = c.VMs().Info(filter);
  if (!pool.ok()) return pool.error();
  return Candidates(pool->VMs, after, kByName);
}

crvapi::Result<std::vector<Candidate>> ReservationListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.VirtualNetworks().Info(OwnFrom(after));
  if (!pool.ok()) return pool.error();
  return Candidates(pool->VirtualNetworks, after, [](const auto& n) {
    // A network without a parent is no reservation; its empty identity keeps it from matching one
    // by name. The others must have the form of reservationIdentity: parent 7 and name web give
    // "7/web", so equal names under different parents stay distinct.
    if (n.ParentNetworkID.empty()) return std::string();
    return n.ParentNetworkID + "/" + n.Name;
  });
}

// Groups and data centers: names are global, and the pool call takes no range.
crvapi::Result<std::vector<Candidate>> GroupListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.Groups().Info();
  if (!pool.ok()) return pool.error();
  return Candidates(pool->Groups, after, kByName);
}

crvapi::Result<std::vector<Candidate>> VDCListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.VDCs().Info();
  if (!pool.ok()) return pool.error();
  return Candidates(pool->VDCs, after, kByName);
}

crvapi::Result<std::vector<Candidate>> ACLListing(const crvapi::Controller& c, int64_t after) {
  auto pool = c.ACLs().Info();
  if (!pool.ok()) return pool.error();
  // Rules have no name, so their four parts serve as identity. Going through ruleIdentity makes
  // the cloud's spelling of the numbers comparable with any other spelling.
  return Candidates(pool->ACLs, after,
                    [](const auto& r) { return ruleIdentity(r.User, r.Resource, r.Rights, r.Zone); });
}

// Reads hexadecimal digits in either letter case, without a "0x" prefix: "1F" is 1 * 16 + 15 = 31.
// Sixteen digits fill 64 bits exactly, so the length limit is what keeps the multiplication below
// from losing high digits.
std::optional<uint64_t> Hex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

// ---- Name lookups, owner and permission changes -----------------------------------

template <auto Pools>
crvapi::Result<int64_t> PoolByName(const crvapi::Controller& c, const std::string& name,
                                   const std::vector<int>& filter) {
  // The filter goes to the pool as given; an empty one leaves the choice of the default to the
  // pool.
  return (c.*Pools)().ByName(name, filter);
}

// The machine pool's name lookup adds the state filter -1 (every state but
// DONE) to a full filter.
crvapi::Result<int64_t> VMByName(const crvapi::Controller& c, const std::string& name, const std::vector<int>& filter) {
  std::vector<int> f = filter;
  // The filter -2, -1, -1 becomes -2, -1, -1, -1. An empty filter must stay empty, since a lone -1
  // would no longer count as no filter.
  if (f.size() == 3) f.push_back(-1);
  return c.VMs().ByName(name, f);
}

// Groups and data centers: the pool takes no filter.
crvapi::Result<int64_t> GroupByName(const crvapi::Controller& c, const std::string& name, const std::vector<int>&) {
  // The unnamed filter parameter is there only so that the function fits the ByName member of
  // EntityKind; whatever a caller passes in it has no effect.
  return c.Groups().ByName(name);
}
crvapi::Result<int64_t> VDCByName(const crvapi::Controller& c, const std::string& name, const std::vector<int>&) {
  return c.VDCs().ByName(name);
}

template <auto Entity>
crvapi::Status EntityChown(const crvapi::Controller& c, int64_t id, int64_t uid, int64_t gid) {
  // `Entity` is the Controller member function that gives the controller of one ID. A -1 for the
  // user or the group keeps the present one, so either can be changed alone.
  return (c.*Entity)(id).Chown(uid, gid);
}

template <auto Entity>
crvapi::Status EntityChmod(const crvapi::Controller& c, int64_t id, const Permissions& perms) {
  return (c.*Entity)(id).Chmod(perms);
}

// ---- Pools as lookup candidates ----------------------------------------------------

// The keys of a network's and a security group's template that their
// resources write (or the cloud adds) for something other than a tag.
std::vector<std::string> VirtualNetworkNotTags() {
  // A key missing from this list is taken for a user's tag. When a resource starts to write a
  // further template key, the key has to be added here too.
  return {"NAME",          "VN_MAD",  "BRIDGE",         "BRIDGE_TYPE", "PHYDEV",        "VLAN_ID",
          "AUTOMATIC_VLAN_ID", "MTU", "GUEST_MTU",      "DNS",         "GATEWAY",       "NETWORK_MASK",
          "DESCRIPTION",   "SECURITY_GROUPS", "OUTER_VLAN_ID", "AUTOMATIC_OUTER_VLAN_ID", "ERROR"};
}
std::vector<std::string> SecurityGroupNotTags() { return {"NAME", "DESCRIPTION"}; }
std::vector<std::string> VirtualMachineNotTags() { return virtualMachineNotTags(); }

// Every record of a pool as a candidate, with its registration time when
// `registered` gives one, and (for the one the query's ID and name allow) its
// tags.
template <class Records, class Registered>
std::vector<LookupCandidate> Candidates(const Records& records, const EntityKind& kind, const LookupQuery& q,
                                        Registered registered) {
  // Unlike the three-argument Candidates above, this one skips no record: choosing among them is
  // left to the lookup. `registered` is called once per record and decides whether the candidate
  // carries a time.
  std::vector<LookupCandidate> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    out.push_back(withAllTags(lookupCandidate(r.ID, r.Name, &r.Template, q, registered(r)), kind, &r.Template, q));
  }
  return out;
}

// An empty optional says that the kind has no registration time, which differs from a time of 0.
constexpr auto kNoTime = [](const auto&) { return std::optional<int64_t>(); };
constexpr auto kRegTime = [](const auto& r) { return std::optional<int64_t>(r.RegTime); };

crvapi::Result<std::vector<LookupCandidate>> imageLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  // The lookups read with the wider ReadFilter, not with the own-entities filter of the listings
  // above, so that entities of other users can be found as well. A failed pool call ends the
  // function with its error, and no partial list is returned.
  ASSIGN_OR_RETURN(auto pool, c.Images().Shared(ReadFilter()));
  return Candidates(pool->Images, kImageKind, q, kRegTime);
}

crvapi::Result<std::vector<LookupCandidate>> templateLookupCandidates(const crvapi::Controller& c,
                                                                      const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.Templates().Shared(ReadFilter()));
  return Candidates(pool->Templates, kTemplateKind, q, kRegTime);
}

crvapi::Result<std::vector<LookupCandidate>> virtualNetworkLookupCandidates(const crvapi::Controller& c,
                                                                            const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VirtualNetworks().Shared(ReadFilter()));
  return Candidates(pool->VirtualNetworks, kVirtualNetworkKind, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> securityGroupLookupCandidates(const crvapi::Controller& c,
                                                                           const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.SecurityGroups().Shared(ReadFilter()));
  return Candidates(pool->SecurityGroups, kSecurityGroupKind, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> groupLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  // Groups, like data centers below, are read without a filter, as in their listing and name
  // lookup.
  ASSIGN_OR_RETURN(auto pool, c.Groups().Shared());
  return Candidates(pool->Groups, kGroupKind, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> vmGroupLookupCandidates(const crvapi::Controller& c,
                                                                     const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VMGroups().Shared(ReadFilter()));
  return Candidates(pool->VMGroups, kVMGroupKind, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> vdcLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VDCs().Shared());
  return Candidates(pool->VDCs, kVDCKind, q, kNoTime);
}

}  // namespace

std::string createTokenOf(const crvapi::dynamic::Template& tpl) {
  // Of several pairs with the token's key the last one counts, the same rule that tags follow. A
  // template without the key gives the empty text, which RecordToken takes as no token.
  std::vector<std::string> values = tpl.GetStrs(kCreateTokenKey);
  return values.empty() ? std::string() : values.back();
}

// The members are named in the order EntityKind declares them, as designated initializers require;
// a member left out keeps its default. The entries hold functions, so defining a kind makes no
// call to the cloud.
const EntityKind kImageKind{
    .Key = "image", .What = "image", .Plural = "images", .Type = "corvane_image", .HasRegistrationTime = true,
    .List = OwnListing<&crvapi::Controller::Images, &crvapi::schemas::image::Pool::Images>,
    .ByName = PoolByName<&crvapi::Controller::Images>,
    .Chown = EntityChown<&crvapi::Controller::Image>,
    .Chmod = EntityChmod<&crvapi::Controller::Image>,
    .NotTags = imageOwnKeys,
    .Candidates = imageLookupCandidates};
const EntityKind kTemplateKind{
    .Key = "template", .What = "template", .Plural = "templates", .Type = "corvane_template",
    .HasRegistrationTime = true,
    .List = OwnListing<&crvapi::Controller::Templates, &crvapi::schemas::template_::Pool::Templates>,
    .ByName = PoolByName<&crvapi::Controller::Templates>,
    .Chown = EntityChown<&crvapi::Controller::Template>,
    .Chmod = EntityChmod<&crvapi::Controller::Template>,
    .NotTags = vmTemplateOwnKeys,
    .Candidates = templateLookupCandidates};
// List and ByName are the machine versions that add the state filter; the templates would pass
// three numbers only. No Candidates function is set, so code that walks the kinds must not expect
// one here.
const EntityKind kVirtualMachineKind{
    .Key = "virtual_machine", .What = "virtual machine", .Plural = "virtual machines",
    .Type = "corvane_virtual_machine", .HasRegistrationTime = true, .RegistrationTime = "start time",
    .List = VMListing,
    .ByName = VMByName,
    .Chown = EntityChown<&crvapi::Controller::VM>,
    .Chmod = EntityChmod<&crvapi::Controller::VM>,
    .NotTags = VirtualMachineNotTags};
const EntityKind kVirtualNetworkKind{
    .Key = "virtual_network", .What = "virtual network", .Plural = "virtual networks",
    .Type = "corvane_virtual_network",
    .List = OwnListing<&crvapi::Controller::VirtualNetworks, &crvapi::schemas::virtualnetwork::Pool::VirtualNetworks>,
    .ByName = PoolByName<&crvapi::Controller::VirtualNetworks>,
    .Chown = EntityChown<&crvapi::Controller::VirtualNetwork>,
    .Chmod = EntityChmod<&crvapi::Controller::VirtualNetwork>,
    .NotTags = VirtualNetworkNotTags,
    .Candidates = virtualNetworkLookupCandidates};
// Shares the resource type and the entity calls with kVirtualNetworkKind and differs in its
// listing, where the parent is part of the identity. Since two kinds carry the same Type, only Key
// tells them apart.
const EntityKind kReservationKind{
    .Key = "reservation", .What = "reservation", .Plural = "reservations", .Type = "corvane_virtual_network",
    .List = ReservationListing,
    .ByName = PoolByName<&crvapi::Controller::VirtualNetworks>,
    .Chown = EntityChown<&crvapi::Controller::VirtualNetwork>,
    .Chmod = EntityChmod<&crvapi::Controller::VirtualNetwork>,
    .NotTags = VirtualNetworkNotTags};
const EntityKind kSecurityGroupKind{
    .Key = "security_group", .What = "security group", .Plural = "security groups", .Type = "corvane_security_group",
    .List = OwnListing<&crvapi::Controller::SecurityGroups, &crvapi::schemas::securitygroup::Pool::SecurityGroups>,
    .ByName = PoolByName<&crvapi::Controller::SecurityGroups>,
    .Chown = EntityChown<&crvapi::Controller::SecurityGroup>,
    .Chmod = EntityChmod<&crvapi::Controller::SecurityGroup>,
    .NotTags = SecurityGroupNotTags,
    .Candidates = securityGroupLookupCandidates};
const EntityKind kVMGroupKind{
    .Key = "virtual_machine_group", .What = "virtual machine group", .Plural = "virtual machine groups",
    .Type = "corvane_virtual_machine_group",
    .List = OwnListing<&crvapi::Controller::VMGroups, &crvapi::schemas::vmgroup::Pool::VMGroups>,
    .ByName = PoolByName<&crvapi::Controller::VMGroups>,
    .Chown = EntityChown<&crvapi::Controller::VMGroup>,
    .Chmod = EntityChmod<&crvapi::Controller::VMGroup>,
    .NotTags = vmGroupNotTags,
    .Candidates = vmGroupLookupCandidates};
// Groups and data centers set no Chown, Chmod or NotTags; a caller has to check for that before it
// uses one of them.
const EntityKind kGroupKind{.Key = "group", .What = "group", .Plural = "groups", .Type = "corvane_group",
                            .List = GroupListing, .ByName = GroupByName, .Candidates = groupLookupCandidates};
const EntityKind kVDCKind{.Key = "virtual_data_center", .What = "virtual data center",
                          .Plural = "virtual data centers", .Type = "corvane_virtual_data_center",
                          .List = VDCListing, .ByName = VDCByName, .Candidates = vdcLookupCandidates};
// A rule has neither a name nor tags, so it is found only through its listing, by the identity
// that ruleIdentity builds.
const EntityKind kACLKind{.Key = "acl", .What = "ACL rule", .Plural = "ACL rules", .Type = "corvane_acl",
                          .Rule = true, .HasTags = false, .List = ACLListing};
// This kind and the four after it carry only their key and the words for messages. They have no
// functions to call and no resource type.
const EntityKind kUserKind{.Key = "user", .What = "user", .Plural = "users"};
const EntityKind kClusterKind{.Key = "cluster", .What = "cluster", .Plural = "clusters"};
const EntityKind kDatastoreKind{.Key = "datastore", .What = "datastore", .Plural = "datastores"};
const EntityKind kHostKind{.Key = "host", .What = "host", .Plural = "hosts"};
const EntityKind kZoneKind{.Key = "zone", .What = "zone", .Plural = "zones"};

const std::vector<const EntityKind*>& allKinds() {
  // Built at the first call and kept for the whole run; the initialization of a local static is
  // thread-safe. A new kind has to be entered here as well, or kindByKey does not find it.
  static const std::vector<const EntityKind*> kinds = {
      &kImageKind, &kTemplateKind, &kVirtualMachineKind, &kVirtualNetworkKind, &kReservationKind,
      &kSecurityGroupKind, &kVMGroupKind, &kGroupKind, &kVDCKind, &kACLKind,
      &kUserKind, &kClusterKind, &kDatastoreKind, &kHostKind, &kZoneKind};
  return kinds;
}

const EntityKind* kindByKey(std::string_view key) {
  // Keys are compared byte for byte, so "Image" finds nothing and gives a null pointer. A pointer
  // that is found refers to one of the constants above and stays valid; the caller does not own
  // it.
  for (const EntityKind* k : allKinds())
    if (k->Key == key) return k;
  return nullptr;
}

std::string reservationIdentity(int64_t parent, std::string_view name) {
  // ReservationListing builds the same "parent/name" text from the cloud's records; the two have
  // to change together.
  return fmt::format("{}/{}", parent, name);
}

std::string ruleIdentity(std::string_view user, std::string_view resource, std::string_view rights,
                         std::string_view zone) {
  constexpr uint64_t kZoneZero = 0x100000000ULL;  // "#0"
  // Parsing and printing again drops leading zeros and letter case: "0A", "1F", "3" without a zone
  // give "a 1f 3".
  auto u = Hex(user), r = Hex(resource), g = Hex(rights);
  auto z = zone.empty() ? std::optional<uint64_t>(kZoneZero) : Hex(zone);
  // One unreadable part makes the whole identity empty, so a caller must take the empty text as no
  // identity and not compare it with another.
  if (!u || !r || !g || !z) return {};
  // Zone "#0" and a missing zone give the same three-part text, so a rule written without a zone
  // matches the cloud's record of it. Another zone is added as a fourth part: "100000001" gives "a
  // 1f 3 100000001".
  if (*z == kZoneZero) return fmt::format("{:x} {:x} {:x}", *u, *r, *g);
  return fmt::format("{:x} {:x} {:x} {:x}", *u, *r, *g, *z);
}

}  // namespace corvane
