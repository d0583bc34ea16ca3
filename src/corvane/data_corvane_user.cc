/*
 * Describes a lookup of one user and does the read behind it. The read turns the configuration
 * into a LookupQuery, lists the user pool once, lets lookupOne choose an ID among candidates made
 * from that pool, and fills the attributes from the matching record without a second request. A
 * key declared in the schema and the value set under it in the read have to change together.
 */
#include "corvane/data_corvane_user.h"

#include <vector>

#include "corvane/common_attributes.h"
#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/user.h"

namespace corvane {

namespace {

// The names of this resource's attributes: the code names them only
// through these, so that a misspelt name does not compile.
constexpr char kAuthDriverAttr[] = "auth_driver", kEnabledAttr[] = "enabled", kGroupIDsAttr[] = "group_ids",
               kPrimaryGroupIDAttr[] = "primary_group_id", kPrimaryGroupNameAttr[] = "primary_group_name";

}  // namespace

namespace {
// Declared ahead because the builder stores it in r.Read before the definition below.
plugin::Status dataCorvaneUserRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneUser() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing user up by ID, name or tags: its groups and primary group.";
  addLookupArguments(r.Schema, kUserKind);
  r.Schema[kPrimaryGroupIDAttr] = computedAttribute(ValueType::TypeInt, "ID of the user's primary group");
  r.Schema[kPrimaryGroupNameAttr] = computedAttribute(ValueType::TypeString, "Name of the user's primary group");
  r.Schema[kGroupIDsAttr] =
      computedList(ValueType::TypeInt, "IDs of every group the user belongs to, the primary group included");
  r.Schema[kAuthDriverAttr] = computedAttribute(ValueType::TypeString, "Authentication driver of the user");
  r.Schema[kEnabledAttr] = computedAttribute(ValueType::TypeBool, "Whether the user may log in");
  r.Read = dataCorvaneUserRead;
  return r;
}

namespace {

plugin::Status dataCorvaneUserRead(plugin::ResourceAccessor& d, const plugin::Meta& meta) {
  ASSIGN_OR_RETURN(const crvapi::Controller* c, getControllerMeta(meta));
  ASSIGN_OR_RETURN(LookupQuery q, lookupQueryOf(d));
  auto pool = c->Users().Info();
  if (!pool.ok()) return toPluginError(pool.error());
  std::vector<LookupCandidate> candidates;
  // Each candidate is given the address of a template inside pool, so pool has to stay alive and
  // unchanged while the candidates are in use.
  for (const auto& u : pool->Users) candidates.push_back(lookupCandidate(u.ID, u.Name, &u.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kUserKind, q, candidates));
  for (const auto& u : pool->Users) {
    if (u.ID != id) continue;
    RETURN_IF_ERROR(d.Set(kNameAttr, plugin::Value::String(u.Name)));
    RETURN_IF_ERROR(d.Set(kPrimaryGroupIDAttr, plugin::Value::Int(u.GID)));
    RETURN_IF_ERROR(d.Set(kPrimaryGroupNameAttr, plugin::Value::String(u.GName)));
    RETURN_IF_ERROR(d.Set(kGroupIDsAttr, intListValue(u.Groups.ID)));
    RETURN_IF_ERROR(d.Set(kAuthDriverAttr, plugin::Value::String(u.AuthDriver)));
    // The cloud's flag is a number: 0 becomes false, and 1 or another nonzero value becomes true.
    RETURN_IF_ERROR(d.Set(kEnabledAttr, plugin::Value::Bool(u.Enabled != 0)));
    // Set after the attributes, so a Set that fails returns before this read has given the data
    // source an ID.
    d.SetId(std::to_string(u.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
