#include "corvane/data_corvane_user.h"

#include <vector>

#include "corvane/ids.h"
#include "corvane/controllers.h"
#include "corvane/errors.h"
#include "corvane/kinds.h"
#include "corvane/lookup.h"
#include "crvapi/user.h"

namespace corvane {
namespace {
plugin::Status dataCorvaneUserRead(plugin::ResourceAccessor& d, const plugin::Meta& meta);
}  // namespace

plugin::Resource dataCorvaneUser() {
  using plugin::ValueType;
  plugin::Resource r;
  r.Description = "Looks an existing user up by ID, name or tags: its groups and primary group.";
  addLookupArguments(r.Schema, kUserKind);
  r.Schema["primary_group_id"] = computedAttribute(ValueType::TypeInt, "ID of the user's primary group");
  r.Schema["primary_group_name"] = computedAttribute(ValueType::TypeString, "Name of the user's primary group");
  r.Schema["group_ids"] =
      computedList(ValueType::TypeInt, "IDs of every group the user belongs to, the primary group included");
  r.Schema["auth_driver"] = computedAttribute(ValueType::TypeString, "Authentication driver of the user");
  r.Schema["enabled"] = computedAttribute(ValueType::TypeBool, "Whether the user may log in");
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
  for (const auto& u : pool->Users) candidates.push_back(lookupCandidate(u.ID, u.Name, &u.Template, q));
  ASSIGN_OR_RETURN(int64_t id, lookupOne(kUserKind, q, candidates));
  for (const auto& u : pool->Users) {
    if (u.ID != id) continue;
    RETURN_IF_ERROR(d.Set("name", plugin::Value::String(u.Name)));
    RETURN_IF_ERROR(d.Set("primary_group_id", plugin::Value::Int(u.GID)));
    RETURN_IF_ERROR(d.Set("primary_group_name", plugin::Value::String(u.GName)));
    RETURN_IF_ERROR(d.Set("group_ids", intListValue(u.Groups.ID)));
    RETURN_IF_ERROR(d.Set("auth_driver", plugin::Value::String(u.AuthDriver)));
    RETURN_IF_ERROR(d.Set("enabled", plugin::Value::Bool(u.Enabled != 0)));
    d.SetId(std::to_string(u.ID));
  }
  return {};
}

}  // namespace
}  // namespace corvane
