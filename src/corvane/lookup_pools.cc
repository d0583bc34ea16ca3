// The pools of the data sources that reuse a resource's read, as lookup
// candidates.
#include <string>
#include <vector>

#include "corvane/helpers.h"
#include "corvane/lookup.h"
#include "corvane/resource_corvane_image.h"
#include "corvane/resource_corvane_virtual_machine_group.h"
#include "corvane/shared_schemas.h"

namespace corvane {

namespace {

// The keys of a network's and a security group's template that their
// resources write (or the cloud adds) for something other than a tag.
std::vector<std::string> VirtualNetworkNotTags() {
  // Keys are written in upper case, the form under which a candidate holds its tags; a key added
  // here needs the same form.
  return {"NAME",          "VN_MAD",  "BRIDGE",         "BRIDGE_TYPE", "PHYDEV",        "VLAN_ID",
          "AUTOMATIC_VLAN_ID", "MTU", "GUEST_MTU",      "DNS",         "GATEWAY",       "NETWORK_MASK",
          "DESCRIPTION",   "SECURITY_GROUPS", "OUTER_VLAN_ID", "AUTOMATIC_OUTER_VLAN_ID", "ERROR"};
}
std::vector<std::string> SecurityGroupNotTags() { return {"NAME", "DESCRIPTION"}; }

}  // namespace

// These constants pair with the functions further down: images and templates set
// has_registration_time and pass kRegTime, while the other kinds leave it out and pass kNoTime.
// Change both together when a kind gains a time. not_tags takes the function itself, so no key
// list is built when the constants are initialized.
const LookupKind kImageLookup{
    .singular = "image", .plural = "images", .has_registration_time = true, .not_tags = imageOwnKeys};
const LookupKind kTemplateLookup{
    .singular = "template", .plural = "templates", .has_registration_time = true, .not_tags = vmTemplateOwnKeys};
const LookupKind kVirtualNetworkLookup{
    .singular = "virtual network", .plural = "virtual networks", .not_tags = VirtualNetworkNotTags};
const LookupKind kSecurityGroupLookup{
    .singular = "security group", .plural = "security groups", .not_tags = SecurityGroupNotTags};
// Neither groups nor virtual data centers name a not_tags function, so that member keeps its
// default.
const LookupKind kGroupLookup{.singular = "group", .plural = "groups"};
const LookupKind kVMGroupLookup{
    .singular = "virtual machine group", .plural = "virtual machine groups", .not_tags = vmGroupNotTags};
const LookupKind kVDCLookup{.singular = "virtual data center", .plural = "virtual data centers"};

namespace {

// Every record of a pool as a candidate, with its registration time when
// `registered` gives one, and (for the one the query's ID and name allow) its
// tags.
template <class Records, class Registered>
std::vector<LookupCandidate> Candidates(const Records& records, const LookupKind& kind, const LookupQuery& q,
                                        Registered registered) {
  std::vector<LookupCandidate> out;
  // Each record yields exactly one candidate, matching or not; choosing is left to lookupOne and
  // lookupAll.
  out.reserve(records.size());
  for (const auto& r : records) {
    // The inner call copies the name and only the asked tags; withAllTags then adds the whole set
    // where ID and name allow. For the name "web" over 300 records with one bearing it, at most
    // one candidate carries all_tags. A candidate owns its texts and maps, so the list may outlive
    // the pool.
    out.push_back(withAllTags(lookupCandidate(r.ID, r.Name, &r.Template, q, registered(r)), kind, &r.Template, q));
  }
  return out;
}

// Does not touch its argument, so it also compiles for records without a RegTime member.
constexpr auto kNoTime = [](const auto&) { return std::optional<int64_t>(); };
// The result is present even when RegTime is 0, which then counts as a time and not as an absent
// one.
constexpr auto kRegTime = [](const auto& r) { return std::optional<int64_t>(r.RegTime); };

}  // namespace

crvapi::Result<std::vector<LookupCandidate>> imageLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  // A failed pool read returns its error here, before there are candidates; an empty pool gives an
  // empty list instead.
  ASSIGN_OR_RETURN(auto pool, c.Images().Info(ReadFilter()));
  return Candidates(pool.Images, kImageLookup, q, kRegTime);
}

crvapi::Result<std::vector<LookupCandidate>> templateLookupCandidates(const crvapi::Controller& c,
                                                                      const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.Templates().Info(ReadFilter()));
  return Candidates(pool.Templates, kTemplateLookup, q, kRegTime);
}

crvapi::Result<std::vector<LookupCandidate>> virtualNetworkLookupCandidates(const crvapi::Controller& c,
                                                                            const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VirtualNetworks().Info(ReadFilter()));
  return Candidates(pool.VirtualNetworks, kVirtualNetworkLookup, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> securityGroupLookupCandidates(const crvapi::Controller& c,
                                                                           const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.SecurityGroups().Info(ReadFilter()));
  return Candidates(pool.SecurityGroups, kSecurityGroupLookup, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> groupLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  // Groups and virtual data centers are read without ReadFilter, which the other five pools are
  // given.
  ASSIGN_OR_RETURN(auto pool, c.Groups().Info());
  return Candidates(pool.Groups, kGroupLookup, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> vmGroupLookupCandidates(const crvapi::Controller& c,
                                                                     const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VMGroups().Info(ReadFilter()));
  return Candidates(pool.VMGroups, kVMGroupLookup, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> vdcLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VDCs().Info());
  return Candidates(pool.VDCs, kVDCLookup, q, kNoTime);
}

}  // namespace corvane
