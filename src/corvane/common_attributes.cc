/*
 * Carries the owner, group and permissions attributes from schema to state. addOwnership declares
 * them and puts planOwnership in front of the resource's own diff; once an entity exists, the
 * apply functions send permissions and then group to the cloud, and readOwnership stores what a
 * record holds. Nothing is kept between calls: the functions work through the accessor, the
 * controller and the kind's Chmod and Chown pointers, and a null pointer makes that step succeed
 * without a call.
 */
#include "corvane/common_attributes.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/kinds.h"
#include "corvane/errors.h"
#include "corvane/permissions.h"
#include "corvane/tags.h"
#include "corvane/validators.h"
#include "corvane/values.h"
#include "crvapi/group.h"
#include "plugin/log.h"

namespace corvane {

namespace {

using plugin::Schema;
using plugin::ValueType;

// Sets an attribute the schema declares; a data source's schema may leave
// some of them out.
plugin::Status SetDeclared(plugin::ResourceAccessor& d, const char* attr, const plugin::Value& v) {
  // Tested first because a write to an undeclared name is recorded by the accessor as a failure,
  // which checkedWrites would then report for the whole operation.
  if (d.schema().count(attr) == 0) return {};
  return d.Set(attr, v);
}

plugin::Status Chmod(plugin::ResourceAccessor& d, const crvapi::Controller& c, const EntityKind& kind, int64_t id) {
  auto [perms, set] = d.GetOk(kPermissionsAttr);
  if (!set || kind.Chmod == nullptr) return {};
  // By the digit rule in the schema description, "640" gives the owner use and manage (4 + 2), the
  // group use (4) and others nothing.
  crvapi::Status st = kind.Chmod(c, id, permissionUnix(perms.AsString()));
  if (st.ok()) return {};
  plugin::Logf("[ERROR] %s permissions change failed, error: %s", std::string(kind.What).c_str(),
               st.error().message().c_str());
  return plugin::Error{fmt::format("setting the permissions of {} {} to {} failed: {}", kind.What, id,
                                   perms.AsString(), st.error().message())};
}

plugin::Status Chgrp(plugin::ResourceAccessor& d, const crvapi::Controller& c, const EntityKind& kind, int64_t id) {
  const std::string group = d.GetString(kGroupAttr);
  // An empty name covers both a group never configured and one that reads as empty, so neither
  // causes a lookup or a move.
  if (group.empty() || kind.Chown == nullptr) return {};
  // Chown takes a group ID, so the name is resolved on each call; a failed lookup returns before
  // anything is moved.
  crvapi::Result<int64_t> gid = c.Groups().ByName(group);
  if (!gid.ok()) {
    return plugin::Error{fmt::format("moving {} {} to group {} failed: finding the group: {}", kind.What, id,
                                     Quote(group), gid.error().message())};
  }
  crvapi::Status st = kind.Chown(c, id, -1, *gid);
  if (st.ok()) return {};
  plugin::Logf("[ERROR] %s group change failed, error: %s", std::string(kind.What).c_str(),
               st.error().message().c_str());
  return plugin::Error{
      fmt::format("moving {} {} to group {} failed: {}", kind.What, id, Quote(group), st.error().message())};
}

}  // namespace

void addOwnership(plugin::Resource& r, const EntityKind& kind) {
  const std::string what(kind.What);
  r.Schema[kPermissionsAttr] = Schema{
      .Type = ValueType::TypeString, .Optional = true, .Computed = true,
      .Description = fmt::format("Permissions of the {} in Unix form, owner-group-other, each digit use × 4 + "
                                 "manage × 2 + admin (\"640\"). Left out, the {} keeps the permissions the cloud "
                                 "gives it",
                                 what, what),
      .ValidateFunc = validatePermissions};
  r.Schema[kGroupAttr] = Schema{
      .Type = ValueType::TypeString, .Optional = true, .Computed = true,
      .Description = fmt::format("Name of the group that owns the {}. Left out, the group is not managed: the {} "
                                 "stays in the group it is in (at first the creator's), and this attribute reads it",
                                 what, what),
      .ValidateFunc = validateText(true)};
  addOwnershipResults(r.Schema, kind);
  // The old diff is moved out before the member is assigned again, so the new callback owns it. It
  // may be empty, and it does not run when planOwnership fails.
  auto own = std::move(r.CustomizeDiff);
  r.CustomizeDiff = [own = std::move(own)](plugin::DiffAccessor& d, const plugin::Meta& meta) -> plugin::Status {
    RETURN_IF_ERROR(planOwnership(d));
    if (own) return own(d, meta);
    return {};
  };
}

void addOwnershipResults(plugin::SchemaMap& s, const EntityKind& kind) {
  const std::string what(kind.What);
  auto computed = [&](const char* attr, ValueType type, std::string description) {
    s[attr] = Schema{.Type = type, .Computed = true, .Description = std::move(description)};
  };
  computed(kUIDAttr, ValueType::TypeInt, fmt::format("ID of the user that owns the {}", what));
  computed(kGIDAttr, ValueType::TypeInt, fmt::format("ID of the group that owns the {}", what));
  computed(kUNameAttr, ValueType::TypeString, fmt::format("Name of the user that owns the {}", what));
  computed(kGNameAttr, ValueType::TypeString, fmt::format("Name of the group that owns the {}", what));
  // When addOwnership calls this, the map already holds the optional permissions entry, and the
  // test keeps it from being replaced by one that cannot be configured.
  if (s.count(kPermissionsAttr) == 0) {
    computed(kPermissionsAttr, ValueType::TypeString,
             fmt::format("Permissions of the {} in Unix form, owner-group-other (\"640\")", what));
  }
}

plugin::Status planOwnership(plugin::DiffAccessor& d) {
  // A create returns early because there is no earlier gid or gname that the plan could carry
  // over. uid and uname are left alone, since a group change does not replace the owner.
  if (d.IsCreate() || !d.HasChange(kGroupAttr)) return {};
  RETURN_IF_ERROR(d.SetNewComputed(kGIDAttr));
  return d.SetNewComputed(kGNameAttr);
}

plugin::Status applyOwnershipOnCreate(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                      const EntityKind& kind, int64_t id) {
  RETURN_IF_ERROR(Chmod(d, c, kind, id));
  return Chgrp(d, c, kind, id);
}

plugin::Status applyOwnershipOnUpdate(plugin::ResourceAccessor& d, const crvapi::Controller& c,
                                      const EntityKind& kind, int64_t id) {
  // Each attribute is marked with SetPartial only after its own step succeeded. If both changed
  // and the group move fails, permissions is already marked and group is not, so the two steps
  // must not share one mark at the end.
  if (d.HasChange(kPermissionsAttr)) {
    RETURN_IF_ERROR(Chmod(d, c, kind, id));
    d.SetPartial(kPermissionsAttr);
  }
  if (d.HasChange(kGroupAttr)) {
    RETURN_IF_ERROR(Chgrp(d, c, kind, id));
    d.SetPartial(kGroupAttr);
  }
  return {};
}

// The first failed write ends the function, so the attributes after it are not written.
plugin::Status readOwnership(plugin::ResourceAccessor& d, const Ownership& o) {
  RETURN_IF_ERROR(SetDeclared(d, kUIDAttr, plugin::Value::Int(o.uid)));
  RETURN_IF_ERROR(SetDeclared(d, kGIDAttr, plugin::Value::Int(o.gid)));
  RETURN_IF_ERROR(SetDeclared(d, kUNameAttr, plugin::Value::String(o.uname)));
  RETURN_IF_ERROR(SetDeclared(d, kGNameAttr, plugin::Value::String(o.gname)));
  RETURN_IF_ERROR(SetDeclared(d, kGroupAttr, plugin::Value::String(o.gname)));
  // A record without permissions leaves the attribute untouched instead of writing an invented
  // value.
  if (o.permissions) {
    RETURN_IF_ERROR(SetDeclared(d, kPermissionsAttr, plugin::Value::String(permissionsUnixString(*o.permissions))));
  }
  return {};
}

}  // namespace corvane
