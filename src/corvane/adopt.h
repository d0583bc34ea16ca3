// Creates that survive a lost answer. When a create call fails after its
// request may have reached the cloud (the answer was lost: see
// crvapi::ChangesTheCloud), or the cloud refuses it because the same entity
// exists already, the entity the create wanted may be in the cloud without
// the host knowing of it. The helpers here look for that entity and, when
// exactly one matches, give its ID as if the answer had arrived, with a
// [WARN] line in the log; the resource then goes on as usual. When none
// matches, the create's own error stands; when several match, the error
// names their IDs and nothing is adopted.
//
// What matches:
// - an ACL rule: its user, resource and rights numbers;
// - a named entity: its name, among the candidates the listing gives (the
//   caller's own entities of the kind, or all of them for kinds without an
//   owner); after a lost answer only among those the listing did not hold
//   before the call (so an older namesake is never taken for the new one);
//   after a duplicate refusal among all of them (the cloud says it is there);
// - a reservation: its parent network and name, the same way.
// The functions keep no state; they may run in several operations at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/errors/errors.h"

namespace corvane {

// One entity a create may have made.
struct AdoptCandidate {
  int64_t ID = 0;
  std::string Name;
};

// Lists the entities that may be the new one; one pool call.
using CandidateList = std::function<crvapi::Result<std::vector<AdoptCandidate>>()>;
// The create call: the new entity's ID.
using CreateCall = std::function<crvapi::Result<int64_t>()>;

// Whether the cloud refused a create because the same entity exists already
// ("NAME is already taken by IMAGE 3.", "the same rule exists already, ID 3").
bool isDuplicateRefusal(const crvapi::Error& err);

// What a create gave: the new entity's ID, and whether it was adopted (the
// entity may then have been made complete by an earlier create whose host
// lost track of it).
struct Created {
  int64_t ID = 0;
  bool Adopted = false;
};

// Lists the candidates (the listing before the call), runs `create`, and on
// a lost answer or a duplicate refusal adopts the one entity named `name`
// that the listing after the call shows (see above). `kind` names the entity
// in the log and in errors ("image"). When the listing before the call
// fails, a lost answer adopts nothing (the create's error stands).
crvapi::Result<int64_t> createAdopting(std::string_view kind, std::string_view name, const CandidateList& list,
                                       const CreateCall& create);
// The same, saying whether the ID was adopted.
crvapi::Result<Created> createOrAdopt(std::string_view kind, std::string_view name, const CandidateList& list,
                                      const CreateCall& create);

// "crv.acl.addrule" with the three hexadecimal components, adopting the rule
// with the same three numbers.
crvapi::Result<int64_t> createRuleAdopting(const crvapi::Controller& c, std::string_view user,
                                           std::string_view resource, std::string_view rights);

// The candidate listings of each kind: the caller's own entities (the pool's
// default filter), or every group and data center (their names are global).
CandidateList imageCandidates(const crvapi::Controller& c);
CandidateList templateCandidates(const crvapi::Controller& c);
CandidateList virtualMachineCandidates(const crvapi::Controller& c);
CandidateList virtualNetworkCandidates(const crvapi::Controller& c);
CandidateList securityGroupCandidates(const crvapi::Controller& c);
CandidateList vmGroupCandidates(const crvapi::Controller& c);
CandidateList groupCandidates(const crvapi::Controller& c);
CandidateList vdcCandidates(const crvapi::Controller& c);
// The reservations of network `parent`: the networks whose parent it is.
CandidateList reservationCandidates(const crvapi::Controller& c, int64_t parent);

}  // namespace corvane
