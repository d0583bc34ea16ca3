// The attributes every resource of a kind with an owner shares, written once:
// `permissions`, `group` with `uid`, `gid`, `uname` and `gname`, and the
// tags read back after an import. A resource adds them with addOwnership and
// calls the step of each operation; its file then holds only what is
// particular to its kind.
//
// `group` left out of the configuration is not managed: the entity stays in
// the group it is in (the creator's at first), nothing is moved and nothing is
// planned to null; the read writes the group the cloud holds, so that an
// import, or a group changed in the cloud while the configuration names one,
// shows as it is (the apply moves it back). A `group` change plans `gid` and
// `gname` unknown, so that a resource using them gets the new values in the
// same apply. Stateless functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kinds.h"
#include "crvapi/controller.h"
#include "crvapi/dynamic/dyntemplate.h"
#include "crvapi/schemas/shared/permissions.h"
#include "plugin/diagnostics.h"
#include "plugin/provider.h"
#include "plugin/resource_data.h"
#include "plugin/schema.h"

namespace corvane {

// The attribute names the step reads and writes, and `name`, which every
// entity has.
inline constexpr const char* kNameAttr = "name";
inline constexpr const char* kPermissionsAttr = "permissions";
inline constexpr const char* kGroupAttr = "group";
inline constexpr const char* kUIDAttr = "uid";
inline constexpr const char* kGIDAttr = "gid";
inline constexpr const char* kUNameAttr = "uname";
inline constexpr const char* kGNameAttr = "gname";

// What a record says of its owner, group and permissions.
struct Ownership {
  int64_t uid = 0;
  int64_t gid = 0;
  std::string uname;
  std::string gname;
  std::optional<crvapi::schemas::shared::Permissions> permissions;
};
// The ownership of any record with UID, GID, UName, GName and Permissions.
template <class Record>
Ownership ownershipOf(const Record& r) {
  return Ownership{r.UID, r.GID, r.UName, r.GName, r.Permissions};
}

// Adds `permissions` and `group` (optional and computed: the cloud chooses
// them when the configuration leaves them out) and the computed `uid`,
// `gid`, `uname` and `gname` to a resource of the kind, and chains
// planOwnership before the resource's own custom diff.
void addOwnership(plugin::Resource& r, const EntityKind& kind);
// The same attributes as results of a data source (all computed).
void addOwnershipResults(plugin::SchemaMap& s, const EntityKind& kind);

// The plan: a `group` change plans `gid` and `gname` unknown.
plugin::Status planOwnership(plugin::DiffAccessor& d);

// After the create call made entity `id`: the permissions when the
// configuration sets them, then the group when it names one. The first
// error is returned, naming what failed; the resource ID stays set.
plugin::Status applyOwnershipOnCreate(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                      const EntityKind& kind, int64_t id);
// On update: the permissions when they changed, the group when it changed to
// a named group (a group taken out of the configuration is not moved).
plugin::Status applyOwnershipOnUpdate(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                      const EntityKind& kind, int64_t id);

// Writes the record's ownership into the attributes the schema declares.
// Returns the first error of a write.
plugin::Status readOwnership(plugin::ResourceAccessor& d, const Ownership& o);

}  // namespace corvane
