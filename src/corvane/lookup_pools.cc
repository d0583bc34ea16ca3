// The pools of the data sources that reuse a resource's read, as lookup
// candidates.
#include <vector>

#include "corvane/helpers.h"
#include "corvane/lookup.h"

namespace corvane {

// has_registration_time makes addLookupArguments offer most_recent, so it has to go with kRegTime
// in the matching pool function below. With kNoTime each time would count as 0 and the highest ID
// would win.
const LookupKind kImageLookup{.singular = "image", .plural = "images", .has_registration_time = true};
const LookupKind kTemplateLookup{.singular = "template", .plural = "templates", .has_registration_time = true};
// The kinds from here on keep the defaults: they take tags but offer no most_recent, and their
// pool functions pass kNoTime.
const LookupKind kVirtualNetworkLookup{.singular = "virtual network", .plural = "virtual networks"};
const LookupKind kSecurityGroupLookup{.singular = "security group", .plural = "security groups"};
const LookupKind kGroupLookup{.singular = "group", .plural = "groups"};
const LookupKind kVMGroupLookup{.singular = "virtual machine group", .plural = "virtual machine groups"};
const LookupKind kVDCLookup{.singular = "virtual data center", .plural = "virtual data centers"};

namespace {

// Every record of a pool as a candidate, with its registration time when `registered` gives one.
template <class Records, class Registered>
std::vector<LookupCandidate> Candidates(const Records& records, const LookupQuery& q, Registered registered) {
  // Works for any record type with ID, Name and Template members. The template address is never
  // null here, so an entity without the asked tags simply ends up with an empty tag map.
  std::vector<LookupCandidate> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(lookupCandidate(r.ID, r.Name, &r.Template, q, registered(r)));
  return out;
}

// Both functions return the same optional type, which lets Candidates treat pools with and without
// a time alike.
constexpr auto kNoTime = [](const auto&) { return std::optional<int64_t>(); };
// The optional is filled even when RegTime is 0; Newest treats that the same as a missing time.
constexpr auto kRegTime = [](const auto& r) { return std::optional<int64_t>(r.RegTime); };

}  // namespace

// A failed pool call returns its error from here unchanged, and lookupThenRead converts it for the
// host. The other pool functions follow the same pattern.
crvapi::Result<std::vector<LookupCandidate>> imageLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.Images().Info(ReadFilter()));
  return Candidates(pool.Images, q, kRegTime);
}

crvapi::Result<std::vector<LookupCandidate>> templateLookupCandidates(const crvapi::Controller& c,
                                                                      const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.Templates().Info(ReadFilter()));
  return Candidates(pool.Templates, q, kRegTime);
}

crvapi::Result<std::vector<LookupCandidate>> virtualNetworkLookupCandidates(const crvapi::Controller& c,
                                                                            const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VirtualNetworks().Info(ReadFilter()));
  return Candidates(pool.VirtualNetworks, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> securityGroupLookupCandidates(const crvapi::Controller& c,
                                                                           const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.SecurityGroups().Info(ReadFilter()));
  return Candidates(pool.SecurityGroups, q, kNoTime);
}

// This pool call takes no read filter, unlike those for images or networks; the one for virtual
// data centers is the same.
crvapi::Result<std::vector<LookupCandidate>> groupLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.Groups().Info());
  return Candidates(pool.Groups, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> vmGroupLookupCandidates(const crvapi::Controller& c,
                                                                     const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VMGroups().Info(ReadFilter()));
  return Candidates(pool.VMGroups, q, kNoTime);
}

crvapi::Result<std::vector<LookupCandidate>> vdcLookupCandidates(const crvapi::Controller& c, const LookupQuery& q) {
  ASSIGN_OR_RETURN(auto pool, c.VDCs().Info());
  return Candidates(pool.VDCs, q, kNoTime);
}

}  // namespace corvane
