// The kinds of entity the provider manages or looks up, one constant each,
// with everything the shared code needs to know of a kind: how messages and
// the host name it, how its pool is listed and searched by name, how its
// owner, group and permissions change, and what its data sources may ask.
// The create path, the lost-answer search, the lookups and the entity-gone
// rule take a kind, so a new kind is one row in kinds.cc.
// The constants are immutable after static initialisation; safe to share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crvapi/controller.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/errors/errors.h"
#include "crvapi/schemas/shared/permissions.h"

namespace corvane {

struct LookupQuery;
struct LookupCandidate;

// The template key of the create token (adopt.h). Reads, imports and tags
// never see it: it stays in the entity's template, where only a lost answer's
// lookup reads it.
inline constexpr std::string_view kCreateTokenKey = "CORVANE_CREATE_TOKEN";
// The token of an entity's template: the value of its last token pair, or the
// empty text.
std::string createTokenOf(const crvapi::dynamic::Template& tpl);

// One entity as the lost-answer search sees it.
struct Candidate {
  int64_t ID = 0;
  std::string Identity;  // what tells it apart from the others of its kind
  std::string Token;     // the create token of its template, if any
};

struct EntityKind {
  std::string_view Key = {};     // "image": kept with the state of a create whose answer was lost
  std::string_view What = {};    // "image", in messages and descriptions
  std::string_view Plural = {};  // "images"
  std::string_view Type = {};    // "corvane_image", in the import remedy; empty for kinds without a resource
  bool Rule = false;        // an ACL rule: no name, told apart by its numbers
  bool HasTags = true;      // the record keeps user tags (the `tags` lookup filter)
  bool HasRegistrationTime = false;                    // the record has a registration time (`most_recent`)
  std::string_view RegistrationTime = "registration time";  // what that time is called in descriptions

  // The entities of the kind with an ID above `after` (-1: all of them) among
  // those a create of the provider's user may have made: one pool call.
  crvapi::Result<std::vector<Candidate>> (*List)(const crvapi::Controller& c, int64_t after) = nullptr;
  // The ID of the one entity with that name, with the pool filter given (an
  // empty filter: the pool's default); "resource not found" or "multiple
  // resources with that name" otherwise.
  crvapi::Result<int64_t> (*ByName)(const crvapi::Controller& c, const std::string& name,
                                    const std::vector<int>& filter) = nullptr;
  // The owner and group change (-1 keeps one) and the permissions change;
  // null for kinds without them.
  crvapi::Status (*Chown)(const crvapi::Controller& c, int64_t id, int64_t uid, int64_t gid) = nullptr;
  crvapi::Status (*Chmod)(const crvapi::Controller& c, int64_t id,
                          const crvapi::schemas::shared::Permissions& perms) = nullptr;
  // The keys of the kind's template that are not tags (what the resource
  // writes itself, or the cloud adds): set for the kinds whose resources keep
  // tags, whose data sources then report the found entity's tags in
  // `all_tags`.
  std::vector<std::string> (*NotTags)() = nullptr;
  // The pool as lookup candidates for a data source's query (every entity a
  // read may see); null for kinds whose data sources list their own way.
  crvapi::Result<std::vector<LookupCandidate>> (*Candidates)(const crvapi::Controller& c,
                                                             const LookupQuery& q) = nullptr;
};

extern const EntityKind kImageKind;
extern const EntityKind kTemplateKind;
extern const EntityKind kVirtualMachineKind;
extern const EntityKind kVirtualNetworkKind;
extern const EntityKind kReservationKind;  // a virtual network reserved from another
extern const EntityKind kSecurityGroupKind;
extern const EntityKind kVMGroupKind;
extern const EntityKind kGroupKind;
extern const EntityKind kVDCKind;
extern const EntityKind kACLKind;
extern const EntityKind kUserKind;
extern const EntityKind kClusterKind;
extern const EntityKind kDatastoreKind;
extern const EntityKind kHostKind;
extern const EntityKind kZoneKind;

// Every kind above.
const std::vector<const EntityKind*>& allKinds();
// The kind with that key, or nullptr.
const EntityKind* kindByKey(std::string_view key);

// The identities of reservations and rules (names are their own identity).
std::string reservationIdentity(int64_t parent, std::string_view name);
// The three numbers in lower-case hexadecimal without leading zeros, so that
// "0100000000" and "100000000" are one rule; empty when one is not a number.
// A rule's zone is part of it: a zone other than zone 0 (an empty zone: the
// one the cloud picks, its own, zone 0 on a single cloud) adds its number.
std::string ruleIdentity(std::string_view user, std::string_view resource, std::string_view rights,
                         std::string_view zone = {});

}  // namespace corvane
